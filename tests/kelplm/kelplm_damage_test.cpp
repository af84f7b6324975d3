// SPDX-License-Identifier: Apache-2.0
// A damaged database: every command checks what it relies on and stops with one line naming the
// damage, the file unchanged; kelplm verify lists everything it finds.

#include <sqlite3.h>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

using KelplmDamage = KelplmFolder;

// Runs `sql` on the database file behind the host's back, as another program would.
void Damage(const fs::path& path, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

TEST_F(KelplmDamage, EveryCommandStopsOnWhatItReliesOnAndVerifyListsIt) {
    const std::string idOf = "(SELECT plm_id FROM objects WHERE name = ";
    struct Case {
        const char* what;
        std::string sql;
        const char* finding;
        // The commands that rely on the damaged part; the others still run.
        std::set<std::string> stopped;
    };
    const std::set<std::string> all = {"tree", "check", "delete", "dry-run", "history", "undo"};
    const std::set<std::string> structure = {"tree", "check", "delete", "dry-run", "undo"};
    const std::vector<Case> cases = {
        {"a journal table dropped", "DROP TABLE deleted_objects",
         "the table deleted_objects is missing", all},
        {"a journal column dropped", "ALTER TABLE deletions DROP COLUMN request",
         "the table deletions has no column request", all},
        {"an instance of a reference that is gone",
         "UPDATE objects SET instance_of = 'PLM-999999' WHERE name = 'Motor.1'",
         "instance Motor.1 (", structure},
        {"a cycle", "UPDATE objects SET instance_of = " + idOf + "'Press') WHERE name = 'Beam.1'",
         "a cycle: ", structure},
        {"an object of unknown kind", "UPDATE objects SET kind = 7 WHERE name = 'Gearbox'",
         "is of unknown kind 7", structure},
        {"journal rows without their deletion",
         "DELETE FROM deletions",
         "the journal holds rows of deletion 1, which it does not list",
         {"delete", "history", "undo"}},
        {"a journaled object back in the database",
         "INSERT INTO objects (plm_id, kind, type, name) SELECT plm_id, kind, type, name || '-x'"
         " FROM deleted_objects WHERE name = 'Press-Function'",
         "deletion 1 journals ",
         {"delete", "history", "undo"}},
    };
    const std::map<std::string, std::vector<std::string>> commands = {
        {"tree", {"tree"}},
        {"check", {"check", "Drive"}},
        {"delete", {"delete", "Drive.1", "Drive"}},
        {"dry-run", {"delete", "Drive.1", "Drive", "--dry-run"}},
        {"history", {"history"}},
        {"undo", {"undo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db_);
        InitSample();
        ASSERT_EQ(RunOnDb({"delete", "Press-Function"}).status, 0);
        Damage(db_, c.sql);
        for (const auto& [name, args] : commands) {
            SCOPED_TRACE(name);
            const std::string bytes = FileText(db_);
            const KelplmResult result = RunOnDb(args);
            if (c.stopped.count(name)) {
                EXPECT_EQ(result.status, 2) << result.out;
                EXPECT_NE(result.err.find(" is damaged: "), std::string::npos) << result.err;
                EXPECT_NE(result.err.find(c.finding), std::string::npos) << result.err;
                EXPECT_EQ(Lines(result.err), 1) << result.err;
                EXPECT_TRUE(result.out.empty()) << result.out;
            } else {
                EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
            }
            if (c.stopped.count(name) || (name != "undo" && name != "delete")) {
                EXPECT_TRUE(FileText(db_) == bytes) << "the file changed";
            }
        }
        const KelplmResult verify = RunOnDb({"verify"});
        EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
        EXPECT_NE(verify.out.find(c.finding), std::string::npos) << verify.out;
        const nlohmann::json json = Parsed(RunOnDb({"verify", "--json"}));
        ASSERT_FALSE(json["problems"].empty());
        EXPECT_EQ(json["status"], 1);
    }

    fs::remove(db_);
    InitSample();
    const KelplmResult sound = RunOnDb({"verify"});
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_NE(sound.out.find("no problems found"), std::string::npos) << sound.out;
}

// A cycle through several levels is named with its path, and the host's whole check finds what
// kelplm verify shows.
TEST_F(KelplmDamage, ACycleIsNamedWithItsPath) {
    InitSample();
    Damage(db_,
           "UPDATE objects SET instance_of = (SELECT plm_id FROM objects WHERE name = 'Drive')"
           " WHERE name = 'Gearbox.1'");
    KelHost::OpenSession(db_.string(), KelHost::OpenMode::ReadOnly);
    const std::vector<std::string> problems = KelHost::CheckDatabase();
    KelHost::CloseSession();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("a cycle: Drive (", 0), 0u) << problems[0];
    const KelplmResult verify = RunOnDb({"verify"});
    EXPECT_NE(verify.out.find(problems[0]), std::string::npos) << verify.out;
}

}  // namespace

namespace {

// A file of the previous schema version (its SQLite schema is this one's) is refused, pointing
// to upgrade; upgrade moves its version, once; a file of any other version is left as it was.
TEST_F(KelplmDamage, UpgradeTakesAFileOfThePreviousVersionToThisOne) {
    InitSample();
    Damage(db_, "PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion - 1));
    const KelplmResult refused = RunOnDb({"tree"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("kelplm upgrade takes it to version"), std::string::npos)
        << refused.err;
    const KelplmResult upgraded = RunOnDb({"upgrade"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    EXPECT_NE(upgraded.out.find("from schema version 4 to 5"), std::string::npos) << upgraded.out;
    EXPECT_EQ(RunOnDb({"tree"}).status, 0);
    EXPECT_NE(RunOnDb({"upgrade"}).out.find("already: nothing to do"), std::string::npos);

    Damage(db_, "PRAGMA user_version = 2");
    const std::string bytes = FileText(db_);
    const KelplmResult other = RunOnDb({"upgrade"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("it is of schema version 2; an upgrade takes version 4 to 5"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(FileText(db_), bytes);
}

}  // namespace
