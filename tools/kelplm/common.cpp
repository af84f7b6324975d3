// SPDX-License-Identifier: Apache-2.0
// What the subcommands share: the structure in memory, name lookup, the database session, result
// codes by name, and the progress bar.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "KelPLMDeleteServices.h"
#include "Kelplm.h"
#include "Text.h"

#ifdef _WIN32
#include <io.h>
// The C runtime on Windows spells these two calls with a leading underscore, so the terminal tests
// at the end go through one pair of names on both platforms.
#define KELPLM_ISATTY _isatty
#define KELPLM_FILENO _fileno
#else
#include <pwd.h>
#include <unistd.h>
#define KELPLM_ISATTY isatty
#define KELPLM_FILENO fileno
#endif

namespace kelplm {
namespace {

// Both reference kinds count. Whatever this rejects is taken as an instance, whose parent and
// instanceOf fields mean something, so the indexes, Roots and ToJson all split the objects by this
// one test.
bool IsReference(const KelHost::ObjectInfo& object) {
    return object.kind == KelHost::Kind::Reference || object.kind == KelHost::Kind::RepReference;
}

}  // namespace

// A counting sort over positions: one pass counts the instances per named object, a running sum
// turns counts into starts, and a second pass fills the slots. Say objects 0 to 2 are references
// and instances 3, 4 and 5 name 1, 2 and 1. Then `first` ends as 0, 0, 2, 3, 3, 3, 3: object 1 has
// slots 0 and 1 (instances 3 and 5), object 2 has slot 2. Key is the id field grouped by, and
// byId_ must be built before this runs.
template <std::string KelHost::ObjectInfo::*Key>
void Structure::InstancesBy<Key>::Build(const Structure& structure) {
    const std::vector<KelHost::ObjectInfo>& objects = structure.Objects();
    // The position each instance names (kNone: an id no object has), counted, then the lists
    // laid out one after another in the order added.
    std::vector<std::size_t> named(objects.size(), IdIndex::kNone);
    // One entry more than there are objects, so that the end of the last list can be read as the
    // start of the next.
    first.assign(objects.size() + 1, 0);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const KelHost::ObjectInfo& object = objects[i];
        if (IsReference(object)) continue;
        named[i] = structure.byId_.Find(objects, object.*Key);
        if (named[i] == IdIndex::kNone) {
            // An id that no object has gives no position to count under, so these instances are
            // kept by the id's text and Of can still find them.
            elsewhere[object.*Key].push_back(&object);
        } else {
            // Counted one entry further on, so that after the running sum first[p] is where the
            // list of p starts and first[p + 1] where it ends.
            ++first[named[i] + 1];
        }
    }
    for (std::size_t p = 1; p < first.size(); ++p) first[p] += first[p - 1];
    instances.assign(first.back(), nullptr);
    // A write cursor for each list, copied from the starts because `first` itself must stay as it
    // is for Of.
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (named[i] != IdIndex::kNone) instances[next[named[i]]++] = &objects[i];
    }
}

// Takes the same two ways as Build: an id with a position reads its slice between two starts, any
// other id is looked up by its text. An id nobody names gives an empty result, not an error.
template <std::string KelHost::ObjectInfo::*Key>
Instances Structure::InstancesBy<Key>::Of(const Structure& structure,
                                          const std::string& plmId) const {
    const std::size_t at = structure.byId_.Find(structure.Objects(), plmId);
    if (at == IdIndex::kNone) {
        const auto found = elsewhere.find(plmId);
        if (found == elsewhere.end()) return {};
        return found->second;
    }
    // A built index has one entry more than there are objects, so this holds only while the index
    // has not been built, when `first` is empty.
    if (at + 1 >= first.size()) return {};
    return Instances(instances.data() + first[at], first[at + 1] - first[at]);
}

// The order matters: the two instance indexes at the end look ids up through byId_, so it is built
// first. The pointers that Find, Roots and the indexes give out lead into the objects block_
// holds, and go no further than its life.
void Structure::Load() {
    block_ = KelHost::SharedObjects();
    objects_ = block_.get();
    const std::vector<KelHost::ObjectInfo>& objects = *objects_;
    byId_.Build(objects);
    // Each object goes after those of its name already seen: the index finds the first, whose
    // last one each name's `last` keeps.
    byName_.Reset(objects.size());
    // A chain through the objects of one name: each entry is the position of the next, kNoMore
    // ends it. If objects 0, 3 and 5 share a name, sameName_[0] becomes 3 and sameName_[3] becomes
    // 5, while last[0] moves from 0 to 3 to 5.
    sameName_.assign(objects.size(), kNoMore);
    std::vector<std::size_t> last(objects.size(), kNoMore);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // kNone means the name is new and object i starts its chain; otherwise this is the
        // position of the chain's first object, the one entry of `last` that is kept current.
        const std::size_t first = byName_.Insert(objects, i);
        if (first == byName_.kNone) {
            last[i] = i;
        } else {
            sameName_[last[first]] = i;
            last[first] = i;
        }
    }
    aggregated_.Build(*this);
    uses_.Build(*this);
}

