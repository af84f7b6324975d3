// The product database over SQLite. Every value reaches SQL as a bound parameter; the statement
// texts are fixed and prepared once per database.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "HostDatabase.h"

namespace kelhost::db {
namespace {

struct Database {
    sqlite3* handle = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements;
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

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS objects ("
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
    "CREATE INDEX IF NOT EXISTS objects_parent ON objects(parent);"
    "CREATE INDEX IF NOT EXISTS objects_instance_of ON objects(instance_of);"
    "CREATE INDEX IF NOT EXISTS objects_name ON objects(name);";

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

void Open(const std::string& path) {
    Close();
    Database& db = Db();
    if (sqlite3_open_v2(path.c_str(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const std::string detail = db.handle ? sqlite3_errmsg(db.handle) : "out of memory";
        sqlite3_close(db.handle);
        db.handle = nullptr;
        throw DatabaseError("cannot open " + path + ": " + detail);
    }
    try {
        Execute(kSchema);
    } catch (...) {
        Close();
        throw;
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

Transaction::Transaction() {
    if (!IsOpen()) Raise("no session");
    Execute("BEGIN IMMEDIATE");
    active_ = true;
}

Transaction::~Transaction() {
    if (!active_) return;
    try {
        Execute("ROLLBACK");
    } catch (const DatabaseError&) {
        // Nothing more can be done: SQLite rolls back itself when the connection closes.
    }
}

void Transaction::Commit() {
    Execute("COMMIT");
    active_ = false;
}

}  // namespace kelhost::db
