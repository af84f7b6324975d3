// kelplm: the delete command over a product database of the reference host.
//
// The pieces the subcommands share: the options, the database session, the structure read into
// memory, name lookup, result codes by name, and the error that ends a command with status 2.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

namespace kelplm {

// Exit statuses.
inline constexpr int kAllDone = 0;      // everything asked was deleted (or would be)
inline constexpr int kSomeRefused = 1;  // some objects were refused, the rest deleted
inline constexpr int kNothingDone = 2;  // nothing deleted; bad usage; bad input

// Bad input: the command stops before it changes anything and prints the message on one line.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string db;     // as given with --db; empty: plm.db in the current folder
    std::string user;   // --user; empty: the login name
    bool json = false;  // --json
    std::string dot;    // --dot FILE
    bool dryRun = false;
    bool allOrNothing = false;
    bool checkFirst = false;         // delete --check-first: the plan, then the deletion
    std::vector<std::string> names;  // objects named on the command line
    std::string root;                // tree ROOT
    long long undoId = 0;            // undo ID; 0: the last deletion
    // init
    std::string sample = "machine";
    int size = 0;
    unsigned seed = 1;
    bool force = false;
    std::string request;  // the command line, for the journal
};

// The product structure, read once per command.
class Structure {
public:
    // Reads every object of the open session.
    void Load();

    const std::vector<KelHost::ObjectInfo>& Objects() const { return objects_; }
    const KelHost::ObjectInfo* Find(const std::string& plmId) const;
    // The instances (and representation instances) that `plmId` aggregates, in the order added.
    const std::vector<const KelHost::ObjectInfo*>& Aggregated(const std::string& plmId) const;
    // The instances that instantiate `plmId`.
    const std::vector<const KelHost::ObjectInfo*>& Uses(const std::string& plmId) const;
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
    // The where-used path of an instance up to a root: "Bike > Wheel.1".
    std::string PathOf(const KelHost::ObjectInfo& instance) const;

private:
    std::vector<KelHost::ObjectInfo> objects_;
    std::map<std::string, std::size_t> byId_;
    std::multimap<std::string, std::size_t> byName_;
    std::map<std::string, std::vector<const KelHost::ObjectInfo*>> aggregated_;
    std::map<std::string, std::vector<const KelHost::ObjectInfo*>> uses_;
};

// "reference", "instance", "representation", "representation instance"; logical and functional
// objects by their type.
std::string KindName(const KelHost::ObjectInfo& object);
// The marks of an object: "locked by bob", "RELEASED", "reusable", "mandatory".
std::vector<std::string> Marks(const KelHost::ObjectInfo& object, const std::string& user);
nlohmann::json ToJson(const KelHost::ObjectInfo& object);
// "S_OK", "S_FALSE", "996", "E_FAIL", "E_INVALIDARG" or the code in hex.
std::string CodeName(long code);

// Opens the database the options name and makes the user (UserName) the session's. Without
// --db, plm.db in the current folder is used and created with the sample machine when absent.
// Throws InputError when the file is missing (with --db), is no product database of this
// version, cannot be read, or has no user of that name.
void OpenDatabase(const Options& options);
// Whether --db names a PostgreSQL database (a postgresql:// or postgres:// URI), not a file.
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

// The subcommands; each returns the exit status.
int RunInit(const Options& options);
int RunTree(const Options& options);
int RunCheck(const Options& options);
int RunDelete(const Options& options);
// check (`check` true) or delete on the session already open, which it closes.
[[nodiscard]] int RunCommandInSession(const Options& options, bool check);
int RunHistory(const Options& options);
int RunUndo(const Options& options);

// Builds a sample into the open session: "machine", or a generated one of about `size`
// objects when size > 0. Its users are alice, bob and carol (designers) and `administrator`, the
// user who makes it, in the administrator role; every object has an owner: in the machine alice
// owns the frame's parts, carol the control's, bob the motor he locked, and the administrator
// the rest (everything of a generated structure).
void BuildSample(const std::string& sample, int size, unsigned seed,
                 const std::string& administrator);

}  // namespace kelplm