// Null for an id no object has; callers such as PathOf rely on that to stop.
const KelHost::ObjectInfo* Structure::Find(const std::string& plmId) const {
    const std::size_t at = byId_.Find(*objects_, plmId);
    return at == IdIndex::kNone ? nullptr : &(*objects_)[at];
}

Instances Structure::Aggregated(const std::string& plmId) const {
    return aggregated_.Of(*this, plmId);
}

Instances Structure::Uses(const std::string& plmId) const {
    return uses_.Of(*this, plmId);
}

// A root is a reference with no uses. IsReference lets representations through too, so one that
// nothing uses is listed as well, and the roots come in the order of the objects.
std::vector<const KelHost::ObjectInfo*> Structure::Roots() const {
    std::vector<const KelHost::ObjectInfo*> roots;
    for (const KelHost::ObjectInfo& object : *objects_) {
        if (IsReference(object) && Uses(object.plmId).empty()) roots.push_back(&object);
    }
    return roots;
}

// Without a prefix the text is tried both as a PLM id and as a name, and all matches count: an id
// does not win over another object's name. "id:" looks at ids only and "name:" at names only.
// Returns null when nothing matches and throws when more than one object does.
const KelHost::ObjectInfo* Structure::Lookup(const std::string& name) const {
    if (name.empty()) throw InputError("an empty name names no object");
    if (name.rfind("id:", 0) == 0) return Find(name.substr(3));
    const bool byNameOnly = name.rfind("name:", 0) == 0;
    const std::string displayName = byNameOnly ? name.substr(5) : name;
    const KelHost::ObjectInfo* byId = byNameOnly ? nullptr : Find(name);
    std::vector<const KelHost::ObjectInfo*> candidates;
    if (byId) candidates.push_back(byId);
    if (const std::size_t named = byName_.Find(*objects_, displayName); named != byName_.kNone) {
        for (std::size_t at = named; at != kNoMore; at = sameName_[at]) {
            const KelHost::ObjectInfo* object = &(*objects_)[at];
            // An object whose name equals its own id is already a candidate; adding it again would
            // make it ambiguous with itself.
            if (object != byId) candidates.push_back(object);
        }
    }
    if (candidates.empty()) return nullptr;
    if (candidates.size() == 1) return candidates.front();
    std::string listed;
    for (const KelHost::ObjectInfo* object : candidates) {
        const bool isId = object == byId;
        listed += (listed.empty() ? "" : ", ") + Escaped(object->plmId) + " (" + KindName(*object) +
                  (isId ? ", whose PLM id it is" : ", named " + Escaped(object->name)) + ")";
    }
    // The name: form is offered only when an id matched, since it drops just that candidate.
    // Objects that share a name can be told apart only by id.
    throw InputError("\"" + Escaped(name) + "\" is ambiguous: " + listed +
                     "; name one as id:PLM-ID" + (byId ? " or name:NAME" : ""));
}

// Lookup for callers that need an object: no match becomes an InputError, so the reference
// returned is to a real object in the loaded block.
const KelHost::ObjectInfo& Structure::Resolve(const std::string& name) const {
    if (const KelHost::ObjectInfo* object = Lookup(name)) return *object;
    throw InputError(Unknown({name}));
}

// Climbs from the instance to the assembly that holds it, then to that assembly's first use, and
// so on. For Wheel.1 in Axle, used as Axle.2 in Car, the path grows from "Wheel.1" to "Axle.2 >
// Wheel.1" to "Car > Axle.2 > Wheel.1". Names are put in raw, so whoever prints the path escapes
// it.
std::string Structure::PathOf(const KelHost::ObjectInfo& instance) const {
    std::string path = instance.name;
    std::set<std::string> seen{instance.plmId};
    const KelHost::ObjectInfo* above = Find(instance.parent);
    while (above) {
        const auto& uses = Uses(above->plmId);
        // Two ends: an assembly without uses is a root, and one met before means the structure
        // loops. Either closes the path with the assembly's own name; without the second test a
        // loop would never end.
        if (uses.empty() || !seen.insert(above->plmId).second) {
            path = above->name + " > " + path;
            break;
        }
        // The first use leads up; an assembly used in several places shows the first of them.
        path = uses.front()->name + " > " + path;
        // A parent id that no object has gives null here, and the path then starts with the
        // topmost instance found.
        above = Find(uses.front()->parent);
    }
    return path;
}

