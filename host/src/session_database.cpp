// SPDX-License-Identifier: Apache-2.0
// The product database: its statements and rules, written once over the backend interface
// (DatabaseBackend.h) for SQLite and PostgreSQL alike. Every value reaches SQL as a bound
// parameter; the statement texts are fixed and prepared once per database.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "DatabaseBackend.h"
#include "HostDatabase.h"
#include "PlmIdIndex.h"

namespace kelhost::db {

void Query::BindTexts(int, const std::vector<std::string>&) {
    throw DatabaseError("the database engine takes no list of texts as a parameter");
}

namespace {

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

Database& Db() {
    static Database database;
    return database;
}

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
    db.readAllAgain = false;
}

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

Backend& Connection() {
    if (!Db().backend) throw DatabaseError("no session: no database open");
    return *Db().backend;
}

// At a transaction boundary: the connection's lists of ids and rows are taken back.
void Unstage() {
    Db().staged.clear();
    Db().stagedRows = false;
}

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

#define KEL_OBJECT_COLUMNS                                                                      \
    "plm_id, kind, type, name, locked_by, maturity, reusable, mandatory, parent, instance_of, " \
    "owner"

// The object in the columns KEL_OBJECT_COLUMNS of `row`, beginning at column `first`.
KelHost::ObjectInfo ReadObject(const Statement& row, int first = 0) {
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

std::vector<KelHost::ObjectInfo> ReadAll(Statement& statement) {
    std::vector<KelHost::ObjectInfo> objects;
    while (statement.Step()) objects.push_back(ReadObject(statement));
    return objects;
}

std::string GeneratedId(std::int64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "PLM-" + digits;
}

}  // namespace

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

std::string DefaultType(KelHost::Kind kind) {
    switch (kind) {
        case KelHost::Kind::Reference:
            return "QORReference";
        case KelHost::Kind::Instance:
            return "QORInstance";
        case KelHost::Kind::RepReference:
            return "QORRepReference";
        case KelHost::Kind::RepInstance:
            return "QORRepInstance";
    }
    return "QORReference";
}

std::string Insert(const KelHost::ObjectInfo& object) {
    return RetryOnConflict([&] {
        // One transaction, or a savepoint of the one open: the row and its id go in together.
        Transaction write;
        ForgetObjects();
        std::int64_t seq = 0;
        {
            Statement insert(
                "INSERT INTO objects (plm_id, kind, type, name, locked_by, maturity,"
                " reusable, mandatory, parent, instance_of, owner)"
                " VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) RETURNING seq");
            insert.Bind(1, static_cast<std::int64_t>(object.kind))
                .Bind(2, object.type.empty() ? DefaultType(object.kind) : object.type)
                .Bind(3, object.name)
                .Bind(4, object.lockedBy)
                .Bind(5, object.maturity.empty() ? std::string("IN_WORK") : object.maturity)
                .Bind(6, std::int64_t{object.reusable ? 1 : 0})
                .Bind(7, std::int64_t{object.mandatory ? 1 : 0})
                .Bind(8, object.parent)
                .Bind(9, object.instanceOf)
                .Bind(10, object.owner);
            if (!insert.Step()) throw DatabaseError("insert: no row number returned");
            seq = insert.Int(0);
            insert.Run();
        }
        std::string id = object.plmId;
        if (id.empty()) {
            // Generated ids follow the row number; skip any taken by an id given explicitly.
            KelHost::ObjectInfo existing;
            for (std::int64_t n = seq;; ++n) {
                id = GeneratedId(n);
                if (!Find(id, existing)) break;
            }
        }
        Statement name("UPDATE objects SET plm_id = ?1 WHERE seq = ?2");
        name.Bind(1, id).Bind(2, seq).Run();
        ForgetObjects();
        write.Commit();
        return id;
    });
}

namespace {

// Keeps a row read by itself among the objects known: over the row of that id when one is kept
// already, so that what points to it stays valid.
const KelHost::ObjectInfo* Keep(KelHost::ObjectInfo object) {
    Database& db = Db();
    KelHost::ObjectInfo*& kept = db.known[object.plmId];
    if (kept) {
        *kept = std::move(object);
    } else {
        db.rows.push_back(std::make_unique<KelHost::ObjectInfo>(std::move(object)));
        kept = db.rows.back().get();
    }
    return kept;
}

}  // namespace

namespace {

void KeepAll(Statement& all, std::int64_t count, std::vector<KelHost::ObjectInfo>* objects);

// The statement that reads every object (KeepAll): the row number and whether the row and its
// PLM id are stored as a number and a text first (SQLite; PostgreSQL names a deletion's rows by
// their ids), then KEL_OBJECT_COLUMNS, in the order added.
const char* EveryObject() {
    return Connection().BindsTextLists()
               ? "SELECT seq, 0, " KEL_OBJECT_COLUMNS " FROM objects ORDER BY seq"
               : "SELECT seq, typeof(plm_id) = 'text' AND typeof(seq) = 'integer', "
                 KEL_OBJECT_COLUMNS " FROM objects ORDER BY seq";
}

// Outside a transaction, once one that read every object has ended (Database::
// readAllAgain): reads every object again, before the first is looked up.
void ReadAllAgainWhenDue() {
    if (!Db().readAllAgain || Connection().InTransaction()) return;
    Statement all(EveryObject());
    KeepAll(all, 0, nullptr);
}

}  // namespace

const KelHost::ObjectInfo* Kept(const std::string& plmId) {
    ReadAllAgainWhenDue();
    Database& db = Db();
    if (db.allKnown && db.known.empty()) {
        const std::size_t at = db.allIndex.Find(*db.allRows, plmId);
        return at == PlmIdIndex::kNone ? nullptr : &(*db.allRows)[at];
    }
    auto& known = db.known;
    if (const auto found = known.find(plmId); found != known.end()) return found->second;
    if (db.allKnown) return nullptr;
    Statement find("SELECT " KEL_OBJECT_COLUMNS " FROM objects WHERE plm_id = ?1");
    find.Bind(1, plmId);
    if (!find.Step()) {
        known.emplace(plmId, nullptr);
        return nullptr;
    }
    return Keep(ReadObject(find));
}

bool Find(const std::string& plmId, KelHost::ObjectInfo& object) {
    const KelHost::ObjectInfo* kept = Kept(plmId);
    if (!kept) return false;
    object = *kept;
    return true;
}

namespace {

// The names of every object read at once (Database::byName), made from the rows in the order
// added: a name is the first reference's that has it, else the first object's.
void KnowNames() {
    Database& db = Db();
    if (!db.byName.empty() || !db.allRows || db.allRows->empty()) return;
    db.byName.reserve(db.allRows->size());
    for (const KelHost::ObjectInfo& object : *db.allRows) {
        const bool reference =
            object.kind == KelHost::Kind::Reference || object.kind == KelHost::Kind::RepReference;
        const auto [named, first] = db.byName.try_emplace(object.name, &object, reference);
        if (!first && reference && !named->second.second) named->second = {&object, true};
    }
}

}  // namespace

bool FindByName(const std::string& name, KelHost::ObjectInfo& object) {
    ReadAllAgainWhenDue();
    if (Db().allKnown) {
        KnowNames();
        const auto found = Db().byName.find(name);
        if (found == Db().byName.end()) return false;
        object = *found->second.first;
        return true;
    }
    Statement find("SELECT " KEL_OBJECT_COLUMNS
                   " FROM objects WHERE name = ?1"
                   " ORDER BY CASE WHEN kind IN (0, 2) THEN 0 ELSE 1 END, seq LIMIT 1");
    find.Bind(1, name);
    if (!find.Step()) return false;
    object = ReadObject(find);
    return true;
}

namespace {

std::int64_t ObjectCount() {
    Statement objects("SELECT count(*) FROM objects");
    return objects.Step() ? objects.Int(0) : 0;
}

bool IsInstance(const KelHost::ObjectInfo& object) {
    return object.kind == KelHost::Kind::Instance || object.kind == KelHost::Kind::RepInstance;
}

// The answers of Aggregated (`key`: the parent) or InstancesOf (the instantiated object) for the
// rows read all at once and indexed: by the position of the object each instance names, in
// `at`, else (an id no row has) by that id in `elsewhere`.
void LayOut(const std::vector<KelHost::ObjectInfo>& rows, std::string KelHost::ObjectInfo::*key,
            InstancesAt& at,
            std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>>& elsewhere) {
    const PlmIdIndex& index = Db().allIndex;
    std::vector<std::size_t> named(rows.size(), PlmIdIndex::kNone);
    at.first.assign(rows.size() + 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KelHost::ObjectInfo& object = rows[i];
        if (!IsInstance(object)) continue;
        named[i] = index.Find(rows, object.*key);
        if (named[i] == PlmIdIndex::kNone) {
            elsewhere[object.*key].push_back(&object);
        } else {
            ++at.first[named[i] + 1];
        }
    }
    for (std::size_t p = 1; p < at.first.size(); ++p) at.first[p] += at.first[p - 1];
    at.instances.assign(at.first.back(), nullptr);
    std::vector<std::size_t> next(at.first.begin(), at.first.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (named[i] != PlmIdIndex::kNone) at.instances[next[named[i]]++] = &rows[i];
    }
}

// Reads every object with `all` (in the order added), about `count` of them (room is made for
// that many; 0: not counted), and keeps them all, with the answers of Aggregated and InstancesOf
// made from them (those of FindByName once it asks); the objects go to `objects` too when given.
void KeepAll(Statement& all, std::int64_t count, std::vector<KelHost::ObjectInfo>* objects) {
    ForgetObjects();
    Database& db = Db();
    // Taken before the rows are read: a change committed meanwhile moves the version past it.
    const std::optional<std::int64_t> version = Connection().DataVersion();
    db.allRows = std::make_shared<std::vector<KelHost::ObjectInfo>>();
    std::vector<KelHost::ObjectInfo>& rows = *db.allRows;
    rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::vector<std::int64_t> seqs;
    seqs.reserve(rows.capacity());
    // Whether every row's number can stand for its id (kept in allSeqs): each row plainly
    // numbered, no number held twice (they come in order), each id plainly a text.
    bool numbered = true;
    while (all.Step()) {
        rows.push_back(ReadObject(all, 2));
        const std::int64_t seq = all.Int(0);
        numbered = numbered && all.Int(1) != 0 && !rows.back().plmId.empty() &&
                   (seqs.empty() || seq > seqs.back());
        seqs.push_back(seq);
    }
    // The block is whole: what points into it stays valid from here on.
    const bool indexed = PlmIdIndex::Fits(rows.size());
    if (indexed) {
        // Row numbers stand for ids only where no id is held twice.
        if (db.allIndex.Build(rows) && numbered) db.allSeqs = std::move(seqs);
    } else {
        db.known.reserve(rows.size());
    }
    if (indexed) {
        LayOut(rows, &KelHost::ObjectInfo::parent, db.aggregatedAt, db.aggregated);
        LayOut(rows, &KelHost::ObjectInfo::instanceOf, db.instancesOfAt, db.instancesOf);
    } else {
        for (KelHost::ObjectInfo& object : rows) {
            // The instances fill the answers of their assembly and of what they instantiate, in
            // the order added; an object without any has none (Remembered answers it empty).
            if (IsInstance(object)) {
                db.aggregated[object.parent].push_back(&object);
                db.instancesOf[object.instanceOf].push_back(&object);
            }
            db.known.insert_or_assign(object.plmId, &object);
        }
    }
    if (objects) *objects = rows;
    db.allKnown = true;
    db.allKnownVersion = version;
    ++db.allReads;
}

}  // namespace

namespace {

// Reads every object and keeps them all (KeepAll), with room made for as many as the last row
// number says; the objects go to `objects` too when given.
void ReadEveryObject(std::vector<KelHost::ObjectInfo>* objects) {
    // The last row number bounds how many rows there are (removed ones leave gaps), read from
    // the table alone, as the rows are.
    std::int64_t last = 0;
    {
        Statement rows("SELECT COALESCE(max(seq), 0) FROM objects");
        if (rows.Step()) last = rows.Int(0);
    }
    Statement all(EveryObject());
    KeepAll(all, last, objects);
}

}  // namespace

std::vector<KelHost::ObjectInfo> All() {
    std::vector<KelHost::ObjectInfo> objects;
    ReadEveryObject(&objects);
    return objects;
}

std::shared_ptr<const std::vector<KelHost::ObjectInfo>> AllShared() {
    ReadEveryObject(nullptr);
    return Db().allRows;
}

namespace {

std::vector<KelHost::ObjectInfo> Copies(KeptObjects kept) {
    std::vector<KelHost::ObjectInfo> objects;
    objects.reserve(kept.size());
    for (const KelHost::ObjectInfo* object : kept) objects.push_back(*object);
    return objects;
}

// The rows `sql` reads for `plmId`, kept in `answers` (and each row among the objects known)
// until the next write or transaction boundary; by position in `at` for the rows read all at once
// and indexed.
KeptObjects Remembered(
    std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>>& answers,
    const InstancesAt& at, const std::string& plmId, const char* sql) {
    ReadAllAgainWhenDue();
    Database& db = Db();
    if (db.allKnown && db.known.empty()) {
        if (const std::size_t row = db.allIndex.Find(*db.allRows, plmId);
            row != PlmIdIndex::kNone) {
            return at.Of(row);
        }
    }
    if (const auto found = answers.find(plmId); found != answers.end()) return found->second;
    if (db.allKnown) return {};
    Statement rows(sql);
    rows.Bind(1, plmId);
    std::vector<KelHost::ObjectInfo> read = ReadAll(rows);
    std::vector<const KelHost::ObjectInfo*> kept;
    kept.reserve(read.size());
    for (KelHost::ObjectInfo& object : read) kept.push_back(Keep(std::move(object)));
    return answers.emplace(plmId, std::move(kept)).first->second;
}

}  // namespace

void ReadAllWhenMany(std::size_t asked) {
    if (Db().allKnown) return;
    const std::int64_t count = ObjectCount();
    if (static_cast<std::int64_t>(asked) * 32 < count) return;
    Statement all(EveryObject());
    KeepAll(all, count, nullptr);
}

KeptObjects KeptAggregated(const std::string& plmId) {
    return Remembered(Db().aggregated, Db().aggregatedAt, plmId,
                      "SELECT " KEL_OBJECT_COLUMNS
                      " FROM objects WHERE parent = ?1 AND kind IN (1, 3) ORDER BY seq");
}

KeptObjects KeptInstancesOf(const std::string& plmId) {
    return Remembered(Db().instancesOf, Db().instancesOfAt, plmId,
                      "SELECT " KEL_OBJECT_COLUMNS
                      " FROM objects WHERE instance_of = ?1 AND kind IN (1, 3) ORDER BY seq");
}

std::vector<KelHost::ObjectInfo> Aggregated(const std::string& plmId) {
    return Copies(KeptAggregated(plmId));
}

std::vector<KelHost::ObjectInfo> InstancesOf(const std::string& plmId) {
    return Copies(KeptInstancesOf(plmId));
}

void SetLock(const std::string& plmId, const std::string& user) {
    ForgetObjects();
    Statement update("UPDATE objects SET locked_by = ?1 WHERE plm_id = ?2");
    update.Bind(1, user).Bind(2, plmId).Run();
}

void SetOwner(const std::string& plmId, const std::string& user) {
    ForgetObjects();
    Statement update("UPDATE objects SET owner = ?1 WHERE plm_id = ?2");
    update.Bind(1, user).Bind(2, plmId).Run();
}

void SetUser(const std::string& name, const std::string& role) {
    Statement upsert(
        "INSERT INTO users (name, role) VALUES (?1, ?2)"
        " ON CONFLICT(name) DO UPDATE SET role = excluded.role");
    upsert.Bind(1, name).Bind(2, role).Run();
}

std::vector<KelHost::UserInfo> Users() {
    Statement all("SELECT name, role FROM users ORDER BY name");
    std::vector<KelHost::UserInfo> users;
    while (all.Step()) users.push_back({all.Text(0), all.Text(1)});
    return users;
}

std::string RoleOf(const std::string& name) {
    Statement find("SELECT role FROM users WHERE name = ?1");
    find.Bind(1, name);
    return find.Step() ? find.Text(0) : std::string();
}

void SetMaturity(const std::string& plmId, const std::string& maturity) {
    ForgetObjects();
    Statement update("UPDATE objects SET maturity = ?1 WHERE plm_id = ?2");
    update.Bind(1, maturity).Bind(2, plmId).Run();
}

void SetReusable(const std::string& plmId, bool reusable) {
    ForgetObjects();
    Statement update("UPDATE objects SET reusable = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{reusable ? 1 : 0}).Bind(2, plmId).Run();
}

void SetMandatory(const std::string& plmId, bool mandatory) {
    ForgetObjects();
    Statement update("UPDATE objects SET mandatory = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{mandatory ? 1 : 0}).Bind(2, plmId).Run();
}

namespace {

// The tables of the product database and the columns its statements read.
struct TableColumns {
    const char* table;
    std::vector<const char*> columns;
};
const std::vector<TableColumns>& ProductTables() {
    static const std::vector<TableColumns> tables = {
        {"objects",
         {"seq", "plm_id", "kind", "type", "name", "locked_by", "maturity", "reusable", "mandatory",
          "parent", "instance_of", "owner"}},
        {"deletions", {"id", "at", "\"user\"", "login", "request", "token"}},
        {"deleted_objects",
         {"deletion", "seq", "plm_id", "kind", "type", "name", "locked_by", "maturity", "reusable",
          "mandatory", "parent", "instance_of", "owner"}},
        {"undos", {"deletion", "at", "\"user\"", "login", "token"}},
        {"users", {"name", "role"}},
    };
    return tables;
}

// Whether `column` of `table` can be read. What keeps the statement from running but a missing
// column is no answer: a lock another session holds on the table is said after the one wait for
// it, and a lost connection as it is.
bool Readable(const char* table, const char* column) {
    try {
        std::unique_ptr<Query> query = Connection().PrepareOnce(std::string("SELECT ") + column +
                                                                " FROM " + table + " LIMIT 0");
        query->Step();
        return true;
    } catch (const BusyError&) {
        throw BusyError(std::string("busy: another session holds the table ") + table +
                        "; try again");
    } catch (const ConflictError&) {
        throw;
    } catch (const ConnectionLostError&) {
        throw;
    } catch (const DatabaseError&) {
        return false;
    }
}

void CheckTables(std::vector<std::string>& problems) {
    const std::vector<std::string> present = Connection().Tables();
    for (const TableColumns& wanted : ProductTables()) {
        if (std::find(present.begin(), present.end(), wanted.table) == present.end()) {
            problems.push_back(std::string("the table ") + wanted.table + " is missing");
            continue;
        }
        for (const char* column : wanted.columns) {
            if (!Readable(wanted.table, column)) {
                std::string shown = column;
                shown.erase(std::remove(shown.begin(), shown.end(), '"'), shown.end());
                problems.push_back(std::string("the table ") + wanted.table + " has no column " +
                                   shown);
            }
        }
    }
}

std::string Named(const std::string& name, const std::string& plmId) {
    return name.empty() ? plmId : name + " (" + plmId + ")";
}

// The graph of the structure's walk (assembly -> instantiated reference) over the PLM ids the
// instances name, each id once as a number: the walk follows numbers, not strings.
struct Edges {
    std::unordered_map<std::string, std::uint32_t> numbers;
    std::vector<const std::string*> ids;            // by number
    std::vector<std::vector<std::uint32_t>> below;  // by number, in the order the table holds them

    std::uint32_t Number(std::string id) {
        const auto [entry, fresh] =
            numbers.try_emplace(std::move(id), static_cast<std::uint32_t>(ids.size()));
        if (fresh) {
            ids.push_back(&entry->first);
            below.emplace_back();
        }
        return entry->second;
    }
    void Add(std::string assembly, std::string reference) {
        const std::uint32_t from = Number(std::move(assembly));
        const std::uint32_t to = Number(std::move(reference));
        below[from].push_back(to);
    }
};

// Each cycle of the walk, as the ids along it up to the one that closes it: every assembly in the
// order of its id, then depth first, without recursion, so that any depth is seen.
std::vector<std::vector<std::uint32_t>> Cycles(const Edges& edges) {
    std::vector<std::uint32_t> starts;
    for (std::uint32_t node = 0; node < edges.below.size(); ++node) {
        if (!edges.below[node].empty()) starts.push_back(node);
    }
    std::sort(starts.begin(), starts.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *edges.ids[a] < *edges.ids[b]; });
    enum class Seen : unsigned char { Not, OnPath, Done };
    std::vector<Seen> seen(edges.ids.size(), Seen::Not);
    std::vector<std::vector<std::uint32_t>> cycles;
    for (const std::uint32_t start : starts) {
        if (seen[start] != Seen::Not) continue;
        std::vector<std::pair<std::uint32_t, std::size_t>> path{{start, 0}};
        seen[start] = Seen::OnPath;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const std::vector<std::uint32_t>& children = edges.below[node];
            if (next >= children.size()) {
                seen[node] = Seen::Done;
                path.pop_back();
                continue;
            }
            const std::uint32_t child = children[next++];
            Seen& state = seen[child];
            if (state == Seen::OnPath) {
                std::vector<std::uint32_t> cycle;
                bool on = false;
                for (const auto& [step, unusedNext] : path) {
                    static_cast<void>(unusedNext);
                    if (step == child) on = true;
                    if (on) cycle.push_back(step);
                }
                cycle.push_back(child);
                cycles.push_back(std::move(cycle));
            } else if (state == Seen::Not) {
                state = Seen::OnPath;
                path.emplace_back(child, 0);
            }
        }
    }
    return cycles;
}

void CheckStructure(std::vector<std::string>& problems) {
    {
        Statement unknown("SELECT name, plm_id, kind FROM objects WHERE kind NOT IN (0, 1, 2, 3)");
        while (unknown.Step()) {
            problems.push_back("object " + Named(unknown.Text(0), unknown.Text(1)) +
                               " is of unknown kind " + unknown.Text(2));
        }
    }
    // Every instance with its assembly and what it instantiates, in one pass (in the order the
    // table holds them): an instance always has both, and neither is an instance, which no walk
    // of the structure reaches or deletes. The edges of the walk below come with them.
    std::vector<std::string> lost, nested, instantiating;
    Edges edges;
    {
        Statement instances(
            "SELECT o.name, o.plm_id, o.parent, o.instance_of,"
            " CASE WHEN p.plm_id IS NULL THEN 0 ELSE 1 END, COALESCE(p.kind, -1),"
            " COALESCE(p.name, ''), COALESCE(p.plm_id, ''),"
            " CASE WHEN r.plm_id IS NULL THEN 0 ELSE 1 END, COALESCE(r.kind, -1),"
            " COALESCE(r.name, ''), COALESCE(r.plm_id, '') FROM objects o"
            " LEFT JOIN objects p ON p.plm_id = o.parent"
            " LEFT JOIN objects r ON r.plm_id = o.instance_of WHERE o.kind IN (1, 3)");
        auto isInstance = [](std::int64_t kind) { return kind == 1 || kind == 3; };
        while (instances.Step()) {
            const bool hasParent = instances.Int(4) != 0;
            const bool hasReference = instances.Int(8) != 0;
            if (!hasParent || !hasReference) {
                lost.push_back("instance " + instances.Text(0) + " (" + instances.Text(1) +
                               ") has lost its assembly or what it instantiates");
            }
            if (hasParent && isInstance(instances.Int(5))) {
                nested.push_back("instance " + Named(instances.Text(0), instances.Text(1)) +
                                 " has for its assembly the instance " +
                                 Named(instances.Text(6), instances.Text(7)));
            }
            if (hasReference && isInstance(instances.Int(9))) {
                instantiating.push_back("instance " + Named(instances.Text(0), instances.Text(1)) +
                                        " has for what it instantiates the instance " +
                                        Named(instances.Text(10), instances.Text(11)));
            }
            edges.Add(instances.Text(2), instances.Text(3));
        }
    }
    for (std::vector<std::string>* found : {&lost, &nested, &instantiating}) {
        problems.insert(problems.end(), found->begin(), found->end());
    }
    // A reference that contains itself, through the instances it aggregates. The names of the
    // references are read for the message only, when there is a cycle to tell.
    const std::vector<std::vector<std::uint32_t>> cycles = Cycles(edges);
    if (cycles.empty()) return;
    std::unordered_map<std::string, std::string> names;
    {
        Statement all("SELECT plm_id, name FROM objects WHERE kind IN (0, 2)");
        while (all.Step()) names[all.Text(0)] = all.Text(1);
    }
    for (const std::vector<std::uint32_t>& cycle : cycles) {
        std::string text;
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const std::string& id = *edges.ids[cycle[i]];
            text += Named(names[id], id) + (i + 1 < cycle.size() ? " > " : "");
        }
        problems.push_back("a cycle: " + text);
    }
}

void CheckJournal(std::vector<std::string>& problems) {
    {
        Statement orphans(
            "SELECT deletion FROM undos u"
            " WHERE NOT EXISTS (SELECT 1 FROM deletions e WHERE e.id = u.deletion)"
            " ORDER BY deletion");
        while (orphans.Step()) {
            problems.push_back("the journal holds an undo of deletion " + orphans.Text(0) +
                               ", which it does not list");
        }
    }
    {
        // Each deletion the rows name, found by stepping from one to the next in the rows'
        // index rather than by reading every row.
        Statement orphans(
            "WITH RECURSIVE named(deletion) AS (SELECT min(deletion) FROM deleted_objects"
            " UNION ALL SELECT (SELECT min(d.deletion) FROM deleted_objects d"
            "  WHERE d.deletion > named.deletion) FROM named WHERE named.deletion IS NOT NULL)"
            " SELECT deletion FROM named WHERE deletion IS NOT NULL"
            " AND NOT EXISTS (SELECT 1 FROM deletions e WHERE e.id = named.deletion)"
            " ORDER BY deletion");
        while (orphans.Step()) {
            problems.push_back("the journal holds rows of deletion " + orphans.Text(0) +
                               ", which it does not list");
        }
    }
    {
        Statement empty(
            "SELECT id FROM deletions e"
            " WHERE NOT EXISTS (SELECT 1 FROM deleted_objects d WHERE d.deletion = e.id)"
            " ORDER BY id");
        while (empty.Step()) {
            problems.push_back("the journal lists deletion " + empty.Text(0) +
                               " without the objects it removed");
        }
    }
    {
        // A row of a deletion not undone is one that is gone: the same id back in the database
        // means the journal and the objects disagree (an undo would clash with it). Only the
        // rows of those deletions are read: a journal of undone deletions costs nothing here.
        Statement back(
            "SELECT d.deletion, d.plm_id FROM deleted_objects d"
            " WHERE d.deletion IN (SELECT e.id FROM deletions e"
            "  WHERE NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = e.id))"
            " AND EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
            " ORDER BY d.deletion, d.seq");
        while (back.Step()) {
            problems.push_back("deletion " + back.Text(0) + " journals " + back.Text(1) +
                               ", which the database holds");
        }
    }
    // The reverse: a row of an undone deletion is back, unless a later deletion took it. Most
    // journals have no row of an undone deletion missing from the objects (the first statement
    // says so at once); where they have many, a later deletion took them, and each id's newest
    // deletion, found once for all ids, is cheaper than a search of later rows for each.
    bool missing = false;
    {
        Statement any(
            "SELECT 1 FROM deleted_objects d WHERE d.deletion IN (SELECT u.deletion FROM undos u)"
            " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.seq = d.seq AND o.plm_id = d.plm_id)"
            " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id) LIMIT 1");
        missing = any.Step();
    }
    if (missing) {
        Statement lost(
            "WITH newest AS MATERIALIZED (SELECT plm_id, max(deletion) AS deletion"
            " FROM deleted_objects GROUP BY plm_id)"
            " SELECT d.deletion, d.name, d.plm_id FROM deleted_objects d"
            " JOIN newest n ON n.plm_id = d.plm_id AND n.deletion = d.deletion"
            " WHERE d.deletion IN (SELECT u.deletion FROM undos u)"
            " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
            " ORDER BY d.deletion, d.seq");
        while (lost.Step()) {
            problems.push_back("deletion " + lost.Text(0) + " was undone, but " +
                               Named(lost.Text(1), lost.Text(2)) + " is not in the database");
        }
    }
}

}  // namespace

