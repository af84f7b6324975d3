// SPDX-License-Identifier: Apache-2.0
// What the sources of the product database share (session_database.cpp, database_checks.cpp,
// database_journal.cpp): the connection of the session's database, the use of its kept
// statements, the reading of an object's columns, and what the session keeps of the objects read
// and of the ids staged. Not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseBackend.h"
#include "HostDatabase.h"
#include "KelHost/KelHost.h"

namespace kelhost::db {

// The backend of the database open now; throws DatabaseError when none is.
Backend& Connection();

// A use of a kept prepared statement, reset when the use ends.
class Statement {
public:
    explicit Statement(const char* sql) : query_(Connection().Prepare(sql)) {}
    ~Statement() { query_.Reset(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text) {
        query_.Bind(index, text);
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        query_.Bind(index, value);
        return *this;
    }
    Statement& BindTexts(int index, const std::vector<std::string>& texts) {
        query_.BindTexts(index, texts);
        return *this;
    }
    // True while a row is available.
    bool Step() { return query_.Step(); }
    void Run() {
        while (Step()) {
        }
    }
    std::string Text(int column) const { return query_.Text(column); }
    std::int64_t Int(int column) const { return query_.Int(column); }
    bool IsNull(int column) const { return query_.IsNull(column); }

private:
    Query& query_;
};

// The columns of an object, in the order ReadObject reads them.
#define KEL_OBJECT_COLUMNS                                                                      \
    "plm_id, kind, type, name, locked_by, maturity, reusable, mandatory, parent, instance_of, " \
    "owner"

// The object in the columns KEL_OBJECT_COLUMNS of `row`, beginning at column `first`.
KelHost::ObjectInfo ReadObject(const Statement& row, int first = 0);

// Forgets every object read: called by every write and at every transaction's start and end, so
// that what a transaction reads it reads in that transaction.
void ForgetObjects();

// Makes `plmIds` (each once) the connection's list of ids, the temporary table kel_ids, that a
// statement then works on as a whole.
void StageIds(const std::vector<std::string>& plmIds);

}  // namespace kelhost::db
