// SPDX-License-Identifier: Apache-2.0
// kelplm's options and names: a flag takes no value, a plan never takes a name the database's
// engine uses, names are read from a file, and many mistyped names are reported quickly and in
// a line of reasonable length.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "KelplmFixture.h"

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
        {f + "/link.db", f + "/test.db-journal"},
        {f + "/link.db", f + "/test.db-wal"},
        {f + "/link.db", "d/test.db-shm"},
        {f + "/link.db", "test.db"},
        {f + "/other/test.db", "test.db-journal"},
        {f + "/d/test.db", "d2/../test.db-journal"},
        {"test.db", "d/test.db-journal"},
        {"d/test.db", "d2/../d/./test.db-wal"},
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

}  // namespace
