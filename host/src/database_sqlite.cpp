// SPDX-License-Identifier: Apache-2.0
// The product database on SQLite: a file, or a private in-memory database. A product database
// file carries the application id KelHost::kDatabaseApplicationId and the user_version
// KelHost::kDatabaseSchemaVersion; any other existing file is refused before SQLite writes to it.

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "DatabaseBackend.h"
#include "HostDatabase.h"

namespace kelhost::db {
namespace {

// The product database's schema, version KelHost::kDatabaseSchemaVersion: a change here goes
// with a new version there (and the same change in the PostgreSQL schema). Made only in a new,
// empty database.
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
    " instance_of TEXT NOT NULL DEFAULT '',"
    " owner TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX objects_parent ON objects(parent);"
    "CREATE INDEX objects_instance_of ON objects(instance_of);"
    "CREATE INDEX objects_name ON objects(name);"
    // The deletion journal: one entry per committed deletion, with the removed rows as they were.
    // Ids are never given out twice (AUTOINCREMENT); the token names the transaction that wrote
    // the entry, so that a commit whose answer was lost can be looked up.
    "CREATE TABLE deletions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " at TEXT NOT NULL,"
    " user TEXT NOT NULL,"
    " login TEXT NOT NULL DEFAULT '',"
    " request TEXT NOT NULL,"
    " token TEXT NOT NULL DEFAULT '');"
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
    " owner TEXT NOT NULL,"
    " PRIMARY KEY (deletion, seq));"
    // Each undo: which deletion it gave back, when, by whom. A deletion is undone at most once.
    "CREATE TABLE undos ("
    " deletion INTEGER PRIMARY KEY REFERENCES deletions(id),"
    " at TEXT NOT NULL,"
    " user TEXT NOT NULL,"
    " login TEXT NOT NULL DEFAULT '',"
    " token TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX deletions_token ON deletions(token);"
    "CREATE INDEX undos_token ON undos(token);"
    "CREATE INDEX deleted_objects_plm_id ON deleted_objects(plm_id);"
    // The users of the database and their roles; "administrator" may delete what others own.
    "CREATE TABLE users ("
    " name TEXT PRIMARY KEY,"
    " role TEXT NOT NULL);";

[[noreturn]] void Raise(sqlite3* handle, const std::string& what) {
    const char* detail = handle ? sqlite3_errmsg(handle) : "no database open";
    // Busy: another connection kept its lock past the busy timeout.
    if (handle && (sqlite3_errcode(handle) & 0xFF) == SQLITE_BUSY) {
        throw BusyError(what + ": " + detail);
    }
    throw DatabaseError(what + ": " + detail);
}

class SqliteQuery : public Query {
public:
    SqliteQuery(sqlite3* handle, const char* sql) : handle_(handle) {
        if (sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            Raise(handle, "prepare");
        }
    }
    ~SqliteQuery() override { sqlite3_finalize(statement_); }
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    void Bind(int index, const std::string& text) override {
        if (sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            Raise(handle_, "bind");
        }
    }
    void Bind(int index, std::int64_t value) override {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) Raise(handle_, "bind");
    }
    bool Step() override {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Raise(handle_, "step");
    }
    int Columns() const override { return sqlite3_column_count(statement_); }
    bool IsNull(int column) const override {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }
    std::string Text(int column) const override {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::int64_t Int(int column) const override { return sqlite3_column_int64(statement_, column); }
    void Reset() override {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

private:
    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
};

// A file name given in UTF-8 (SQLite's own encoding of names) as the file system takes it: on
// Windows the wide name, not the ANSI code page's reading of the bytes.
std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(FilePath(path), error);
}

// `path` as a SQLite URI file name ("file:" and the path, each byte outside the unreserved ones
// percent-encoded), with `query` after it: so that "?" or "#" in a name stay part of it.
std::string UriOf(const std::string& path, const std::string& query) {
    std::string uri = "file:";
    // C:/folder/file is /C:/folder/file in a URI. (The slash is appended to the URI rather than
    // inserted before a copy of the path: GCC 12 at -O3 warns, wrongly, that such an insert
    // overlaps itself.)
    if (path.size() >= 2 && path[1] == ':') uri += '/';
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (c == '\\') c = '/';
        if (std::isalnum(c) || c == '/' || c == ':' || c == '-' || c == '_' || c == '.' ||
            c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?" + query;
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

// What the first 100 bytes of an existing file say against it being a product database, read
// without SQLite so that nothing, not even a journal recovery, touches a file that is not ours;
// "" when they do not rule it out (the schema version is read through SQLite, which also sees a
// version written to the write-ahead log only).
std::string HeaderMismatch(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(FilePath(path), error)) {
        return "a directory, not a database file";
    }
    std::ifstream file(FilePath(path), std::ios::binary);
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

class SqliteBackend : public Backend {
public:
    SqliteBackend(sqlite3* handle, bool inMemory, bool made, bool readOnly = false)
        : handle_(handle), inMemory_(inMemory), made_(made), readOnly_(readOnly) {
        // Other processes may work on the same file: wait for their write lock, as long as the
        // wait limit allows.
        if (!inMemory_) sqlite3_busy_timeout(handle_, kelhost::db::WaitLimit());
    }
    ~SqliteBackend() override {
        statements_.clear();
        sqlite3_close(handle_);
    }
    SqliteBackend(const SqliteBackend&) = delete;
    SqliteBackend& operator=(const SqliteBackend&) = delete;

    Query& Prepare(const char* sql) override {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return *found->second;
        auto query = std::make_unique<SqliteQuery>(handle_, sql);
        Query& kept = *query;
        statements_.emplace(sql, std::move(query));
        return kept;
    }
    std::unique_ptr<Query> PrepareOnce(const std::string& sql) override {
        return std::make_unique<SqliteQuery>(handle_, sql.c_str());
    }
    bool MergesOrderedDifferences() override { return true; }

    void Begin() override {
        Execute("BEGIN IMMEDIATE");
        // A file replaced or removed while this connection had it open is no longer the
        // database of its name: writing on would change a file nobody sees any more.
        if (Moved()) {
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw DatabaseError("the database file was replaced or removed while it was open");
        }
    }
    void Commit() override { Execute("COMMIT"); }
    void Rollback() override { Execute("ROLLBACK"); }
    bool InTransaction() override { return sqlite3_get_autocommit(handle_) == 0; }
    std::optional<std::int64_t> DataVersion() override { return Value("PRAGMA data_version"); }
    void Savepoint(const char* name) override { Execute(std::string("SAVEPOINT ") + name); }
    void ReleaseSavepoint(const char* name) override { Execute(std::string("RELEASE ") + name); }
    void RollbackToSavepoint(const char* name) override {
        Execute(std::string("ROLLBACK TO ") + name);
    }

    bool IsEmpty() override { return made_; }

    void LockCreation() override {}
    void UnlockCreation() override {}
    bool EmptyNow() override {
        return Value("PRAGMA application_id") == 0 && Value("PRAGMA user_version") == 0 &&
               Value("SELECT count(*) FROM sqlite_master") == 0;
    }
    void MakeSchema() override {
        Execute(kSchema);
        Execute("PRAGMA application_id = " + std::to_string(KelHost::kDatabaseApplicationId));
        Execute("PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion));
    }

    // Why the file is no product database of any version; "" when it is one.
    std::string ApplicationMismatch() {
        return IdMismatch(static_cast<std::uint32_t>(Value("PRAGMA application_id")));
    }

    std::string Mismatch() override {
        const std::string id = ApplicationMismatch();
        if (!id.empty()) return id;
        const std::int64_t version = Value("PRAGMA user_version");
        if (version != KelHost::kDatabaseSchemaVersion) {
            return "a product database of schema version " + std::to_string(version) +
                   "; this host reads version " + std::to_string(KelHost::kDatabaseSchemaVersion);
        }
        return {};
    }

    // The SQLite schema of versions 5, 6 and 7 is that of version 4 (the changes were the
    // PostgreSQL server's protection): only the version moves.
    int Upgrade() override {
        const std::string id =
            IdMismatch(static_cast<std::uint32_t>(Value("PRAGMA application_id")));
        if (!id.empty()) throw DatabaseError(id);
        const auto version = static_cast<int>(Value("PRAGMA user_version"));
        if (version == KelHost::kDatabaseSchemaVersion) return version;
        if (!Upgradable(version)) {
            throw DatabaseError(UpgradeRefusal(version));
        }
        Begin();
        Execute("PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion));
        Commit();
        return version;
    }

    // Readers go on while one connection writes. A read-only connection changes nothing, not
    // even the journal mode.
    void StartUsing() override {
        if (inMemory_ || readOnly_) return;
        try {
            Execute("PRAGMA journal_mode = WAL");
        } catch (const DatabaseError&) {
            // Opened as another process replaced the file (kelplm init --force holds it while
            // it makes the new one): SQLite calls the old one read-only, which it is not.
            if (Moved()) {
                throw DatabaseError(
                    "the file was replaced as it was opened (try again, on the new file)");
            }
            throw;
        }
    }

    void RefuseWrites() override {
        if (!readOnly_) Execute("PRAGMA query_only = 1");
        readOnly_ = true;
    }

    bool Writable() override { return !readOnly_ && sqlite3_db_readonly(handle_, "main") == 0; }

    bool Moved() {
        int moved = 0;
        return !inMemory_ &&
               sqlite3_file_control(handle_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
               moved != 0;
    }

    // Takes the database for this connection alone, at once or not at all: every other
    // connection keeps a shared lock on a database file in write-ahead-log mode as long as it
    // is open. Leaves it in rollback-journal mode, without a write-ahead log beside it, locked
    // until the connection closes.
    void TakeAlone() {
        sqlite3_busy_timeout(handle_, 0);
        Execute("PRAGMA locking_mode = EXCLUSIVE");
        char* message = nullptr;
        if (sqlite3_exec(handle_, "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, &message) !=
            SQLITE_OK) {
            sqlite3_free(message);
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw DatabaseError("it is open in another process; try again when that one ends");
        }
        Execute("PRAGMA journal_mode = DELETE");
    }

    std::vector<std::string> Tables() override {
        std::vector<std::string> tables;
        Query& names = Prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (names.Step()) tables.push_back(names.Text(0));
        names.Reset();
        return tables;
    }
    std::string RowsInOrder(const std::string& table) override {
        return "SELECT * FROM " + QuotedIdentifier(table) + " ORDER BY rowid";
    }

    std::string Login() override { return {}; }
    void SetActor(const std::string&) override {}
    // A SQLite commit happens in this process: its answer cannot be lost.
    void Reconnect() override {}
    void LoseNextCommitAnswer(KelHost::LostCommit) override {}
    void SetWaitLimit(int milliseconds) override {
        if (!inMemory_) sqlite3_busy_timeout(handle_, milliseconds);
    }

    std::vector<std::string> StorageFindings() override {
        std::vector<std::string> findings;
        SqliteQuery integrity(handle_, "PRAGMA integrity_check");
        while (integrity.Step()) {
            if (integrity.Text(0) != "ok")
                findings.push_back("integrity_check: " + integrity.Text(0));
        }
        SqliteQuery keys(handle_, "PRAGMA foreign_key_check");
        while (keys.Step()) {
            findings.push_back("foreign_key_check: a row of " + keys.Text(0) + " (rowid " +
                               keys.Text(1) + ") refers to a missing row of " + keys.Text(2));
        }
        return findings;
    }

private:
    void Execute(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            if ((rc & 0xFF) == SQLITE_BUSY) throw BusyError("exec: " + text);
            throw DatabaseError("exec: " + text);
        }
    }
    std::int64_t Value(const char* sql) {
        SqliteQuery read(handle_, sql);
        return read.Step() ? read.Int(0) : 0;
    }
    static std::string QuotedIdentifier(const std::string& name) {
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    }

    sqlite3* handle_;
    bool inMemory_;
    bool made_;
    bool readOnly_;
    std::unordered_map<const char*, std::unique_ptr<SqliteQuery>> statements_;
};

}  // namespace

namespace {

sqlite3* OpenHandle(const std::string& name, int flags) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(name.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const std::string detail = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        throw DatabaseError(detail);
    }
    return handle;
}

// Whether a first read works on `handle`: in write-ahead-log mode it needs the log's index
// beside the file, which a folder that cannot be written cannot take.
bool Readable(sqlite3* handle) {
    sqlite3_stmt* statement = nullptr;
    bool read = sqlite3_prepare_v2(handle, "SELECT count(*) FROM sqlite_master", -1, &statement,
                                   nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return read;
}

// An existing product database opened for reading only. Where it can be written, a read-write
// connection that refuses writes: it shares the write-ahead log with other connections and
// leaves nothing behind when it closes. Where it cannot (a file or folder that cannot be
// written), a read-only one.
std::unique_ptr<Backend> OpenSqliteReadOnly(const std::string& path) {
    sqlite3* handle = OpenHandle(path, SQLITE_OPEN_READWRITE);
    if (sqlite3_db_readonly(handle, "main") == 0 && Readable(handle)) {
        auto backend = std::make_unique<SqliteBackend>(handle, false, false);
        backend->RefuseWrites();
        return backend;
    }
    sqlite3_close(handle);
    // A read-only connection would leave a log and its index behind, which it cannot remove:
    // while no connection has the file open (no log beside it) the file is read as it stands.
    const bool inUse = Exists(path + "-wal") || Exists(path + "-shm");
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    handle = OpenHandle(UriOf(path, inUse ? "mode=ro" : "mode=ro&immutable=1"), flags);
    return std::make_unique<SqliteBackend>(handle, false, false, true);
}

}  // namespace

std::unique_ptr<Backend> OpenSqlite(const std::string& path, bool create, bool readOnly) {
    const bool inMemory = path.empty() || path == ":memory:";
    const bool exists = !inMemory && Exists(path);
    if (exists) {
        const std::string mismatch = HeaderMismatch(path);
        if (!mismatch.empty()) throw DatabaseError(mismatch);
    } else if (!inMemory && (!create || readOnly)) {
        throw DatabaseError("no such file");
    }
    if (readOnly && !inMemory) return OpenSqliteReadOnly(path);
    // A database is created only where there is no file; an existing one is only opened.
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    sqlite3* handle = OpenHandle(path, flags);
    // SQLite would open a file it cannot write read-only, and such a connection leaves its log
    // beside the file: a session that may not write is opened as one (OpenMode::ReadOnly).
    if (!inMemory && sqlite3_db_readonly(handle, "main") == 1) {
        sqlite3_close(handle);
        throw DatabaseError("the file cannot be written here (it can be opened read-only)");
    }
    return std::make_unique<SqliteBackend>(handle, inMemory, !exists);
}

namespace {

// The file HoldSqliteFile took, with the connection that holds it.
struct HeldFile {
    std::string path;
    std::unique_ptr<Backend> backend;
};

HeldFile& Held() {
    static HeldFile held;
    return held;
}

// `path` opened and taken for a connection of its own: a product database of any schema
// version, since what takes it replaces it with a new one.
std::unique_ptr<Backend> TakeProductFile(const std::string& path) {
    std::unique_ptr<Backend> backend = OpenSqlite(path, false, false);
    auto& sqlite = static_cast<SqliteBackend&>(*backend);
    const std::string mismatch = sqlite.ApplicationMismatch();
    if (!mismatch.empty()) throw DatabaseError(mismatch);
    sqlite.TakeAlone();
    // Opened as another process held it to replace it: what this one took has lost its name.
    if (sqlite.Moved()) throw DatabaseError("another process replaced it meanwhile");
    return backend;
}

}  // namespace

void HoldSqliteFile(const std::string& path) {
    if (Held().backend) throw DatabaseError("a file is held already");
    Held().backend = TakeProductFile(path);
    Held().path = path;
}

void ReleaseSqliteFile() {
    Held().backend.reset();
    Held().path.clear();
}

void ReplaceSqliteFile(const std::string& path, const std::string& replacement) {
    std::unique_ptr<Backend> backend;
    if (Held().backend && Held().path == path) {
        backend = std::move(Held().backend);
        Held().path.clear();
    } else {
        backend = TakeProductFile(path);
    }
    auto& sqlite = static_cast<SqliteBackend&>(*backend);
    // Held from before the replacement was made: another program may have put a file of its
    // own in its place meanwhile, which is not this one to replace.
    if (sqlite.Moved()) throw DatabaseError("another program replaced or removed it meanwhile");
    std::error_code error;
#ifdef _WIN32
    // Windows refuses to replace a file that any process holds open, this one included: the
    // connection that took it alone is closed, then the file replaced, which fails while someone
    // else opened it meanwhile.
    backend.reset();
    std::filesystem::rename(FilePath(replacement), FilePath(path), error);
#else
    // The replacement takes the name while this connection holds the old file alone; a process
    // that opened the old one meanwhile finds it moved and writes nothing to it.
    std::filesystem::rename(FilePath(replacement), FilePath(path), error);
    backend.reset();
#endif
    if (error) throw DatabaseError("cannot replace it: " + error.message());
}

}  // namespace kelhost::db
