// SPDX-License-Identifier: Apache-2.0
// kelplm's options and names: a flag takes no value, a plan never takes a name the database's
// engine uses, names are read from a file, and many mistyped names are reported quickly and in
// a line of reasonable length.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "KelplmFixture.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

using KelplmOptions = KelplmFolder;

// "--dry-run=off" is no dry run turned off: a flag given a value is an error, exit status 2,
// and nothing is deleted or replaced. The same for every flag of every command.
TEST_F(KelplmOptions, AFlagGivenAValueIsAnErrorAndChangesNothing) {
    InitSample();
    const std::string bytes = FileText(db_);
    const std::vector<std::vector<std::string>> cases = {
        {"delete", "--dry-run=off", "Press-Logic"},
        {"delete", "--dry-run=no", "Press-Logic"},
        {"delete", "--dry-run=false", "Press-Logic"},
        {"delete", "--dry-run=0", "Press-Logic"},
        {"delete", "--dry-run=-1", "Press-Logic"},
        {"delete", "--dry-run=true", "Press-Logic"},
        {"delete", "--dry-run=", "Press-Logic"},
        {"delete", "Press-Logic", "--check-first=no"},
        {"delete", "Press-Logic", "--all-or-nothing=false"},
        {"delete", "Press-Logic", "--json=0"},
        {"check", "Press-Logic", "--json=false"},
        {"tree", "--json=no"},
        {"history", "--json=off"},
        {"verify", "--json=1"},
        {"users", "--json=yes"},
        {"init", "--force=no"},
        {"init", "--force=yes"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const KelplmResult result = RunOnDb(args);
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE(result.err.find("takes no value"), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(FileText(db_) == bytes) << "the database changed";
    }
    // The flags themselves still work, and a name after -- may look like one.
    EXPECT_EQ(RunOnDb({"delete", "--dry-run", "Press-Logic"}).status, 0);
    const KelplmResult named = RunOnDb({"check", "--", "--json=x"});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("no object \"--json=x\""), std::string::npos) << named.err;
    EXPECT_TRUE(FileText(db_) == bytes);
}

// The plan is refused every name of the database's files, however spelled: through a link to
// the database (whose engine names its journal after the file linked to), through a linked
// folder, with "..", whether the file exists or not. A plan written there would be taken for a
// journal and deleted, or worse.
TEST_F(KelplmOptions, APlanNeverTakesTheNameOfADatabaseFile) {
    InitSample();
    fs::create_directory(folder_ / "sub");
    fs::create_directory_symlink(folder_, folder_ / "d");
    fs::create_directory_symlink(folder_ / "sub", folder_ / "d2");
    fs::create_symlink(db_, folder_ / "link.db");
    fs::create_directory(folder_ / "other");
    fs::create_symlink(folder_ / "test.db", folder_ / "other" / "test.db");
    struct Case {
        std::string db, dot;
    };
    const std::string f = folder_.string();
    const std::vector<Case> cases = {
        {f + "/link.db", f + "/test.db-journal"},  {f + "/link.db", f + "/test.db-wal"},
        {f + "/link.db", "d/test.db-shm"},         {f + "/link.db", "test.db"},
        {f + "/other/test.db", "test.db-journal"}, {f + "/d/test.db", "d2/../test.db-journal"},
        {"test.db", "d/test.db-journal"},          {"d/test.db", "d2/../d/./test.db-wal"},
        {"test.db", f + "/d2/../link.db"},
    };
    const std::string bytes = FileText(db_);
    const std::set<std::string> names = FolderNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db + " and " + c.dot);
        for (const char* command : {"check", "delete"}) {
            const KelplmResult result = Run({"--db", c.db, command, "Press-Logic", "--dot", c.dot});
            EXPECT_EQ(result.status, 2) << command << "\n" << result.out << result.err;
            EXPECT_NE(result.err.find("will not write " + c.dot + ": it is the database"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(Lines(result.err), 1) << result.err;
            EXPECT_TRUE(FileText(db_) == bytes) << "the database changed";
            EXPECT_EQ(FolderNames(), names) << "nothing made beside it";
        }
    }
}

// Thousands of mistyped names on a large structure: reported in a few seconds (each compared
// with a few names of the index, not with every name), in one line that lists the first of them
// and counts the rest; the JSON lists every one with its near matches.
TEST_F(KelplmOptions, ManyMistypedNamesAreReportedQuicklyAndSummarised) {
    const KelplmResult init = RunOnDb({"init", "--size", "20000"});
    ASSERT_EQ(init.status, 0) << init.err;
    KelHost::OpenSession(db_.string());
    const std::vector<KelHost::ObjectInfo> objects = KelHost::AllObjects();
    KelHost::CloseSession();
    ASSERT_GE(objects.size(), 20000u);
    // One edit each: a character added at the end, one replaced in the middle, one left out;
    // none of them a name.
    std::set<std::string> names;
    for (const KelHost::ObjectInfo& object : objects) names.insert({object.name, object.plmId});
    constexpr std::size_t kTypos = 5000;
    std::vector<std::string> typos;
    for (std::size_t i = 0; typos.size() < kTypos; ++i) {
        std::string name = objects[i * 3 % objects.size()].name;
        switch (i % 3) {
            case 0:
                name += '#';
                break;
            case 1:
                name[name.size() / 2] = '#';
                break;
            default:
                name.erase(name.size() / 2, 1);
                break;
        }
        if (names.insert(name).second) typos.push_back(name);
    }
    std::vector<std::string> args{"check", objects.front().name};
    args.insert(args.end(), typos.begin(), typos.end());
    const std::string bytes = FileText(db_);

    const auto start = std::chrono::steady_clock::now();
    const KelplmResult text = RunOnDb(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(text.status, 2) << text.out;
    EXPECT_LT(seconds, 10.0) << "the near-match search compares too much";
    EXPECT_EQ(Lines(text.err), 1);
    EXPECT_LT(text.err.size(), 3000u) << text.err.substr(0, 3000);
    EXPECT_NE(text.err.find("no object \"" + typos.front() + "\" (did you mean "),
              std::string::npos)
        << text.err.substr(0, 3000);
    EXPECT_NE(text.err.find("... and 4,990 more (5,000 in all; --json lists them all)"),
              std::string::npos)
        << text.err.substr(0, 3000);

    args.push_back("--json");
    const KelplmResult json = RunOnDb(args);
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(Lines(json.err), 1);
    const nlohmann::json parsed = Parsed(json);
    ASSERT_EQ(parsed["unknown"].size(), kTypos) << json.out.substr(0, 2000);
    for (std::size_t i = 0; i < kTypos; ++i) {
        const nlohmann::json& unknown = parsed["unknown"][i];
        ASSERT_EQ(unknown["name"], typos[i]);
        // Each is one edit from a name.
        EXPECT_FALSE(unknown["nearMatches"].empty()) << typos[i];
    }
    EXPECT_EQ(parsed["status"], 2);
    EXPECT_TRUE(FileText(db_) == bytes);
}

// An empty name does not hide the other bad names: every one is reported, in one line.
TEST_F(KelplmOptions, EveryBadNameIsReportedTogether) {
    InitSample();
    const KelplmResult result = RunOnDb({"delete", "Bem", "", "Drive", "Gearbx"});
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(Lines(result.err), 1) << result.err;
    for (const char* part :
         {"an empty name names no object", "no object \"Bem\" (did you mean Beam?)",
          "no object \"Gearbx\" (did you mean Gearbox?)"}) {
        EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
    }
    const nlohmann::json json = Parsed(RunOnDb({"check", "--json", "Bem", "", "Drive"}));
    EXPECT_EQ(json["unknown"].size(), 1u) << json.dump(2);
    EXPECT_EQ(json["unknown"][0]["nearMatches"], nlohmann::json::array({"Beam"}));
    EXPECT_EQ(json["invalid"].size(), 1u) << json.dump(2);
}

// Names from a file, one a line, with names on the command line too: blank lines, a final
// newline and CRLF line ends are taken as a person or another system writes them; "-" reads
// standard input. The journal keeps the names read summarised, not every one.
TEST_F(KelplmOptions, NamesAreReadFromAFileOrStandardInput) {
    InitSample();
    KelHost::OpenSession(db_.string());
    std::string logicId;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.name == "Press-Logic") logicId = object.plmId;
    }
    KelHost::CloseSession();
    const fs::path names = folder_ / "names.txt";
    std::ofstream(names, std::ios::binary)
        << "Drive.1\r\n\r\nDrive\n  \nid:" << logicId << "\r\nname:Press-Function";
    const fs::path snapshot = folder_ / "snapshot.db";
    fs::copy_file(db_, snapshot);

    const KelplmResult check = RunOnDb({"check", "--json", "--from", "names.txt", "Gearbox"});
    const nlohmann::json plan = Parsed(check);
    std::set<std::string> planned;
    for (const nlohmann::json& removal : plan["plan"]) {
        if (removal["goesWith"].is_null()) planned.insert(removal["name"]);
    }
    EXPECT_EQ(planned, (std::set<std::string>{"Drive.1", "Drive", "Press-Logic", "Press-Function"}))
        << plan.dump(2);
    EXPECT_EQ(check.status, 1) << "Gearbox, named on the command line, is refused";

    const KelplmResult deletion = RunOnDb({"delete", "--json", "--from", names.string()});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    const nlohmann::json removed = Parsed(deletion)["removed"];
    EXPECT_EQ(removed.size(), plan["plan"].size()) << deletion.out;
    const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
    ASSERT_EQ(history["deletions"].size(), 1u);
    const std::string request = history["deletions"][0]["request"];
    EXPECT_NE(request.find("--from " + names.string()), std::string::npos) << request;
    EXPECT_NE(request.find("4 names read from " + names.string() + ": Drive.1, Drive, id:"),
              std::string::npos)
        << request;

    // Standard input, on the database as it was.
    const std::string command = "cd " + ShellQuoted(folder_.string()) + " && USER=alice " +
                                ShellQuoted(KelplmProgram()) + " --db snapshot.db delete --json " +
                                "--from - < names.txt > stdin.json 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    const nlohmann::json fromInput = nlohmann::json::parse(FileText(folder_ / "stdin.json"));
    EXPECT_EQ(fromInput["removed"], removed) << fromInput.dump(2);

    // Bad files: missing, a folder, no names at all; no name anywhere.
    std::ofstream(folder_ / "blank.txt", std::ios::binary) << "\r\n\n  \n";
    fs::create_directory(folder_ / "folder");
    const std::string bytes = FileText(db_);
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"delete", "--from", "missing.txt"}, "cannot read missing.txt"},
             {{"check", "--from", "folder"}, "cannot read folder"},
             {{"delete", "--from", "blank.txt"}, "blank.txt holds no name"},
             {{"delete"}, "NAME"},
         }) {
        SCOPED_TRACE(message);
        const KelplmResult result = RunOnDb(args);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1) << result.err;
        EXPECT_TRUE(FileText(db_) == bytes);
    }
    // --help says that on Windows --from is the way past the command line's limit.
    const KelplmResult help = Run({"delete", "--help"});
    EXPECT_NE(help.out.find("32,767"), std::string::npos) << help.out;
}

