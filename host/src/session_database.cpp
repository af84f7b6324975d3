// The product database over SQLite. Every value reaches SQL as a bound parameter; the statement
// texts are fixed and prepared once per database.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include "HostDatabase.h"

namespace kelhost::db {
namespace {

struct Database {
    sqlite3* handle = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements;
    // Counts the databases opened, so that a transaction outliving its database does nothing.
    std::uint64_t opened = 0;
};

Database& Db() {
    static Database database;
    return database;
}

[[noreturn]] void Raise(const std::string& what) {
    const char* detail = Db().handle ? sqlite3_errmsg(Db().handle) : "no database open";
    throw DatabaseError(what + ": " + detail);
}

// A cached prepared statement, reset when the use ends.
class Statement {
public:
    explicit Statement(const char* sql) {
        Database& db = Db();
        if (!db.handle) Raise("no session");
        auto found = db.statements.find(sql);
        if (found != db.statements.end()) {
            statement_ = found->second;
        } else {
            if (sqlite3_prepare_v2(db.handle, sql, -1, &statement_, nullptr) != SQLITE_OK) {
                Raise("prepare");
            }
            db.statements.emplace(sql, statement_);
        }
    }
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text) {
        if (sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            Raise("bind");
        }
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) Raise("bind");
        return *this;
    }
    // True while a row is available.
    bool Step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Raise("step");
    }
    void Run() {
        while (Step()) {
        }
    }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(const char* sql) {
    if (!Db().handle) Raise("no session");
    char* message = nullptr;
    if (sqlite3_exec(Db().handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw DatabaseError(std::string("exec: ") + text);
    }
}

// The product database's schema, version KelHost::kDatabaseSchemaVersion: a change here goes
// with a new version there. Made only in a new, empty database.
constexpr const char* kSchema =
    "CREATE TABLE objects ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " plm_id TEXT UNIQUE,"
    " kind INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " locked_by TEXT NOT NULL DEFAULT '',"
    " maturity TEXT NOT NULL DEFAULT 'IN_WORK',"
    " reusable INTEGER NOT NULL DEFAULT 0,"
    " mandatory INTEGER NOT NULL DEFAULT 0,"
    " parent TEXT NOT NULL DEFAULT '',"
    " instance_of TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX objects_parent ON objects(parent);"
    "CREATE INDEX objects_instance_of ON objects(instance_of);"
    "CREATE INDEX objects_name ON objects(name);"
    // The deletion journal: one entry per committed deletion, with the removed rows as they were.
    "CREATE TABLE deletions ("
    " id INTEGER PRIMARY KEY,"
    " at TEXT NOT NULL,"
    " user TEXT NOT NULL,"
    " request TEXT NOT NULL);"
    "CREATE TABLE deleted_objects ("
    " deletion INTEGER NOT NULL REFERENCES deletions(id),"
    " seq INTEGER NOT NULL,"
    " plm_id TEXT NOT NULL,"
    " kind INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " locked_by TEXT NOT NULL,"
    " maturity TEXT NOT NULL,"
    " reusable INTEGER NOT NULL,"
    " mandatory INTEGER NOT NULL,"
    " parent TEXT NOT NULL,"
    " instance_of TEXT NOT NULL,"
    " PRIMARY KEY (deletion, seq));";

// How long a file database waits for another connection's write lock before giving up.
constexpr int kBusyTimeoutMs = 30000;

#define KEL_OBJECT_COLUMNS \
    "plm_id, kind, type, name, locked_by, maturity, reusable, mandatory, parent, instance_of"

KelHost::ObjectInfo ReadObject(const Statement& row) {
    KelHost::ObjectInfo object;
    object.plmId = row.Text(0);
    object.kind = static_cast<KelHost::Kind>(row.Int(1));
    object.type = row.Text(2);
    object.name = row.Text(3);
    object.lockedBy = row.Text(4);
    object.maturity = row.Text(5);
    object.reusable = row.Int(6) != 0;
    object.mandatory = row.Int(7) != 0;
    object.parent = row.Text(8);
    object.instanceOf = row.Text(9);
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

std::int64_t PragmaValue(const char* pragma) {
    Statement read(pragma);
    return read.Step() ? read.Int(0) : 0;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Why a SQLite database of application id `id` is no product database; "" when it is one.
std::string IdMismatch(std::uint32_t id) {
    if (id == static_cast<std::uint32_t>(KelHost::kDatabaseApplicationId)) return {};
    return id == 0 ? "not a product database (a SQLite database without application id)"
                   : "not a product database (a SQLite database of application id " + Hex(id) + ")";
}

// Why the database open now is not a product database of this version; "" when it is one.
std::string Mismatch() {
    const std::string id =
        IdMismatch(static_cast<std::uint32_t>(PragmaValue("PRAGMA application_id")));
    if (!id.empty()) return id;
    const std::int64_t version = PragmaValue("PRAGMA user_version");
    if (version != KelHost::kDatabaseSchemaVersion) {
        return "a product database of schema version " + std::to_string(version) +
               "; this host reads version " + std::to_string(KelHost::kDatabaseSchemaVersion);
    }
    return {};
}

// What the first 100 bytes of an existing file say against it being a product database, read
// without SQLite so that nothing, not even a journal recovery, touches a file that is not ours;
// "" when they do not rule it out (the schema version is read through SQLite, which also sees a
// version written to the write-ahead log only).
std::string HeaderMismatch(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return "a directory, not a database file";
    std::ifstream file(path, std::ios::binary);
    if (!file) return "the file cannot be read";
    std::array<unsigned char, 100> header{};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    const std::streamsize read = file.gcount();
    if (read == 0) return "an empty file, not a product database";
    static const char kMagic[] = "SQLite format 3";
    if (read < 100 || std::string(reinterpret_cast<const char*>(header.data()), 15) != kMagic ||
        header[15] != 0) {
        return "not a SQLite database";
    }
    // The application id is stored big-endian at offset 68.
    return IdMismatch((std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                      (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]});
}

// Makes the schema and the identity of a new database in one transaction. A database that is no
// longer empty when the write lock is had (another process made it meanwhile) is left as it is.
void CreateIfEmpty() {
    Execute("BEGIN IMMEDIATE");
    try {
        const bool empty = PragmaValue("PRAGMA application_id") == 0 &&
                           PragmaValue("PRAGMA user_version") == 0 &&
                           PragmaValue("SELECT count(*) FROM sqlite_master") == 0;
        if (empty) {
            Execute(kSchema);
            Execute(("PRAGMA application_id = " + std::to_string(KelHost::kDatabaseApplicationId))
                        .c_str());
            Execute(("PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion))
                        .c_str());
        }
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(Db().handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace

void Open(const std::string& path) {
    Close();
    const bool inMemory = path.empty() || path == ":memory:";
    std::error_code error;
    const bool exists = !inMemory && std::filesystem::exists(path, error);
    if (exists) {
        const std::string mismatch = HeaderMismatch(path);
        if (!mismatch.empty()) throw DatabaseError("cannot open " + path + ": " + mismatch);
    }
    // A database is created only where there is no file; an existing one is only opened.
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    Database& db = Db();
    if (sqlite3_open_v2(path.c_str(), &db.handle, flags, nullptr) != SQLITE_OK) {
        const std::string detail = db.handle ? sqlite3_errmsg(db.handle) : "out of memory";
        sqlite3_close(db.handle);
        db.handle = nullptr;
        throw DatabaseError("cannot open " + path + ": " + detail);
    }
    ++db.opened;
    try {
        // Other processes may work on the same file: wait for their write lock, and let
        // readers go on while one writes.
        if (!inMemory) sqlite3_busy_timeout(db.handle, kBusyTimeoutMs);
        if (!exists) CreateIfEmpty();
        const std::string mismatch = Mismatch();
        if (!mismatch.empty()) throw DatabaseError(mismatch);
        if (!inMemory) Execute("PRAGMA journal_mode = WAL");
    } catch (const DatabaseError& failure) {
        Close();
        throw DatabaseError("cannot open " + path + ": " + failure.what());
    }
}

void Close() {
    Database& db = Db();
    for (auto& entry : db.statements) sqlite3_finalize(entry.second);
    db.statements.clear();
    if (db.handle) sqlite3_close(db.handle);
    db.handle = nullptr;
}

bool IsOpen() {
    return Db().handle != nullptr;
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
    Execute("SAVEPOINT add_object");
    try {
        std::int64_t seq = 0;
        {
            Statement insert(
                "INSERT INTO objects (plm_id, kind, type, name, locked_by, maturity,"
                " reusable, mandatory, parent, instance_of)"
                " VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
            insert.Bind(1, static_cast<std::int64_t>(object.kind))
                .Bind(2, object.type.empty() ? DefaultType(object.kind) : object.type)
                .Bind(3, object.name)
                .Bind(4, object.lockedBy)
                .Bind(5, object.maturity.empty() ? std::string("IN_WORK") : object.maturity)
                .Bind(6, std::int64_t{object.reusable ? 1 : 0})
                .Bind(7, std::int64_t{object.mandatory ? 1 : 0})
                .Bind(8, object.parent)
                .Bind(9, object.instanceOf)
                .Run();
            seq = sqlite3_last_insert_rowid(Db().handle);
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
        Execute("RELEASE add_object");
        return id;
    } catch (...) {
        Execute("ROLLBACK TO add_object");
        Execute("RELEASE add_object");
        throw;
    }
}

bool Find(const std::string& plmId, KelHost::ObjectInfo& object) {
    Statement find("SELECT " KEL_OBJECT_COLUMNS " FROM objects WHERE plm_id = ?1");
    find.Bind(1, plmId);
    if (!find.Step()) return false;
    object = ReadObject(find);
    return true;
}

bool FindByName(const std::string& name, KelHost::ObjectInfo& object) {
    Statement find("SELECT " KEL_OBJECT_COLUMNS
                   " FROM objects WHERE name = ?1"
                   " ORDER BY CASE WHEN kind IN (0, 2) THEN 0 ELSE 1 END, seq LIMIT 1");
    find.Bind(1, name);
    if (!find.Step()) return false;
    object = ReadObject(find);
    return true;
}

std::vector<KelHost::ObjectInfo> All() {
    Statement all("SELECT " KEL_OBJECT_COLUMNS " FROM objects ORDER BY seq");
    return ReadAll(all);
}

std::vector<KelHost::ObjectInfo> Aggregated(const std::string& plmId) {
    Statement below("SELECT " KEL_OBJECT_COLUMNS
                    " FROM objects WHERE parent = ?1 AND kind IN (1, 3) ORDER BY seq");
    below.Bind(1, plmId);
    return ReadAll(below);
}

std::vector<KelHost::ObjectInfo> InstancesOf(const std::string& plmId) {
    Statement users("SELECT " KEL_OBJECT_COLUMNS
                    " FROM objects WHERE instance_of = ?1 AND kind IN (1, 3) ORDER BY seq");
    users.Bind(1, plmId);
    return ReadAll(users);
}

void SetLock(const std::string& plmId, const std::string& user) {
    Statement update("UPDATE objects SET locked_by = ?1 WHERE plm_id = ?2");
    update.Bind(1, user).Bind(2, plmId).Run();
}

void SetMaturity(const std::string& plmId, const std::string& maturity) {
    Statement update("UPDATE objects SET maturity = ?1 WHERE plm_id = ?2");
    update.Bind(1, maturity).Bind(2, plmId).Run();
}

void SetReusable(const std::string& plmId, bool reusable) {
    Statement update("UPDATE objects SET reusable = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{reusable ? 1 : 0}).Bind(2, plmId).Run();
}

void SetMandatory(const std::string& plmId, bool mandatory) {
    Statement update("UPDATE objects SET mandatory = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{mandatory ? 1 : 0}).Bind(2, plmId).Run();
}

void Remove(const std::string& plmId) {
    Statement remove("DELETE FROM objects WHERE plm_id = ?1");
    remove.Bind(1, plmId).Run();
}

// Outside a transaction a Transaction takes the write lock at once (waiting for other
// connections' as long as the busy timeout allows); inside one (a fixture batch) it is a
// savepoint of it.
Transaction::Transaction() {
    if (!IsOpen()) Raise("no session");
    nested_ = sqlite3_get_autocommit(Db().handle) == 0;
    Execute(nested_ ? "SAVEPOINT kel_transaction" : "BEGIN IMMEDIATE");
    database_ = Db().opened;
    active_ = true;
}

Transaction::~Transaction() {
    if (!active_ || database_ != Db().opened || !IsOpen()) return;
    try {
        if (nested_) {
            Execute("ROLLBACK TO kel_transaction");
            Execute("RELEASE kel_transaction");
        } else {
            Execute("ROLLBACK");
        }
    } catch (const DatabaseError&) {
        // Nothing more can be done: SQLite rolls back itself when the connection closes.
    }
}

void Transaction::Commit() {
    if (database_ != Db().opened || !IsOpen()) Raise("the database was closed");
    Execute(nested_ ? "RELEASE kel_transaction" : "COMMIT");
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

struct JournalRow {
    std::int64_t seq = 0;
    KelHost::ObjectInfo object;
};

std::vector<JournalRow> EntryRows(std::int64_t id) {
    Statement rows("SELECT seq, " KEL_OBJECT_COLUMNS
                   " FROM deleted_objects WHERE deletion = ?1 ORDER BY seq");
    rows.Bind(1, id);
    std::vector<JournalRow> result;
    while (rows.Step()) {
        JournalRow row;
        row.seq = rows.Int(0);
        // The object's columns follow the sequence number.
        row.object.plmId = rows.Text(1);
        row.object.kind = static_cast<KelHost::Kind>(rows.Int(2));
        row.object.type = rows.Text(3);
        row.object.name = rows.Text(4);
        row.object.lockedBy = rows.Text(5);
        row.object.maturity = rows.Text(6);
        row.object.reusable = rows.Int(7) != 0;
        row.object.mandatory = rows.Int(8) != 0;
        row.object.parent = rows.Text(9);
        row.object.instanceOf = rows.Text(10);
        result.push_back(row);
    }
    return result;
}

// Why `row` cannot go back into the database as it is now; "" when it can. `restored` holds the
// PLM ids the same undo puts back.
std::string Conflict(const JournalRow& row, const std::set<std::string>& restored) {
    const KelHost::ObjectInfo& object = row.object;
    KelHost::ObjectInfo now;
    if (Find(object.plmId, now)) {
        return "the id " + object.plmId + " is taken by " + Described(now);
    }
    {
        Statement taken("SELECT plm_id, name FROM objects WHERE seq = ?1");
        taken.Bind(1, row.seq);
        if (taken.Step()) {
            return "the row of " + Described(object) + " is taken by " + taken.Text(0);
        }
    }
    if (IsReferenceKind(object.kind) && !object.name.empty()) {
        Statement named("SELECT plm_id FROM objects WHERE name = ?1 AND kind IN (0, 2) LIMIT 1");
        named.Bind(1, object.name);
        if (named.Step()) return "the name " + object.name + " is taken by " + named.Text(0);
    }
    auto gone = [&](const std::string& plmId) {
        return !plmId.empty() && restored.count(plmId) == 0 && !Find(plmId, now);
    };
    if (gone(object.parent)) {
        return "the parent " + object.parent + " of " + Described(object) + " is gone";
    }
    if (gone(object.instanceOf)) {
        return object.instanceOf + ", which " + Described(object) + " instantiates, is gone";
    }
    return {};
}

std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::int64_t Journal(const std::vector<std::string>& plmIds, const std::string& user,
                     const std::string& request) {
    std::int64_t id = 1;
    {
        Statement next("SELECT COALESCE(MAX(id), 0) + 1 FROM deletions");
        if (next.Step()) id = next.Int(0);
    }
    {
        Statement entry("INSERT INTO deletions (id, at, user, request) VALUES (?1, ?2, ?3, ?4)");
        entry.Bind(1, id).Bind(2, UtcNow()).Bind(3, user).Bind(4, request).Run();
    }
    std::set<std::string> copied;
    for (const std::string& plmId : plmIds) {
        if (!copied.insert(plmId).second) continue;
        Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                       ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS " FROM objects WHERE plm_id = ?2");
        copy.Bind(1, id).Bind(2, plmId).Run();
    }
    return id;
}

std::vector<KelHost::JournalEntry> JournalEntries() {
    std::vector<KelHost::JournalEntry> entries;
    {
        Statement all("SELECT id, at, user, request FROM deletions ORDER BY id");
        while (all.Step()) {
            KelHost::JournalEntry entry;
            entry.id = all.Int(0);
            entry.at = all.Text(1);
            entry.user = all.Text(2);
            entry.request = all.Text(3);
            entries.push_back(entry);
        }
    }
    for (KelHost::JournalEntry& entry : entries) {
        for (JournalRow& row : EntryRows(entry.id)) entry.objects.push_back(row.object);
    }
    return entries;
}

KelHost::JournalEntry Restore(std::int64_t id) {
    Transaction transaction;
    KelHost::JournalEntry entry;
    {
        Statement find("SELECT id, at, user, request FROM deletions WHERE id = ?1");
        find.Bind(1, id);
        if (!find.Step()) {
            throw std::invalid_argument("no deletion " + std::to_string(id) + " in the journal");
        }
        entry.id = find.Int(0);
        entry.at = find.Text(1);
        entry.user = find.Text(2);
        entry.request = find.Text(3);
    }
    const std::vector<JournalRow> rows = EntryRows(id);
    std::set<std::string> restored;
    for (const JournalRow& row : rows) restored.insert(row.object.plmId);
    for (const JournalRow& row : rows) {
        const std::string conflict = Conflict(row, restored);
        if (!conflict.empty()) {
            throw JournalConflict("cannot undo deletion " + std::to_string(id) + ": " + conflict);
        }
    }
    for (const JournalRow& row : rows) {
        const KelHost::ObjectInfo& object = row.object;
        Statement insert("INSERT INTO objects (seq, " KEL_OBJECT_COLUMNS
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        insert.Bind(1, row.seq)
            .Bind(2, object.plmId)
            .Bind(3, static_cast<std::int64_t>(object.kind))
            .Bind(4, object.type)
            .Bind(5, object.name)
            .Bind(6, object.lockedBy)
            .Bind(7, object.maturity)
            .Bind(8, std::int64_t{object.reusable ? 1 : 0})
            .Bind(9, std::int64_t{object.mandatory ? 1 : 0})
            .Bind(10, object.parent)
            .Bind(11, object.instanceOf)
            .Run();
        entry.objects.push_back(object);
    }
    {
        Statement forget("DELETE FROM deleted_objects WHERE deletion = ?1");
        forget.Bind(1, id).Run();
    }
    {
        Statement forget("DELETE FROM deletions WHERE id = ?1");
        forget.Bind(1, id).Run();
    }
    transaction.Commit();
    return entry;
}

std::string Dump() {
    std::vector<std::string> tables;
    {
        Statement names("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (names.Step()) tables.push_back(names.Text(0));
    }
    std::string out;
    for (const std::string& table : tables) {
        out += "table " + table + "\n";
        // Table names come from the database itself; they are quoted as identifiers. These
        // statements are not cached: their text is made here.
        const std::string sql = "SELECT * FROM " + QuotedIdentifier(table) + " ORDER BY rowid";
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(Db().handle, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            Raise("prepare");
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(rows); ++column) {
                const unsigned char* text = sqlite3_column_text(rows, column);
                out += column == 0 ? "  " : "|";
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out += "\n";
        }
        sqlite3_finalize(rows);
        if (rc != SQLITE_DONE) Raise("step");
    }
    return out;
}

}  // namespace kelhost::db
