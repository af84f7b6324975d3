// SPDX-License-Identifier: Apache-2.0
// The database engines the product database runs on: SQLite (a file, or ":memory:") and
// PostgreSQL (a postgresql:// URI). session_database.cpp speaks to them only through Backend, so
// that the product database's statements and rules are written once.
//
// Statement texts are fixed strings with parameters written ?1, ?2, ...; every value reaches
// SQL as a bound parameter. A backend throws DatabaseError when its engine fails, ConflictError
// when a concurrent transaction won and the attempt may be run again, and BusyError when a wait
// for another connection passed the wait limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostDatabase.h"

namespace kelhost::db {

// One prepared statement. Bind its parameters, then Step through its rows; Reset makes it ready
// for the next use.
class Query {
public:
    virtual ~Query() = default;
    virtual void Bind(int index, const std::string& text) = 0;
    virtual void Bind(int index, std::int64_t value) = 0;
    // Binds a list of texts as one parameter (PostgreSQL: a text[]); only where the backend's
    // BindsTextLists says it can.
    virtual void BindTexts(int index, const std::vector<std::string>& texts);
    // Runs the statement on the first call; true while a row is available.
    virtual bool Step() = 0;
    virtual int Columns() const = 0;
    virtual bool IsNull(int column) const = 0;
    virtual std::string Text(int column) const = 0;
    virtual std::int64_t Int(int column) const = 0;
    virtual void Reset() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The statement of that fixed text, prepared on first use and kept: the same pointer gives
    // the same Query. Only one use of a statement may be in progress at a time.
    virtual Query& Prepare(const char* sql) = 0;
    // A statement whose text is made at run time (by the host itself, never from outside
    // input); not kept.
    virtual std::unique_ptr<Query> PrepareOnce(const std::string& sql) = 0;
    // Whether a statement's parameter may hold a list of texts (Query::BindTexts): a server,
    // where one statement for many values saves a round trip a value.
    virtual bool BindsTextLists() { return false; }
    // Whether the engine computes the difference of two sets read in order (SELECT ... EXCEPT
    // SELECT ... ORDER BY) by merging them as they are read, so that the difference of two
    // indexes costs one pass over each and its first row comes as soon as it is found (SQLite).
    // Where it does not (PostgreSQL sorts or hashes both sets whole first), a search of one for
    // each row of the other (NOT EXISTS) is cheaper, and stops at the first row found.
    virtual bool MergesOrderedDifferences() { return false; }

    // A write transaction that sees one consistent database until it ends: SQLite takes the
    // write lock at once (waiting for other connections as long as its busy timeout allows);
    // PostgreSQL runs it serializable, so that a concurrent one that would make the two
    // inconsistent makes one of them fail with ConflictError.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() = 0;
    // Savepoints of the open transaction.
    virtual void Savepoint(const char* name) = 0;
    virtual void ReleaseSavepoint(const char* name) = 0;
    virtual void RollbackToSavepoint(const char* name) = 0;
    // A number that changes whenever another connection commits a change to the database (this
    // connection's own commits leave it), or nothing when the backend cannot tell: what the
    // session read must then be read again after every transaction.
    virtual std::optional<std::int64_t> DataVersion() { return std::nullopt; }
    // The snapshot the statements see now (inside a transaction whose snapshot is fixed: the
    // transaction's), as text, or nothing when the backend has none to give: two equal ones see
    // the same committed transactions, and so the same database.
    virtual std::optional<std::string> Snapshot() { return std::nullopt; }

