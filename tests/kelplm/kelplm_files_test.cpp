// SPDX-License-Identifier: Apache-2.0
// kelplm keeps what it does not mean to change: output files checked before the deletion and
// put in place whole, write errors reported after what was done, one winner of two inits, no
// database replaced under another process, no database made by a command that only reads,
// read-only databases viewed, and the generator's size, the version and the manual page.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "Kelplm.h"
#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

using KelplmFiles = KelplmFolder;

// A --dot name that is the database, one of its companion files, or a file kelplm did not write
// is refused before anything is deleted: exit status 2, one line, every file as it was.
TEST_F(KelplmFiles, OutputPathsAreCheckedBeforeAnythingIsDeleted) {
    InitSample();
    const fs::path notes = folder_ / "notes.dot";
    std::ofstream(notes) << "digraph mine { a -> b; }\n";
    fs::create_directory(folder_ / "plans");
    fs::create_hard_link(db_, folder_ / "same.db");
    struct Case {
        const char* what;
        std::string dot;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"the database", db_.string(), "it is the database itself"},
        {"the database by another spelling", (folder_ / "." / "test.db").string(),
         "it is the database itself"},
        {"a hard link to the database", (folder_ / "same.db").string(), "it is the database"},
        {"its write-ahead log", db_.string() + "-wal", "it is the database file"},
        {"its shared-memory index", db_.string() + "-shm", "it is the database file"},
        {"its rollback journal", db_.string() + "-journal", "it is the database file"},
        {"a file kelplm did not write", notes.string(), "not a plan kelplm wrote"},
        {"a folder", (folder_ / "plans").string(), "a folder"},
        {"a folder that does not exist", "/nonexistent/x.dot", "cannot write /nonexistent/x.dot"},
    };
    const std::string bytes = FileText(db_);
    const std::string notesBytes = FileText(notes);
    const std::set<std::string> names = FolderNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"delete", "Drive.1", "Drive", "--dot", c.dot},
              {"delete", "Press-Logic", "--dot", c.dot, "--json"},
              {"check", "Press-Logic", "--dot", c.dot}}) {
            const KelplmResult result = RunOnDb(args);
            EXPECT_EQ(result.status, 2) << args.front() << "\n" << result.out << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_EQ(Lines(result.err), 1) << result.err;
            EXPECT_TRUE(FileText(db_) == bytes) << args.front() << ": the database changed";
            EXPECT_EQ(FileText(notes), notesBytes);
            EXPECT_EQ(FolderNames(), names) << "nothing made or left beside them";
        }
    }
    const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
    EXPECT_TRUE(history["deletions"].empty()) << "nothing was deleted, nothing journaled";
}

// A plan that kelplm wrote is replaced whole, through a link too, and nothing is left beside it.
TEST_F(KelplmFiles, APlanIsReplacedByTheNextOneAndNothingIsLeftBesideIt) {
    InitSample();
    const fs::path plan = folder_ / "plan.dot";
    ASSERT_EQ(RunOnDb({"check", "Motor", "--dot", plan.string()}).status, 2);
    const std::string first = FileText(plan);
    EXPECT_NE(first.find("Motor"), std::string::npos) << first;
    fs::create_symlink(plan, folder_ / "link.dot");
    const KelplmResult second =
        RunOnDb({"delete", "Press-Logic", "--dot", (folder_ / "link.dot").string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.dot")) << "the link stays a link";
    const std::string replaced = FileText(plan);
    EXPECT_NE(replaced.find("Press-Logic"), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("Motor"), std::string::npos) << "the old plan is gone\n" << replaced;
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"test.db", "plan.dot", "link.dot"}));
}