std::vector<std::string> Check(unsigned parts) {
    std::vector<std::string> problems;
    if (parts & KelHost::kCheckStorage) problems = Connection().StorageFindings();
    std::vector<std::string> tables;
    CheckTables(tables);
    if (parts & KelHost::kCheckTables)
        problems.insert(problems.end(), tables.begin(), tables.end());
    // What reads a missing table or column would fail: those checks wait for the tables.
    if (!tables.empty()) return problems;
    if (parts & KelHost::kCheckStructure) CheckStructure(problems);
    if (parts & KelHost::kCheckJournal) CheckJournal(problems);
    return problems;
}

void Remove(const std::string& plmId) {
    ForgetObjects();
    Statement remove("DELETE FROM objects WHERE plm_id = ?1");
    remove.Bind(1, plmId).Run();
}

namespace {

// How many PLM ids one statement puts in the connection's list of ids.
constexpr int kIdsAStatement = 100;

// "INSERT INTO kel_ids (plm_id) VALUES (?1), (?2), ... ON CONFLICT DO NOTHING" (`into`: the
// table and its column): fixed, so prepared once.
std::string StageText(const char* into) {
    std::string text = std::string("INSERT INTO ") + into + " VALUES ";
    for (int i = 1; i <= kIdsAStatement; ++i) {
        text += (i == 1 ? "(?" : ", (?") + std::to_string(i) + ")";
    }
    return text + " ON CONFLICT DO NOTHING";
}
const char* StageStatement() {
    static const std::string sql = StageText("kel_ids (plm_id)");
    return sql.c_str();
}
const char* StageRowsStatement() {
    static const std::string sql = StageText("kel_rows (seq)");
    return sql.c_str();
}

// Makes `plmIds` (each once) the connection's list of ids, the temporary table kel_ids, that a
// statement then works on as a whole: on a server that takes a list as a parameter one statement
// for them all, else a statement for a hundred ids, not one an id.
void StageIds(const std::vector<std::string>& plmIds) {
    Database& db = Db();
    if (!plmIds.empty() && !db.stagedRows && db.staged == plmIds && Connection().InTransaction()) {
        return;
    }
    Unstage();
    Statement("CREATE TEMP TABLE IF NOT EXISTS kel_ids (plm_id TEXT PRIMARY KEY)").Run();
    Statement("DELETE FROM kel_ids").Run();
    if (Connection().BindsTextLists()) {
        if (!plmIds.empty()) {
            Statement("INSERT INTO kel_ids (plm_id) SELECT unnest(?1::text[]) ON CONFLICT DO NOTHING")
                .BindTexts(1, plmIds)
                .Run();
        }
    } else {
        for (std::size_t first = 0; first < plmIds.size(); first += kIdsAStatement) {
            Statement stage(StageStatement());
            // The last statement repeats the last id in the places it has no other for.
            for (int i = 0; i < kIdsAStatement; ++i) {
                const std::size_t at =
                    std::min(first + static_cast<std::size_t>(i), plmIds.size() - 1);
                stage.Bind(i + 1, plmIds[at]);
            }
            stage.Run();
        }
    }
    if (Connection().InTransaction()) db.staged = plmIds;
}

// In a transaction, the row numbers of `plmIds` (to `seqs`) when each is that of a row read all
// at once and numbered (Database::allSeqs): what the session read then is what the database
// holds, and those numbers name the same rows as the ids.
bool RowsOf(const std::vector<std::string>& plmIds, std::vector<std::int64_t>& seqs) {
    Database& db = Db();
    if (plmIds.empty() || !db.allKnown || !db.known.empty() || db.allSeqs.empty() ||
        Connection().BindsTextLists() || !Connection().InTransaction()) {
        return false;
    }
    seqs.clear();
    seqs.reserve(plmIds.size());
    for (const std::string& plmId : plmIds) {
        const std::size_t at = db.allIndex.Find(*db.allRows, plmId);
        if (at == PlmIdIndex::kNone) return false;
        seqs.push_back(db.allSeqs[at]);
    }
    return true;
}

// Makes the row numbers `seqs` of `plmIds` the connection's list of rows, the temporary table
// kel_rows, as StageIds does the ids: a statement then finds each row by its number, not by its
// id first.
void StageRows(const std::vector<std::int64_t>& seqs, const std::vector<std::string>& plmIds) {
    Database& db = Db();
    Unstage();
    Statement("CREATE TEMP TABLE IF NOT EXISTS kel_rows (seq INTEGER PRIMARY KEY)").Run();
    Statement("DELETE FROM kel_rows").Run();
    for (std::size_t first = 0; first < seqs.size(); first += kIdsAStatement) {
        Statement stage(StageRowsStatement());
        // The last statement repeats the last row in the places it has no other for.
        for (int i = 0; i < kIdsAStatement; ++i) {
            stage.Bind(i + 1, seqs[std::min(first + static_cast<std::size_t>(i), seqs.size() - 1)]);
        }
        stage.Run();
    }
    db.staged = plmIds;
    db.stagedRows = true;
}

}  // namespace

