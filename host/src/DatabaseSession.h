// SPDX-License-Identifier: Apache-2.0
// What the sources of the product database share (session_database.cpp, database_objects.cpp,
// database_staging.cpp, database_checks.cpp, database_journal.cpp): the connection of the
// session's database, the use of its kept statements, the reading of an object's columns, and
// what the session keeps of the objects read and of the ids and rows staged. Not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DatabaseBackend.h"
#include "HostDatabase.h"
#include "KelHost/KelHost.h"
#include "PlmIdIndex.h"

namespace kelhost::db {

// The instances that name each object of the rows read all at once (as their assembly, or as
// what they instantiate), in the order added: those of the row at position p are instances[
// first[p]] to instances[first[p + 1]], one list after another.
struct InstancesAt {
    std::vector<std::size_t> first;
    std::vector<const KelHost::ObjectInfo*> instances;
    void Clear() {
        first.clear();
        instances.clear();
    }
    KeptObjects Of(std::size_t at) const {
        if (at + 1 >= first.size()) return {};
        return KeptObjects(instances.data() + first[at], first[at + 1] - first[at]);
    }
};

// What the session holds of the database open now (one database at a time).
struct Database {
    std::unique_ptr<Backend> backend;
    std::string login;  // the backend's Login(), read once as the database opens
    std::string actor;  // the user the session acts for, as the server is to know it
    bool actorSent = false;
    // Counts the databases opened, so that a transaction outliving its database does nothing.
    std::uint64_t opened = 0;
    // The objects read by PLM id since the last write, transaction boundary or open: where the
    // row is kept, or null for an id the database did not hold. The services look the same
    // objects up many times over while they decide; on a server each lookup is a round trip.
    std::unordered_map<std::string, KelHost::ObjectInfo*> known;
    // Where the rows are kept: those read all at once in one block, the others one by one. A
    // row stays where it is until the session forgets what it read (one read again is written
    // over where it is).
    // (The block of those read all at once is shared: SharedObjects hands it out as it is, and
    // it never changes; forgetting lets go of it, and the next reading makes another.)
    std::shared_ptr<std::vector<KelHost::ObjectInfo>> allRows;
    std::vector<std::unique_ptr<KelHost::ObjectInfo>> rows;
    // The rows read all at once by PLM id, in place of `known` for them (which then holds none):
    // the services look up every object of a large deletion many times over.
    PlmIdIndex allIndex;
    // The row number of each row read all at once, by position; set only where a deletion can
    // name its rows by number instead of their ids (StageRows): every row plainly numbered, its
    // PLM id plainly a text, and no number or id held twice.
    std::vector<std::int64_t> allSeqs;
    // Likewise the answers of Aggregated and InstancesOf, by the PLM id asked about: the rows,
    // each among the objects known. Once every object is read at once and indexed (allIndex)
    // they hold only the answers for ids the database does not hold; those for the objects
    // read go by their position (aggregatedAt, instancesOfAt).
    std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>> aggregated;
    std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>> instancesOf;
    InstancesAt aggregatedAt;
    InstancesAt instancesOfAt;
    // Set when every object was read in one statement (and the names with them, once FindByName
    // first asks: for each name the object it answers, and whether it is a reference): what is
    // not known then is not in the database.
    bool allKnown = false;
    std::unordered_map<std::string, std::pair<const KelHost::ObjectInfo*, bool>> byName;
    // The backend's DataVersion as every object was read, and how many times they were: while
    // the version stays, no other connection changed the database, and what was read is kept
    // from one transaction to the next (see KeepUnlessChanged).
    std::optional<std::int64_t> allKnownVersion;
    // The snapshot of the transaction that read every object (Backend::Snapshot), where the
    // backend has no DataVersion: once that transaction has ended, what it read is kept until the
    // first lookup outside a transaction, which keeps it if the database's snapshot then is the
    // same (no transaction ended in between), and reads every object again otherwise.
    std::optional<std::string> allKnownSnapshot;
    std::uint64_t allReads = 0;
    // Set as a transaction that read every object ends where the backend cannot tell
    // whether another connection changed the database since (no DataVersion): the first object
    // the session looks up outside a transaction then reads them all again, in one statement,
    // instead of a statement an object (the services go on asking about as many as before).
    bool readAllAgain = false;
    // What the connection's list of ids (StageIds) holds in the transaction open now, so that
    // the journal and the removal of one deletion stage it once; emptied at every transaction
    // boundary, as a rollback takes the list back.
    std::vector<std::string> staged;
    // The list staged holds the row numbers of those ids (kel_rows), not the ids (kel_ids).
    bool stagedRows = false;
};
Database& Db();

// The backend of the database open now; throws DatabaseError when none is.
Backend& Connection();

// At a transaction boundary: the connection's lists of ids and rows are taken back.
void Unstage();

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

// In a transaction, the row numbers of `plmIds` (to `seqs`) when each is that of a row read all
// at once and numbered (Database::allSeqs); false, and `seqs` unusable, otherwise.
bool RowsOf(const std::vector<std::string>& plmIds, std::vector<std::int64_t>& seqs);

// Makes the row numbers `seqs` of `plmIds` (RowsOf) the connection's list of rows, the temporary
// table kel_rows: RemoveAll then removes those rows by their numbers.
void StageRows(const std::vector<std::int64_t>& seqs, const std::vector<std::string>& plmIds);

}  // namespace kelhost::db
