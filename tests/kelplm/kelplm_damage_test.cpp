// SPDX-License-Identifier: Apache-2.0
// A damaged database: every command checks what it relies on and stops with one line naming the
// damage, the file unchanged; kelplm verify lists everything it finds.

#include <random>

#include "KelplmFixture.h"
#include "KelplmSql.h"

namespace {

namespace fs = std::filesystem;

using KelplmDamage = KelplmFolder;

// Runs `sql` on the database file behind the host's back, as another program would.
void Damage(const fs::path& path, const std::string& sql) {
    ChangeBehindTheHost(path, sql);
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
        // An instance's assembly and what it instantiates are references or representations.
        {"an instance whose assembly is an instance",
         "UPDATE objects SET parent = " + idOf + "'Motor.1') WHERE name = 'Motor-Shape.1'",
         "instance Motor-Shape.1 (PLM-000028) has for its assembly the instance Motor.1 "
         "(PLM-000022)",
         structure},
        {"an instance that instantiates an instance",
         "UPDATE objects SET instance_of = " + idOf + "'Gearbox.1') WHERE name = 'Motor.1'",
         "instance Motor.1 (PLM-000022) has for what it instantiates the instance Gearbox.1 "
         "(PLM-000023)",
         structure},
        {"journal rows without their deletion",
         "DELETE FROM deletions",
         "the journal holds rows of deletion 1, which it does not list",
         {"delete", "history", "undo"}},
        {"a journaled object back in the database",
         "INSERT INTO objects (plm_id, kind, type, name) SELECT plm_id, kind, type, name || '-x'"
         " FROM deleted_objects WHERE name = 'Press-Function'",
         "deletion 1 journals ",
         {"delete", "history", "undo"}},
        {"an undo recorded without its objects back",
         "INSERT INTO undos (deletion, at, user) VALUES (1, '2027-01-01T00:00:00Z', 'root')",
         "deletion 1 was undone, but Press-Function (",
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
    // The rows of an undone deletion that a later deletion took again are no finding, however
    // often that happened.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(RunOnDb({"delete", "Press-Function"}).status, 0);
        ASSERT_EQ(RunOnDb({"undo"}).status, 0);
    }
    ASSERT_EQ(RunOnDb({"delete", "Press-Function"}).status, 0);
    const KelplmResult taken = RunOnDb({"verify"});
    EXPECT_EQ(taken.status, 0) << taken.out;
}

// An object of an undone deletion lost behind the host's back is found whatever else the journal
// holds: beside a later deletion of other objects, still in force, after the deletion was undone
// twice (the newest undone deletion is named), beside an earlier deletion in force, and where
// that earlier deletion journals the object too.
TEST_F(KelplmDamage, AnUndoneDeletionsLostObjectIsFoundWhateverElseTheJournalHolds) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> before;
        std::string damage;
        const char* finding;
    };
    const std::string lose = "DELETE FROM objects WHERE name = 'Press-Function'";
    const std::vector<std::string> deleteIt = {"delete", "Press-Function"};
    const std::vector<std::string> deleteOthers = {"delete", "Drive.1", "Drive"};
    const std::vector<Case> cases = {
        {"a later deletion of others", {deleteIt, {"undo"}, deleteOthers}, lose,
         "deletion 1 was undone, but Press-Function ("},
        {"undone twice", {deleteIt, {"undo"}, deleteIt, {"undo"}}, lose,
         "deletion 2 was undone, but Press-Function ("},
        {"an earlier deletion of others", {deleteOthers, deleteIt, {"undo"}}, lose,
         "deletion 2 was undone, but Press-Function ("},
        {"an earlier deletion journaling it too",
         {deleteOthers, deleteIt, {"undo"}},
         "INSERT INTO deleted_objects SELECT 1, seq, plm_id, kind, type, name, locked_by,"
         " maturity, reusable, mandatory, parent, instance_of, owner FROM deleted_objects"
         " WHERE deletion = 2; " + lose,
         "deletion 2 was undone, but Press-Function ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db_);
        InitSample();
        for (const std::vector<std::string>& args : c.before) ASSERT_EQ(RunOnDb(args).status, 0);
        KelHost::OpenSession(db_.string(), KelHost::OpenMode::ReadOnly);
        EXPECT_EQ(KelHost::CheckDatabase(), std::vector<std::string>{});
        KelHost::CloseSession();
        Damage(db_, c.damage);
        KelHost::OpenSession(db_.string(), KelHost::OpenMode::ReadOnly);
        const std::vector<std::string> problems = KelHost::CheckDatabase();
        KelHost::CloseSession();
        ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
        EXPECT_EQ(problems[0].rfind(c.finding, 0), 0u) << problems[0];
        EXPECT_EQ(RunOnDb({"undo"}).status, 2);
    }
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
    // rfind with position 0 matches only at the start, so this requires the path to begin at
    // Drive.
    EXPECT_EQ(problems[0].rfind("a cycle: Drive (", 0), 0u) << problems[0];
    const KelplmResult verify = RunOnDb({"verify"});
    // The host's text has to appear word for word in what verify prints.
    EXPECT_NE(verify.out.find(problems[0]), std::string::npos) << verify.out;
}

}  // namespace

