// SPDX-License-Identifier: Apache-2.0
// kelplm: deletes objects of a product database the way a PLM delete command does, through the
// delete services, and journals every deletion so that it can be undone.
//
//   kelplm [--db FILE] [--user NAME] init | tree | check | delete | history | undo | verify |
//          upgrade | users ...
//
// Exit status: 0 everything asked was deleted (or would be), 1 some objects were refused and the
// rest deleted, 2 nothing was deleted, bad usage or bad input, or output that could not be
// written of a command that changed nothing, 3 the outcome of a deletion or undo is unknown (the
// server was lost as it committed), 4 deleted (or undone, or made), but the output could not be
// written (what was committed is said on standard error).

// The Windows headers first: the platform's headers stand in for some of their definitions.
// clang-format off
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>
#endif
// clang-format on

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "Kelplm.h"
#include "Text.h"

#ifndef KELPLM_VERSION
#define KELPLM_VERSION "unknown"
#endif

namespace {

// The command line in UTF-8. On Windows the wide one: the narrow argv holds the ANSI code page's
// rendering, which loses every character outside it.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.push_back(kelplm::Utf8(std::filesystem::path(wide[i])));
        LocalFree(wide);
        return args;
    }
#endif
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// Ends a command whose work is done: an output that could not be written (standard output, a
// plan) makes it fail, after what it committed is said on standard error, where it can still be
// read.
int Finish(int status) {
    using namespace kelplm;
    std::vector<std::string> failures = OutputFailures();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int why = errno;
        failures.insert(failures.begin(), std::string("cannot write standard output: ") +
                                              (why ? std::strerror(why) : "write error"));
    }
    if (failures.empty()) return status;
    for (const std::string& what : Done()) {
        std::fprintf(stderr, "kelplm: %s\n", Printable(what).c_str());
    }
    std::fprintf(stderr, "kelplm: error: %s\n", Printable(failures.front()).c_str());
    // What is not known stays unknown; else whether anything was committed.
    if (status == kOutcomeUnknown) return status;
    return Done().empty() ? kNothingDone : kDoneOutputLost;
}

// The command line as the journal keeps it: quoted as a shell needs it, so that history shows a
// command that can be read and run again.
std::string Joined(int argc, char** argv) {
    std::vector<std::string> words{"kelplm"};
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    return kelplm::ShellCommand(words);
}

// The flag (an option that takes no value) that `args` give a value ("--dry-run=off"), or "".
// CLI11 would take the value for the flag's state: "--dry-run=off" a deletion, "--force=no" a
// replacement. Names after "--" are names.
std::string FlagGivenAValue(CLI::App& app, const std::vector<std::string>& args) {
    std::set<std::string> flags;
    std::vector<CLI::App*> apps{&app};
    for (std::size_t i = 0; i < apps.size(); ++i) {
        for (const CLI::Option* option : apps[i]->get_options()) {
            if (option->get_positional() || option->get_items_expected_max() != 0) continue;
            for (const std::string& name : option->get_lnames()) flags.insert("--" + name);
        }
        for (CLI::App* sub : apps[i]->get_subcommands([](CLI::App*) { return true; })) {
            apps.push_back(sub);
        }
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") break;
        const std::size_t equals = args[i].find('=');
        if (equals != std::string::npos && flags.count(args[i].substr(0, equals))) {
            return args[i].substr(0, equals);
        }
    }
    return {};
}

// A value that is a whole number from `low` to `high`: "abc is not a whole number from 1 to
// 10,000,000" otherwise (CLI11's own range check says "not in range" of a word, too).
CLI::Validator WholeNumber(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::size_t used = 0;
            long long value = 0;
            try {
                value = std::stoll(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used > 0 && used == text.size() && value >= low && value <= high) return {};
            return text + " is not a whole number from " +
                   kelplm::Grouped(static_cast<std::size_t>(low)) + " to " +
                   kelplm::Grouped(static_cast<std::size_t>(high));
        },
        "");
}

// A value that is a number of seconds from `low` to `high` (not "nan", which every comparison
// lets through).
CLI::Validator Seconds(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value) &&
                value >= low && value <= high) {
                return {};
            }
            char range[64];
            std::snprintf(range, sizeof range, " from %g to %s", low,
                          kelplm::Grouped(static_cast<std::size_t>(high)).c_str());
            return text + " is not a number of seconds" + range;
        },
        "");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelplm;
#ifdef _WIN32
    // Text goes out in UTF-8, as the names in the database are.
    SetConsoleOutputCP(CP_UTF8);
