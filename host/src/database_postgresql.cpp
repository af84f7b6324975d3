// SPDX-License-Identifier: Apache-2.0
// The product database on PostgreSQL, through libpq: the tables of the connection's current
// schema, with the same statements as on SQLite. The identity that a SQLite file carries in its
// header (application id, schema version) is the one row of the table product_database. The
// schema and its protection are made by database_postgresql_schema.cpp: each write statement of
// the host becomes the call of the schema function that checks and makes it (Prepare).
//
// Write transactions are serializable: each sees one consistent database, and of concurrent
// transactions that would contradict each other all but one fail with a serialization failure
// (or a deadlock), which this backend reports as ConflictError for the caller to run again.

#include "DatabaseBackend.h"
#include "PostgresqlSchema.h"

#ifdef KEL_HOST_WITH_POSTGRESQL

#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <utility>

namespace kelhost::db {
namespace {

constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr Oid kTextArrayOid = 1009;

// `texts` as a PostgreSQL array literal of text: each element quoted, its quotes and
// backslashes escaped, so that every text (empty, "NULL", with braces or commas) reads back as
// itself.
std::string ArrayLiteral(const std::vector<std::string>& texts) {
    std::string literal = "{";
    for (const std::string& text : texts) {
        if (literal.size() > 1) literal += ',';
        literal += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

// The statement text with ?n turned into $n (outside quotes).
std::string Numbered(const char* sql) {
    std::string out;
    char quote = 0;
    for (const char* c = sql; *c; ++c) {
        if (quote) {
            if (*c == quote) quote = 0;
        } else if (*c == '\'' || *c == '"') {
            quote = *c;
        } else if (*c == '?' && c[1] >= '0' && c[1] <= '9') {
            out += '$';
            continue;
        }
        out += *c;
    }
    return out;
}

std::string Trimmed(const char* message) {
    std::string text = message ? message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The result, when it is one of success; else frees it and throws: ConnectionLostError when the
// connection is gone, ConflictError when a concurrent transaction won, BusyError when a wait
// passed the limit, DatabaseError for anything else.
PGresult* Checked(PGconn* connection, PGresult* result, const std::string& what) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string message =
        Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    const bool conflict =
        state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
    // lock_not_available (lock_timeout). A query_canceled (the database's statement_timeout,
    // or a cancel from outside) is no wait for another session and is said as the server said it.
    const bool busy = state && std::strcmp(state, "55P03") == 0;
    // The session ended (admin_shutdown, crash_shutdown, cannot_connect_now) or its
    // connection broke.
    const bool lost = PQstatus(connection) == CONNECTION_BAD ||
                      (state && (std::strncmp(state, "08", 2) == 0 ||
                                 std::strncmp(state, "57P0", 4) == 0));
    // insufficient_privilege: the server refused, in the words of its function.
    const bool refused = state && std::strcmp(state, "42501") == 0;
    const char* reason = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string refusal = reason ? reason : message;
    PQclear(result);
    if (lost) {
        throw ConnectionLostError(what + ": the connection to the server was lost: " + message);
    }
    if (refused) throw RefusedError(refusal);
    if (conflict) throw ConflictError(what + ": " + message);
    if (busy) throw BusyError(what + ": " + message);
    throw DatabaseError(what + ": " + message);
}

class PgQuery : public Query {
public:
    PgQuery(PGconn* connection, std::string sql, std::string name)
        : connection_(connection), sql_(std::move(sql)), name_(std::move(name)) {}
    ~PgQuery() override { PQclear(result_); }
    PgQuery(const PgQuery&) = delete;
    PgQuery& operator=(const PgQuery&) = delete;

    void Bind(int index, const std::string& text) override { Set(index, text, kTextOid); }
    void Bind(int index, std::int64_t value) override {
        Set(index, std::to_string(value), kInt8Oid);
    }
    void BindTexts(int index, const std::vector<std::string>& texts) override {
        Set(index, ArrayLiteral(texts), kTextArrayOid);
    }
    bool Step() override {
        if (!result_) Execute();
        return ++row_ < PQntuples(result_);
    }
    int Columns() const override { return result_ ? PQnfields(result_) : 0; }
    bool IsNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
    std::string Text(int column) const override {
        return std::string(PQgetvalue(result_, row_, column),
                           static_cast<std::size_t>(PQgetlength(result_, row_, column)));
    }
    std::int64_t Int(int column) const override {
        return std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10);
    }
    // The connection was made anew: the statement is prepared again at its next use.
    void Forget() { prepared_ = false; }
    void Reset() override {
        PQclear(result_);
        result_ = nullptr;
        row_ = -1;
        values_.clear();
        types_.clear();
    }

private:
    void Set(int index, std::string value, Oid type) {
        const auto slot = static_cast<std::size_t>(index - 1);
        if (values_.size() <= slot) {
            values_.resize(slot + 1);
            types_.resize(slot + 1, kTextOid);
        }
        values_[slot] = std::move(value);
        types_[slot] = type;
    }

    void Execute() {
        std::vector<const char*> values;
        for (const std::string& value : values_) values.push_back(value.c_str());
        const int count = static_cast<int>(values.size());
        PGresult* result = nullptr;
        if (name_.empty()) {
            result = PQexecParams(connection_, sql_.c_str(), count, types_.data(), values.data(),
                                  nullptr, nullptr, 0);
        } else {
            if (!prepared_) {
                // Prepared with the types of its first use; every use binds the same types.
                PQclear(Checked(
                    connection_,
                    PQprepare(connection_, name_.c_str(), sql_.c_str(), count, types_.data()),
                    "prepare"));
                prepared_ = true;
            }
            result = PQexecPrepared(connection_, name_.c_str(), count, values.data(), nullptr,
                                    nullptr, 0);
        }
        result_ = Checked(connection_, result, "step");
        row_ = -1;
    }

    PGconn* connection_;
    std::string sql_;
    std::string name_;  // "" for a statement run once
    bool prepared_ = false;
    std::vector<std::string> values_;
    std::vector<Oid> types_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

void IgnoreNotice(void*, const char*) {}

PGconn* Connect(const std::string& uri) {
    // libpq's own message for a string it cannot parse quotes the part it stumbled on, which may
    // be a piece of a password.
    if (const std::string unreadable = UnreadableConnectionString(uri); !unreadable.empty()) {
        throw DatabaseError(unreadable);
    }
    PGconn* connection = PQconnectdb(uri.c_str());
    if (!connection) throw DatabaseError("out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string message = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        throw DatabaseError(message);
    }
    // Notices ("there is no transaction in progress") are not errors; they are not printed.
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    return connection;
}

// Why a login may not use the product database of its search path: it is no user of it (the
// users role gives the schema and reading its tables).
std::string NoUser(PGconn* connection) {
    PGresult* result = PQexec(connection, "SELECT session_user");
    const std::string login = result && PQresultStatus(result) == PGRES_TUPLES_OK
                                  ? PQgetvalue(result, 0, 0)
                                  : std::string("of the connection");
    PQclear(result);
    return "the login " + login +
           " is no user of the PostgreSQL database (it may not read the product database; an "
           "administrator adds it with kelplm users add " + login + " ROLE)";
}

// Whether the first schema of the connection's search_path exists but the login may not use it.
bool SchemaNotUsable(PGconn* connection) {
    PGresult* result = PQexec(connection,
                              "SELECT count(*) FROM pg_catalog.pg_namespace n"
                              " WHERE n.nspname = ANY (pg_catalog.string_to_array("
                              " pg_catalog.replace(pg_catalog.replace("
                              " pg_catalog.current_setting('search_path'), ' ', ''), '\"', ''), ','))"
                              " AND NOT pg_catalog.has_schema_privilege(n.oid, 'USAGE')");
    const bool found = result && PQresultStatus(result) == PGRES_TUPLES_OK &&
                       std::strcmp(PQgetvalue(result, 0, 0), "0") != 0;
    PQclear(result);
    return found;
}

class PgBackend : public Backend {
public:
    explicit PgBackend(PGconn* connection) : connection_(connection), process_(::getpid()) {}
    ~PgBackend() override {
        statements_.clear();
        // A process forked with the connection open shares its socket with its parent: closing
        // it properly would end the parent's session on the server. Only its memory goes then.
        if (::getpid() != process_) ::close(PQsocket(connection_));
        PQfinish(connection_);
    }
    PgBackend(const PgBackend&) = delete;
    PgBackend& operator=(const PgBackend&) = delete;

    Query& Prepare(const char* sql) override {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return *found->second;
        // A write becomes the call of the schema function that checks and makes it.
        const std::string call = ServerCall(sql, QuotedSchema());
        auto query = std::make_unique<PgQuery>(connection_, Numbered(call.empty() ? sql : call.c_str()),
                                               "kel_" + std::to_string(statements_.size() + 1));
        Query& kept = *query;
        statements_.emplace(sql, std::move(query));
        return kept;
    }
    std::unique_ptr<Query> PrepareOnce(const std::string& sql) override {
        return std::make_unique<PgQuery>(connection_, Numbered(sql.c_str()), "");
    }
    bool BindsTextLists() override { return true; }
    // Which transactions the snapshot counts as committed: every one below xmax but those in
    // progress listed. A transaction that ends, committed or rolled back, moves xmax or leaves the
    // list, so equal texts see the same rows.
    std::optional<std::string> Snapshot() override {
        return Value("SELECT pg_catalog.pg_current_snapshot()::text");
    }

    void Begin() override { Execute("BEGIN ISOLATION LEVEL SERIALIZABLE"); }
    void Commit() override {
        const KelHost::LostCommit lose = std::exchange(lose_, KelHost::LostCommit::None);
        // The server process of this session: should the answer be lost, the outcome is told
        // only once that process has ended.
        const int backend = PQbackendPID(connection_);
        if (lose == KelHost::LostCommit::BeforeCommit) ::shutdown(PQsocket(connection_), SHUT_RDWR);
        if (lose == KelHost::LostCommit::AfterCommit ||
            lose == KelHost::LostCommit::AfterCommitUnreachable) {
            // The commit reaches the server, and the connection drops before its answer is read,
            // whatever the timing: the answer is lost. When the server is to stay unreachable,
            // nothing will wait for the lost session, so its commit is awaited (and its answer
            // dropped) first, as a server that committed and then went away would have done.
            unreachable_ = lose == KelHost::LostCommit::AfterCommitUnreachable;
            if (PQsendQuery(connection_, "COMMIT") == 1 && PQflush(connection_) == 0 &&
                unreachable_) {
                while (PGresult* dropped = PQgetResult(connection_)) PQclear(dropped);
            }
            ::shutdown(PQsocket(connection_), SHUT_RDWR);
            lostBackend_ = backend;
            throw LostAnswerError("commit: the connection was lost before the answer");
        }
        PGresult* answer = PQexec(connection_, "COMMIT");
        // A connection that broke under the commit: the server may or may not have committed.
        if (PQstatus(connection_) == CONNECTION_BAD) {
            PQclear(answer);
            lostBackend_ = backend;
            throw LostAnswerError("commit: the connection was lost before the answer: " +
                                  Trimmed(PQerrorMessage(connection_)));
        }
        PGresult* result = Checked(connection_, answer, "commit");
        const bool rolledBack = std::strcmp(PQcmdStatus(result), "ROLLBACK") == 0;
        PQclear(result);
        if (rolledBack) {
            throw DatabaseError("commit: the transaction had failed and was rolled back");
        }
    }
    void Rollback() override { Execute("ROLLBACK"); }
    bool InTransaction() override { return PQtransactionStatus(connection_) != PQTRANS_IDLE; }
    void Savepoint(const char* name) override { Execute(std::string("SAVEPOINT ") + name); }
    void ReleaseSavepoint(const char* name) override { Execute(std::string("RELEASE ") + name); }
    void RollbackToSavepoint(const char* name) override {
        Execute(std::string("ROLLBACK TO ") + name);
    }

    bool IsEmpty() override { return Count(kRelations) == 0; }

    // A lock of the session, taken before the creating transaction begins: a serializable
    // transaction's snapshot is taken at its first statement, and one taken while waiting for a
    // lock inside it would not see the schema that the lock's holder made.
    void LockCreation() override {
        Value("SELECT pg_advisory_lock(" + std::to_string(KelHost::kDatabaseApplicationId) + ")");
    }
    void UnlockCreation() override {
        PQclear(PQexec(connection_, ("SELECT pg_advisory_unlock(" +
                                     std::to_string(KelHost::kDatabaseApplicationId) + ")")
                                        .c_str()));
    }
    bool EmptyNow() override { return Count(kRelations) == 0; }
    void MakeSchema() override {
        const ServerRoles& roles = NewDatabaseRoles();
        const std::string schema = CurrentSchemaName();
        const QuotedNames names{QuotedSchema(), Literal(schema), Quoted(roles.owner),
                                Literal(roles.owner), Quoted(roles.users), Literal(roles.users)};
        Execute(ProtectedSchemaSql(names));
        Execute("INSERT INTO product_database (application_id, schema_version) VALUES (" +
                std::to_string(KelHost::kDatabaseApplicationId) + ", " +
                std::to_string(KelHost::kDatabaseSchemaVersion) + ")");
    }

    std::string Mismatch() override {
        if (Count("SELECT count(*) FROM pg_catalog.pg_tables"
                  " WHERE schemaname = current_schema() AND tablename = 'product_database'") == 0) {
            return "not a product database (a PostgreSQL schema without product_database table)";
        }
        // Only the product's users may read it (the users role of the setup).
        if (Value("SELECT pg_catalog.has_table_privilege(c.oid, 'SELECT')::text"
                  " FROM pg_catalog.pg_class c"
                  " WHERE c.relnamespace = pg_catalog.to_regnamespace(current_schema())"
                  " AND c.relname = 'product_database'") != "true") {
            return NoUser(connection_);
        }
        PGresult* result = Checked(
            connection_,
            PQexec(connection_, "SELECT application_id, schema_version FROM product_database"),
            "read the product identity");
        if (PQntuples(result) != 1) {
            PQclear(result);
            return "not a product database (its product_database table has not one row)";
        }
        const long long id = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
        const long long version = std::strtoll(PQgetvalue(result, 0, 1), nullptr, 10);
        PQclear(result);
        if (id != KelHost::kDatabaseApplicationId) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%08llX", id);
            return std::string("not a product database (a PostgreSQL database of application id ") +
                   hex + ")";
        }
        if (version != KelHost::kDatabaseSchemaVersion) {
            return "a product database of schema version " + std::to_string(version) +
                   "; this host reads version " + std::to_string(KelHost::kDatabaseSchemaVersion);
        }
        return {};
    }

    // The roles a database of `version` is upgraded for: those of SetServerRoles for version 4,
    // which has none; from version 5 on those it has, the owner of its tables and the users role
    // its functions name.
    ServerRoles UpgradedRoles(int version) {
        if (version < 5) return NewDatabaseRoles();
        ServerRoles roles;
        roles.owner = Value(
            "SELECT pg_catalog.pg_get_userbyid(c.relowner) FROM pg_catalog.pg_class c"
            " WHERE c.relnamespace = pg_catalog.to_regnamespace(current_schema())"
            " AND c.relname = 'objects'");
        roles.users = Value("SELECT " + QuotedSchema() + ".kel_users_role()");
        return roles;
    }

    int Upgrade() override {
        Execute("BEGIN ISOLATION LEVEL SERIALIZABLE");
        try {
            const std::string mismatch = Mismatch();
            const int version = std::atoi(Value("SELECT schema_version FROM product_database").c_str());
            if (mismatch.empty()) {
                Execute("ROLLBACK");
                return version;
            }
            if (mismatch.rfind("a product database of schema version", 0) != 0) {
                throw DatabaseError(mismatch);
            }
            if (!Upgradable(version)) throw DatabaseError(UpgradeRefusal(version));
            const ServerRoles roles = UpgradedRoles(version);
            const std::string sql = UpgradeSql(
                version, {QuotedSchema(), Literal(CurrentSchemaName()), Quoted(roles.owner),
                          Literal(roles.owner), Quoted(roles.users), Literal(roles.users)});
            if (sql.empty()) throw DatabaseError(UpgradeRefusal(version));
            Execute(sql);
            Execute("UPDATE product_database SET schema_version = " +
                    std::to_string(KelHost::kDatabaseSchemaVersion));
            Execute("COMMIT");
            return version;
        } catch (...) {
            PQclear(PQexec(connection_, "ROLLBACK"));
            throw;
        }
    }

    void StartUsing() override {}

    void RefuseWrites() override {
        Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        readOnly_ = true;
    }
    bool Writable() override { return !readOnly_; }

    void Reconnect() override {
        if (std::exchange(unreachable_, false)) {
            throw DatabaseError("reconnect: the server cannot be reached (as the test asked)");
        }
        PQreset(connection_);
        if (PQstatus(connection_) != CONNECTION_OK) {
            throw DatabaseError("reconnect: " + Trimmed(PQerrorMessage(connection_)));
        }
        PQsetNoticeProcessor(connection_, IgnoreNotice, nullptr);
        // The server forgot the statements and settings of the lost session.
        for (auto& [text, query] : statements_) query->Forget();
        if (wait_ > 0) SetWaitLimit(wait_);
        AwaitLostSession();
    }

    // The lost session's server process may still be working on the commit it was sent: until
    // it has ended, its transaction may yet commit or roll back, and a look for its token would
    // prove nothing. It is asked to end (a commit under way still completes) and awaited, for as
    // long as any wait may last.
    void AwaitLostSession() {
        const int backend = std::exchange(lostBackend_, 0);
        if (backend == 0) return;
        const std::string pid = std::to_string(backend);
        const char* values[] = {pid.c_str()};
        // Refused for a process of another login, which cannot be ours; the wait below decides.
        PQclear(PQexecParams(connection_, "SELECT pg_terminate_backend($1::int)", 1, nullptr,
                             values, nullptr, nullptr, 0));
        const int limit = wait_ > 0 ? wait_ : 30'000;
        for (int waited = 0;; waited += 10) {
            PGresult* found = Checked(
                connection_,
                PQexecParams(connection_, "SELECT 1 FROM pg_stat_activity WHERE pid = $1::int", 1,
                             nullptr, values, nullptr, nullptr, 0),
                "look for the lost session");
            const bool running = PQntuples(found) > 0;
            PQclear(found);
            if (!running) return;
            if (waited >= limit) {
                throw DatabaseError("reconnect: the lost session is still running on the server");
            }
            ::usleep(10'000);
        }
    }
    void LoseNextCommitAnswer(KelHost::LostCommit how) override { lose_ = how; }

    // Bounds each wait for a lock another session holds by the limit. The work itself is not
    // bounded by it: a statement that waits for nobody may take as long as it needs (the
    // database's own statement_timeout, if its administrator set one, still holds), and a
    // session is ended only once it stays idle inside a transaction for twice the limit, and at
    // least a minute, so that the pauses of a deletion's own work between its statements never
    // end it however short the limit.
    void SetWaitLimit(int milliseconds) override {
        wait_ = milliseconds;
        const std::string wait = std::to_string(milliseconds);
        const std::string idle = std::to_string(std::max(2LL * milliseconds, 60'000LL));
        Execute("SET lock_timeout = " + wait + "; SET idle_in_transaction_session_timeout = " +
                idle);
    }

    // The acting user for the server's guards: honoured only for a login in the administrator
    // role, ignored for any other.
    void SetActor(const std::string& user) override {
        const char* values[] = {user.c_str()};
        PQclear(Checked(connection_,
                        PQexecParams(connection_, "SELECT set_config('kel.user', $1, false)", 1,
                                     nullptr, values, nullptr, nullptr, 0),
                        "set the acting user"));
    }

    std::vector<std::string> Tables() override {
        PGresult* result = Checked(connection_,
                                   PQexec(connection_,
                                          "SELECT tablename FROM pg_catalog.pg_tables"
                                          " WHERE schemaname = current_schema()"
                                          " ORDER BY tablename COLLATE \"C\""),
                                   "list the tables");
        std::vector<std::string> tables;
        for (int row = 0; row < PQntuples(result); ++row) {
            tables.emplace_back(PQgetvalue(result, row, 0));
        }
        PQclear(result);
        return tables;
    }

    // Ordered by every column in turn: the tables of a product database begin with their
    // primary keys.
    // The server enforces the foreign keys as rows change (the journal rows' entries through the
    // protection's guards) and keeps its own storage consistent; there is nothing of SQLite's
    // kind to ask it. What it has to be asked is whether the protection of the product database
    // is whole, and whether journal rows lack their entry where the guards were turned off.
    std::vector<std::string> StorageFindings() override {
        return ProtectionFindings([this](const std::string& sql) {
            PGresult* result = Checked(connection_, PQexec(connection_, sql.c_str()), "check");
            std::vector<std::vector<std::string>> rows;
            for (int row = 0; row < PQntuples(result); ++row) {
                rows.emplace_back();
                for (int column = 0; column < PQnfields(result); ++column) {
                    rows.back().emplace_back(PQgetvalue(result, row, column));
                }
            }
            PQclear(result);
            return rows;
        });
    }

    std::string Login() override { return Value("SELECT session_user"); }

    std::string RowsInOrder(const std::string& table) override {
        const char* values[] = {table.c_str()};
        PGresult* result =
            Checked(connection_,
                    PQexecParams(connection_,
                                 "SELECT count(*) FROM information_schema.columns"
                                 " WHERE table_schema = current_schema() AND table_name = $1",
                                 1, nullptr, values, nullptr, nullptr, 0),
                    "count the columns");
        const long long columns = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
        PQclear(result);
        std::string order;
        for (long long column = 1; column <= columns; ++column) {
            order += (column == 1 ? " ORDER BY " : ", ") + std::to_string(column);
        }
        return "SELECT * FROM " + Quoted(table) + order;
    }

    PGconn* Handle() const { return connection_; }

private:
    static constexpr const char* kRelations =
        "SELECT count(*) FROM pg_catalog.pg_class c"
        " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = current_schema()";

    void Execute(const std::string& sql) {
        PQclear(Checked(connection_, PQexec(connection_, sql.c_str()), "exec"));
    }
    std::string Value(const std::string& sql) {
        PGresult* result = Checked(connection_, PQexec(connection_, sql.c_str()), "exec");
        std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return value;
    }
    long long Count(const char* sql) { return std::strtoll(Value(sql).c_str(), nullptr, 10); }
    std::string CurrentSchemaName() { return Value("SELECT current_schema()"); }
    // The current schema as an identifier, read once.
    const std::string& QuotedSchema() {
        if (quotedSchema_.empty()) quotedSchema_ = Quoted(CurrentSchemaName());
        return quotedSchema_;
    }
    std::string Literal(const std::string& text) {
        char* quoted = PQescapeLiteral(connection_, text.c_str(), text.size());
        if (!quoted) throw DatabaseError("quote: " + Trimmed(PQerrorMessage(connection_)));
        std::string literal = quoted;
        PQfreemem(quoted);
        return literal;
    }
    std::string Quoted(const std::string& name) {
        char* quoted = PQescapeIdentifier(connection_, name.c_str(), name.size());
        if (!quoted) throw DatabaseError("quote: " + Trimmed(PQerrorMessage(connection_)));
        std::string text = quoted;
        PQfreemem(quoted);
        return text;
    }

    PGconn* connection_;
    std::string quotedSchema_;
    bool readOnly_ = false;
    pid_t process_;
    int wait_ = 0;
    KelHost::LostCommit lose_ = KelHost::LostCommit::None;
    bool unreachable_ = false;
    int lostBackend_ = 0;  // the server process of a session whose commit answer was lost
    std::unordered_map<const char*, std::unique_ptr<PgQuery>> statements_;
};

// The connection's current schema; a search_path that names no existing schema has none.
std::string CurrentSchema(PGconn* connection) {
    PGresult* result = Checked(connection, PQexec(connection, "SELECT current_schema()"),
                               "read the current schema");
    const bool none = PQntuples(result) != 1 || PQgetisnull(result, 0, 0);
    std::string schema = none ? "" : PQgetvalue(result, 0, 0);
    PQclear(result);
    return schema;
}

constexpr const char* kScratchPrefix = "kel_scratch_";

}  // namespace

std::unique_ptr<Backend> OpenPostgresql(const std::string& uri) {
    PGconn* connection = Connect(uri);
    try {
        if (CurrentSchema(connection).empty()) {
            if (SchemaNotUsable(connection)) throw DatabaseError(NoUser(connection));
            throw DatabaseError("the connection's search_path names no existing schema");
        }
    } catch (...) {
        PQfinish(connection);
        throw;
    }
    return std::make_unique<PgBackend>(connection);
}

std::string NewScratchSchema(const std::string& uri) {
    static std::atomic<unsigned> made{0};
    std::random_device seed;
    const std::string schema = kScratchPrefix + std::to_string(::getpid()) + "_" +
                               std::to_string(++made) + "_" + std::to_string(seed() % 1000000);
    PgBackend server(Connect(uri));
    // The name is made here, of letters, digits and underscores only.
    PQclear(Checked(server.Handle(), PQexec(server.Handle(), ("CREATE SCHEMA " + schema).c_str()),
                    "create the schema " + schema));
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
           schema;
}

void DropScratchSchema(const std::string& scratchUri) {
    PgBackend scratch(Connect(scratchUri));
    const std::string schema = CurrentSchema(scratch.Handle());
    if (schema.rfind(kScratchPrefix, 0) != 0) {
        throw DatabaseError(DisplayName(scratchUri) + " works in no scratch schema");
    }
    char* quoted = PQescapeIdentifier(scratch.Handle(), schema.c_str(), schema.size());
    if (!quoted) throw DatabaseError("quote: " + Trimmed(PQerrorMessage(scratch.Handle())));
    const std::string sql = std::string("DROP SCHEMA ") + quoted + " CASCADE";
    PQfreemem(quoted);
    PQclear(Checked(scratch.Handle(), PQexec(scratch.Handle(), sql.c_str()),
                    "drop the schema " + schema));
}

}  // namespace kelhost::db

#else  // no libpq: names of PostgreSQL databases are refused

namespace kelhost::db {

std::unique_ptr<Backend> OpenPostgresql(const std::string&) {
    throw DatabaseError("this host was built without PostgreSQL");
}

std::string NewScratchSchema(const std::string&) {
    throw DatabaseError("this host was built without PostgreSQL");
}

void DropScratchSchema(const std::string&) {
    throw DatabaseError("this host was built without PostgreSQL");
}

}  // namespace kelhost::db

#endif
