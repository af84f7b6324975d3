// SPDX-License-Identifier: Apache-2.0
// The product database: its statements and rules, written once over the backend interface
// (DatabaseBackend.h) for SQLite and PostgreSQL alike. Every value reaches SQL as a bound
// parameter; the statement texts are fixed and prepared once per database. Here: opening and
// closing the database, what the session keeps of it and when it forgets, and transactions; the
// objects are in database_objects.cpp, the lists of a deletion's ids and rows and their removal
// in database_staging.cpp, the checks in database_checks.cpp, the deletion journal in
// database_journal.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "DatabaseBackend.h"
#include "DatabaseSession.h"
#include "HostDatabase.h"

namespace kelhost::db {

void Query::BindTexts(int, const std::vector<std::string>&) {
    throw DatabaseError("the database engine takes no list of texts as a parameter");
}

Database& Db() {
    static Database database;
    return database;
}

namespace {

// The wait limit (SetWaitLimit), for the database open now and those opened later.
int& Wait() {
    static int milliseconds = KelHost::kDefaultDatabaseWaitMs;
    return milliseconds;
}

// Empties `map`. Clearing a map clears every bucket it has grown to, however few entries it
// holds: a map that holds few for its buckets (a lookup or two since the last reading of all) has
// its entries erased one by one, and keeps its buckets for the next reading of all, as a map
// cleared does.
template <class Map>
void Forget(Map& map) {
    if (map.empty()) return;
    if (map.size() * 16 < map.bucket_count()) {
        for (auto entry = map.begin(); entry != map.end();) entry = map.erase(entry);
    } else {
        map.clear();
    }
}

}  // namespace

// Forgets every object read: called by every write and at every transaction's start and end, so
// that what a transaction reads it reads in that transaction.
void ForgetObjects() {
    // Only what holds something: clearing an empty map still clears all its buckets, and a
    // deletion writes once an object. Nor are all the buckets of a map that holds a few entries
    // cleared (Forget): after a session read every object, the fixture's every added object would
    // clear them all.
    Database& db = Db();
    Forget(db.known);
    db.allIndex.Clear();
    db.allSeqs.clear();
    // Row numbers staged for ids hold only while no row changes.
    if (db.stagedRows) {
        db.staged.clear();
        db.stagedRows = false;
    }
    db.allRows.reset();
    if (!db.rows.empty()) std::vector<std::unique_ptr<KelHost::ObjectInfo>>().swap(db.rows);
    Forget(db.aggregated);
    Forget(db.instancesOf);
    db.aggregatedAt.Clear();
    db.instancesOfAt.Clear();
    Forget(db.byName);
    db.allKnown = false;
    db.allKnownVersion.reset();
    db.allKnownSnapshot.reset();
    db.readAllAgain = false;
}

namespace {

// At a transaction boundary: keeps every object read at once while no other connection has
// changed the database since (the backend tells), else forgets what was read, as
// ForgetObjects. This session's own writes forget as they are made.
void KeepUnlessChanged() {
    Database& db = Db();
    if (db.allKnown && db.allKnownVersion && db.backend &&
        db.backend->DataVersion() == db.allKnownVersion) {
        return;
    }
    ForgetObjects();
}

}  // namespace

// The object in the columns KEL_OBJECT_COLUMNS of `row`, beginning at column `first`.
KelHost::ObjectInfo ReadObject(const Statement& row, int first) {
    KelHost::ObjectInfo object;
    object.plmId = row.Text(first);
    object.kind = static_cast<KelHost::Kind>(row.Int(first + 1));
    object.type = row.Text(first + 2);
    object.name = row.Text(first + 3);
    object.lockedBy = row.Text(first + 4);
    object.maturity = row.Text(first + 5);
    object.reusable = row.Int(first + 6) != 0;
    object.mandatory = row.Int(first + 7) != 0;
    object.parent = row.Text(first + 8);
    object.instanceOf = row.Text(first + 9);
    object.owner = row.Text(first + 10);
    return object;
}

Backend& Connection() {
    if (!Db().backend) throw DatabaseError("no session: no database open");
    return *Db().backend;
}

// At a transaction boundary: the connection's lists of ids and rows are taken back.
void Unstage() {
    Db().staged.clear();
    Db().stagedRows = false;
}

namespace {

constexpr const char* kNotEmpty = "not empty: a new product database is made only in an empty one";

// Makes the schema in `backend`'s empty database, in one transaction, taking turns with other
// processes doing the same; when `fill` is given it runs in that transaction too (the session
// works on `backend` then), so that the schema never exists without what fill writes. False when
// the database is not empty (another process made it meanwhile); nothing changes then.
bool CreateIfEmpty(Backend& backend, const std::function<void()>* fill) {
    backend.LockCreation();
    try {
        backend.Begin();
        try {
            if (!backend.EmptyNow()) {
                backend.Rollback();
                backend.UnlockCreation();
                return false;
            }
            try {
                backend.MakeSchema();
            } catch (const DatabaseError& failure) {
                // Only a program that does not take turns can have made tables meanwhile.
                throw DatabaseError(std::string(kNotEmpty) +
                                    " (made by another process meanwhile: " + failure.what() + ")");
            }
            if (fill) (*fill)();
            backend.Commit();
        } catch (...) {
            try {
                if (backend.InTransaction()) backend.Rollback();
            } catch (const DatabaseError&) {
            }
            throw;
        }
    } catch (...) {
        backend.UnlockCreation();
        throw;
    }
    backend.UnlockCreation();
    return true;
}

void Opened(std::unique_ptr<Backend> backend, bool readOnly) {
    ForgetObjects();
    backend->StartUsing();
    if (readOnly) backend->RefuseWrites();
    Db().login = backend->Login();
    Db().actorSent = false;
    Db().backend = std::move(backend);
}

}  // namespace

void Open(const std::string& name, KelHost::OpenMode mode) {
    Close();
    try {
        const bool readOnly = mode == KelHost::OpenMode::ReadOnly;
        const bool create = mode != KelHost::OpenMode::ExistingOnly && !readOnly;
        std::unique_ptr<Backend> backend =
            IsPostgresqlName(name) ? OpenPostgresql(name) : OpenSqlite(name, create, readOnly);
        ++Db().opened;
        backend->SetWaitLimit(Wait());
        bool made = false;
        if (backend->IsEmpty()) {
            if (!create) throw DatabaseError("an empty database, not a product database");
            made = CreateIfEmpty(*backend, nullptr);
        }
        if (mode == KelHost::OpenMode::NewOnly && !made) throw DatabaseError(kNotEmpty);
        const std::string mismatch = backend->Mismatch();
        if (!mismatch.empty()) throw DatabaseError(mismatch);
        Opened(std::move(backend), readOnly);
    } catch (const DatabaseError& failure) {
        throw DatabaseError("cannot open " + DisplayName(name) + ": " + failure.what());
    }
}

bool Upgradable(int version) {
    return version >= KelHost::kOldestUpgradableSchemaVersion &&
           version < KelHost::kDatabaseSchemaVersion;
}

std::string UpgradeRefusal(int version) {
    // "version 4 to 5", "version 4 or 5 to 6", "version 4, 5 or 6 to 7"
    std::string from;
    for (int v = KelHost::kOldestUpgradableSchemaVersion; v < KelHost::kDatabaseSchemaVersion;
         ++v) {
        if (!from.empty()) from += v + 1 == KelHost::kDatabaseSchemaVersion ? " or " : ", ";
        from += std::to_string(v);
    }
    return "it is of schema version " + std::to_string(version) + "; an upgrade takes version " +
           from + " to " + std::to_string(KelHost::kDatabaseSchemaVersion);
}

int Upgrade(const std::string& name) {
    Close();
    try {
        std::unique_ptr<Backend> backend =
            IsPostgresqlName(name) ? OpenPostgresql(name) : OpenSqlite(name, false, false);
        backend->SetWaitLimit(Wait());
        if (backend->IsEmpty()) throw DatabaseError("an empty database, not a product database");
        return backend->Upgrade();
    } catch (const DatabaseError& failure) {
        throw DatabaseError("cannot upgrade " + DisplayName(name) + ": " + failure.what());
    }
}

void OpenNew(const std::string& name, const std::function<void()>& fill) {
    Close();
    std::unique_ptr<Backend> backend;
    try {
        backend = IsPostgresqlName(name) ? OpenPostgresql(name) : OpenSqlite(name, true, false);
        ++Db().opened;
        backend->SetWaitLimit(Wait());
        if (!backend->IsEmpty()) throw DatabaseError(kNotEmpty);
    } catch (const DatabaseError& failure) {
        throw DatabaseError("cannot open " + DisplayName(name) + ": " + failure.what());
    }
    // fill works through the session: the backend is the session's while it runs.
    Backend& connection = *backend;
    ForgetObjects();
    Db().backend = std::move(backend);
    Db().login = connection.Login();
    Db().actorSent = false;
    bool made = false;
    try {
        made = CreateIfEmpty(connection, &fill);
    } catch (const DatabaseError& failure) {
        Close();
        throw DatabaseError("cannot make " + DisplayName(name) + ": " + failure.what());
    } catch (...) {
        Close();
        throw;
    }
    if (!made) {
        Close();
        throw DatabaseError("cannot make " + DisplayName(name) + ": " + kNotEmpty);
    }
    connection.StartUsing();
}

void Close() {
    ForgetObjects();
    Unstage();
    Db().backend.reset();
}

void SetWaitLimit(int milliseconds) {
    Wait() = milliseconds < 1 ? 1 : milliseconds;
    if (Db().backend && !Db().backend->InTransaction()) Db().backend->SetWaitLimit(Wait());
}

int WaitLimit() {
    return Wait();
}

std::string Login() {
    Connection();
    return Db().login;
}

std::string NewToken() {
    // Drawn afresh each time from the system's entropy: processes forked from one parent must not
    // share a generator's state, and with it their tokens.
    std::random_device seed;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", static_cast<unsigned>(seed()),
                  static_cast<unsigned>(seed()), static_cast<unsigned>(seed()),
                  static_cast<unsigned>(seed()));
    return text;
}