void RemoveAll(const std::vector<std::string>& plmIds) {
    if (plmIds.empty()) return;
    // The rows the journal just staged for these ids, no row changed since (a change forgets
    // them): removed by their numbers.
    const bool staged = Db().stagedRows && Db().staged == plmIds && Connection().InTransaction();
    ForgetObjects();
    if (staged) {
        Statement("DELETE FROM objects WHERE seq IN (SELECT seq FROM kel_rows)").Run();
        return;
    }
    // A server that takes the ids as one parameter needs no list of them of its own.
    if (Connection().BindsTextLists()) {
        Statement("DELETE FROM objects WHERE plm_id = ANY(?1::text[])").BindTexts(1, plmIds).Run();
        return;
    }
    StageIds(plmIds);
    Statement("DELETE FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)").Run();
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

Transaction::~Transaction() {
    if (!active_ || database_ != Db().opened || !IsOpen()) return;
    // What was read before the transaction and not written since (a write forgets) is what the
    // rollback leaves; what the transaction read, it may have read after writing.
    Unstage();
    const bool readBefore = !nested_ && Db().allKnown && Db().allReads == allReads_;
    if (!readBefore) ForgetObjects();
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
        KeepUnlessChanged();
        if (Db().allReads != allReads_ && !Db().backend->DataVersion()) Db().readAllAgain = true;
    }
    active_ = false;
}