    // Whether the database holds nothing yet: a SQLite file made by this open (or an in-memory
    // database), a PostgreSQL schema without tables.
    virtual bool IsEmpty() = 0;
    // Makes processes that create the product schema in one database take turns: held from
    // before the creating transaction begins until after it ends (PostgreSQL: an advisory lock
    // of the session, which the server also lets go when the connection dies).
    virtual void LockCreation() = 0;
    virtual void UnlockCreation() = 0;
    // Inside the creating transaction: whether the database is empty now (another process may
    // have made it since IsEmpty).
    virtual bool EmptyNow() = 0;
    // Inside the creating transaction: the product schema and the identity.
    virtual void MakeSchema() = 0;
    // Why the database is not a product database of this schema version; "" when it is one.
    virtual std::string Mismatch() = 0;
    // Takes a product database of an earlier schema version (Upgradable) to this one, in one
    // transaction; returns the version it was of (this one: nothing was done). Throws
    // DatabaseError, with the database unchanged, for any other version, a database that is no
    // product database, or a login that may not change its schema.
    virtual int Upgrade() = 0;
    // Called once the database has been found to be a product database of this version: what
    // the backend sets on the connection for its work (SQLite's write-ahead log, say).
    virtual void StartUsing() = 0;
    // Makes every later write of this connection fail: a session that only reads.
    virtual void RefuseWrites() = 0;
    // Whether this connection may write: false for a read-only one, or a file that cannot be
    // written.
    virtual bool Writable() = 0;
    // The names of the database's tables, sorted, and for each the statement that reads all its
    // rows in a stable order (the order of their primary keys).
    virtual std::vector<std::string> Tables() = 0;
    virtual std::string RowsInOrder(const std::string& table) = 0;
    // What the database engine's own consistency checks find wrong with its storage and its
    // foreign keys, one text a finding; none when all is well.
    virtual std::vector<std::string> StorageFindings() = 0;
    // The login the server knows the connection by (PostgreSQL's session_user); "" where the
    // engine has none (SQLite: the file's permissions decide who may open it).
    virtual std::string Login() = 0;
    // Tells the server in whose name the session acts (PostgreSQL: its guards honour it for an
    // administrator login only); called outside transactions. Nothing on SQLite.
    virtual void SetActor(const std::string& user) = 0;
    // Bounds every wait of the connection (see SetWaitLimit in HostDatabase.h); called outside
    // transactions.
    virtual void SetWaitLimit(int milliseconds) = 0;
    // After a LostAnswerError: connects again as before (statements are prepared anew, the
    // settings made again); throws DatabaseError when the server cannot be reached.
    virtual void Reconnect() = 0;
    // For tests: how the next Commit loses its answer.
    virtual void LoseNextCommitAnswer(KelHost::LostCommit how) = 0;
};

// Whether `name` names a PostgreSQL database: a postgresql:// (or postgres://) URI, or a libpq
// key=value string ("host=plm-server dbname=plm", "service=plm") that libpq parses, every
// keyword of it libpq's; anything else is a SQLite file (a file whose name reads as such a string
// is named with its folder: "./host=x.db").
bool IsPostgresqlName(const std::string& name);

// Opens the SQLite database at `path` (":memory:" or "" for a private in-memory one). An existing
// file is checked before SQLite touches it and refused, unchanged, when it is no product
// database of this version; where no file exists one is made only when `create`. With
// `readOnly` an existing file is opened so that nothing is written to it or beside it, also
// where the file or its folder cannot be written.
std::unique_ptr<Backend> OpenSqlite(const std::string& path, bool create, bool readOnly);
// Puts the SQLite file `replacement` in the place of the product database file `path`, taking
// `path` for itself first: refused, with both unchanged, when `path` is no product database of
// this version or another connection has it open.
void ReplaceSqliteFile(const std::string& path, const std::string& replacement);
// Takes the product database file `path` for a connection of its own, held until
// ReplaceSqliteFile puts a replacement in its place or ReleaseSqliteFile lets it go, so that no
// other connection commits to it meanwhile: refused, unchanged, as ReplaceSqliteFile is, and when
// a file is held already.
void HoldSqliteFile(const std::string& path);
void ReleaseSqliteFile();
// Connects to the PostgreSQL database of `uri`; its product database is the tables of the
// connection's current schema (public, unless the URI's options set another search_path).
std::unique_ptr<Backend> OpenPostgresql(const std::string& uri);

// For tests: a new, empty schema on the PostgreSQL database of `uri`, and a URI whose connections
// work in it (through its search_path): a database of its own for each test, made in a few
// milliseconds. DropScratchSchema takes such a URI and drops its schema with everything in it.
std::string NewScratchSchema(const std::string& uri);
void DropScratchSchema(const std::string& scratchUri);

// Whether an upgrade takes a product database of `version` to this one: from
// KelHost::kOldestUpgradableSchemaVersion on, below this version. UpgradeRefusal says why one of
// any other version is not upgraded.
bool Upgradable(int version);
std::string UpgradeRefusal(int version);

// The name of a database for messages and the journal: a file's as it is; a PostgreSQL
// database's as libpq reads it, in the form it was given (URI or key=value), with none of what
// libpq holds secret (password, sslpassword); of a string libpq cannot parse, nothing but its
// scheme.
std::string DisplayName(const std::string& name);
// Why libpq cannot parse the connection string `name`, without any part of it; "" when it can.
std::string UnreadableConnectionString(const std::string& name);

}  // namespace kelhost::db
