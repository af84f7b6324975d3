// SPDX-License-Identifier: Apache-2.0
// kelplm: the delete command over a product database of the reference host.
//
// The pieces the subcommands share: the options, the database session, the structure read into
// memory, name lookup, result codes by name, and the error that ends a command with status 2.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "IdIndex.h"
#include "KelHost/KelHost.h"

namespace kelplm {

// Exit statuses.
inline constexpr int kAllDone = 0;      // everything asked was deleted (or would be)
inline constexpr int kSomeRefused = 1;  // some objects were refused, the rest deleted
inline constexpr int kNothingDone = 2;  // nothing deleted; bad usage; bad input; output lost
// The connection to the server was lost as a deletion or undo committed, and the server could
// not be reached again: whether it happened is unknown (kelplm history tells once it answers).
inline constexpr int kOutcomeUnknown = 3;
// The command committed (a deletion, an undo, a new database: what Done() says), but its output
// could not be written, or it failed after the commit.
inline constexpr int kDoneOutputLost = 4;

// Bad input: the command stops before it changes anything and prints the message on one line.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name that names no object, with the names nearest to it (at most three, nearest first).
struct UnknownName {
    std::string name;
    std::vector<std::string> nearMatches;
};
// Names that name no object, or are empty or ambiguous (`invalid`: the message of each), all
// reported at once: the message shows the first of them and counts the rest; --json lists all.
class BadNames : public InputError {
public:
    BadNames(std::vector<std::string> invalid, std::vector<UnknownName> unknown);
    std::vector<std::string> invalid;
    std::vector<UnknownName> unknown;
};

struct Options {
    std::string db;        // as given with --db; empty: plm.db in the current folder
    bool dbGiven = false;  // --db was given (an empty name is refused)
    std::string user;      // --user; empty: the login name
    double wait = KelHost::kDefaultDatabaseWaitMs / 1000.0;  // --wait SECONDS
    bool json = false;                                       // --json
    std::string dot;                                         // --dot FILE
    std::string html;                                        // --html FILE
    bool dryRun = false;
    bool allOrNothing = false;
    bool checkFirst = false;         // delete --check-first: the plan, then the deletion
    std::vector<std::string> names;  // objects named on the command line, then in --from
    std::string from;                // --from FILE: names one a line; "-": standard input
    std::string root;                // tree ROOT
    long long undoId = 0;            // undo ID; 0: the last deletion
    // init
    std::string sample = "machine";
    int size = 0;
    unsigned seed = 1;
    bool force = false;
    std::string ownerRole = "kel_owner";  // init --owner-role: owns a server database's schema
    std::string usersRole = "kel_users";  // init --users-role: the product's users on the server
    bool rolesGiven = false;
    bool printSetup = false;              // init --print-setup
    std::string request;  // the command line, for the journal
    // users add NAME ROLE
    bool addUserGiven = false;  // users add was given (an empty name is refused)
    std::string addUser;
    std::string addRole;
};

// Adds the names of the file options.from names (one a line; "-": standard input) to
// options.names, and says them, summarised, in options.request for the journal: "(12,345 names
// read from FILE: A, B, ... and 12,335 more)". Blank lines are skipped and a line's CR before its
// newline dropped. Throws InputError for a file that cannot be read or holds no name.
void ReadNames(Options& options);

// Instances of the structure, one after another (Structure::Aggregated, Structure::Uses).
using Instances = std::span<const KelHost::ObjectInfo* const>;

// The product structure, read once per command.
class Structure {
public:
    // Reads every object of the open session.
    void Load();

