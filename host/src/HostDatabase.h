// SPDX-License-Identifier: Apache-2.0
// The product database: the only part of the host that speaks SQL, on SQLite or PostgreSQL
// (DatabaseBackend.h); nothing here depends on which.
//
// Every function throws DatabaseError when the database fails (or no database is open, for
// writes); the platform operations turn that into a failure code.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

namespace kelhost::db {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A concurrent transaction won over this one (PostgreSQL: a serialization failure or a
// deadlock): the transaction has rolled back, and running it again from the start may succeed.
class ConflictError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// Another connection held what this one needed for longer than the wait limit allows
// (SetWaitLimit), or a statement ran longer than that: the statement, and its transaction, gave
// up; nothing of the transaction is left.
class BusyError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The connection to the server was lost (it closed, or the server ended the session: a restart
// after a crash, an administrator's command): nothing more can be done on it.
class ConnectionLostError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The server refused a change its own rules do not allow (PostgreSQL: insufficient_privilege,
// which the schema's functions raise with the reason): the statement, and its transaction, had no
// effect. The host's rules refuse first; this is the second line.
class RefusedError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The connection was lost while a commit was under way: the transaction may or may not have
// committed. The backend can Reconnect to find out.
class LostAnswerError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// After a lost commit answer the server could not be reached again: whether the transaction of
// `token` committed is unknown.
class OutcomeUnknownError : public DatabaseError {
public:
    OutcomeUnknownError(const std::string& message, std::string transactionToken)
        : DatabaseError(message), token(std::move(transactionToken)) {}
    std::string token;
};

// Commits `transaction`, which recorded `token` in the journal (an entry or an undo). When the
// commit's answer is lost, reconnects and looks the token up: returns when the transaction did
// commit, throws ConflictError (run it again) when it did not, and OutcomeUnknownError when the
// server cannot be reached again.
class Transaction;
void CommitRecorded(Transaction& transaction, const std::string& token);
// For tests: the next commit loses its answer (KelHost::LoseNextCommitAnswer).
void LoseNextCommitAnswer(KelHost::LostCommit how);

// How long a statement may wait for what other connections hold (SQLite's busy timeout,
// PostgreSQL's lock_timeout) and, on PostgreSQL, run (statement_timeout), in milliseconds; a
// connection whose transaction stays idle twice as long is ended by the server, so that a
// stalled process does not hold its locks for ever. Applies to the open database at once and to
// those opened later.
void SetWaitLimit(int milliseconds);
int WaitLimit();

// Opens the product database `name`: a postgresql:// URI (PostgreSQL), else a SQLite file
// (":memory:" or "" for a private in-memory one). An empty database (a SQLite file that does not
// exist yet, a PostgreSQL schema without tables) gets the product schema unless `mode` is
// ExistingOnly, which refuses it; NewOnly refuses any other. An existing one must be a product
// database of this schema version (KelHost::kDatabaseApplicationId,
// KelHost::kDatabaseSchemaVersion), else it is refused, unchanged, with a DatabaseError naming the
// database and the reason. File databases use a write-ahead log and wait for other connections'
// locks.
void Open(const std::string& name, KelHost::OpenMode mode = KelHost::OpenMode::CreateWhenEmpty);
// Makes a new product database in the empty database `name` (a SQLite file that does not exist
// yet, a PostgreSQL schema without tables) and runs `fill` in the same transaction, with the
// database open: the schema never exists without what fill wrote. When fill throws, or the
// process dies, the database stays empty. Throws DatabaseError when the database is not empty
// (also when a concurrent process made it first) or cannot be made; nothing is open then.
void OpenNew(const std::string& name, const std::function<void()>& fill);
// Takes the product database `name` of an earlier schema version (Upgradable) to this one, in one
// transaction, with no session open; returns the version it was of (this one: nothing done).
// Throws DatabaseError naming the database and the reason, with it unchanged, otherwise.
int Upgrade(const std::string& name);
void Close();
bool IsOpen();
// Whether the open database may be written (not opened read-only, not a file that cannot be
// written).
bool Writable();
// Puts the database file `replacement` in the place of the product database file `path`, which
// must be one of this version that no other connection has open; throws DatabaseError, with
// both unchanged, when it is not.
void Replace(const std::string& path, const std::string& replacement);
// Holds the product database file `path` until Replace puts a replacement in its place or
// Release lets it go (see HoldSqliteFile); throws DatabaseError.
void Hold(const std::string& path);
void Release();
// The user the session acts for, as the server is to know it: sent before the next transaction
// begins (on PostgreSQL the server's guards honour it for an administrator login only).
void SetActor(const std::string& user);
// Whether a transaction (a Transaction, a fixture batch) is open now.
bool InTransaction();

// How often a transaction that loses to concurrent ones is run before the conflict is given up.
inline constexpr int kConflictAttempts = 10;
// Sleeps a little, more after each attempt, before attempt `attempt` + 1.
void WaitBeforeRetry(int attempt);

// Runs `attempt` (which makes its own Transaction) again while it ends in a ConflictError, at
// most kConflictAttempts times; then the last ConflictError goes to the caller. Inside an open
// transaction it runs once: only a whole transaction can be run again.
template <class Attempt>
auto RetryOnConflict(Attempt&& attempt) -> decltype(attempt()) {
    if (InTransaction()) return attempt();
    for (int tried = 1;; ++tried) {
        try {
            return attempt();
        } catch (const ConflictError&) {
            if (tried >= kConflictAttempts) throw;
        }
        WaitBeforeRetry(tried);
    }
}

// Find, Aggregated and InstancesOf keep what they read until the session's next write (any
// function below that changes the database), the start or end of a transaction, or the database
// closing: inside a transaction they answer what that transaction read; outside one, what the
// session read since then, however often the services ask again. After All (or
// ReadAllWhenMany) they, and FindByName, answer from the objects it read; those are kept across
// transactions too while no other connection changes the database (the backend's DataVersion
// tells; where it cannot, they are read again: after a transaction that read them all, all at
// once as the session next looks one up outside a transaction).
std::string Insert(const KelHost::ObjectInfo& object);
// The type name an object of that kind gets when none is given.
std::string DefaultType(KelHost::Kind kind);
bool Find(const std::string& plmId, KelHost::ObjectInfo& object);
// The first reference or representation reference added with that display name, else the
// first other object.
bool FindByName(const std::string& name, KelHost::ObjectInfo& object);
std::vector<KelHost::ObjectInfo> All();
// The same objects as All, in the block the session keeps them in (shared, not copied).
std::shared_ptr<const std::vector<KelHost::ObjectInfo>> AllShared();
// The instances and representation instances that `plmId` aggregates, in the order added.
std::vector<KelHost::ObjectInfo> Aggregated(const std::string& plmId);
// Find, Aggregated and InstancesOf without the copies: the objects as the session keeps them
// (null: the database does not hold it), valid until it forgets what it read (see above).
const KelHost::ObjectInfo* Kept(const std::string& plmId);
// The instances of KeptAggregated and KeptInstancesOf, valid as the objects are.
using KeptObjects = std::span<const KelHost::ObjectInfo* const>;
KeptObjects KeptAggregated(const std::string& plmId);
KeptObjects KeptInstancesOf(const std::string& plmId);
// The instances and representation instances that instantiate `plmId`, in the order added.
std::vector<KelHost::ObjectInfo> InstancesOf(const std::string& plmId);
// Before asking about `asked` objects: when they are many for the size of the database (a
// thirty-second of its objects or more), reads every object in one statement, so that Find,
// Aggregated and InstancesOf answer what they kept (see above) instead of a statement each.
void ReadAllWhenMany(std::size_t asked);

void SetLock(const std::string& plmId, const std::string& user);
void SetMaturity(const std::string& plmId, const std::string& maturity);
void SetOwner(const std::string& plmId, const std::string& user);
// Adds the user, or gives a known one the new role.
void SetUser(const std::string& name, const std::string& role);
std::vector<KelHost::UserInfo> Users();
// The user's role; "" for a user the database does not know.
std::string RoleOf(const std::string& name);
void SetReusable(const std::string& plmId, bool reusable);
void SetMandatory(const std::string& plmId, bool mandatory);
void Remove(const std::string& plmId);
// Removes the objects of `plmIds` (unknown ids skipped) in a few statements, whatever their
// number.
void RemoveAll(const std::vector<std::string>& plmIds);
// What is wrong with the database, of the parts KelHost::kCheck... in `parts`: the engine's
// findings (PRAGMA integrity_check other than "ok", PRAGMA foreign_key_check), tables or columns
// missing, objects of unknown kind, instances whose assembly or instantiated object is gone,
// references that contain themselves, and journal rows without their entry (or the reverse)
// or of objects the database holds.
std::vector<std::string> Check(unsigned parts);

// ---- The deletion journal ----------------------------------------------------------------------
// Every deletion that DeleteReferences commits is journaled in the same transaction: the rows of
// the objects it removes, as they were, with the user, the time and the request.

// Who writes a journal entry or an undo, and the transaction's token.
struct JournalAuthor {
    std::string user;     // the user in whose name it is done
    std::string login;    // the server login (PostgreSQL), "" on SQLite
    std::string request;  // what asked for it (secrets are removed before it is stored)
    std::string token;    // names the transaction, so that its outcome can be looked up
};

// Copies the rows of `plmIds` (each once, unknown ids skipped) into a new journal entry; returns
// the entry's id, from the journal's own sequence (never used twice). Call it inside the
// deletion's transaction, before the rows are removed.
std::int64_t Journal(const std::vector<std::string>& plmIds, const JournalAuthor& author);
// Every entry, oldest first, with its undo and its rows in the order they were added, read in one
// snapshot.
std::vector<KelHost::JournalEntry> JournalEntries();
// The entries of `ids` (each once, unknown ids skipped), oldest first, each as JournalEntries
// reads it: the cost of the entries asked for, whatever else the journal holds.
std::vector<KelHost::JournalEntry> JournalEntries(const std::vector<std::int64_t>& ids);
// The same entries with only the PLM ids of their rows.
std::vector<KelHost::JournalRemoval> JournalRemovals(const std::vector<std::int64_t>& ids);
// The newest deletion of `user` not undone yet; 0 when there is none.
std::int64_t NewestUndoable(const std::string& user);
// What the transaction of `token` committed: "deletion" or "undo" with the deletion's id in
// `id`, or "" when it committed nothing.
std::string OutcomeOf(const std::string& token, std::int64_t& id);
// Puts the rows of entry `id` back as they were and records the undo beside the entry, in one
// transaction. Throws std::invalid_argument when there is no such entry, and JournalConflict, with
// nothing changed, when it was undone already, when `author` is neither its deleter nor an
// administrator, when an instance would go back into an assembly locked by another user or
// released, or when a row cannot go back.
KelHost::JournalEntry Restore(std::int64_t id, const JournalAuthor& author, bool administrator);
// `text` (a command line, say) with each PostgreSQL connection string in it, a word of its own or
// the value of a --name=value word, written as libpq reads it without its secrets (DisplayName):
// no password in any form libpq takes. Words are read as a POSIX shell reads them; a rewritten
// word is quoted where it needs to be. The rest of the text is kept as it was.
std::string WithoutSecrets(const std::string& text);
// `text` with each byte that is no part of well-formed UTF-8 written as "\xHH": what the
// journal stores is text on every backend.
std::string ValidUtf8(const std::string& text);
// The server login of the open database (PostgreSQL's session_user); "" on SQLite.
std::string Login();
// A new token for a transaction: random, unique in practice.
std::string NewToken();

class JournalConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every table of the database, rows in rowid order, as text.
std::string Dump();

// A write transaction that rolls back unless committed; a savepoint when a transaction is open
// already. It sees one consistent database: on PostgreSQL it is serializable, and may end in a
// ConflictError (from any statement or from Commit) when a concurrent transaction wins.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    bool ReadHereToProve() const;

    bool active_ = false;
    bool nested_ = false;
    std::uint64_t database_ = 0;
    std::uint64_t allReads_ = 0;  // how often the session had read every object as it began
};

}  // namespace kelhost::db
