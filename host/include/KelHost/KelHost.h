// SPDX-License-Identifier: Apache-2.0
/// @file
/// The reference host: our own implementation of the platform that the delete services run on.
///
/// It keeps the product structure in SQLite or PostgreSQL, runs one session per process, applies
/// the deletion rules, tracks every reference-counted object it hands out (the ledger) and lets a
/// test make any platform operation misbehave (the fault plan). Tests, tools and benchmarks link
/// it; the delete services link it as they would the real platform's libraries.
///
/// None of this is thread-safe: the host, like the services, runs on its caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KelPlatform.h"

namespace KelHost {

// ---- Database and session --------------------------------------------------------------------

/// Object kinds, as the component type objects report them.
enum class Kind { Reference = 0, Instance = 1, RepReference = 2, RepInstance = 3 };

/// One object of the product database.
struct ObjectInfo {
    std::string plmId;            ///< the PLM id
    Kind kind = Kind::Reference;  ///< reference, instance, representation reference or instance
    std::string type;             ///< type name, e.g. "QORReference"
    std::string name;             ///< the display name
    std::string lockedBy;         ///< the user holding a lock on it; empty when none
    std::string maturity;         ///< e.g. "IN_WORK", "RELEASED"
    bool reusable = false;        ///< a reusable object, which the business logic validates
    bool mandatory = false;       ///< a representation reference mandatory for its owner
    std::string parent;           ///< instances: the PLM id of the aggregating reference
    std::string instanceOf;       ///< instances: the PLM id of the instantiated (rep) reference
    /// The user who owns it: only they, or a user in the administrator role, may delete it.
    /// AddObject makes the session's current user the owner of an object given none.
    std::string owner;
};

/// A user of the product database and their role.
struct UserInfo {
    std::string name;  ///< the user's name
    std::string role;  ///< the user's role, e.g. kAdministratorRole
};
/// The role whose users may delete objects that others own.
inline constexpr const char* kAdministratorRole = "administrator";

/// What makes a database a product database: on SQLite this application_id ("KELP") and this
/// user_version, the version of the host's schema (4: with the deletion journal, object owners,
/// the users table, and undos recorded beside the deletions they gave back; 5: on PostgreSQL the
/// server's protection, an owner role, a users role and the schema's functions; 6: on PostgreSQL
/// the functions that journal, remove and put back many objects in one call; 7: on PostgreSQL
/// the rules that hold at commit checked once a statement instead of once a row; SQLite
/// unchanged since 4); on PostgreSQL the same two numbers in the one row of the table product_database.
inline constexpr int kDatabaseApplicationId = 0x4B454C50;
/// The version of the host's schema; see kDatabaseApplicationId.
inline constexpr int kDatabaseSchemaVersion = 7;
/// The oldest schema version UpgradeDatabase takes to kDatabaseSchemaVersion: it takes every one
/// from this to the version before the host's.
inline constexpr int kOldestUpgradableSchemaVersion = 4;

/// What OpenSession does with an empty database (a file that does not exist yet, a PostgreSQL
/// schema without tables) and with an existing product database: CreateWhenEmpty makes the
/// product schema in the one and opens the other, ExistingOnly refuses the empty one, NewOnly
/// refuses the existing one (a database to build from scratch). ReadOnly opens an existing product
/// database for reading only: every write of the session fails, and nothing is written to the
/// file or beside it, so that a file or folder the process cannot write can still be read.
enum class OpenMode { CreateWhenEmpty, ExistingOnly, NewOnly, ReadOnly };

/// Opens the product database `name` and starts a new session on it: the component cache, the
/// ledger and the fault plan start empty and the current user is "alice". A session already open
/// is closed first.
///
/// `name` is a SQLite file, ":memory:" for a private in-memory database, or a PostgreSQL
/// database named by a libpq URI, `postgresql://user@host:port/database` (or `postgres://...`;
/// parameters after "?", such as host=/a/socket/folder, as libpq takes them) or by a libpq
/// key=value string, `host=plm-server dbname=plm` (see IsServerDatabaseName). On PostgreSQL the
/// product database is the tables of the connection's current schema (public, unless the URI's
/// options set a search_path), and several processes may work in it at once: each deletion is
/// one serializable transaction that wins or loses as a whole.
///
/// An empty database is made a product database with `CreateWhenEmpty` and `NewOnly` (where no
/// file exists, a new one is made there), and refused with `ExistingOnly`. An existing database is
/// opened only when it is a product database of this schema version; any other (another program's
/// database, an older or newer product database, an empty file, a file that is no database) is
/// refused and left unchanged; so is, except with ReadOnly, a file the process cannot write (or
/// in a folder it cannot write). File databases use SQLite's write-ahead log and wait for another
/// process's write lock (up to DatabaseWait(), 30 s unless set), so that deleters on one file take
/// turns.
/// @param name  the database: a SQLite file, ":memory:" or a postgresql:// URI.
/// @param mode  what to do with an empty and with an existing database (see OpenMode).
/// @throws std::runtime_error  naming the database (never its password) and the reason when it
///                             cannot be opened; no session is open then.
KEL_PLATFORM_API void OpenSession(const std::string& name,
                                  OpenMode mode = OpenMode::CreateWhenEmpty);
/// Whether OpenSession takes `name` for a PostgreSQL database: a postgresql:// (or postgres://)
/// URI, or a libpq key=value string that libpq parses, every keyword of it libpq's
/// ("host=plm-server dbname=plm", "service=plm"). Any other name is a SQLite file; a file whose
/// name would read as such a string is named with its folder ("./host=x.db").
/// @param name  a database name as OpenSession takes it.
/// @return true for a PostgreSQL database, false for a SQLite file (or ":memory:").
KEL_PLATFORM_API bool IsServerDatabaseName(const std::string& name);
/// Makes a new product database in the empty database `name` (where no file exists, a new one is
/// made there; a PostgreSQL schema without tables) and starts a session on it, as OpenSession does,
/// running `fill` (fixtures: users, objects) inside the transaction that makes the schema: the
/// product database appears with its contents or not at all, also when the process is killed on
/// the way. Of processes making the same database at once, one makes it and the others are
/// refused.
/// @param name  the empty database, named as OpenSession takes it.
/// @param fill  makes the fixtures, inside the transaction; called once.
/// @throws std::runtime_error  naming the database (never its password) when it is not empty
///                             ("not empty: ..."), made by another process meanwhile, or cannot
///                             be made; the database stays empty and no session is open then.
/// @throws "whatever fill throws"  likewise with the database left empty and no session open.
KEL_PLATFORM_API void OpenNewSession(const std::string& name, const std::function<void()>& fill);
/// Ends the session and closes the database. Objects still handed out become unusable, and stay
/// safe to call: every call on one answers a failure code and a late AddRef or Release changes
/// nothing it held; each is recorded among the ledger violations of the session open at the
/// time. Objects whose last reference is gone are freed once a later session opens.
KEL_PLATFORM_API void CloseSession();
/// Whether a session is open.
/// @return true between a successful OpenSession (or OpenNewSession) and CloseSession.
KEL_PLATFORM_API bool SessionOpen();
/// Whether the open session may write its database.
/// @return false when it was opened ReadOnly or the file cannot be written, and without a
///         session; true otherwise.
KEL_PLATFORM_API bool SessionWritable();
/// Puts the product database file `replacement` in the place of the product database file
/// `path`, in one rename. Refused, with both files unchanged (std::runtime_error naming `path` and
/// the reason), while a session is open, when `path` is no product database of this version, and
/// when another process has it open: it is taken for this call alone first, without waiting. A
/// process that opened the old file meanwhile finds it replaced and writes nothing to it (every
/// write transaction of a file database checks that its file still has its name).
/// @param path  the product database file replaced.
/// @param replacement  the file put in its place; it is gone from its own name afterwards.
/// @throws std::runtime_error  naming `path` and the reason when the replacement is refused.
KEL_PLATFORM_API void ReplaceDatabaseFile(const std::string& path, const std::string& replacement);
/// Takes the product database file `path` for this process alone, as ReplaceDatabaseFile does,
/// and holds it until ReplaceDatabaseFile(path, ...) puts a replacement in its place (which then
/// cannot fail for another process having it open) or ReleaseDatabaseFile lets it go: while a
/// replacement is made, no other process commits to the file a change that the replacement would
/// wipe, and of two processes that mean to replace it one holds it, the other is refused. Other
/// sessions may be open meanwhile. Refused (std::runtime_error naming `path` and the reason) as
/// ReplaceDatabaseFile is, and while a file is held already.
/// @param path  the product database file to hold.
/// @throws std::runtime_error  naming `path` and the reason when it cannot be held.
KEL_PLATFORM_API void HoldDatabaseFile(const std::string& path);
/// Lets the file HoldDatabaseFile holds go, unchanged; nothing when none is held.
KEL_PLATFORM_API void ReleaseDatabaseFile();

/// Sets the user in whose name locks, owners and undos are judged and deletions journaled.
/// @param user  any name; it need not be one of Users(). A new session starts with "alice".
KEL_PLATFORM_API void SetCurrentUser(const std::string& user);
/// The user in whose name locks are judged (SetCurrentUser).
/// @return the current user's name.
KEL_PLATFORM_API std::string CurrentUser();
/// The login the database server knows the session by (PostgreSQL's session_user), which the
/// journal records beside the current user.
/// @return the login; "" on SQLite, where the file's permissions decide who may open it, and ""
///         without session.
KEL_PLATFORM_API std::string SessionLogin();
/// The roles a PostgreSQL product database made from now on is protected with: `owner` (made
/// NOLOGIN where missing) owns its schema, tables and functions; `users`, the group of the
/// product's users, may read the tables and run the functions through which every change goes
/// (AddUser grants it to a user that is a server login). Defaults kel_owner and kel_users.
/// @param owner  the owner role's name.
/// @param users  the users role's name.
KEL_PLATFORM_API void SetServerRoles(const std::string& owner, const std::string& users);
/// Takes the product database `name` of an earlier schema version (kOldestUpgradableSchemaVersion
/// to kDatabaseSchemaVersion - 1) to this one in one transaction (on PostgreSQL one of version 4
/// gets the protection of SetServerRoles' roles, a later one keeps the roles it has), closing any
/// session first; returns the version it was of, this one when there was nothing to
/// do. Throws std::runtime_error naming the database and the reason, with it unchanged, for any
/// other version, no product database, or a login that may not change its schema.
/// @param name  the database, as OpenSession takes it.
/// @return the schema version the database was of before.
/// @throws std::runtime_error  as said above; the database unchanged.
KEL_PLATFORM_API int UpgradeDatabase(const std::string& name);
/// The SQL a site's database administrator runs once before making a PostgreSQL product database
/// with these roles, `initLogin` being the login that will make it: the roles, the schema's
/// owner and the recommended server settings.
/// @param owner  the owner role's name.
/// @param users  the users role's name.
/// @param initLogin  the login that will run init.
/// @return the SQL script, for psql.
KEL_PLATFORM_API std::string ServerSetupScript(const std::string& owner, const std::string& users,
                                               const std::string& initLogin);

/// How many navigation guards (KelPLMExtendedNavigationUnlocker) are open now.
/// @return the number of guards constructed and not yet destroyed.
KEL_PLATFORM_API int OpenNavigationGuards();

/// What DeleteReferences answers when concurrent deletions on a shared (PostgreSQL) database kept
/// winning over its transaction: every attempt rolled back, nothing of the call was deleted, and
/// the call may be made again.
inline constexpr long kConcurrentChangeCode = static_cast<long>(static_cast<int>(0x80040C01u));

/// What DeleteReferences answers when another connection held an object of the call (a
/// concurrent deletion that has not ended, say) for longer than the wait limit allows: nothing of
/// the call was deleted, and the call may be made again.
inline constexpr long kDatabaseBusyCode = static_cast<long>(static_cast<int>(0x80040C02u));

/// What DeleteReferences answers when the connection to the server was lost as the deletion
/// committed and the server could not be reached again to learn whether it did: the deletion may
/// or may not have happened. Once the server answers again, the journal tells: an entry whose
/// JournalEntry::token is LastTransactionToken() committed.
inline constexpr long kOutcomeUnknownCode = static_cast<long>(static_cast<int>(0x80040C03u));

/// What Undo throws in the same case: the undo may or may not have committed; a journal entry
/// whose undoToken is token() says it did.
class KEL_PLATFORM_API OutcomeUnknown : public std::runtime_error {
public:
    /// The error of an undo whose outcome is unknown.
    /// @param message  what went wrong (what() answers it).
    /// @param token  the token of the undo transaction.
    OutcomeUnknown(const std::string& message, std::string token)
        : std::runtime_error(message), token_(std::move(token)) {}
    /// The token of the undo transaction whose outcome is unknown.
    /// @return the token, as JournalEntry::undoToken shows it once the undo committed.
    const std::string& token() const { return token_; }

private:
    std::string token_;
};

/// The token of the session's last deletion or undo transaction, recorded inside it, in the
/// journal. After a commit whose answer was lost the host reconnects and looks it up, so that it
/// reports what really happened.
/// @return the token; "" before the session's first deletion or undo.
KEL_PLATFORM_API std::string LastTransactionToken();

/// For tests on PostgreSQL: the next commit of a write transaction loses its answer, as when the
/// connection drops at that moment. AfterCommit: the server gets the commit and commits; the host
/// reconnects and finds it. BeforeCommit: the connection drops before the server gets the commit,
/// which rolls back; the host reconnects, finds nothing, and runs the transaction again.
/// AfterCommitUnreachable: as AfterCommit, but the server cannot be reached again. No effect on
/// SQLite, whose commits have no answer to lose.
enum class LostCommit { None, AfterCommit, BeforeCommit, AfterCommitUnreachable };
/// Makes the next commit of a write transaction lose its answer.
/// @param how  how the answer is lost (see LostCommit); None takes back what was planned.
/// @throws std::runtime_error  when the session's database cannot be told.
KEL_PLATFORM_API void LoseNextCommitAnswer(LostCommit how);

/// How long a database call waits for what other connections hold before it gives up with nothing
/// changed (DeleteReferences then answers kDatabaseBusyCode, Undo throws), in milliseconds: the
/// busy timeout of SQLite files, and on PostgreSQL the lock timeout; a server session whose
/// transaction stays idle twice as long (and at least a minute) is ended by the server, so that a
/// stalled process cannot hold its locks for ever. It bounds waits, not work: a statement that
/// waits for nobody runs as long as it needs. Applies to the open session at once and to those
/// opened later; values below 1 count as 1.
inline constexpr int kDefaultDatabaseWaitMs = 30000;
/// Sets how long a database call waits (see kDefaultDatabaseWaitMs).
/// @param milliseconds  the limit; values below 1 count as 1.
/// @throws std::runtime_error  when the open session's database refuses the new limit.
KEL_PLATFORM_API void SetDatabaseWait(int milliseconds);
/// How long a database call waits (see kDefaultDatabaseWaitMs).
/// @return the limit in milliseconds.
KEL_PLATFORM_API int DatabaseWait();

/// Makes DeleteReferences report only the first refused object of each call, as an adapter that
/// stops at its first refusal does (true), or every refused object (false, how a session starts).
/// SimulateDeletion reports every finding either way.
/// @param only  true: one refused object a call; false: every refused object.
KEL_PLATFORM_API void ReportOnlyFirstRefusal(bool only);

/// Adds an object to the database.
/// @param object  the object; its `plmId` is ignored, and an empty `owner` makes the current
///                user its owner.
/// @return the object's new PLM id.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API std::string AddObject(const ObjectInfo& object);
/// Changes an object's lock holder.
/// @param plmId  the object; an unknown id changes nothing.
/// @param user  the user holding the lock; "" releases it.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API void SetLock(const std::string& plmId, const std::string& user);
/// Changes an object's maturity.
/// @param plmId  the object; an unknown id changes nothing.
/// @param maturity  the new maturity, e.g. "RELEASED".
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API void SetMaturity(const std::string& plmId, const std::string& maturity);
/// Changes an object's owner.
/// @param plmId  the object; an unknown id changes nothing.
/// @param user  the new owner.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API void SetOwner(const std::string& plmId, const std::string& user);
/// Adds a user of the database, or gives a known user another role. The users are what a tool
/// may accept as the current user; SetCurrentUser itself takes any name.
/// @param name  the user's name.
/// @param role  the role, e.g. kAdministratorRole.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API void AddUser(const std::string& name, const std::string& role);
/// The database's users.
/// @return the users, by name; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::vector<UserInfo> Users();
/// Looks a user up by name.
/// @param name  the user's name.
/// @param[out] user  receives the user when found; unchanged otherwise.
/// @return false when the database has no user of that name (or no session is open).
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API bool FindUser(const std::string& name, UserInfo& user);
/// Whether the database holds an object.
/// @param plmId  the object's PLM id.
/// @return true when the open session's database holds an object of that id; false without
///         session.
KEL_PLATFORM_API bool ObjectExists(const std::string& plmId);
/// Every object of the database.
/// @return the objects, in the order they were added; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::vector<ObjectInfo> AllObjects();
/// Every object of the database, as AllObjects reads them, in the one block the session keeps
/// them in: no copy is made. The block never changes; the session lets go of it when it forgets
/// what it read (its next write, say) and reads another one the next time.
/// @return the objects, in the order they were added; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::shared_ptr<const std::vector<ObjectInfo>> SharedObjects();
/// Looks an object up.
/// @param idOrName  a PLM id, or else a display name.
/// @param[out] object  receives the object when found; unchanged otherwise.
/// @return false when no object has that id or that display name (or no session is open).
KEL_PLATFORM_API bool FindObject(const std::string& idOrName, ObjectInfo& object);

// ---- Deletion journal --------------------------------------------------------------------------

/// One deletion as the journal holds it: every deletion that DeleteReferences commits is written
/// to the database in the transaction that deletes.
struct JournalEntry {
    long long id = 0;                 ///< the journal id, which Undo takes
    std::string at;                   ///< when, in UTC: "2026-12-22T23:10:05Z"
    std::string user;                 ///< the session's user at the time
    std::string request;              ///< the tag set with SetJournalRequest, secrets removed
    std::vector<ObjectInfo> objects;  ///< the rows removed, as they were, in the order added
    /// On PostgreSQL, the server login that deleted (the same as `user` unless an administrator
    /// login acted for another user); "" on SQLite.
    std::string login;
    /// Once the deletion has been undone: when (UTC), by which user and login; "" before.
    std::string undoneAt;
    std::string undoneBy;       ///< the user who undid it; "" before
    std::string undoneByLogin;  ///< the server login that undid it; "" before
    /// The tokens of the transactions that deleted and undid (LastTransactionToken).
    std::string token;
    std::string undoToken;  ///< the token of the transaction that undid it (see token)
};

/// Tags the deletions that follow in this session with `request` (say, the command that asked
/// for them); they are journaled under the session's current user. The journal keeps the request
/// without its secrets: each PostgreSQL connection string in it (a word of its own, or the value
/// of a --name=value word, the words read as a POSIX shell reads them) is stored as libpq reads
/// it, without what libpq holds secret (password, sslpassword, in whatever form given), and each
/// byte that is not UTF-8 as "\xHH".
/// @param request  the tag; "" for none.
KEL_PLATFORM_API void SetJournalRequest(const std::string& request);
/// The deletion journal, read in one statement (one snapshot).
/// @return every journaled deletion with its undo, oldest first; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::vector<JournalEntry> Journal();
/// The session's own deletions. On a shared database the journal holds other processes'
/// deletions too.
/// @return the journal ids of the deletions this session committed, oldest first.
KEL_PLATFORM_API std::vector<long long> SessionDeletions();
/// The journal entries of SessionDeletions(), read alone: what they cost does not grow with the
/// rest of the journal.
/// @return those entries with their undos, oldest first; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::vector<JournalEntry> SessionJournal();
/// What one journaled deletion removed, by PLM id.
struct JournalRemoval {
    long long id = 0;                 ///< the journal id
    std::vector<std::string> plmIds;  ///< the PLM ids of the rows removed, in the order added
};
/// SessionJournal with only the PLM ids of the rows, for a caller that needs no more of them
/// (the entries as SessionJournal reads them, each in one statement).
/// @return the removals of SessionDeletions() in the journal, oldest first; none without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::vector<JournalRemoval> SessionRemovals();
/// Restores the deletion `id` exactly as it was, in one transaction, and records the undo beside
/// it (JournalEntry::undoneAt, undoneBy): the entry stays in the journal, and its id is never
/// given to another deletion. `id` 0 takes the current user's own newest deletion not undone yet.
/// Only the user who deleted, or a user in the administrator role, may undo a deletion, and an
/// undo obeys the rules of a deletion: it does not put an instance back into an assembly locked by
/// another user or released. Returns what was restored, with the undo's time and user. Nothing
/// changes when it throws: std::invalid_argument when there is no such deletion (or, for 0, none
/// of the user's left), std::runtime_error naming the reason when it was undone already, when the
/// user may not undo it, when an assembly refuses, or when something it would restore clashes
/// with what the database holds now (an id or a name taken since, a parent or an instantiated
/// reference gone).
/// @param id  the journal id of the deletion; 0 for the current user's own newest one not
///            undone yet.
/// @return the entry as it stands after the undo: what was restored, with the undo's time, user
///         and login.
/// @throws std::invalid_argument  no such deletion (or, for 0, none of the user's left).
/// @throws std::runtime_error  undone already, not the user's to undo, refused by an assembly,
///                             clashing with the database, or a database error.
/// @throws OutcomeUnknown  the answer to the undo's commit was lost and the server could not be
///                         reached again.
KEL_PLATFORM_API JournalEntry Undo(long long id = 0);
/// The whole database as text, for comparisons.
/// @return every table with its rows in order: equal texts, equal databases; "" without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::string DumpDatabase();
/// The parts of a database check, to be or-ed: the engine's own checks of its storage (SQLite's
/// PRAGMA integrity_check and foreign_key_check), the product tables and their columns, the
/// structure (objects of unknown kind, instances whose assembly or instantiated object is gone,
/// references that contain themselves through their instances) and the journal (rows of a
/// deletion it does not list, a deletion without rows, a journaled object the database holds).
inline constexpr unsigned kCheckStorage = 1;
inline constexpr unsigned kCheckTables = 2;     ///< the product tables and their columns
inline constexpr unsigned kCheckStructure = 4;  ///< the structure (see kCheckStorage)
inline constexpr unsigned kCheckJournal = 8;    ///< the journal (see kCheckStorage)
inline constexpr unsigned kCheckAll = 15;       ///< every part
/// Checks every part (kCheckAll) of the open session's database. With a table or column missing
/// only what the storage and table checks found is reported (the rest would read what is
/// missing).
/// @return what is wrong, one text a finding; empty when nothing is.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API std::vector<std::string> CheckDatabase();
/// Checks some parts of the open session's database, as CheckDatabase() does.
/// @param parts  the parts, or-ed: kCheckStorage, kCheckTables, kCheckStructure, kCheckJournal.
/// @return what is wrong in those parts, one text a finding; empty when nothing is.
/// @throws std::runtime_error  on a database error, and without session.
KEL_PLATFORM_API std::vector<std::string> CheckDatabase(unsigned parts);

/// Makes the database writes of fixtures (AddObject, SetLock, SetMaturity, ProductBuilder) made
/// while it lives one transaction, instead of one each: on a file every transaction waits for
/// the disk. Commits when it goes out of scope, or rolls back when that happens through an
/// exception; platform operations called meanwhile work inside it. Throws std::runtime_error
/// when no session is open.
class KEL_PLATFORM_API FixtureBatch {
public:
    FixtureBatch();
    ~FixtureBatch();
    FixtureBatch(const FixtureBatch&) = delete;
    FixtureBatch& operator=(const FixtureBatch&) = delete;
    /// Commits now; throws std::runtime_error on a database error.
    void Commit();

private:
    struct Writes;
    Writes* writes_;
    int exceptions_;
};

/// For tests on a PostgreSQL server: a new, empty schema in the database of the URI `uri`, and a
/// URI that names it (the same one with a search_path option): a product database of its own for
/// one test, quickly made. DropScratchDatabase drops such a schema with everything in it; it
/// refuses a URI of another schema.
/// @param uri  a postgresql:// URI of the server's database.
/// @return the URI of the new schema, for OpenSession.
/// @throws std::runtime_error  when the server fails.
KEL_PLATFORM_API std::string NewScratchDatabase(const std::string& uri);
/// Drops a scratch schema with everything in it (see NewScratchDatabase).
/// @param scratchUri  a URI that NewScratchDatabase gave.
/// @throws std::runtime_error  for a URI of another schema, and when the server fails.
KEL_PLATFORM_API void DropScratchDatabase(const std::string& scratchUri);

// ---- Reference-count ledger ------------------------------------------------------------------

/// The reference count of a host object, as its holders outside the session see it.
/// @param object  the object; borrowed.
/// @return its count; 0 once its last reference has been given back, and for an object the host
///         does not know.
KEL_PLATFORM_API int RefCount(KelBaseUnknown* object);
/// The reference-counted objects that still hold references: what a test that gave everything
/// back expects to be empty.
/// @return their descriptions ("component Bike (3)": the count in brackets), oldest first.
KEL_PLATFORM_API std::vector<std::string> AliveObjects();
/// The plain objects (result iterators, query rows) not yet deleted, and the NLS parameter
/// arrays handed out and not yet freed.
/// @return their descriptions, one text each.
KEL_PLATFORM_API std::vector<std::string> AlivePlainObjects();
/// What went wrong with reference counts. Objects whose last reference is gone are kept
/// (unusable) until the session ends, so that such a mistake is reported here instead of
/// crashing.
/// @return one text a violation (a release below zero, a use after the last release), each
///         naming the object; empty when there was none.
KEL_PLATFORM_API std::vector<std::string> LedgerViolations();

// ---- Fault injection ---------------------------------------------------------------------------

/// An error to deliver through an injected cell or row.
struct FaultError {
    std::string catalog = "KelHostTest";  ///< the message catalog
    std::string key = "Injected";         ///< the message key
    int severity = 2;                     ///< the severity
    std::vector<std::string> part1;       ///< message parameters of part 1
    std::vector<std::string> part2;       ///< message parameters of part 2
    std::vector<std::string> part3;       ///< message parameters of part 3
    /// The counts GetNLSParametersArray gives for all parts (kind 0), where they are to differ
    /// from the parameters above, as a platform may give them (0 or less included): the
    /// whole-message count (by default the three parts together) and the part counts (by default
    /// the parts' sizes). The array stays long enough for every count: it is padded with empty
    /// strings. A setter of the error replaces the planned count of its group.
    std::optional<int> wholeCount;
    std::optional<int> part1Count;  ///< the count of part 1 (see wholeCount)
    std::optional<int> part2Count;  ///< the count of part 2 (see wholeCount)
    std::optional<int> part3Count;  ///< the count of part 3 (see wholeCount)
    bool noParameters = false;      ///< GetNLSParametersArray gives no array at all
};

/// One item (cell, row or record) that an injected fault delivers instead of the real ones.
struct FaultItem {
    FaultItem() = default;
    /// An item naming an object, so that a list of items can be written as a list of names.
    /// @param objectName  the display name or PLM id of the object (see #object).
    FaultItem(std::string objectName) : object(std::move(objectName)) {}  // NOLINT
    /// An item naming an object, with errors.
    /// @param objectName  the display name or PLM id of the object (see #object).
    /// @param objectErrors  the item's errors (see #errors).
    FaultItem(std::string objectName, std::vector<FaultError> objectErrors)
        : object(std::move(objectName)), errors(std::move(objectErrors)) {}