// A write that fails (standard output or a plan on a full device) is an error, with the error on
// standard error: exit status 2 when the command changed nothing, 4 when it committed something,
// which is said there too; the report still goes out in full where it can.
TEST_F(KelplmFiles, AFailedWriteIsAnErrorAfterWhatWasDoneIsSaid) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    struct Case {
        const char* what;
        std::vector<std::string> first;  // run before, its output kept
        std::vector<std::string> args;
        bool toFull;       // standard output goes to /dev/full
        const char* done;  // what standard error says was committed; "" when nothing
        int deletions;     // journaled deletions after it
    };
    const std::vector<Case> cases = {
        {"tree to a full device", {}, {"tree"}, true, "", 0},
        {"tree as JSON", {}, {"tree", "--json"}, true, "", 0},
        {"a check", {}, {"check", "Motor", "Press-Logic"}, true, "", 0},
        {"a check's plan", {}, {"check", "Press-Logic", "--dot", "/dev/full"}, false, "", 0},
        {"a dry run", {}, {"delete", "Press-Logic", "--dry-run"}, true, "", 0},
        {"history", {}, {"history"}, true, "", 0},
        {"verify", {}, {"verify"}, true, "", 0},
        {"users", {}, {"users"}, true, "", 0},
        {"a deletion",
         {},
         {"delete", "Press-Logic"},
         true,
         "deleted 1 object, journaled as deletion 1",
         1},
        {"a deletion as JSON",
         {},
         {"delete", "Press-Logic", "--json"},
         true,
         "deleted 1 object, journaled as deletion 1",
         1},
        {"a deletion's plan",
         {},
         {"delete", "Drive.1", "Drive", "--dot", "/dev/full"},
         false,
         "deleted 5 objects, journaled as deletion 1",
         1},
        {"a deletion's plan, as JSON",
         {},
         {"delete", "Drive.1", "Drive", "--dot", "/dev/full", "--json"},
         false,
         "deleted 5 objects, journaled as deletion 1",
         1},
        {"a check's plan, as JSON",
         {},
         {"check", "Press-Logic", "--dot", "/dev/full", "--json"},
         false,
         "",
         0},
        {"a deletion of which some is refused",
         {},
         {"delete", "Press-Logic", "Motor"},
         true,
         "deleted 1 object, journaled as deletion 1",
         1},
        {"an undo",
         {"delete", "Press-Logic"},
         {"undo"},
         true,
         "undid deletion 1: restored 1 object",
         1},
        {"a user added",
         {},
         {"users", "add", "dora", "designer"},
         true,
         "added dora as designer",
         0},
        {"an init", {}, {"init", "--force"}, true, "made ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db_);
        InitSample();
        if (!c.first.empty()) {
            ASSERT_EQ(RunOnDb(c.first).status, 0);
        }
        const KelplmResult result = RunOnDb(c.args, c.toFull ? "/dev/full" : "");
        const bool done = *c.done != 0;
        EXPECT_EQ(result.status, done ? 4 : 2) << result.err;
        EXPECT_NE(result.err.find(c.toFull ? "kelplm: error: cannot write standard output: "
                                           : "kelplm: error: cannot write /dev/full: "),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(Lines(result.err), done ? 2 : 1) << result.err;
        if (done) {
            EXPECT_EQ(result.err.rfind(std::string("kelplm: ") + c.done, 0), 0u) << result.err;
            if (!c.toFull && c.args.back() != "--json") {
                EXPECT_NE(result.out.find("journaled as deletion 1"), std::string::npos)
                    << "the report is printed in full\n"
                    << result.out;
            }
        }
        if (!c.toFull && c.args.back() == "--json") {
            EXPECT_EQ(Parsed(result)["status"], result.status)
                << "the report's status is the exit's";
        }
        const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
        EXPECT_EQ(history["deletions"].size(), static_cast<std::size_t>(c.deletions));
    }
}

// A reader of the output that goes away before the end (kelplm ... | head -c 10) is a write that
// fails like any other: the process is not ended by the signal, what was committed is said on
// standard error, and the exit status says it (4; 2 when nothing was).
TEST_F(KelplmFiles, AReaderThatGoesAwayIsAFailedWrite) {
    ASSERT_EQ(RunOnDb({"init", "--size", "3000", "--seed", "1"}).status, 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* done;
    };
    // Each writes far more than a pipe holds.
    std::vector<std::string> instances = {"delete", "--json"};
    KelHost::OpenSession(db_.string(), KelHost::OpenMode::ReadOnly);
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind == KelHost::Kind::Instance) instances.push_back(object.plmId);
    }
    KelHost::CloseSession();
    const std::vector<Case> cases = {
        {"tree", {"tree", "--json"}, 2, ""},
        {"a deletion", instances, 4, "deleted "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string command = "cd " + ShellQuoted(folder_.string()) + " && { USER=alice " +
                              ShellQuoted(KelplmProgram()) + " --db " + ShellQuoted(db_.string());
        for (const std::string& arg : c.args) command += " " + ShellQuoted(arg);
        command += " 2>err; echo $? >status; } | head -c 10 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string err = FileText(folder_ / "err");
        EXPECT_EQ(std::stoi(FileText(folder_ / "status")), c.status) << err;
        EXPECT_NE(err.find("kelplm: error: cannot write standard output: Broken pipe"),
                  std::string::npos)
            << err;
        if (*c.done) {
            EXPECT_EQ(err.rfind(std::string("kelplm: ") + c.done, 0), 0u) << err;
            EXPECT_NE(err.find("journaled as deletion 1"), std::string::npos) << err;
        }
    }
}