// ---- The deletion journal ----------------------------------------------------------------------

namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool IsReferenceKind(KelHost::Kind kind) {
    return kind == KelHost::Kind::Reference || kind == KelHost::Kind::RepReference;
}

std::string Described(const KelHost::ObjectInfo& object) {
    return object.name.empty() ? object.plmId : object.name + " (" + object.plmId + ")";
}

// The rows of a deletion in the order of the journal: each row's number and its object.
struct JournalRows {
    std::vector<std::int64_t> seqs;
    std::vector<KelHost::ObjectInfo> objects;
};

// What the database holds now that stands in the way of the rows of deletion `id` going back,
// read in a few statements for all its rows at once, whatever their number.
struct Obstacles {
    std::map<std::string, KelHost::ObjectInfo> idTaken;  // a row's PLM id: the object holding it
    std::map<std::int64_t, std::string> rowTaken;        // a row's number: the PLM id holding it
    std::map<std::string, std::string> nameTaken;        // a reference's name: who holds it
    std::set<std::string> missing;  // parents and instantiated objects the database lacks
};

// The rows of deletion `id`, read with the objects that hold their PLM ids or their row numbers
// now (`obstacles`), in one statement.
JournalRows EntryRows(std::int64_t id, Obstacles& obstacles) {
    JournalRows result;
    {
        Statement count("SELECT count(*) FROM deleted_objects WHERE deletion = ?1");
        count.Bind(1, id);
        const std::size_t rows = count.Step() ? static_cast<std::size_t>(count.Int(0)) : 0;
        result.seqs.reserve(rows);
        result.objects.reserve(rows);
    }
    Statement rows("SELECT d.seq, d.plm_id, d.kind, d.type, d.name, d.locked_by, d.maturity,"
                   " d.reusable, d.mandatory, d.parent, d.instance_of, d.owner,"
                   " o.seq, o.plm_id, o.kind, o.type, o.name, o.locked_by, o.maturity,"
                   " o.reusable, o.mandatory, o.parent, o.instance_of, o.owner, s.seq, s.plm_id"
                   " FROM deleted_objects d LEFT JOIN objects o ON o.plm_id = d.plm_id"
                   " LEFT JOIN objects s ON s.seq = d.seq WHERE d.deletion = ?1 ORDER BY d.seq");
    rows.Bind(1, id);
    while (rows.Step()) {
        // The object's columns follow the row number, then those of the object holding its id,
        // then the row number and id of the object holding its row.
        const std::int64_t seq = result.seqs.emplace_back(rows.Int(0));
        const KelHost::ObjectInfo& object = result.objects.emplace_back(ReadObject(rows, 1));
        if (!rows.IsNull(12)) obstacles.idTaken.emplace(object.plmId, ReadObject(rows, 13));
        if (!rows.IsNull(24)) obstacles.rowTaken.emplace(seq, rows.Text(25));
    }
    return result;
}