    /// The object it names: a display name or a PLM id (resolved when the fault fires); "" names
    /// none (a cell or row without identificator). An id that matches no object is used as is.
    std::string object;
    /// Cells: the first is the cell's error, none gives a cell without error. Rows: the row's
    /// errors.
    std::vector<FaultError> errors;
    /// Rows: the code of the Next call that delivers the row. Records: the code of GetPLMID.
    long code = S_OK;
    /// Records: the record gives an empty PLM id.
    bool emptyId = false;
};

/// A fault planned on one platform operation, named "Class::Operation" as declared in platform/,
/// for instance "KelAdpProtectedDeleteServices::DeleteReferences" or "KelIPLMComponent::
/// GetAdpIdentificator". Operations with two forms add the form: "KelQORNavPLMServices::
/// CreateSimpleObj(KelPLMID)" and "KelQORNavPLMServices::CreateSimpleObj(identificator)".
///
/// @code
/// KelHost::Fault("KelAdpProtectedDeleteServices::DeleteReferences").OnCall(2).Fail(E_INVALIDARG);
/// @endcode
///
/// Each operation fires the first planned fault that matches its call number.
class KEL_PLATFORM_API Fault {
public:
    /// Starts planning a fault; a planning verb (Fail, Answer, ...) plans it.
    /// @param operation  the operation's name, as OperationNames() lists it.
    /// @throws std::invalid_argument  for a name that is no platform operation.
    explicit Fault(const std::string& operation);
    /// Makes the fault fire only on one call; by default it fires on every call.
    /// @param n  the call (1-based) of the operation in this session.
    /// @return this plan.
    /// @throws std::invalid_argument  for `n` below 1.
    Fault& OnCall(long long n);