// A plan and a new database reach the disk whole under their temporary name before the rename,
// and the folder's new entry after it: at each sync the file it makes durable is already what the
// name is to hold.
TEST_F(KelplmFiles, WhatIsRenamedIntoPlaceIsOnTheDiskBeforeAndItsNameAfter) {
    struct Sync {
        std::string what;
        fs::path path;
        bool targetThere;    // the name the file is given exists at the sync
        std::string target;  // what it holds then
        std::string synced;  // what the synced file holds then ("" for a folder)
    };
    std::vector<Sync> syncs;
    fs::path target;
    kelplm::WatchSyncs([&](const char* what, const fs::path& path) {
        const bool file = std::string(what) == "file";
        syncs.push_back(
            {what, path, fs::exists(target), FileText(target), file ? FileText(path) : ""});
    });
    struct Restore {
        ~Restore() { kelplm::WatchSyncs({}); }
    } restore;

    // The helpers say why they fail.
    EXPECT_EQ(kelplm::SyncFile(folder_ / "missing"), std::strerror(ENOENT));
    EXPECT_EQ(kelplm::SyncFolder(folder_ / "missing"), std::strerror(ENOENT));
    EXPECT_TRUE(syncs.empty());

    // A plan, over an earlier one.
    target = folder_ / "plan.dot";
    const std::string earlier = std::string(kelplm::kPlanHeader) + "}\n";
    std::ofstream(target, std::ios::binary) << earlier;
    const std::string text = std::string(kelplm::kPlanHeader) + "  \"a\";\n}\n";
    {
        kelplm::OutputFile plan(target.string(), db_.string());
        EXPECT_EQ(plan.Commit(text), "");
    }
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].what, "file");
    EXPECT_NE(syncs[0].path, target) << "the temporary file";
    EXPECT_EQ(syncs[0].synced, text);
    EXPECT_EQ(syncs[0].target, earlier) << "synced before the rename";
    EXPECT_EQ(syncs[1].what, "folder");
    EXPECT_TRUE(fs::equivalent(syncs[1].path, folder_));
    EXPECT_EQ(syncs[1].target, text) << "synced after the rename";

    // A new database, then one that replaces it.
    target = db_;
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "init --force" : "init");
        syncs.clear();
        const std::string before = fs::exists(db_) ? FileText(db_) : "";
        kelplm::Options options;
        options.db = db_.string();
        options.dbGiven = true;
        options.user = "alice";
        options.force = force;
        options.seed = force ? 2 : 1;
        options.size = 500;
        testing::internal::CaptureStdout();
        const int status = kelplm::RunInit(options);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
        ASSERT_EQ(syncs.size(), 2u);
        EXPECT_EQ(syncs[0].what, "file");
        EXPECT_NE(syncs[0].path, db_);
        EXPECT_TRUE(syncs[0].synced == FileText(db_))
            << "the whole database, as it is named now: " << syncs[0].synced.size() << " bytes, "
            << FileText(db_).size() << " now";
        EXPECT_EQ(syncs[0].targetThere, force);
        // The old file, held, is in rollback-journal mode by then: its header differs.
        EXPECT_EQ(syncs[0].target.size(), before.size()) << "the name is the old file's";
        EXPECT_FALSE(syncs[0].target == syncs[0].synced) << "not yet the new one's";
        EXPECT_EQ(syncs[1].what, "folder");
        EXPECT_TRUE(fs::equivalent(syncs[1].path, folder_));
        EXPECT_TRUE(syncs[1].target == FileText(db_)) << "and the new one's at the folder's";
    }
}