#else
    // A reader of the output that goes away (kelplm delete ... | head) makes a write fail, as a
    // full disk does, instead of ending the process after a commit without a word: what was
    // committed is then said on standard error (Finish).
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Standard output in large blocks: a terminal would otherwise be written a line at a time
    // (on Windows a console a call at a time), which makes a long history or tree slow to print.
    // What was written is flushed before any message on standard error and when kelplm ends.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    std::vector<std::string> args = Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    argc = static_cast<int>(pointers.size());
    argv = pointers.data();
    Options options;
    options.request = Joined(argc, argv);

    CLI::App app{"Deletes objects of a product database through the delete services.", "kelplm"};
    app.allow_windows_style_options(false);
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", "kelplm " KELPLM_VERSION);
    app.footer(
        "Exit status:\n"
        "  0  everything asked was deleted (or would be); verify: nothing wrong\n"
        "  1  some objects were refused and the rest deleted; verify: problems found\n"
        "  2  nothing was deleted; bad usage; bad input; an output that could not be written\n"
        "     by a command that changed nothing\n"
        "  3  the server was lost as a deletion or undo committed: whether it did is unknown\n"
        "  4  deleted (or undone, or made), but the output could not be written: what was\n"
        "     committed is said on standard error");
    CLI::Option* db = app.add_option(
        "--db", options.db,
        "the database file (default: plm.db in the current folder), or a postgresql:// URI or "
        "libpq key=value string");
    app.add_option("--user", options.user, "whose locks are one's own (default: the login name)");
    app.add_option("--wait", options.wait,
                   "seconds to wait for what other processes hold before giving up (default 30)")
        ->check(Seconds(0.001, 86400.0));

    CLI::App* init = app.add_subcommand("init", "create a database with a sample structure");
    CLI::Option* sample = init->add_option("--sample", options.sample, "the sample: machine")
                              ->check(CLI::IsMember({"machine"}));
    CLI::Option* size =
        init->add_option("--size", options.size, "generate about N objects instead of the sample")
            ->check(WholeNumber(1, 10'000'000))
            ->excludes(sample);
    CLI::Option* seed =
        init->add_option("--seed", options.seed, "seed of the generated structure (with --size)")
            ->check(WholeNumber(0, 4'294'967'295));
    init->add_flag("--force", options.force, "replace an existing file");
    // Role names as the setup script writes them: plain lower-case identifiers.
    const CLI::Validator roleName(
        [](std::string& name) {
            const bool plain = !name.empty() && name.size() < 64 &&
                               name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
                                   std::string::npos &&
                               !(name[0] >= '0' && name[0] <= '9');
            return plain ? std::string() : "a role name of a-z, 0-9 and _: " + name;
        },
        "ROLE");
    CLI::Option* ownerRole =
        init->add_option("--owner-role", options.ownerRole,
                         "server: the role that owns the schema (default kel_owner)")
            ->check(roleName);
    CLI::Option* usersRole =
        init->add_option("--users-role", options.usersRole,
                         "server: the group role of the product's users (default kel_users)")
            ->check(roleName);
    init->add_flag("--print-setup", options.printSetup,
                   "print the SQL that sets the server up for these roles, and stop");

    CLI::App* tree = app.add_subcommand("tree", "show the structure as an indented tree");
    tree->add_option("ROOT", options.root, "show only the structure below this object");
    tree->add_flag("--json", options.json, "write JSON");

    const char* const fromHelp =
        "objects named in FILE too, one a line, as on the command line (- reads standard input): "
        "the way to name many objects, and on Windows, where a command line holds at most 32,767 "
        "characters, to name more than a few thousand";
    CLI::App* check = app.add_subcommand("check", "say what may be deleted and what is blocked");
    check->add_option("NAME", options.names, "objects, by display name or PLM id");
    check->add_option("--from", options.from, fromHelp)->type_name("FILE");
    check->add_flag("--json", options.json, "write JSON");
    check->add_option("--dot", options.dot, "write the deletion plan as a Graphviz graph");
    check->add_option("--html", options.html, "write the deletion plan as a page to review");

    CLI::App* del = app.add_subcommand("delete", "delete objects");
    del->add_option("NAME", options.names, "objects, by display name or PLM id");
    del->add_option("--from", options.from, fromHelp)->type_name("FILE");
    del->add_flag("--dry-run", options.dryRun, "stop before anything is deleted");
    del->add_flag("--all-or-nothing", options.allOrNothing,
                  "delete everything or nothing (the reporter form)");
    del->add_flag("--check-first", options.checkFirst,
                  "authorize and show the plan as check does, then delete");
    del->add_flag("--json", options.json, "write JSON");
    del->add_option("--dot", options.dot, "write the deletion plan as a Graphviz graph");
    del->add_option("--html", options.html,
                    "write the plan (--dry-run) or the report of the deletion as a page to review");

    CLI::App* history =
        app.add_subcommand("history", "list the journaled deletions and their undos");
    history->add_flag("--json", options.json, "write JSON");

    CLI::App* undo = app.add_subcommand("undo", "restore your own last deletion, or the one named");
    std::string undoId;
    undo->add_option("ID", undoId, "the deletion to restore (kelplm history lists them)");

    CLI::App* verify =
        app.add_subcommand("verify", "check the whole database and list what is damaged");
    verify->add_flag("--json", options.json, "write JSON");
    CLI::App* upgrade = app.add_subcommand(
        "upgrade", "take a database of an earlier schema version (4, 5 or 6) to this one");
    CLI::Option* upgradeOwner =
        upgrade->add_option("--owner-role", options.ownerRole,
                            "server: the role that owns the schema (default kel_owner)")
            ->check(roleName);
    CLI::Option* upgradeUsers =
        upgrade->add_option("--users-role", options.usersRole,
                            "server: the group role of the product's users (default kel_users)")
            ->check(roleName);
    CLI::App* users = app.add_subcommand("users", "list the users and their roles");
    users->add_flag("--json", options.json, "write JSON");
    CLI::App* addUser = users->add_subcommand(
        "add", "add a user (on a server: a login of that name), or give a user another role");
    addUser->add_option("NAME", options.addUser, "the user (the server login)")->required();
    addUser->add_option("ROLE", options.addRole, "designer or administrator")
        ->required()
        ->check(CLI::IsMember({"designer", KelHost::kAdministratorRole}));

    if (const std::string flag = FlagGivenAValue(app, args); !flag.empty()) {
        std::fprintf(stderr, "kelplm: error: %s takes no value (see kelplm --help)\n",
                     flag.c_str());
        return kNothingDone;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<std::string> rest = app.remaining();
        const std::string what = !rest.empty() && app.get_subcommands().empty()
                                     ? "unknown command \"" + rest.front() + "\""
                                     : std::string(e.what());
        std::fprintf(stderr, "kelplm: error: %s (see kelplm --help)\n", Printable(what).c_str());
        return kNothingDone;
    }

    if (seed->count() > 0 && size->count() == 0) {
        std::fprintf(stderr,
                     "kelplm: error: --seed: the seed of --size: give --size N too (the sample "
                     "machine is always the same)\n");
        return kNothingDone;
    }
    options.dbGiven = db->count() > 0;
    options.addUserGiven = addUser->parsed();
    options.rolesGiven = ownerRole->count() > 0 || usersRole->count() > 0 ||
                         upgradeOwner->count() > 0 || upgradeUsers->count() > 0;
    KelHost::SetDatabaseWait(static_cast<int>(options.wait * 1000.0 + 0.5));
    try {
        if (init->parsed()) return Finish(RunInit(options));
        if (tree->parsed()) return Finish(RunTree(options));
        if (check->parsed() || del->parsed()) {
            ReadNames(options);
            if (options.names.empty()) {
                throw InputError(std::string(check->parsed() ? "check" : "delete") +
                                 " needs a NAME or --from FILE (see kelplm --help)");
            }
            return Finish(check->parsed() ? RunCheck(options) : RunDelete(options));
        }
        if (history->parsed()) return Finish(RunHistory(options));
        if (verify->parsed()) return Finish(RunVerify(options));
        if (upgrade->parsed()) return Finish(RunUpgrade(options));
        if (users->parsed()) return Finish(RunUsers(options));
        if (undo->parsed()) {
            if (!undoId.empty()) {
                std::size_t used = 0;
                try {
                    options.undoId = std::stoll(undoId, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != undoId.size() || options.undoId < 1) {
                    throw InputError("no deletion \"" + Escaped(undoId) +
                                     "\": an id is a number that kelplm history lists");
                }
            }
            return Finish(RunUndo(options));
        }
    } catch (const std::exception& e) {
        std::fflush(stdout);
        for (const std::string& what : Done()) {
            std::fprintf(stderr, "kelplm: %s\n", Printable(what).c_str());
        }
        // Whatever a message echoes (an argument, a server's error) is escaped.
        std::fprintf(stderr, "kelplm: error: %s\n", Printable(e.what()).c_str());
        KelHost::CloseSession();
        return Done().empty() ? kNothingDone : kDoneOutputLost;
    }
    return kNothingDone;
}