// The pages of `index` but its root, read with the engine's dbstat table.
std::vector<long long> IndexPages(const fs::path& path, const std::string& index) {
    std::vector<long long> pages;
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const std::string sql =
        "SELECT pageno FROM dbstat WHERE name = ?1 AND pageno <> (SELECT "
        "rootpage FROM sqlite_master WHERE name = ?1)";
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle);
    sqlite3_bind_text(statement, 1, index.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW)
        pages.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return pages;
}

// A failure inside the database (a damaged index, a file that cannot grow) is named on standard
// error in the database's words, and what stayed because of it is said to stay because the
// deletion failed, not set aside with a refused object; the database is as it was.
TEST_F(KelplmDamage, AFailureOfTheDatabaseIsNamedAndSetsNothingAside) {
    ASSERT_EQ(RunOnDb({"init", "--size", "2000", "--seed", "1"}).status, 0);
    const fs::path sound = folder_ / "sound.db";
    fs::copy_file(db_, sound);
    std::vector<std::string> references;
    KelHost::OpenSession(db_.string(), KelHost::OpenMode::ReadOnly);
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind == KelHost::Kind::Reference) references.push_back(object.plmId);
    }
    KelHost::CloseSession();

    struct Case {
        const char* what;
        bool damageIndex;    // random bytes over the pages of the objects name index
        std::string prefix;  // what runs kelplm
        std::vector<std::string> args;
        std::vector<std::string> causes;  // one of them names the failure
    };
    std::vector<std::string> all = {"delete"};
    all.insert(all.end(), references.begin(), references.end());
    const std::vector<Case> cases = {
        {"a damaged index",
         true,
         "",
         {"delete", "Asm-1.1", "Asm-1"},
         {"database disk image is malformed"}},
        // Some references are refused (locked, released) and the rest set aside; the write of
        // the rest fails: the files may not grow past 40 KiB.
        {"a file that cannot grow",
         false,
         "bash -c 'trap \"\" XFSZ; ulimit -f 40; exec \"$0\" \"$@\"'",
         all,
         {"disk I/O error", "database or disk is full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file(sound, db_, fs::copy_options::overwrite_existing);
        if (c.damageIndex) {
            const std::vector<long long> pages = IndexPages(db_, "objects_name");
            ASSERT_FALSE(pages.empty());
            std::mt19937 random(7);
            std::fstream file(db_, std::ios::in | std::ios::out | std::ios::binary);
            for (const long long page : pages) {
                std::string bytes(4096, '\0');
                for (char& byte : bytes) byte = static_cast<char>(random());
                file.seekp((page - 1) * 4096);
                file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
        const std::string before = FileText(db_);
        const KelplmResult result = RunOnDb(c.args, "", c.prefix);
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE(result.out.find("deletion: 0x8000FFFF: the deletion failed"), std::string::npos)
            << result.out;
        EXPECT_TRUE(std::any_of(c.causes.begin(), c.causes.end(), [&](const std::string& cause) {
            return result.err.find(cause) != std::string::npos;
        })) << result.err;
        EXPECT_EQ(result.err.rfind("kelplm: error: ", 0), 0u) << result.err;
        EXPECT_EQ(result.out.find("set aside"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("stays (the deletion failed): "), std::string::npos)
            << result.out;
        EXPECT_TRUE(FileText(db_) == before) << "the file changed";
    }
}

namespace {

// A file of an earlier schema version that upgrade takes (versions 4, 5 and 6: their SQLite
// schema is this one's) is refused, pointing to upgrade; upgrade moves its version, once; a file of any
// other version is left as it was.
TEST_F(KelplmDamage, UpgradeTakesAFileOfThePreviousVersionToThisOne) {
    InitSample();
    for (const char* version : {"4", "5", "6"}) {
        SCOPED_TRACE(version);
        Damage(db_, std::string("PRAGMA user_version = ") + version);
        const KelplmResult refused = RunOnDb({"tree"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("kelplm upgrade takes it to version 7"), std::string::npos)
            << refused.err;
        const KelplmResult upgraded = RunOnDb({"upgrade"});
        EXPECT_EQ(upgraded.status, 0) << upgraded.err;
        EXPECT_NE(upgraded.out.find(std::string("from schema version ") + version + " to 7"),
                  std::string::npos)
            << upgraded.out;
        EXPECT_EQ(RunOnDb({"tree"}).status, 0);
        EXPECT_NE(RunOnDb({"upgrade"}).out.find("of schema version 7 already: nothing to do"),
                  std::string::npos);
    }

    // A file of the previous version is a product database all the same: init advises --force,
    // and --force replaces it.
    Damage(db_, "PRAGMA user_version = " + std::to_string(KelHost::kDatabaseSchemaVersion - 1));
    const KelplmResult init = RunOnDb({"init"});
    EXPECT_EQ(init.status, 2);
    EXPECT_NE(init.err.find("kelplm init --force replaces it"), std::string::npos) << init.err;
    const KelplmResult forced = RunOnDb({"init", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(RunOnDb({"tree"}).status, 0);

    Damage(db_, "PRAGMA user_version = 2");
    const std::string bytes = FileText(db_);
    const KelplmResult other = RunOnDb({"upgrade"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("it is of schema version 2; an upgrade takes version 4, 5 or 6 to 7"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(FileText(db_), bytes);
}

}  // namespace