// Several inits on one new path at once: exactly one makes it, the others say it exists, and
// the file holds what the winner made, nothing merged.
TEST_F(KelplmFiles, ConcurrentInitsOnANewPathLeaveOneWinner) {
    constexpr int kProcesses = 6;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(db_);
        std::string script;
        for (int i = 1; i <= kProcesses; ++i) {
            script += "(cd " + ShellQuoted(folder_.string()) + " && USER=alice " +
                      ShellQuoted(KelplmProgram()) + " --db " + ShellQuoted(db_.string()) +
                      " init --size 1500 --seed " + std::to_string(i) + " >out" +
                      std::to_string(i) + " 2>err" + std::to_string(i) + "; echo $? >status" +
                      std::to_string(i) + ") & ";
        }
        script += "wait";
        ASSERT_EQ(std::system(script.c_str()), 0);
        int winners = 0;
        std::size_t made = 0;
        for (int i = 1; i <= kProcesses; ++i) {
            const std::string n = std::to_string(i);
            const int status = std::stoi(FileText(folder_ / ("status" + n)));
            const std::string out = FileText(folder_ / ("out" + n));
            const std::string err = FileText(folder_ / ("err" + n));
            if (status == 0) {
                ++winners;
                std::smatch objects;
                ASSERT_TRUE(std::regex_search(out, objects, std::regex("of ([0-9,]+) objects")))
                    << out;
                std::string digits = objects[1];
                digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
                made = std::stoul(digits);
            } else {
                EXPECT_EQ(status, 2) << err;
                EXPECT_NE(err.find("exists"), std::string::npos) << err;
            }
            for (const char* file : {"status", "out", "err"}) fs::remove(folder_ / (file + n));
        }
        EXPECT_EQ(winners, 1);
        EXPECT_EQ(ObjectCount(db_), made) << "the winner's structure only";
        EXPECT_EQ(FolderNames(), (std::set<std::string>{"test.db"})) << "no temporary file left";
    }
}

// --force replaces only a product database, and not while another process has it open: the
// file stays as it was until that process is done. No database is made beside a log that an
// earlier one left.
TEST_F(KelplmFiles, InitForceReplacesOnlyAProductDatabaseNobodyHasOpen) {
    InitSample();
    ASSERT_EQ(RunOnDb({"delete", "Press-Logic"}).status, 0);
    const std::string before = DumpOf(db_);

    KelHost::OpenSession(db_.string());
    ASSERT_FALSE(KelHost::AllObjects().empty());
    const KelplmResult whileOpen = RunOnDb({"init", "--force"});
    EXPECT_EQ(whileOpen.status, 2) << whileOpen.out;
    EXPECT_NE(whileOpen.err.find("open in another process"), std::string::npos) << whileOpen.err;
    EXPECT_EQ(Lines(whileOpen.err), 1) << whileOpen.err;
    EXPECT_EQ(KelHost::DumpDatabase(), before) << "the open database is as it was";
    KelHost::ObjectInfo added;
    added.name = "Added-While-Open";
    EXPECT_NO_THROW(KelHost::AddObject(added)) << "and still the one this process writes to";
    KelHost::CloseSession();
    EXPECT_NE(RunOnDb({"tree"}).out.find("Added-While-Open"), std::string::npos);

    const KelplmResult replaced = RunOnDb({"init", "--force"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    const std::string tree = RunOnDb({"tree"}).out;
    EXPECT_NE(tree.find("Press-Logic"), std::string::npos) << "a fresh sample\n" << tree;
    EXPECT_EQ(tree.find("Added-While-Open"), std::string::npos) << tree;
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"test.db"}));

    // A log left beside a missing file would be taken for the new database's own.
    std::ofstream(folder_ / "fresh.db-wal") << "a log of an earlier database";
    const KelplmResult stale = Run({"--db", (folder_ / "fresh.db").string(), "init"});
    EXPECT_EQ(stale.status, 2) << stale.out;
    EXPECT_NE(stale.err.find("fresh.db-wal is left from an earlier database"), std::string::npos)
        << stale.err;
    EXPECT_FALSE(fs::exists(folder_ / "fresh.db"));
    fs::remove(folder_ / "fresh.db-wal");

    const fs::path text = folder_ / "notes.db";
    std::ofstream(text) << "not a database\n";
    const KelplmResult other = Run({"--db", text.string(), "init", "--force"});
    EXPECT_EQ(other.status, 2) << other.out;
    EXPECT_NE(other.err.find("not a SQLite database"), std::string::npos) << other.err;
    EXPECT_EQ(FileText(text), "not a database\n") << "--force replaces product databases only";
}

