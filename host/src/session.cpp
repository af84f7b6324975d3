// SPDX-License-Identifier: Apache-2.0
// The session: the per-process state, the current user, navigation guards, check failures and
// the session's access to the product database.

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DatabaseBackend.h"
#include "HostCore.h"
#include "HostDatabase.h"
#include "HostObjects.h"
#include "PostgresqlSchema.h"

namespace KelHost {

namespace {

// A new session's state, on the database just opened.
void StartSession() {
    // Runs with the database already open: OpenSession calls it once Open has returned,
    // OpenNewSession from inside the transaction that makes the schema. What CloseSession leaves
    // readable, such as the check failures and deletions of the last session, is dropped only
    // here.
    kelhost::HostState& state = kelhost::State();
    state.open = true;
    // Counted up where the other counters go back to 0, so that two sessions of one process have
    // different numbers.
    ++state.generation;
    state.user = "alice";
    // Only notes the name in the database layer; the next outermost transaction sends it to the
    // backend before it begins.
    kelhost::db::SetActor(state.user);
    state.journalRequest.clear();
    state.lastToken.clear();
    state.sessionDeletions.clear();
    state.guards = 0;
    state.checkFailures = 0;
    state.checks.clear();
    state.lastErrorCalls.clear();
    state.firstRefusalOnly = false;
    state.lastFailure.clear();
    state.components.clear();
    kelhost::ResetOperations();
    // Objects made between sessions (before the first one, say) belong to no session.
    kelhost::RetireLedger();
}

}  // namespace

// The previous session is closed before the new database is tried: when the open fails, no session
// is left and the old one does not come back. Errors of the database layer leave here as
// std::runtime_error, with their text kept.
void OpenSession(const std::string& path, OpenMode mode) {
    // Objects of the sessions before the last one are surely out of everyone's hands by now;
    // those of the session closed now stay until the next one opens.
    kelhost::FreeGraveyard();
    CloseSession();
    try {
        kelhost::db::Open(path, mode);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
    StartSession();
}

// The schema and all that `fill` writes are committed together or not at all: an exception from
// `fill` rolls back the tables too. A Transaction begun inside `fill` is a savepoint of that one
// transaction.
void OpenNewSession(const std::string& name, const std::function<void()>& fill) {
    kelhost::FreeGraveyard();
    CloseSession();
    try {
        kelhost::db::OpenNew(name, [&] {
            // Must come before `fill`, which works through the session and needs its user, its
            // empty lists and its open flag. The database layer has already made the new backend
            // the session's when this callback runs.
            StartSession();
            fill();
        });
    } catch (const kelhost::db::DatabaseError& error) {
        // The database layer has closed the database by now, but StartSession may have set the
        // session's state to open and `fill` may have made objects; this closes the state and
        // retires them.
        CloseSession();
        throw std::runtime_error(error.what());
    } catch (...) {
        // What `fill` throws of its own, other than a database error, reaches the caller
        // unchanged.
        CloseSession();
        throw;
    }
}

// Can be called with nothing open, as both opening functions do: closing the database then resets
// an empty pointer. The user, the last token, the deletions and the recorded checks stay readable
// until the next session starts.
void CloseSession() {
    kelhost::HostState& state = kelhost::State();
    kelhost::RetireLedger();
    state.components.clear();
    kelhost::db::Close();
    state.open = false;
}

std::string NewScratchDatabase(const std::string& uri) {
    try {
        return kelhost::db::NewScratchSchema(uri);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void DropScratchDatabase(const std::string& scratchUri) {
    try {
        kelhost::db::DropScratchSchema(scratchUri);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

bool SessionOpen() {
    return kelhost::State().open;
}

bool SessionWritable() {
    try {
        // Asked in this order because Writable throws when no database is open; a closed session
        // is simply not writable.
        return kelhost::db::IsOpen() && kelhost::db::Writable();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

// Refused while a session is open. The database layer takes only file names here: a PostgreSQL
// name is an error.
void ReplaceDatabaseFile(const std::string& path, const std::string& replacement) {
    if (kelhost::State().open) throw std::runtime_error("a session is open");
    try {
        kelhost::db::Replace(path, replacement);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void HoldDatabaseFile(const std::string& path) {
    try {
        kelhost::db::Hold(path);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void ReleaseDatabaseFile() {
    kelhost::db::Release();
}

// The name is kept twice: the session's copy becomes the owner of new objects and picks the
// deletions Undo looks for, the database layer's copy goes to the backend. Changed inside a
// transaction, the backend hears of it when the next outermost one begins. A new session starts
// again as alice.
void SetCurrentUser(const std::string& user) {
    kelhost::State().user = user;
    kelhost::db::SetActor(user);
}
std::string CurrentUser() {
    return kelhost::State().user;
}

// Needs no open database: the limit also holds for those opened later. Anything below 1 is raised
// to 1, so after SetDatabaseWait(0) DatabaseWait gives 1. While a transaction runs, the value is
// stored but not passed to the open connection.
void SetDatabaseWait(int milliseconds) {
    try {
        kelhost::db::SetWaitLimit(milliseconds);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

int DatabaseWait() {
    return kelhost::db::WaitLimit();
}

std::string LastTransactionToken() {
    return kelhost::State().lastToken;
}

void LoseNextCommitAnswer(LostCommit how) {
    try {
        kelhost::db::LoseNextCommitAnswer(how);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::string SessionLogin() {
    // Login throws without a database, hence the test first. The name was noted at opening, so no
    // query is made.
    return kelhost::db::IsOpen() ? kelhost::db::Login() : std::string();
}

// Both names are checked before the assignment, so a refused pair leaves the earlier roles in
// place.
void SetServerRoles(const std::string& owner, const std::string& users) {
    if (owner.empty() || users.empty() || owner == users) {
        throw std::invalid_argument("the owner and the users role are two named roles");
    }
    kelhost::db::NewDatabaseRoles() = {owner, users};
}

// No session is open afterwards, whether the upgrade succeeds or fails; the upgrade works on a
// connection of its own.
int UpgradeDatabase(const std::string& name) {
    CloseSession();
    try {
        return kelhost::db::Upgrade(name);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::string ServerSetupScript(const std::string& owner, const std::string& users,
                              const std::string& initLogin) {
    return kelhost::db::ServerSetupScript({owner, users}, initLogin);
}

int OpenNavigationGuards() {
    return kelhost::State().guards;
}

void ReportOnlyFirstRefusal(bool only) {
    kelhost::State().firstRefusalOnly = only;
}

std::string LastError() {
    // A null pointer and an object of another class both cast to null, and both give the empty
    // string.
    auto* error = dynamic_cast<kelhost::Error*>(kelhost::State().lastError);
    if (!error) return {};
    return error->Catalog() + "/" + error->Key();
}

std::string LastFailure() {
    return kelhost::State().lastFailure;
}

std::vector<SetLastErrorCall> SetLastErrorCalls() {
    return kelhost::State().lastErrorCalls;
}

std::vector<CheckFailure> CheckFailures() {
    return kelhost::State().checks;
}

std::string AddObject(const ObjectInfo& object) {
    try {
        if (!object.owner.empty()) return kelhost::db::Insert(object);
        // The caller's object is const, so the owner is filled in on a copy: in a session just
        // started, an object without an owner goes to alice.
        ObjectInfo owned = object;
        owned.owner = kelhost::State().user;
        return kelhost::db::Insert(owned);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void SetOwner(const std::string& plmId, const std::string& user) {
    try {
        kelhost::db::SetOwner(plmId, user);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void AddUser(const std::string& name, const std::string& role) {
    try {
        kelhost::db::SetUser(name, role);
    } catch (const kelhost::db::BusyError&) {
        // Told apart from other database errors because here trying again can help.
        throw std::runtime_error("cannot add user " + name +
                                 ": another process holds the database; try again");
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::vector<UserInfo> Users() {
    if (!kelhost::db::IsOpen()) return {};
    try {
        return kelhost::db::Users();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

// Reads the list of users anew on each call and compares names exactly. `user` is written only
// when the name is found; without a database the list is empty and the answer false.
bool FindUser(const std::string& name, UserInfo& user) {
    for (const UserInfo& known : Users()) {
        if (known.name == name) {
            user = known;
            return true;
        }
    }
    return false;
}

void SetLock(const std::string& plmId, const std::string& user) {
    try {
        kelhost::db::SetLock(plmId, user);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

void SetMaturity(const std::string& plmId, const std::string& maturity) {
    try {
        kelhost::db::SetMaturity(plmId, maturity);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

// Looks by id only, where FindObject takes a name as well.
bool ObjectExists(const std::string& plmId) {
    ObjectInfo object;
    return kelhost::db::IsOpen() && kelhost::db::Find(plmId, object);
}

std::vector<ObjectInfo> AllObjects() {
    if (!kelhost::db::IsOpen()) return {};
    return kelhost::db::All();
}

std::shared_ptr<const std::vector<ObjectInfo>> SharedObjects() {
    // An empty list, not a null pointer, so that callers can use the result without a test.
    if (!kelhost::db::IsOpen()) return std::make_shared<const std::vector<ObjectInfo>>();
    return kelhost::db::AllShared();
}

bool FindObject(const std::string& idOrName, ObjectInfo& object) {
    if (!kelhost::db::IsOpen()) return false;
    // The id goes first: a text that is one object's id and another's name finds the object with
    // that id.
    return kelhost::db::Find(idOrName, object) || kelhost::db::FindByName(idOrName, object);
}

void SetJournalRequest(const std::string& request) {
    kelhost::State().journalRequest = request;
}

std::vector<long long> SessionDeletions() {
    return kelhost::State().sessionDeletions;
}

std::vector<JournalEntry> Journal() {
    if (!kelhost::db::IsOpen()) return {};
    try {
        return kelhost::db::JournalEntries();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::vector<JournalEntry> SessionJournal() {
    if (!kelhost::db::IsOpen()) return {};
    const std::vector<long long>& own = kelhost::State().sessionDeletions;
    try {
        // Copied element by element because std::int64_t need not be long long (it is long on some
        // platforms), and vectors of the two do not convert.
        return kelhost::db::JournalEntries(std::vector<std::int64_t>(own.begin(), own.end()));
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::vector<JournalRemoval> SessionRemovals() {
    if (!kelhost::db::IsOpen()) return {};
    const std::vector<long long>& own = kelhost::State().sessionDeletions;
    try {
        return kelhost::db::JournalRemovals(std::vector<std::int64_t>(own.begin(), own.end()));
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

// Restores what deletion `id` removed, on behalf of the current user; 0 stands for a deletion
// still to be chosen. Each kind of database failure gets its own message, so that the caller can
// tell what may be tried again from what may not.
JournalEntry Undo(long long id) {
    if (!kelhost::db::IsOpen()) throw std::runtime_error("no session");
    try {
        const kelhost::HostState& state = kelhost::State();
        // The id found replaces the parameter, so that later messages name the real deletion: if
        // Undo(0) finds 7, they speak of deletion 7.
        if (id == 0) {
            // The user's own newest deletion that is not undone yet.
            id = kelhost::db::NewestUndoable(state.user);
            if (id == 0) {
                throw std::invalid_argument("no deletion of " + state.user + " to undo");
            }
        }
        // Read from the database at each undo, so a changed role counts from the next call on.
        const bool administrator = kelhost::db::RoleOf(state.user) == kAdministratorRole;
        const std::string token = kelhost::db::NewToken();
        // Stored before the restore begins, so that LastTransactionToken gives it even when the
        // restore throws.
        kelhost::State().lastToken = token;
        return kelhost::db::Restore(
            id, {state.user, kelhost::db::Login(), state.journalRequest, token}, administrator);
    } catch (const kelhost::db::OutcomeUnknownError& unknown) {
        // Neither success nor failure may be assumed here. The exception carries the token, by
        // which the outcome can still be looked up.
        throw OutcomeUnknown("undo of deletion " + std::to_string(id) +
                                 ": the connection was lost as it committed, and the server "
                                 "cannot be reached again: whether it was undone is unknown",
                             unknown.token);
    } catch (const kelhost::db::BusyError&) {
        throw std::runtime_error("cannot undo deletion " + std::to_string(id) +
                                 ": another process holds these objects; try again");
    } catch (const kelhost::db::ConflictError&) {
        throw std::runtime_error("cannot undo deletion " + std::to_string(id) + ": gave up after " +
                                 std::to_string(kelhost::db::kConflictAttempts) +
                                 " conflicting attempts; try again");
    } catch (const kelhost::db::RefusedError& refused) {
        // The server's second line: what its functions refuse, in their words.
        throw std::runtime_error("cannot undo deletion " + std::to_string(id) +
                                 ": the server refused: " + refused.what());
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

std::vector<std::string> CheckDatabase() {
    return CheckDatabase(kCheckAll);
}

std::vector<std::string> CheckDatabase(unsigned parts) {
    try {
        return kelhost::db::Check(parts);
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

// Each table gives a line "table" with its name, then its rows indented by two spaces: the values
// 1 and null read "1|NULL". Without a database the text is empty.
std::string DumpDatabase() {
    if (!kelhost::db::IsOpen()) return {};
    try {
        return kelhost::db::Dump();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

}  // namespace KelHost

KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker(
    KelPLMExtendedNavigationUnlockerMode mode)
    : mode_(mode) {
    // A guard has no result that a fault could change: only the call is recorded.
    kelhost::EnterOperation(
        kelhost::Op<"KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker">());
    // Guards alive at the same time add up, and each destructor takes its own one off again.
    ++kelhost::State().guards;
}

KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker() {
    kelhost::EnterOperation(
        kelhost::Op<"KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker">());
    --kelhost::State().guards;
    // Uses the field for nothing, so that compilers do not warn of a private member that is never
    // read.
    static_cast<void>(mode_);
}

// Records the failure and returns; it neither throws nor ends the program. The result counts this
// session's failures, this one included, so the first gives 1.
int KelSysCheckFailure(const char* expression, const char* detail1, const char* detail2,
                       const char* detail3, const char* file, int line) {
    kelhost::EnterOperation(kelhost::Op<"KelSysCheckFailure">());
    kelhost::HostState& state = kelhost::State();
    const int count = ++state.checkFailures;
    KelHost::CheckFailure check;
    check.expression = expression ? expression : "";
    const char* details[3] = {detail1, detail2, detail3};
    for (int i = 0; i < 3; ++i) {
        // Keeps a null detail distinct from an empty one, as both are stored as empty text: "a",
        // null, "" gives the flags false, true, false.
        check.detailNull[i] = details[i] == nullptr;
        check.details[i] = details[i] ? details[i] : "";
    }
    check.file = file ? file : "";
    check.line = line;
    state.checks.push_back(std::move(check));
    // Prints the parameters because `check` has been moved from. Null becomes "?", since passing
    // null to %s is undefined.
    std::fprintf(stderr, "check failed: %s at %s:%d", expression ? expression : "?",
                 file ? file : "?", line);
    for (const char* detail : {detail1, detail2, detail3}) {
        // Null and empty details are left out, so "a", null, "" adds only " [a]" to the line.
        if (detail && *detail) std::fprintf(stderr, " [%s]", detail);
    }
    std::fprintf(stderr, "\n");
    return count;
}