    const std::vector<KelHost::ObjectInfo>& Objects() const { return *objects_; }
    const KelHost::ObjectInfo* Find(const std::string& plmId) const;
    // The position in Objects() of an object of this structure; Objects().size() for any other.
    std::size_t IndexOf(const KelHost::ObjectInfo& object) const {
        const KelHost::ObjectInfo* first = objects_->data();
        const std::less<const KelHost::ObjectInfo*> before;
        if (before(&object, first) || !before(&object, first + objects_->size())) {
            return objects_->size();
        }
        return static_cast<std::size_t>(&object - first);
    }
    // The instances (and representation instances) that `plmId` aggregates, in the order added.
    Instances Aggregated(const std::string& plmId) const;
    // The instances that instantiate `plmId`.
    Instances Uses(const std::string& plmId) const;
    // References and representation references that no instance instantiates.
    std::vector<const KelHost::ObjectInfo*> Roots() const;
    // The object a command-line name designates: the one object whose PLM id or display name it
    // is ("id:X" names the object of PLM id X only, "name:X" the one of display name X only).
    // Throws InputError for an unknown name (with near matches) or an ambiguous one (with the
    // candidates: several objects of that display name, or one whose PLM id it is and another
    // whose display name it is).
    const KelHost::ObjectInfo& Resolve(const std::string& name) const;
    // The same, but null for a name that names no object.
    const KelHost::ObjectInfo* Lookup(const std::string& name) const;
    // The message for names that name no object: each with its near matches.
    std::string Unknown(const std::vector<std::string>& names) const;
    // The near matches of each name: display names and PLM ids within a third of the name's
    // length in edits (case ignored), found in an index of the names, not by comparing with
    // every name: every name one edit away, and the names that begin or end as it does.
    std::vector<UnknownName> NearMatches(const std::vector<std::string>& names) const;
    // The where-used path of an instance up to a root: "Bike > Wheel.1".
    std::string PathOf(const KelHost::ObjectInfo& instance) const;

private:
    // The session's own block of the objects (KelHost::SharedObjects), shared and not copied.
    std::shared_ptr<const std::vector<KelHost::ObjectInfo>> block_;
    const std::vector<KelHost::ObjectInfo>* objects_ = &kNoObjects;
    static inline const std::vector<KelHost::ObjectInfo> kNoObjects;
    IdIndex byId_;
    // Each display name's first object and, after each object, the next one of the same name
    // (kNoMore after the last): a name's objects in the order added.
    static constexpr std::size_t kNoMore = static_cast<std::size_t>(-1);
    FieldIndex<&KelHost::ObjectInfo::name> byName_;
    std::vector<std::size_t> sameName_;
    // The instances that name each object in one of their texts (`Key`: their assembly, or what
    // they instantiate), in the order added: those of the object at position p of Objects() are
    // instances_[first_[p]] to instances_[first_[p + 1]], one list after another; those naming
    // an id that no object has, by that id.
    template <std::string KelHost::ObjectInfo::*Key>
    struct InstancesBy {
        std::vector<std::size_t> first;
        std::vector<const KelHost::ObjectInfo*> instances;
        std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>> elsewhere;
        void Build(const Structure& structure);
        Instances Of(const Structure& structure, const std::string& plmId) const;
    };
    InstancesBy<&KelHost::ObjectInfo::parent> aggregated_;
    InstancesBy<&KelHost::ObjectInfo::instanceOf> uses_;
};

// "reference", "instance", "representation", "representation instance"; logical and functional
// objects by their type.
std::string KindName(const KelHost::ObjectInfo& object);
// The marks of an object: "locked by bob", "RELEASED", "reusable", "mandatory".
std::vector<std::string> Marks(const KelHost::ObjectInfo& object, const std::string& user);
nlohmann::json ToJson(const KelHost::ObjectInfo& object);
// "S_OK", "S_FALSE", "996", "E_FAIL", "E_INVALIDARG" or the code in hex.
std::string CodeName(long code);
// What a code that stopped a deletion without any refusal means, in words ("another deletion
// holds these objects; try again"); "" for the other codes.
std::string CodeMeaning(long code);

// How a command uses the database: reading only (opened read-only, so that a file or folder that
// cannot be written can be viewed) or writing.
enum class Access { Read, Write };
// The database the options name: --db, else plm.db in the current folder. Throws InputError for
// --db "".
std::string DatabaseName(const Options& options);
// Throws InputError when the database file the options name is missing (saying how to make one)
// or is no file.
void RequireDatabaseFile(const Options& options);
// Opens the database the options name and makes the user the session's, after checking the
// parts of it the command relies on (KelHost::kCheck...): on a file UserName, on a server
// database the server login, or the user --user names when the login is an administrator's.
// Throws InputError, with the database unchanged, when it is missing (saying how to make one), is
// no product database of this version, cannot be read, cannot be written for Access::Write, is
// damaged in one of those parts (naming the first finding), has no users at all or none of that
// name, when the server login is no user of it, or when a login that is no administrator's names
// another user.
void OpenDatabase(const Options& options, Access access, unsigned checks);
// Whether --db names a PostgreSQL database (a postgresql:// or postgres:// URI, or a libpq
// key=value string: KelHost::IsServerDatabaseName), not a file.
bool IsServerDatabase(const std::string& db);
// The user who deletes, whose locks and objects are their own: --user, else the login name.
std::string UserName(const Options& options);

// True when standard output (or error, for progress) is a terminal.
bool StdoutIsTerminal();
bool StderrIsTerminal();
// A progress bar on standard error, drawn only on a terminal.
class Progress {
public:
    Progress(std::string label, std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Update(std::size_t done);

private:
    std::string label_;
    std::size_t total_;
    bool shown_;
    int drawn_ = -1;
};

// What a command committed to the database, said again on standard error when its output
// cannot be written: "deleted 5 objects ..., journaled as deletion 1".
void NoteDone(const std::string& what);
const std::vector<std::string>& Done();
// An output that could not be written after the command's work was done: the command goes on
// reporting, and ends with this error and exit status 2, or kDoneOutputLost when it committed
// something (NoteDone).
void NoteOutputFailure(const std::string& error);
const std::vector<std::string>& OutputFailures();

// The longest name (the last part of a path) a database file may have: 255, the most most file
// systems hold, less the 8 of "-journal", which the engine adds to it for its journal.
inline constexpr std::size_t kLongestDatabaseName = 247;
// Throws InputError when a part of `path` is longer than a file system holds, or its last part
// longer than `longest`: "the name ... is too long".
void CheckNameLength(const std::string& path, std::size_t longest);

// A name in UTF-8 as the file system takes it (on Windows the wide name), and back.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8(const std::filesystem::path& path);

// The first lines of every deletion plan kelplm writes: what tells an existing file it may
// replace from one it must not.
extern const char* const kPlanHeader;

// An output file (--dot, --html), checked when made, before anything is done: the database itself (or
// its -wal, -shm or -journal file), a folder and an existing file that is not a plan kelplm wrote
// are refused, and a temporary file is made beside it, so that a missing or unwritable folder is
// found then. Throws InputError. A device or pipe (/dev/stdout) is opened and written directly.
class OutputFile {
public:
    OutputFile(const std::string& path, const std::string& database);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Writes `text` to the temporary file and renames it into place, so that the file holds
    // either its old contents or all the new ones. "" when done, else the error.
    [[nodiscard]] std::string Commit(const std::string& text);

private:
    std::string shown_;
    std::filesystem::path target_, temporary_;
    std::FILE* direct_ = nullptr;
};

// A free name for a new database beside `target`.
std::filesystem::path NewDatabaseBeside(const std::filesystem::path& target);
// Moves the file `made` to `target` only if no file has that name (a hard link, or a move that
// does not replace): true when moved, false when `target` is taken (and `made` stays). Throws
// std::system_error for other failures.
[[nodiscard]] bool PlaceWithoutReplacing(const std::filesystem::path& made,
                                         const std::filesystem::path& target);
// Removes a database file with its -wal, -shm and -journal files.
void RemoveDatabaseFiles(const std::filesystem::path& path);

// A file written under a temporary name and renamed into place (a plan, a new database) is
// durable in two steps: its data reaches the disk before the rename, the folder's new entry after
// it, so that a power cut leaves the old file or the new one, never an empty one.
// SyncFile: the data of the file `path`; SyncFolder: the entries of the folder `folder` (on
// Windows, where a folder cannot be flushed, nothing). "" when done, else the error.
[[nodiscard]] std::string SyncFile(const std::filesystem::path& path);
[[nodiscard]] std::string SyncFolder(const std::filesystem::path& folder);
// For tests: called after each SyncFile ("file") and SyncFolder ("folder") that succeeded, with
// the path; an empty function stops it.
void WatchSyncs(std::function<void(const char* what, const std::filesystem::path& path)> watcher);

// The subcommands; each returns the exit status.
int RunVerify(const Options& options);
int RunUpgrade(const Options& options);
int RunInit(const Options& options);
int RunTree(const Options& options);
int RunCheck(const Options& options);
int RunDelete(const Options& options);
// check (`check` true) or delete on the session already open, which it closes.
[[nodiscard]] int RunCommandInSession(const Options& options, bool check);
int RunHistory(const Options& options);
int RunUndo(const Options& options);
int RunUsers(const Options& options);

// Builds a sample into the open session: "machine", or a generated one of about `size`
// objects when size > 0. Its users are alice, bob and carol (designers) and `administrator`, the
// user who makes it, in the administrator role; every object has an owner: in the machine alice
// owns the frame's parts, carol the control's, bob the motor he locked, and the administrator
// the rest (everything of a generated structure).
void BuildSample(const std::string& sample, int size, unsigned seed,
                 const std::string& administrator);

}  // namespace kelplm