// The type's prefix is tested before the kind, so a logical or functional object gets that one
// word whether it is a reference or an instance.
std::string KindName(const KelHost::ObjectInfo& object) {
    if (object.type.rfind("RFLQORLogical", 0) == 0) return "logical";
    if (object.type.rfind("RFLPLMFunctional", 0) == 0) return "functional";
    switch (object.kind) {
        case KelHost::Kind::Reference:
            return "reference";
        case KelHost::Kind::Instance:
            return "instance";
        case KelHost::Kind::RepReference:
            return "representation";
        case KelHost::Kind::RepInstance:
            return "representation instance";
    }
    // Reached only by a kind outside the four above.
    return "object";
}

// The marks come in a fixed order: lock, maturity, reusable, mandatory. IN_WORK gets no mark, so
// an unlocked object in that state with neither flag gives an empty list. Texts from the database
// are escaped here, ready to print.
std::vector<std::string> Marks(const KelHost::ObjectInfo& object, const std::string& user) {
    std::vector<std::string> marks;
    if (!object.lockedBy.empty()) {
        marks.push_back(object.lockedBy == user ? "locked by you"
                                                : "locked by " + Escaped(object.lockedBy));
    }
    if (object.maturity != "IN_WORK") marks.push_back(Escaped(object.maturity));
    if (object.reusable) marks.push_back("reusable");
    if (object.mandatory) marks.push_back("mandatory");
    return marks;
}

// Strings go in as stored, without Escaped; JsonText makes them valid UTF-8 when the JSON is
// written.
nlohmann::json ToJson(const KelHost::ObjectInfo& object) {
    nlohmann::json json = {{"id", object.plmId},          {"name", object.name},
                           {"kind", KindName(object)},    {"type", object.type},
                           {"maturity", object.maturity}, {"lockedBy", object.lockedBy},
                           {"reusable", object.reusable}, {"mandatory", object.mandatory},
                           {"owner", object.owner}};
    // Since "kind" can read "logical" for references and instances alike, the presence of these
    // two keys is what tells an instance.
    if (!IsReference(object)) {
        json["parent"] = object.parent;
        json["instanceOf"] = object.instanceOf;
    }
    return json;
}