// The PLM ids an undo puts back.
using Restored = std::unordered_set<std::string_view>;

// The parents and instantiated objects of the rows that the undo does not put back itself, each
// once: only those can be gone.
std::vector<std::string> Outside(const JournalRows& rows, const Restored& restored) {
    std::vector<std::string> outside;
    std::unordered_set<std::string_view> listed;
    for (const KelHost::ObjectInfo& object : rows.objects) {
        for (const std::string* used : {&object.parent, &object.instanceOf}) {
            if (!used->empty() && restored.count(*used) == 0 && listed.insert(*used).second) {
                outside.push_back(*used);
            }
        }
    }
    return outside;
}

// Adds the names taken and the parents gone (of those `outside`) to `found`.
void MoreObstacles(std::int64_t id, const std::vector<std::string>& outside, Obstacles& found) {
    {
        // The first holder of each name, in the order added.
        Statement names(
            "SELECT o.name, o.plm_id FROM objects o WHERE o.kind IN (0, 2) AND o.name IN"
            " (SELECT d.name FROM deleted_objects d WHERE d.deletion = ?1 AND d.kind IN (0, 2)"
            " AND d.name <> '') ORDER BY o.seq");
        names.Bind(1, id);
        while (names.Step()) found.nameTaken.emplace(names.Text(0), names.Text(1));
    }
    if (!outside.empty()) {
        StageIds(outside);
        Statement gone(
            "SELECT k.plm_id FROM kel_ids k"
            " WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = k.plm_id)");
        while (gone.Step()) found.missing.insert(gone.Text(0));
    }
}

