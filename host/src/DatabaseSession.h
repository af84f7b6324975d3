// SPDX-License-Identifier: Apache-2.0
// What the sources of the product database share (session_database.cpp, database_checks.cpp):
// the connection of the session's database and the use of its kept statements. Not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseBackend.h"
#include "HostDatabase.h"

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

}  // namespace kelhost::db