    /// The operation does nothing and answers a code; out-pointers are set to null.
    /// @param code  the code answered.
    void Fail(long code);
    /// The operation does its work as usual, out-pointers included, but answers a code: with a
    /// failure code this hands out an object together with the failure.
    /// @param code  the code answered.
    void Answer(long code);
    /// The operation does its work, but its out-pointer is set to null (what it would have
    /// handed out is given back by the host); it answers as usual.
    void NullOut();
    /// The operation does nothing and leaves its out-pointers as they were; it answers a code.
    /// @param code  the code answered.
    void LeaveOut(long code);
    /// The operation does its work and answers as usual, but of the entries it would append to the
    /// caller's lists (rows, records, errors, components, handles, messages) it appends none
    /// (FillEmpty: what they held is given back by the host) or each one twice (FillTwice: the
    /// second one a copy with a reference of its own, or a new row or record of the same object).
    /// Throws std::invalid_argument for an operation that fills no list
    /// (ListFillingOperationNames).
    void FillEmpty();
    /// Each entry appended twice; see FillEmpty.
    void FillTwice();
    /// The operation delivers `items` instead of the real ones and answers `code`:
    ///   DeleteReferences: deletes nothing and adds one cell per item to the monitor;
    ///   SimulateDeletion: an iterator over these rows;
    ///   KelPLMMngtToolkitQueries::GetChildren: a read set of these records;
    ///   GetDisplayNameFromDataBase, GetParentsWithInstancesFromRepRef: these rows (an item with
    ///   an object gives that object's row, one without gives a null row entry).
    /// @param items  what is delivered, in order.
    /// @param code  the code answered.
    void Deliver(const std::vector<FaultItem>& items, long code);

private:
    void RequireListFill() const;