// Why `row` cannot go back into the database as it is now; "" when it can. `restored` holds the
// PLM ids the same undo puts back.
std::string Conflict(std::int64_t seq, const KelHost::ObjectInfo& object, const Restored& restored,
                     const Obstacles& obstacles) {
    if (const auto taken = obstacles.idTaken.find(object.plmId); taken != obstacles.idTaken.end()) {
        return "the id " + object.plmId + " is taken by " + Described(taken->second);
    }
    if (const auto taken = obstacles.rowTaken.find(seq); taken != obstacles.rowTaken.end()) {
        return "the row of " + Described(object) + " is taken by " + taken->second;
    }
    if (IsReferenceKind(object.kind) && !object.name.empty()) {
        const auto taken = obstacles.nameTaken.find(object.name);
        if (taken != obstacles.nameTaken.end()) {
            return "the name " + object.name + " is taken by " + taken->second;
        }
    }
    auto gone = [&](const std::string& plmId) {
        return !plmId.empty() && restored.count(plmId) == 0 && obstacles.missing.count(plmId) != 0;
    };
    if (gone(object.parent)) {
        return "the parent " + object.parent + " of " + Described(object) + " is gone";
    }
    if (gone(object.instanceOf)) {
        return object.instanceOf + ", which " + Described(object) + " instantiates, is gone";
    }
    return {};
}

}  // namespace