bool IsOpen() {
    return Db().backend != nullptr;
}

bool Writable() {
    return Connection().Writable();
}

void Replace(const std::string& path, const std::string& replacement) {
    if (IsPostgresqlName(path)) throw DatabaseError("only a database file can be replaced");
    try {
        ReplaceSqliteFile(path, replacement);
    } catch (const DatabaseError& failure) {
        throw DatabaseError("cannot replace " + path + ": " + failure.what());
    }
}

void Hold(const std::string& path) {
    if (IsPostgresqlName(path)) throw DatabaseError("only a database file can be replaced");
    try {
        HoldSqliteFile(path);
    } catch (const DatabaseError& failure) {
        throw DatabaseError("cannot replace " + path + ": " + failure.what());
    }
}

void Release() {
    ReleaseSqliteFile();
}

bool InTransaction() {
    return IsOpen() && Db().backend->InTransaction();
}

void WaitBeforeRetry(int attempt) {
    // A few milliseconds, growing and spread at random, so that the transactions that collided
    // do not collide again in step.
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              reinterpret_cast<std::uintptr_t>(&attempt)));
    const int limit = 2 << std::min(attempt, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % limit));
}

// Outside a transaction a Transaction begins one (on SQLite taking the write lock at once,
// waiting for other connections' as long as the busy timeout allows; on PostgreSQL a serializable
// one); inside one (a fixture batch) it is a savepoint of it.
void SetActor(const std::string& user) {
    if (Db().actor == user) return;
    Db().actor = user;
    Db().actorSent = false;
}