// init --force holds the database it replaces from before it makes the new one until the new one
// takes its place: a deletion while it builds commits to no file the replacement wipes (every
// undo promised is kept), and of two inits --force at once exactly one makes the file.
TEST_F(KelplmFiles, InitForceHoldsTheOldDatabaseUntilTheNewOneTakesItsPlace) {
    const std::string program = ShellQuoted(KelplmProgram());
    const std::string db = ShellQuoted(db_.string());
    // "init --force" in the background; once its temporary file is there, `then`.
    auto whileBuilding = [&](const std::string& then) {
        const std::string script =
            "cd " + ShellQuoted(folder_.string()) + " && { USER=alice " + program + " --db " + db +
            " init --force --size 60000 --seed 2 >init.out 2>init.err; echo $? >init.status; } & "
            "cd " +
            ShellQuoted(folder_.string()) +
            " && while ! ls -a | grep -q '^\\.test\\.db\\.kelplm-'; do sleep 0.005; done; " + then +
            "; wait";
        return std::system(("bash -c " + ShellQuoted(script)).c_str());
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(db_);
        ASSERT_EQ(RunOnDb({"init", "--size", "2000", "--seed", "1"}).status, 0);
        ASSERT_EQ(whileBuilding("USER=alice " + program + " --db " + db +
                                " delete Asm-1.1 Asm-1 >delete.out 2>delete.err;"
                                " echo $? >delete.status"),
                  0);
        EXPECT_EQ(FileText(folder_ / "init.status"), "0\n") << FileText(folder_ / "init.err");
        const std::string deleted = FileText(folder_ / "delete.out");
        const std::size_t promised = deleted.find("journaled as deletion ");
        const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
        if (promised != std::string::npos) {
            // Only a deletion of the new file can be promised.
            EXPECT_EQ(history["deletions"].size(), 1u) << "the promised undo was lost\n" << deleted;
        } else {
            EXPECT_EQ(FileText(folder_ / "delete.status"), "2\n");
            EXPECT_NE(FileText(folder_ / "delete.err").find("kelplm: error: cannot open "),
                      std::string::npos)
                << FileText(folder_ / "delete.err");
            EXPECT_TRUE(history["deletions"].empty());
        }
        EXPECT_EQ(ObjectCount(db_), 60001u);
    }

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("two inits, round " + std::to_string(round));
        fs::remove(db_);
        InitSample();
        ASSERT_EQ(whileBuilding("USER=alice " + program + " --db " + db +
                                " init --force --size 20000 --seed 3 >other.out 2>other.err;"
                                " echo $? >other.status"),
                  0);
        const std::string first = FileText(folder_ / "init.status");
        const std::string second = FileText(folder_ / "other.status");
        EXPECT_EQ(first, "0\n") << FileText(folder_ / "init.err");
        EXPECT_EQ(second, "2\n") << FileText(folder_ / "other.out");
        EXPECT_NE(FileText(folder_ / "other.err").find("cannot replace "), std::string::npos)
            << FileText(folder_ / "other.err");
        EXPECT_EQ(ObjectCount(db_), 60001u) << "the winner's structure";
        for (const char* file : {"init.out", "init.err", "init.status", "other.out", "other.err",
                                 "other.status", "delete.out", "delete.err", "delete.status"}) {
            fs::remove(folder_ / file);
        }
        EXPECT_EQ(FolderNames(), (std::set<std::string>{"test.db"})) << "no temporary file left";
    }
}

// Without --db only init makes plm.db; every other command says how to make one, and makes
// nothing. An empty --db names no database.
TEST_F(KelplmFiles, WithoutDbOnlyInitMakesPlmDb) {
    const std::vector<std::vector<std::string>> commands = {
        {"tree"},
        {"check", "Press-Logic"},
        {"delete", "Press-Logic"},
        {"delete", "Press-Logic", "--dry-run"},
        {"--user", "nobody", "delete", "Press-Logic"},
        {"history"},
        {"undo"},
        {"verify"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const KelplmResult result = Run(args);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find("kelplm init"), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1) << result.err;
        EXPECT_TRUE(FolderNames().empty()) << "nothing made";
        std::vector<std::string> empty{"--db", ""};
        empty.insert(empty.end(), args.begin(), args.end());
        const KelplmResult noName = Run(empty);
        EXPECT_EQ(noName.status, 2);
        EXPECT_NE(noName.err.find("--db \"\" names no database"), std::string::npos) << noName.err;
    }
    EXPECT_EQ(Run({"--db", "", "init"}).status, 2);
    EXPECT_TRUE(FolderNames().empty());
    const KelplmResult init = Run({"init"});
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"plm.db"}));
    EXPECT_EQ(Run({"delete", "Press-Logic"}).status, 0);
    EXPECT_EQ(Run({"tree"}).out.find("Press-Logic"), std::string::npos) << "the same file again";
}