// Many names from a file: the journal keeps their number and the first of them.
TEST_F(KelplmOptions, AManyNamedDeletionIsJournaledSummarised) {
    ASSERT_EQ(RunOnDb({"init", "--size", "3000"}).status, 0);
    KelHost::OpenSession(db_.string());
    std::ofstream list(folder_ / "many.txt", std::ios::binary);
    std::size_t count = 0;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind == KelHost::Kind::Instance && object.name.rfind("Part-", 0) == 0) {
            list << object.plmId << "\n";
            ++count;
        }
    }
    KelHost::CloseSession();
    list.close();
    ASSERT_GT(count, 200u);
    const KelplmResult deletion = RunOnDb({"delete", "--from", "many.txt"});
    EXPECT_EQ(deletion.status, 0) << deletion.err;
    const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
    ASSERT_EQ(history["deletions"].size(), 1u);
    const std::string request = history["deletions"][0]["request"];
    EXPECT_LT(request.size(), 500u) << request;
    EXPECT_NE(request.find(kelplm::Grouped(count) + " names read from many.txt: "),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("... and " + kelplm::Grouped(count - 10) + " more"), std::string::npos)
        << request;
}

// An option's value that is not one it takes is named in words; an option that would be ignored
// is an error; a database name the file system cannot hold is said to be too long. Exit status 2,
// one line, no file made.
TEST_F(KelplmOptions, OptionValuesAreCheckedAndSaidInWords) {
    const std::string tooLong(300, 'a');
    const std::string longest(247, 'b');
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--db", "new.db", "init", "--size", "abc"}, "--size: abc is not a whole number from 1"},
        {{"--db", "new.db", "init", "--size", "1.5"}, "--size: 1.5 is not a whole number from 1"},
        {{"--db", "new.db", "init", "--size", "0"}, "--size: 0 is not a whole number from 1"},
        {{"--db", "new.db", "init", "--seed", "-1", "--size", "5"}, "--seed: -1 is not a whole"},
        {{"--db", "new.db", "init", "--seed", "5"}, "--seed: the seed of --size: give --size N"},
        {{"--db", "new.db", "--wait", "nan", "init"}, "--wait: nan is not a number of seconds"},
        {{"--db", "new.db", "--wait", "inf", "init"}, "--wait: inf is not a number of seconds"},
        {{"--db", "new.db", "--wait", "abc", "init"}, "--wait: abc is not a number of seconds"},
        {{"--db", tooLong + ".db", "init"}, "is too long"},
        {{"--db", tooLong + ".db", "tree"}, "is too long"},
        {{"--db", "x/" + tooLong + "/y.db", "check", "Drive"}, "is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const KelplmResult result = Run(c.args);
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err), 1) << result.err;
        EXPECT_EQ(FolderNames(), std::set<std::string>{}) << "a file was made";
    }
    // The longest name a database may have, its journal's suffix counted, works as any other.
    ASSERT_EQ(Run({"--db", longest, "init"}).status, 0);
    const KelplmResult deletion = Run({"--db", longest, "delete", "Drive.1", "Drive"});
    EXPECT_EQ(deletion.status, 0) << deletion.err;
    EXPECT_EQ(Run({"--db", longest, "undo"}).status, 0);
    EXPECT_NE(Run({"--db", longest + "c", "init"}).err.find("is too long"), std::string::npos)
        << "a name of 248 bytes leaves its journal no room";
    EXPECT_EQ(FolderNames(), std::set<std::string>{longest});
}

// init advises --force only where --force would replace the file: on a product database.
TEST_F(KelplmOptions, InitAdvisesForceOnlyForAProductDatabase) {
    std::ofstream(folder_ / "notes.txt") << "my notes\n";
    const KelplmResult notes = Run({"--db", "notes.txt", "init"});
    EXPECT_EQ(notes.status, 2);
    EXPECT_EQ(notes.err.find("--force"), std::string::npos) << notes.err;
    EXPECT_NE(notes.err.find("notes.txt exists and is no product database"), std::string::npos)
        << notes.err;
    EXPECT_EQ(Run({"--db", "notes.txt", "init", "--force"}).status, 2);
    EXPECT_EQ(FileText(folder_ / "notes.txt"), "my notes\n");

    InitSample();
    const KelplmResult product = RunOnDb({"init"});
    EXPECT_EQ(product.status, 2);
    EXPECT_NE(product.err.find("kelplm init --force replaces it"), std::string::npos)
        << product.err;
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"notes.txt", "test.db"}));
}

}  // namespace