std::int64_t Journal(const std::vector<std::string>& plmIds, const JournalAuthor& author) {
    // The rows of the ids by their numbers, while what was read is still known.
    std::vector<std::int64_t> seqs;
    const bool byRow = RowsOf(plmIds, seqs);
    ForgetObjects();
    std::int64_t id = 0;
    {
        // The id comes from the table's own sequence: never given out twice, and concurrent
        // deletions do not wait for each other to learn the next one.
        Statement entry(
            "INSERT INTO deletions (at, \"user\", login, request, token)"
            " VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
        entry.Bind(1, UtcNow())
            .Bind(2, author.user)
            .Bind(3, author.login)
            .Bind(4, ValidUtf8(WithoutSecrets(author.request)))
            .Bind(5, author.token);
        if (!entry.Step()) throw DatabaseError("journal: no entry id returned");
        id = entry.Int(0);
        entry.Run();
    }
    if (plmIds.empty()) return id;
    if (Connection().BindsTextLists()) {
        Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                       ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                       " FROM objects WHERE plm_id = ANY(?2::text[])");
        copy.Bind(1, id).BindTexts(2, plmIds).Run();
        return id;
    }
    if (byRow) {
        StageRows(seqs, plmIds);
        Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                       ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                       " FROM objects WHERE seq IN (SELECT seq FROM kel_rows)");
        copy.Bind(1, id).Run();
        return id;
    }
    StageIds(plmIds);
    Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                   ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                   " FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)");
    copy.Bind(1, id).Run();
    return id;
}

namespace {

// The entry columns every journal read begins with: the deletion, then its undo (empty texts
// when it has none).
#define KEL_ENTRY_COLUMNS                                                                        \
    "d.id, d.at, d.\"user\", d.login, d.request, COALESCE(u.at, ''), COALESCE(u.\"user\", ''), " \
    "COALESCE(u.login, ''), d.token, COALESCE(u.token, '')"

// The entry of `row`: its id in column 0, the other columns of KEL_ENTRY_COLUMNS from column
// `first` on.
KelHost::JournalEntry ReadEntry(const Statement& row, int first = 1) {
    KelHost::JournalEntry entry;
    entry.id = row.Int(0);
    entry.at = row.Text(first);
    entry.user = row.Text(first + 1);
    entry.login = row.Text(first + 2);
    entry.request = row.Text(first + 3);
    entry.undoneAt = row.Text(first + 4);
    entry.undoneBy = row.Text(first + 5);
    entry.undoneByLogin = row.Text(first + 6);
    entry.token = row.Text(first + 7);
    entry.undoToken = row.Text(first + 8);
    return entry;
}

}  // namespace

namespace {

// The journal as one statement, so one snapshot: each entry's row (part 0: the deletion, its undo
// and its request, once), then the rows it removed (part 1), entry after entry. KEL_ENTRY_WHERE and
// KEL_ROWS_WHERE narrow it to some entries.
#define KEL_JOURNAL_SELECT(KEL_ENTRY_WHERE, KEL_ROWS_WHERE)                                       \
    "SELECT d.id, 0, d.at, d.\"user\", d.login, d.request, COALESCE(u.at, ''),"                   \
    " COALESCE(u.\"user\", ''), COALESCE(u.login, ''), d.token, COALESCE(u.token, ''),"           \
    " 0, '', 0, '', '', '', '', 0, 0, '', '', ''"                                             \
    " FROM deletions d LEFT JOIN undos u ON u.deletion = d.id " KEL_ENTRY_WHERE                   \
    " UNION ALL"                                                                                  \
    " SELECT o.deletion, 1, '', '', '', '', '', '', '', '', '', o.seq, " KEL_OBJECT_COLUMNS          \
    " FROM deleted_objects o " KEL_ROWS_WHERE " ORDER BY 1, 2, 12"

// Reads the rows of a KEL_JOURNAL_SELECT into entries, oldest first.
std::vector<KelHost::JournalEntry> ReadJournal(Statement& rows) {
    std::vector<KelHost::JournalEntry> entries;
    while (rows.Step()) {
        if (rows.Int(1) == 0) {
            // Column 1 is the part: the entry's texts begin at column 2.
            entries.push_back(ReadEntry(rows, 2));
            continue;
        }
        // A row of an entry read just before it (rows without an entry are the opening check's
        // to report, not the reader's).
        if (entries.empty() || entries.back().id != rows.Int(0)) continue;
        entries.back().objects.push_back(ReadObject(rows, 12));
    }
    return entries;
}

}  // namespace

std::vector<KelHost::JournalEntry> JournalEntries() {
    Statement all(KEL_JOURNAL_SELECT("", ""));
    return ReadJournal(all);
}