    std::string operation_;
    long long call_ = 0;
};

/// Removes every planned fault.
KEL_PLATFORM_API void ClearFaults();
/// How often an operation was called in this session.
/// @param operation  the operation's name, as Fault takes it.
/// @return the number of calls, counted in 64 bits (long sessions do not wrap); 0 for a name that
///         is no operation.
KEL_PLATFORM_API long long CallCount(const std::string& operation);
/// How many platform calls the session has made so far, the comparisons of a run still going on
/// not yet counted (of identificators, PLM ids or components' PLM ids), nor the first one or two
/// calls of a display-name pair (a row's GetIdentificator and GetAttributeSet) whose comparison is
/// still to come. Unlike CallCount it may be read from another thread while
/// the session works, as a progress bar does, and costs the session nothing.
/// @return the number of platform calls counted so far.
KEL_PLATFORM_API std::uint64_t PlatformCallsSoFar();
/// How many calls the trace keeps: the most recent ones, so that the host's memory does not grow
/// with the number of calls a session makes.
inline constexpr std::size_t kCallTraceLimit = 65536;
/// The operations called in this session.
/// @return their names, one a call, oldest first: every call while there were at most
///         kCallTraceLimit of them, after that the last kCallTraceLimit.
KEL_PLATFORM_API std::vector<std::string> CallTrace();
/// The platform operations that the host counts and can make misbehave.
/// @return the names of all of them, as Fault takes them.
KEL_PLATFORM_API std::vector<std::string> OperationNames();
/// The operations that fill a list for their caller.
/// @return the names of those on which FillEmpty and FillTwice can be planned.
KEL_PLATFORM_API std::vector<std::string> ListFillingOperationNames();

// ---- Fixtures
// ------------------------------------------------------------------------------------

/// Builds a product structure in the open session's database, naming objects by display name,
/// so that a test reads as the structure it sets up:
///
/// @code
/// KelHost::ProductBuilder bike;
/// bike.Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel").Instance("Bike", "Wheel")
///     .LockedBy("Wheel", "bob");
/// @endcode
///
/// Display names must be unique among references and representation references. Throws
/// std::invalid_argument for a name that was not added.
class KEL_PLATFORM_API ProductBuilder {
public:
    /// Adds a reference.
    /// @param name  its display name.
    /// @param type  its type name.
    /// @return this builder.
    ProductBuilder& Reference(const std::string& name, const std::string& type = "QORReference");
    /// Adds a representation reference.
    /// @param name  its display name.
    /// @param type  its type name.
    /// @return this builder.
    ProductBuilder& RepReference(const std::string& name,
                                 const std::string& type = "QORRepReference");
    /// Makes `parent` aggregate a new instance of `child`.
    /// @param parent  the display name of the aggregating reference.
    /// @param child  the display name of the instantiated reference.
    /// @param name  the instance's display name; "" names the n-th instance of `child` "child.n".
    /// @return this builder.
    ProductBuilder& Instance(const std::string& parent, const std::string& child,
                             const std::string& name = "");
    /// Makes `parent` aggregate a new representation instance of `repReference`.
    /// @param parent  the display name of the aggregating reference.
    /// @param repReference  the display name of the instantiated representation reference.
    /// @param name  the instance's display name; "" names it as Instance does.
    /// @return this builder.
    ProductBuilder& RepInstance(const std::string& parent, const std::string& repReference,
                                const std::string& name = "");
    /// Makes a user hold a lock on an object.
    /// @param name  the object's display name.
    /// @param user  the user holding the lock.
    /// @return this builder.
    ProductBuilder& LockedBy(const std::string& name, const std::string& user);
    /// Releases an object (maturity "RELEASED").
    /// @param name  the object's display name.
    /// @return this builder.
    ProductBuilder& Released(const std::string& name);
    /// Makes an object reusable.
    /// @param name  the object's display name.
    /// @return this builder.
    ProductBuilder& Reusable(const std::string& name);
    /// Makes a representation reference mandatory for its owner.
    /// @param name  its display name.
    /// @return this builder.
    ProductBuilder& Mandatory(const std::string& name);
    /// Makes a user own an object.
    /// @param name  the object's display name.
    /// @param user  the owner.
    /// @return this builder.
    ProductBuilder& OwnedBy(const std::string& name, const std::string& user);
    /// The PLM id of an object this builder added.
    /// @param name  the object's display name.
    /// @return its PLM id.
    std::string Id(const std::string& name) const;
};

/// The session's component of an object, the one the platform's navigation gives (not counted
/// as a platform call).
/// @param idOrName  the object's PLM id or display name.
/// @return the component with one reference for the caller; null when there is no such object.
KEL_PLATFORM_API KelIPLMComponent* Component(const std::string& idOrName);
/// Appends the components of objects to a list.
/// @param names  PLM ids or display names.
/// @param[in,out] components  receives Component(name) for each name, in order, with one
///                            reference each for the caller (null for unknown names).
KEL_PLATFORM_API void AppendComponents(const std::vector<std::string>& names,
                                       KelListPtrKelIPLMComponent& components);
/// The display name of the object an identificator names.
/// @param identificator  the identificator; borrowed, null allowed.
/// @return the name; "" when it names none (or is not the host's), "<null>" for a null pointer.
KEL_PLATFORM_API std::string NameOf(KelIAdpPLMIdentificator* identificator);
/// The display name of the object a component names.
/// @param component  the component; borrowed, null allowed.
/// @return the name; "" when it names none (or is not the host's), "<null>" for a null pointer.
KEL_PLATFORM_API std::string NameOf(KelIPLMComponent* component);
/// Gives back one reference of every non-null entry and empties the list.
/// @param[in,out] list  a list of reference-counted objects (any KelListPtr list of interfaces).
KEL_PLATFORM_API void ReleaseAll(KelRawCollPV& list);

/// Monitors and cells, read back for tests and tools.
struct CellInfo {
    std::string object;     ///< display name of the object the cell names; "" when none
    std::string plmId;      ///< PLM id of the object the cell names; "" when none
    std::string catalog;    ///< the message catalog of the cell's error
    std::string key;        ///< the message key of the cell's error
    int severity = 0;       ///< the cell's severity
    std::string message;    ///< the first part-3 parameter; "" when none
    bool hasError = false;  ///< whether the cell has an error
    /// The message parameters the cell's error holds, by group: the whole-message ones as
    /// SetNLSParameters last set them (empty when it was never called), and those of parts 1 to 3.
    std::vector<std::string> whole;
    std::vector<std::string> part1;  ///< the parameters of part 1 (see whole)
    std::vector<std::string> part2;  ///< the parameters of part 2 (see whole)
    std::vector<std::string> part3;  ///< the parameters of part 3 (see whole)
};
/// Makes a monitor (not counted as a platform call).
/// @return a new, empty monitor with one reference for the caller.
KEL_PLATFORM_API KelIAdpErrorMonitor* NewMonitor();
/// Makes an error (not counted as a platform call).
/// @param planned  the error's catalog, key, severity and parameters.
/// @return a new error as planned, with one reference for the caller.
KEL_PLATFORM_API KelError* NewPlannedError(const FaultError& planned);
/// Reads a monitor's cells back: a host monitor's directly, another through its interface.
/// @param monitor  the monitor; borrowed, null allowed.
/// @return its cells, in the order they were added; none for a null monitor.
KEL_PLATFORM_API std::vector<CellInfo> Cells(KelIAdpErrorMonitor* monitor);

// ---- Reporter --------------------------------------------------------------------------------

/// One entry of a Reporter, read back for tests.
struct ReporterEntry {
    std::string name;       ///< the name the entry was added under
    bool hasError = false;  ///< whether the entry has an error
    std::string catalog;    ///< the message catalog of the entry's error
    std::string key;        ///< the message key of the entry's error
    std::string message;    ///< the first part-3 parameter of the error; "" when none
};

/// A reporter for tests and tools. Each entry holds a reference on its error; the reporter holds
/// one on each entry and gives them back when it is destroyed.
class KEL_PLATFORM_API Reporter : public KelIReporter {
public:
    Reporter();
    ~Reporter() override;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    long AddInfo(KelIReporterInfo*& entry, const KelUnicodeString& name, KelError* error) override;
    const KelListPtrKelIReporterInfo& GetInfos() override;
    /// The entries, read back for tests.
    /// @return the entries, in the order they were added.
    std::vector<ReporterEntry> Entries() const;

private:
    KelListPtrKelIReporterInfo infos_;
    KelListPtrKelIReporterInfo empty_;
    unsigned long long generation_;
};

/// The session's last error (KelError::KelSetLastError).
/// @return "catalog/key" of the error last made the session's last error; "" when there is none
///         (also after it was cleared).
KEL_PLATFORM_API std::string LastError();

/// Why the session's last operation that failed outright (answered 0x8000FFFF) failed: the
/// database's own message ("step: database disk image is malformed", "step: database or disk is
/// full"), kept until the session ends.
/// @return that message; "" when none has failed since the session opened.
KEL_PLATFORM_API std::string LastFailure();

/// One call of KelError::KelSetLastError: "catalog/key" of the error it was called on, and of the
/// error passed ("" for null).
struct SetLastErrorCall {
    std::string error;  ///< "catalog/key" of the error it was called on
    std::string value;  ///< "catalog/key" of the error passed; "" for null
};
/// The KelSetLastError calls of the session.
/// @return every call, in order.
KEL_PLATFORM_API std::vector<SetLastErrorCall> SetLastErrorCalls();

/// One failed check reported through KelSysCheckFailure; a text passed as null is empty and
/// flagged as such.
struct CheckFailure {
    std::string expression;                      ///< the failed expression
    std::string details[3];                      ///< the three texts of detail
    bool detailNull[3] = {false, false, false};  ///< which of them were passed as null
    std::string file;                            ///< the file of the check
    int line = 0;                                ///< its line
};
/// The failed checks of the session (KelSysCheckFailure).
/// @return every failed check, in order.
KEL_PLATFORM_API std::vector<CheckFailure> CheckFailures();

/// The product structure as an indented tree, one object a line, roots first:
/// @code
/// Bike (QORReference)
///   Wheel.1 -> Wheel (QORReference) [locked by bob]
/// @endcode
/// Two spaces a level; lines deeper than 50 levels keep the indentation of level 50 and begin
/// with "[level n] ". Any depth is walked (without recursion); a cycle ends with "[cycle]". What
/// a shared reference aggregates is shown below its first use only; a later use ends with
/// "[as above]", so that the text grows with the number of objects, not of paths.
/// @return the tree; "" for an empty database and without session.
/// @throws std::runtime_error  on a database error.
KEL_PLATFORM_API std::string DescribeStructure();

}  // namespace KelHost
