// The product database on SQLite: a file, or a private in-memory database. A product database
// file carries the application id KelHost::kDatabaseApplicationId and the user_version
// KelHost::kDatabaseSchemaVersion; any other existing file is refused before SQLite writes to it.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "DatabaseBackend.h"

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
    " owner TEXT NOT NULL,"
    " PRIMARY KEY (deletion, seq));"
    // The users of the database and their roles; "administrator" may delete what others own.
    "CREATE TABLE users ("
    " name TEXT PRIMARY KEY,"
    " role TEXT NOT NULL);";

// How long a file database waits for another connection's write lock before giving up.
constexpr int kBusyTimeoutMs = 30000;

[[noreturn]] void Raise(sqlite3* handle, const std::string& what) {
    const char* detail = handle ? sqlite3_errmsg(handle) : "no database open";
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

class SqliteBackend : public Backend {
public:
    SqliteBackend(sqlite3* handle, bool inMemory, bool made)
        : handle_(handle), inMemory_(inMemory), made_(made) {
        // Other processes may work on the same file: wait for their write lock.
        if (!inMemory_) sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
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

    void Begin() override { Execute("BEGIN IMMEDIATE"); }
    void Commit() override { Execute("COMMIT"); }
    void Rollback() override { Execute("ROLLBACK"); }
    bool InTransaction() override { return sqlite3_get_autocommit(handle_) == 0; }
    void Savepoint(const char* name) override { Execute(std::string("SAVEPOINT ") + name); }
    void ReleaseSavepoint(const char* name) override { Execute(std::string("RELEASE ") + name); }
    void RollbackToSavepoint(const char* name) override {
        Execute(std::string("ROLLBACK TO ") + name);
    }

    bool IsEmpty() override { return made_; }

    bool CreateIfEmpty() override {
        Execute("BEGIN IMMEDIATE");
        try {
            const bool empty = Value("PRAGMA application_id") == 0 &&
                               Value("PRAGMA user_version") == 0 &&
                               Value("SELECT count(*) FROM sqlite_master") == 0;
            if (empty) {
                Execute(kSchema);
                Execute("PRAGMA application_id = " +
                        std::to_string(KelHost::kDatabaseApplicationId));
                Execute("PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion));
            }
            Execute("COMMIT");
            return empty;
        } catch (...) {
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::string Mismatch() override {
        const std::string id =
            IdMismatch(static_cast<std::uint32_t>(Value("PRAGMA application_id")));
        if (!id.empty()) return id;
        const std::int64_t version = Value("PRAGMA user_version");
        if (version != KelHost::kDatabaseSchemaVersion) {
            return "a product database of schema version " + std::to_string(version) +
                   "; this host reads version " + std::to_string(KelHost::kDatabaseSchemaVersion);
        }
        return {};
    }

    // Readers go on while one connection writes.
    void StartUsing() override {
        if (!inMemory_) Execute("PRAGMA journal_mode = WAL");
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
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "unknown error";
            sqlite3_free(message);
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
    std::unordered_map<const char*, std::unique_ptr<SqliteQuery>> statements_;
};

}  // namespace

std::unique_ptr<Backend> OpenSqlite(const std::string& path, bool create) {
    const bool inMemory = path.empty() || path == ":memory:";
    std::error_code error;
    const bool exists = !inMemory && std::filesystem::exists(path, error);
    if (exists) {
        const std::string mismatch = HeaderMismatch(path);
        if (!mismatch.empty()) throw DatabaseError(mismatch);
    } else if (!inMemory && !create) {
        throw DatabaseError("no such file");
    }
    // A database is created only where there is no file; an existing one is only opened.
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const std::string detail = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        throw DatabaseError(detail);
    }
    return std::make_unique<SqliteBackend>(handle, inMemory, !exists);
}

}  // namespace kelhost::db