std::string CodeName(long code) {
    switch (code) {
        case S_OK:
            return "S_OK";
        case S_FALSE:
            return "S_FALSE";
        case KEL_S_DELETED_AFTER_RETRY:
            return "996";
        case E_FAIL:
            return "E_FAIL";
        case E_INVALIDARG:
            return "E_INVALIDARG";
        default:
            break;
    }
    char text[16];
    // The cast keeps the low 32 bits where a long has 64, so -1 gives 0xFFFFFFFF. The ten
    // characters and the terminator fit in `text`.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// Empty for every code without an explanation here. Only the first two may say that nothing was
// deleted; for a lost commit neither outcome can be claimed.
std::string CodeMeaning(long code) {
    if (code == KelHost::kDatabaseBusyCode) {
        return "another deletion holds these objects; try again (nothing deleted)";
    }
    if (code == KelHost::kConcurrentChangeCode) {
        return "gave up after 10 conflicting attempts: concurrent deletions kept changing the "
               "database; try again (nothing deleted)";
    }
    if (code == KelHost::kOutcomeUnknownCode) {
        return "the connection to the server was lost as the deletion committed, and the server "
               "cannot be reached again: whether it was deleted is unknown; once it answers, "
               "kelplm history --json lists the deletion with this transaction's token if it "
               "committed";
    }
    return {};
}

// The first that gives a name wins: --user, the login variables, the account of the process, then
// a fixed word. A variable that is set but empty is passed over like one that is not set.
std::string UserName(const Options& options) {
    if (!options.user.empty()) return options.user;
#ifdef _WIN32
    // The wide environment: a login name outside the ANSI code page stays whole.
    for (const wchar_t* variable : {L"USER", L"USERNAME", L"LOGNAME"}) {
        const wchar_t* value = _wgetenv(variable);
        if (value && *value) return Utf8(std::filesystem::path(value));
    }
#else
    for (const char* variable : {"USER", "USERNAME", "LOGNAME"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
#endif
#ifndef _WIN32
    // A session without login variables (a service, a container) still has an account.
    if (const passwd* account = getpwuid(geteuid()); account && account->pw_name) {
        return account->pw_name;
    }
#endif
    return "user";
}

bool IsServerDatabase(const std::string& db) {
    return KelHost::IsServerDatabaseName(db);
}

// An explicit empty --db is an error and does not fall back to plm.db, so a script with an unset
// variable cannot end up working on the default file.
std::string DatabaseName(const Options& options) {
    if (options.dbGiven && options.db.empty()) {
        throw InputError("--db \"\" names no database: give a file or a postgresql:// URI");
    }
    if (options.db.empty()) return "plm.db";
    // The length limit is for file names; a server URI is not held to it.
    if (!IsServerDatabase(options.db)) CheckNameLength(options.db, kLongestDatabaseName);
    return options.db;
}

namespace {

// Kept for the whole run; the accessors below return references to these lists, so later notes
// show through them.
std::vector<std::string> done, outputFailures;

// What still works on a database that cannot be written.
constexpr const char* kStillReads =
    " (tree, check, delete --dry-run, history, verify and users can read it)";

// "PATH is damaged: FINDING (and N more; kelplm verify lists them)", or "" when sound.
std::string Damage(const std::string& shown, unsigned checks) {
    const std::vector<std::string> problems = KelHost::CheckDatabase(checks);
    if (problems.empty()) return {};
    std::string text = shown + " is damaged: " + problems.front();
    // Only the first finding is spelled out: three of them read as the first "(and 2 more)".
    if (problems.size() > 1) text += " (and " + Grouped(problems.size() - 1) + " more)";
    return text + "; kelplm verify lists what it finds";
}

}  // namespace

void NoteDone(const std::string& what) {
    done.push_back(what);
}
const std::vector<std::string>& Done() {
    return done;
}
void NoteOutputFailure(const std::string& error) {
    outputFailures.push_back(error);
}
const std::vector<std::string>& OutputFailures() {
    return outputFailures;
}

// Looks at the disk only for a file database; a server name passes here and is first tried when
// the session opens.
void RequireDatabaseFile(const Options& options) {
    namespace fs = std::filesystem;
    const std::string path = DatabaseName(options);
    if (!IsServerDatabase(path)) {
        std::error_code error;
        // The overload with an error code reports a failed look-up through the status instead of
        // throwing a filesystem error past the InputErrors below.
        const fs::file_status status = fs::status(FsPath(path), error);
        if (!fs::exists(status)) {
            if (!options.dbGiven) {
                throw InputError(
                    "no database plm.db in this folder: kelplm init makes one with "
                    "the sample machine (or name one with --db FILE)");
            }
            throw InputError("no database at " + path + " (kelplm --db " + path +
                             " init makes one)");
        }
        if (!fs::is_regular_file(status)) throw InputError(path + " is not a database file");
    }
}

namespace {

// The users of the open database, "alice, bob, carol".
std::string UserList() {
    // Stays empty when there are no users, which BecomeUser takes as the sign of an incomplete
    // database.
    std::string users;
    for (const KelHost::UserInfo& candidate : KelHost::Users()) {
        users += (users.empty() ? "" : ", ") + Escaped(candidate.name);
    }
    return users;
}

// Makes `user` the session's user once the database has been found to know them, else closes
// the session and throws InputError. On a server database the deleter is the server login: a
// user of the product database, who may name another user only as an administrator.
void BecomeUser(const Options& options, const std::string& where) {
    const std::string users = UserList();
    if (users.empty()) {
        KelHost::CloseSession();
        throw InputError(where + " has no users: it is no complete product database");
    }
    std::string user = UserName(options);
    const std::string login = KelHost::SessionLogin();
    KelHost::UserInfo known;
    // An empty login skips the server rules, and the name from UserName stands.
    if (!login.empty()) {
        if (!KelHost::FindUser(login, known)) {
            KelHost::CloseSession();
            throw InputError(
                "the login " + Escaped(login) + " is no user of " + where + " (users: " + users +
                "); an administrator adds it with kelplm users add " + ShellWord(login) + " ROLE");
        }
        // Without --user the name came from the environment or the account, which need not match
        // the login, so the login replaces it. With login alice, --user bob passes only if alice
        // has the administrator role.
        if (options.user.empty()) {
            user = login;
        } else if (user != login && known.role != KelHost::kAdministratorRole) {
            KelHost::CloseSession();
            throw InputError("--user " + Escaped(user) + ": the login " + Escaped(login) +
                             " deletes as itself; only an administrator login acts for another "
                             "user");
        }
    }
    // Needed after the login check too, because an administrator may have named someone else;
    // `known` is overwritten with that user's record.
    if (!KelHost::FindUser(user, known)) {
        KelHost::CloseSession();
        throw InputError("no user \"" + Escaped(user) + "\" in " + where + " (users: " + users +
                         ")");
    }
    KelHost::SetCurrentUser(user);
    KelHost::SetJournalRequest(options.request);
}

}  // namespace

// Runs in a fixed order: the file exists, the session opens, it can be written if asked, the
// checks find no damage, the user is known. On return the session is open with its user set, and
// anything the caller can put right is thrown as an InputError.
void OpenDatabase(const Options& options, Access access, unsigned checks) {
    const std::string path = DatabaseName(options);
    const bool server = IsServerDatabase(path);
    // A server URI can carry a password, so the damage and user messages use these words in its
    // place.
    const std::string shown = server ? std::string("the PostgreSQL database") : path;
    const KelHost::OpenMode mode =
        access == Access::Read ? KelHost::OpenMode::ReadOnly : KelHost::OpenMode::ExistingOnly;
    RequireDatabaseFile(options);
    try {
        KelHost::OpenSession(path, mode);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // On Windows SQLite cannot open a file for writing in a folder that cannot be written
        // (its log goes beside it) and says only that it cannot open it.
        const bool notWritable = why.find("cannot be written") != std::string::npos ||
                                 why.find("readonly") != std::string::npos ||
                                 why.find("unable to open database file") != std::string::npos;
        if (access == Access::Write && !server && notWritable) {
            // A file the process may read but not write (or in a folder it cannot write).
            bool readable = false;
            // Opening again for reading only tells a file that is merely write-protected from one
            // that cannot be opened at all. The second kind falls through to the original error.
            try {
                KelHost::OpenSession(path, KelHost::OpenMode::ReadOnly);
                readable = true;
            } catch (const std::exception&) {
            }
            KelHost::CloseSession();
            if (readable) {
                throw InputError("cannot write " + path + ": it is read-only here" + kStillReads);
            }
        }
        // A database of an earlier release: kelplm upgrade takes it to this version.
        for (int version = KelHost::kOldestUpgradableSchemaVersion;
             version < KelHost::kDatabaseSchemaVersion; ++version) {
            // The semicolon closes the number: without it, version 1 would also be found in a
            // message about version 12.
            if (why.find("of schema version " + std::to_string(version) + ";") !=
                std::string::npos) {
                throw InputError(why + " (kelplm upgrade takes it to version " +
                                 std::to_string(KelHost::kDatabaseSchemaVersion) + ")");
            }
        }
        throw InputError(e.what());
    }
    if (access == Access::Write && !KelHost::SessionWritable()) {
        KelHost::CloseSession();
        throw InputError("cannot write " + path + ": it is read-only here" + kStillReads);
    }
    // The users table is read below: it is one of the tables checked.
    std::string damage;
    try {
        damage = Damage(shown, checks | KelHost::kCheckTables);
    } catch (const std::exception& e) {
        // A check that itself fails is treated like damage, so both leave through the one place
        // below that closes the session.
        damage = shown + " cannot be checked: " + e.what();
    }
    if (!damage.empty()) {
        KelHost::CloseSession();
        throw InputError(damage);
    }
    BecomeUser(options, shown);
}

bool StdoutIsTerminal() {
    return KELPLM_ISATTY(KELPLM_FILENO(stdout)) != 0;
}

bool StderrIsTerminal() {
    return KELPLM_ISATTY(KELPLM_FILENO(stderr)) != 0;
}

// A total of zero turns the bar off, which also keeps Update from dividing by zero.
Progress::Progress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), shown_(StderrIsTerminal() && total > 0) {}

Progress::~Progress() {
    // The bar's line has no line end of its own; one is written only if a bar was drawn, so a
    // silent run adds no blank line.
    if (shown_ && drawn_ >= 0) std::fprintf(stderr, "\n");
}

void Progress::Update(std::size_t done) {
    if (!shown_) return;
    // Rounded down, and held at 100 when `done` passes the total. One of three gives 33, and 33 *
    // 30 / 100 fills 9 of the 30 places.
    const int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
    // Callers may update at every item: the terminal is written to only when the whole percentage
    // changes.
    if (percent == drawn_) return;
    drawn_ = percent;
    constexpr int kWidth = 30;
    std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
    // Padding to full width keeps each line the same length, so the carriage return overwrites the
    // previous one completely.
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
}

}  // namespace kelplm