Transaction::Transaction() {
    Backend& backend = Connection();
    Unstage();
    nested_ = backend.InTransaction();
    if (nested_) {
        ForgetObjects();
        backend.Savepoint("kel_transaction");
    } else {
        // Set outside the transaction, so that a rollback does not take it back.
        if (!Db().actorSent) {
            backend.SetActor(Db().actor);
            Db().actorSent = true;
        }
        backend.Begin();
        // What the session read before is what this transaction sees, unless another connection
        // changed the database since.
        KeepUnlessChanged();
    }
    allReads_ = Db().allReads;
    database_ = Db().opened;
    active_ = true;
}

// As the transaction ends: whether it read every object with its snapshot noted (and wrote
// nothing since: a write forgets), so that what it read is kept until a lookup outside a
// transaction compares the database's snapshot then with it (ReadAllAgainWhenDue). A read
// after a write that the rollback takes back is never kept: the write's transaction ending
// moves the snapshot on.
bool Transaction::ReadHereToProve() const {
    return !nested_ && Db().allReads != allReads_ && Db().allKnown && Db().allKnownSnapshot &&
           !Db().backend->DataVersion();
}

Transaction::~Transaction() {
    if (!active_ || database_ != Db().opened || !IsOpen()) return;
    // What was read before the transaction and not written since (a write forgets) is what the
    // rollback leaves; what the transaction read, it may have read after writing.
    Unstage();
    const bool readBefore = !nested_ && Db().allKnown && Db().allReads == allReads_;
    if (!readBefore && !ReadHereToProve()) ForgetObjects();
    if (!nested_ && Db().allReads != allReads_ && !Db().backend->DataVersion()) {
        Db().readAllAgain = true;
    }
    try {
        if (nested_) {
            Db().backend->RollbackToSavepoint("kel_transaction");
            Db().backend->ReleaseSavepoint("kel_transaction");
        } else {
            Db().backend->Rollback();
        }
    } catch (const DatabaseError&) {
        // Nothing more can be done: the engine rolls back itself when the connection closes.
        ForgetObjects();
    }
}