// A database the user cannot write, or in a folder they cannot write, can be viewed as any
// other; a deletion or undo says it cannot write, naming what still works, and changes nothing, and
// nothing is left beside it. (Run as another user when the tests run as root, whom no file mode
// stops.)
TEST_F(KelplmFiles, AReadOnlyDatabaseCanBeViewedButNotChanged) {
    InitSample();
    ASSERT_EQ(RunOnDb({"delete", "Press-Function"}).status, 0);
    const std::vector<std::vector<std::string>> views = {
        {"tree"},
        {"tree", "--json"},
        {"check", "Motor", "Press-Logic"},
        {"history"},
        {"verify"},
        {"delete", "Drive.1", "Drive", "--dry-run"},
        {"check", "Bolt-M8"},
        {"users"},
    };
    std::vector<KelplmResult> expected;
    for (const std::vector<std::string>& args : views) expected.push_back(RunOnDb(args));
    const std::string bytes = FileText(db_);
    const bool root = ::geteuid() == 0;
    const std::string reader = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    using fs::perms;
    struct Case {
        const char* what;
        perms file, folder;
    };
    const perms readable = perms::owner_read | perms::group_read | perms::others_read;
    const perms writable = readable | perms::owner_write | perms::group_write | perms::others_write;
    const perms enterable = perms::owner_exec | perms::group_exec | perms::others_exec;
    const std::vector<Case> cases = {
        {"a read-only file", readable, writable | enterable},
        {"a read-only folder", writable, readable | enterable},
        {"both read-only", readable, readable | enterable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(db_, c.file);
        fs::permissions(folder_, c.folder);
        for (std::size_t i = 0; i < views.size(); ++i) {
            SCOPED_TRACE(views[i].front() + " " + views[i].back());
            const KelplmResult view = RunOnDb(views[i], "", reader);
            EXPECT_EQ(view.status, expected[i].status) << view.err;
            EXPECT_EQ(view.out, expected[i].out);
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"delete", "Press-Logic"}, {"undo"}}) {
            const KelplmResult change = RunOnDb(args, "", reader);
            EXPECT_EQ(change.status, 2) << args.front() << ": " << change.out;
            EXPECT_NE(change.err.find("cannot write " + db_.string()), std::string::npos)
                << change.err;
            // It names every command that still works.
            EXPECT_NE(change.err.find("(tree, check, delete --dry-run, history, verify and users "
                                      "can read it)"),
                      std::string::npos)
                << change.err;
            EXPECT_EQ(Lines(change.err), 1) << change.err;
        }
        fs::permissions(folder_, perms::owner_all, fs::perm_options::add);
        EXPECT_TRUE(FileText(db_) == bytes) << "the database changed";
        EXPECT_EQ(FolderNames(), (std::set<std::string>{"test.db"})) << "left beside it";
    }
}