std::vector<KelHost::JournalEntry> JournalEntries(const std::vector<std::int64_t>& ids) {
    std::vector<KelHost::JournalEntry> entries;
    for (std::int64_t id : std::set<std::int64_t>(ids.begin(), ids.end())) {
        Statement one(KEL_JOURNAL_SELECT("WHERE d.id = ?1", "WHERE o.deletion = ?1"));
        one.Bind(1, id);
        for (KelHost::JournalEntry& entry : ReadJournal(one)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<KelHost::JournalRemoval> JournalRemovals(const std::vector<std::int64_t>& ids) {
    std::vector<KelHost::JournalRemoval> removals;
    for (std::int64_t id : std::set<std::int64_t>(ids.begin(), ids.end())) {
        // The entry with its rows in one statement: an entry without rows reads one row, its
        // PLM id NULL.
        Statement one(
            "SELECT d.id, o.plm_id FROM deletions d LEFT JOIN deleted_objects o"
            " ON o.deletion = d.id WHERE d.id = ?1 ORDER BY o.seq");
        one.Bind(1, id);
        while (one.Step()) {
            if (removals.empty() || removals.back().id != one.Int(0)) {
                removals.push_back({one.Int(0), {}});
            }
            if (!one.IsNull(1)) removals.back().plmIds.push_back(one.Text(1));
        }
    }
    return removals;
}

std::int64_t NewestUndoable(const std::string& user) {
    Statement newest(
        "SELECT d.id FROM deletions d WHERE d.\"user\" = ?1"
        " AND NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = d.id)"
        " ORDER BY d.id DESC LIMIT 1");
    newest.Bind(1, user);
    return newest.Step() ? newest.Int(0) : 0;
}

std::string OutcomeOf(const std::string& token, std::int64_t& id) {
    {
        Statement deletion("SELECT id FROM deletions WHERE token = ?1");
        deletion.Bind(1, token);
        if (deletion.Step()) {
            id = deletion.Int(0);
            return "deletion";
        }
    }
    Statement undo("SELECT deletion FROM undos WHERE token = ?1");
    undo.Bind(1, token);
    if (undo.Step()) {
        id = undo.Int(0);
        return "undo";
    }
    return {};
}

namespace {

bool LockedByOther(const KelHost::ObjectInfo& object, const std::string& user) {
    return !object.lockedBy.empty() && object.lockedBy != user;
}

// An instance that goes back changes its assembly, as deleting it did: the assembly may not be
// locked by another user or released, whoever undoes.
void RefuseLockedAssemblies(const JournalRows& rows, const Restored& restored,
                            const std::string& user, const std::string& refused) {
    for (const KelHost::ObjectInfo& object : rows.objects) {
        if (IsReferenceKind(object.kind) || restored.count(object.parent) != 0) continue;
        KelHost::ObjectInfo assembly;
        if (!Find(object.parent, assembly)) continue;
        const std::string name = object.name.empty() ? object.plmId : object.name;
        const std::string assemblyName = assembly.name.empty() ? assembly.plmId : assembly.name;
        if (LockedByOther(assembly, user)) {
            throw JournalConflict(refused + name + " cannot go back: its assembly " + assemblyName +
                                  " is locked by " + assembly.lockedBy);
        }
        if (assembly.maturity == "RELEASED") {
            throw JournalConflict(refused + name + " cannot go back: its assembly " + assemblyName +
                                  " is released");
        }
    }
}

KelHost::JournalEntry RestoreOnce(std::int64_t id, const JournalAuthor& author,
                                  bool administrator) {
    Transaction transaction;
    KelHost::JournalEntry entry;
    {
        Statement find("SELECT " KEL_ENTRY_COLUMNS
                       " FROM deletions d LEFT JOIN undos u ON u.deletion = d.id"
                       " WHERE d.id = ?1");
        find.Bind(1, id);
        if (!find.Step()) {
            throw std::invalid_argument("no deletion " + std::to_string(id) + " in the journal");
        }
        entry = ReadEntry(find);
    }
    const std::string refused = "cannot undo deletion " + std::to_string(id) + ": ";
    if (!entry.undoneAt.empty()) {
        throw JournalConflict(refused + "it was undone at " + entry.undoneAt + " by " +
                              entry.undoneBy);
    }
    // Only who deleted, or an administrator, gives a deletion back.
    if (entry.user != author.user && !administrator) {
        throw JournalConflict(refused + "only " + entry.user +
                              " or an administrator may undo deletion " + std::to_string(id));
    }
    Obstacles obstacles;
    JournalRows rows = EntryRows(id, obstacles);
    Restored restored(rows.objects.size());
    for (const KelHost::ObjectInfo& object : rows.objects) restored.insert(object.plmId);
    MoreObstacles(id, Outside(rows, restored), obstacles);
    for (std::size_t row = 0; row < rows.objects.size(); ++row) {
        const std::string conflict = Conflict(rows.seqs[row], rows.objects[row], restored, obstacles);
        if (!conflict.empty()) throw JournalConflict(refused + conflict);
    }
    RefuseLockedAssemblies(rows, restored, author.user, refused);
    // The rows go back as the journal holds them, in one statement.
    ForgetObjects();
    {
        Statement restore("INSERT INTO objects (seq, " KEL_OBJECT_COLUMNS ") SELECT seq, "
                          KEL_OBJECT_COLUMNS " FROM deleted_objects WHERE deletion = ?1"
                          " ORDER BY seq");
        restore.Bind(1, id).Run();
    }
    entry.objects = std::move(rows.objects);
    // The deletion stays journaled; the undo is recorded beside it.
    entry.undoneAt = UtcNow();
    entry.undoneBy = author.user;
    entry.undoneByLogin = author.login;
    {
        Statement undo(
            "INSERT INTO undos (deletion, at, \"user\", login, token)"
            " VALUES (?1, ?2, ?3, ?4, ?5)");
        undo.Bind(1, id)
            .Bind(2, entry.undoneAt)
            .Bind(3, author.user)
            .Bind(4, author.login)
            .Bind(5, author.token)
            .Run();
    }
    entry.undoToken = author.token;
    CommitRecorded(transaction, author.token);
    return entry;
}

}  // namespace

// Conflicts with concurrent transactions are retried: an undo, like a deletion, goes in whole.
KelHost::JournalEntry Restore(std::int64_t id, const JournalAuthor& author, bool administrator) {
    return RetryOnConflict([&] { return RestoreOnce(id, author, administrator); });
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