void CommitRecorded(Transaction& transaction, const std::string& token) {
    try {
        transaction.Commit();
        return;
    } catch (const LostAnswerError& lost) {
        std::int64_t id = 0;
        std::string outcome;
        try {
            ForgetObjects();
            Connection().Reconnect();
            Db().actorSent = false;
            outcome = OutcomeOf(token, id);
        } catch (const DatabaseError& failure) {
            throw OutcomeUnknownError(std::string(lost.what()) + "; " + failure.what(), token);
        }
        if (!outcome.empty()) return;
        throw ConflictError(std::string(lost.what()) + "; the server had not committed");
    }
}

void LoseNextCommitAnswer(KelHost::LostCommit how) {
    Connection().LoseNextCommitAnswer(how);
}

void Transaction::Commit() {
    if (database_ != Db().opened || !IsOpen()) throw DatabaseError("the database was closed");
    Unstage();
    // A commit that fails leaves the transaction to the destructor's rollback (on PostgreSQL it
    // has ended already, and the rollback does nothing).
    if (nested_) {
        ForgetObjects();
        Db().backend->ReleaseSavepoint("kel_transaction");
    } else {
        // What the transaction read after its last write is what it commits.
        Db().backend->Commit();
        if (!ReadHereToProve()) KeepUnlessChanged();
        if (Db().allReads != allReads_ && !Db().backend->DataVersion()) Db().readAllAgain = true;
    }
    active_ = false;
}

std::string Dump() {
    Backend& backend = Connection();
    std::string out;
    for (const std::string& table : backend.Tables()) {
        out += "table " + table + "\n";
        // Table names come from the database itself; the backend quotes them as identifiers.
        // These statements are not kept: their text is made here.
        std::unique_ptr<Query> rows = backend.PrepareOnce(backend.RowsInOrder(table));
        while (rows->Step()) {
            for (int column = 0; column < rows->Columns(); ++column) {
                out += column == 0 ? "  " : "|";
                out += rows->IsNull(column) ? std::string("NULL") : rows->Text(column);
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace kelhost::db