// --size makes at least what was asked, whatever the seed (some seeds' structures end in parts
// early), with a bar that counts every percent on a terminal; above the limit it is an error.
TEST_F(KelplmFiles, InitSizeMakesWhatWasAskedWithABarThatMovesEvenly) {
    for (const char* seed : {"19", "55", "57", "1"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        fs::remove(db_);
        const KelplmResult init = RunOnDb({"init", "--size", "100", "--seed", seed});
        ASSERT_EQ(init.status, 0) << init.err;
        const std::size_t objects = ObjectCount(db_);
        EXPECT_GE(objects, 100u) << init.out;
        EXPECT_LE(objects, 110u) << init.out;
        EXPECT_NE(init.out.find("of " + std::to_string(objects) + " objects"), std::string::npos)
            << init.out;
        const KelplmResult verify = RunOnDb({"verify"});
        EXPECT_EQ(verify.status, 0) << verify.out;
    }
    const KelplmResult tooLarge = RunOnDb({"init", "--size", "10000001"});
    EXPECT_EQ(tooLarge.status, 2);
    EXPECT_NE(tooLarge.err.find("--size"), std::string::npos) << tooLarge.err;

    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    fs::remove(db_);
    // script(1) gives the command a terminal; what it draws goes to the file.
    const std::string command = ShellQuoted(KelplmProgram()) + " --db " +
                                ShellQuoted(db_.string()) + " init --size 2000 --seed 19";
    const fs::path typescript = folder_ / "typescript";
    ASSERT_EQ(std::system(("cd " + ShellQuoted(folder_.string()) + " && USER=alice script -qec " +
                           ShellQuoted(command) + " " + ShellQuoted(typescript.string()) +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string drawn = FileText(typescript);
    std::vector<int> percents;
    const std::regex bar("\\] +([0-9]+)%");
    for (auto at = std::sregex_iterator(drawn.begin(), drawn.end(), bar);
         at != std::sregex_iterator(); ++at) {
        percents.push_back(std::stoi((*at)[1]));
    }
    ASSERT_FALSE(percents.empty()) << drawn;
    EXPECT_EQ(percents.back(), 100);
    for (std::size_t i = 1; i < percents.size(); ++i) {
        EXPECT_EQ(percents[i], percents[i - 1] + 1) << "a jump after " << percents[i - 1] << "%";
    }
}

// Every exit status is listed by --help, the manual page and the README alike.
TEST_F(KelplmFiles, EveryExitStatusIsDocumented) {
    const KelplmResult help = Run({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string manual = FileText(KELPLM_MANUAL);
    const std::string readme =
        FileText(fs::path(KELPLM_MANUAL).parent_path().parent_path().parent_path() / "README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    const std::size_t list = readme.find("- Exit status: ");
    ASSERT_NE(list, std::string::npos);
    std::string listed = readme.substr(list, readme.find("\n- ", list + 1) - list);
    listed = std::regex_replace(listed, std::regex("\n +"), " ");
    for (int status = 0; status <= 4; ++status) {
        SCOPED_TRACE(status);
        const std::string n = std::to_string(status);
        EXPECT_NE(help.out.find("\n  " + n + "  "), std::string::npos) << help.out;
        EXPECT_NE(manual.find(".B " + n + "\n"), std::string::npos);
        EXPECT_NE(listed.find(" " + n + " when"), std::string::npos) << listed;
    }
}

// --version names the project's version; the manual page describes every command and option
// that --help lists.
TEST_F(KelplmFiles, VersionAndAManualPageThatCoversEveryCommandAndOption) {
    const KelplmResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("kelplm ") + KELPLM_EXPECTED_VERSION + "\n");

    const std::string manual = FileText(KELPLM_MANUAL);
    ASSERT_FALSE(manual.empty());
    // Roff writes a hyphen as "\-".
    auto inManual = [&](std::string text) {
        for (std::size_t at = text.find('-'); at != std::string::npos;
             at = text.find('-', at + 2)) {
            text.insert(at, "\\");
        }
        return manual.find(text) != std::string::npos;
    };
    const KelplmResult help = Run({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::regex option("(--[a-z][a-z-]*)");
    const std::regex subcommand("\\n  ([a-z]+) {2,}");
    std::vector<std::string> commands;
    for (auto at = std::sregex_iterator(help.out.begin(), help.out.end(), subcommand);
         at != std::sregex_iterator(); ++at) {
        commands.push_back((*at)[1]);
    }
    EXPECT_GE(commands.size(), 7u) << help.out;
    std::vector<std::pair<std::string, std::string>> options;  // (command, option)
    for (auto at = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         at != std::sregex_iterator(); ++at) {
        options.emplace_back("", (*at)[1]);
    }
    for (const std::string& command : commands) {
        EXPECT_TRUE(manual.find("\\fB" + command + "\\fR") != std::string::npos) << command;
        const KelplmResult own = Run({command, "--help"});
        for (auto at = std::sregex_iterator(own.out.begin(), own.out.end(), option);
             at != std::sregex_iterator(); ++at) {
            options.emplace_back(command, (*at)[1]);
        }
    }
    for (const auto& [command, name] : options) {
        EXPECT_TRUE(inManual(name)) << command << " " << name;
    }
}

}  // namespace
