// kelplm on a PostgreSQL database (KEL_TEST_DATABASE, as ctest sets it): init makes the schema in
// an empty database only, the other commands refuse one that is no product database, every
// command answers as it does on a file, and several kelplm processes delete in one database at
// once.

#include <nlohmann/json.hpp>
#include <set>

#include "KelHostTest.h"
#include "KelplmRun.h"

namespace {

namespace fs = std::filesystem;

class KelplmOnPostgresql : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
        folder_ = fs::temp_directory_path() / ("kelplm_postgresql_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // An empty database of its own: the session's scratch database has the product schema.
        empty_ = KelHost::NewScratchDatabase(KelTestDatabase::Server());
    }
    void TearDown() override {
        KelHostTest::TearDown();
        if (!empty_.empty()) KelHost::DropScratchDatabase(empty_);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    KelplmResult On(const std::string& db, std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        return RunKelplm(folder_, args);
    }
    static std::string Dump(const std::string& db) {
        KelHost::OpenSession(db, KelHost::OpenMode::ExistingOnly);
        const std::string dump = KelHost::DumpDatabase();
        KelHost::CloseSession();
        return dump;
    }

    fs::path folder_;
    std::string empty_;
};

TEST_F(KelplmOnPostgresql, InitMakesTheSchemaOnlyInAnEmptyDatabase) {
    const KelplmResult tree = On(empty_, {"tree"});
    EXPECT_EQ(tree.status, 2);
    EXPECT_NE(tree.err.find("an empty database, not a product database"), std::string::npos)
        << tree.err;
    EXPECT_EQ(On(empty_, {"delete", "Drive"}).status, 2);

    const KelplmResult init = On(empty_, {"init"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.out.rfind("made the PostgreSQL product database: the sample machine, ", 0), 0u)
        << "named without its URI: " << init.out;
    const std::string made = Dump(empty_);
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"init"}, {"init", "--force"}}) {
        const KelplmResult refused = On(empty_, again);
        EXPECT_EQ(refused.status, 2) << again.back();
        EXPECT_NE(refused.err.find("kelplm: "), std::string::npos) << refused.err;
    }
    EXPECT_EQ(Dump(empty_), made) << "the database is left as it was";
}

// The same commands on a file and on the server answer alike, and undo gives back the server
// database as it was.
// On the server the deleter is the login (here kel, which makes the database and is its
// administrator); on the file kel makes the database and deletes too.
TEST_F(KelplmOnPostgresql, EveryCommandAnswersAsOnAFile) {
    const std::string file = (folder_ / "plm.db").string();
    ASSERT_EQ(On(file, {"--user", "kel", "init"}).status, 0);
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::string before = Dump(empty_);
    const std::vector<std::vector<std::string>> commands{
        {"tree"},
        {"check", "Drive.1", "Drive", "Motor", "Gearbox"},
        {"delete", "Drive.1", "Drive", "Motor", "Gearbox"},
        {"tree", "--json"},
        {"delete", "--all-or-nothing", "Frame", "Motor"},
        {"delete", "NoSuchThing"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front() + " " + command.back());
        std::vector<std::string> asKel{"--user", "kel"};
        asKel.insert(asKel.end(), command.begin(), command.end());
        const KelplmResult onFile = On(file, asKel);
        const KelplmResult onServer = On(empty_, asKel);
        EXPECT_EQ(onServer.status, onFile.status) << onServer.err;
        EXPECT_EQ(onServer.out, onFile.out);
        EXPECT_EQ(onServer.err, onFile.err);
    }
    const nlohmann::json history = nlohmann::json::parse(On(empty_, {"history", "--json"}).out);
    ASSERT_EQ(history["deletions"].size(), 1u);
    EXPECT_EQ(history["deletions"][0]["user"], "kel");
    EXPECT_EQ(history["deletions"][0]["login"], "kel");
    const KelplmResult undo = On(empty_, {"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(WithoutJournal(Dump(empty_)), WithoutJournal(before));
}

// Four kelplm processes delete overlapping selections of instances at once: each one's status
// agrees with the journal entry it made (0: all it asked for, 1: some, 2: none and no entry), no
// object goes twice, nothing protected goes, and no instance outlives its parent or child.
TEST_F(KelplmOnPostgresql, SeveralProcessesDeleteInOneDatabaseAtOnce) {
    ASSERT_EQ(On(empty_, {"init", "--size", "400", "--seed", "7"}).status, 0);
    KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
    std::vector<std::string> instances;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind == KelHost::Kind::Instance) instances.push_back(object.plmId);
    }
    KelHost::CloseSession();
    ASSERT_GE(instances.size(), 20u);

    std::string script = "cd " + ShellQuoted(folder_.string()) + " || exit 1;";
    std::vector<std::vector<std::string>> selections(4);
    for (int p = 0; p < 4; ++p) {
        std::string command = ShellQuoted(KELPLM_PROGRAM) + " --db " +
                              ShellQuoted(empty_) + " delete";
        for (std::size_t k = static_cast<std::size_t>(p); k < instances.size(); k += 3) {
            if (k % 7 >= 3) continue;
            selections[p].push_back(instances[k]);
            command += " " + instances[k];
        }
        script += " { " + command + " >out" + std::to_string(p) + " 2>&1; echo $? >status" +
                  std::to_string(p) + "; } &";
    }
    script += " wait";
    ASSERT_EQ(std::system(("bash -c " + ShellQuoted(script)).c_str()), 0);

    KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    std::set<std::string> journaled;
    for (const KelHost::JournalEntry& entry : journal) {
        for (const KelHost::ObjectInfo& object : entry.objects) {
            EXPECT_TRUE(journaled.insert(object.plmId).second) << object.name << " twice";
            EXPECT_TRUE(object.lockedBy.empty() || object.lockedBy == "kel") << object.name;
            EXPECT_NE(object.maturity, "RELEASED") << object.name;
        }
    }
    int deleting = 0;
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE("process " + std::to_string(p));
        const std::string status = FileText(folder_ / ("status" + std::to_string(p)));
        const std::string out = FileText(folder_ / ("out" + std::to_string(p)));
        ASSERT_FALSE(status.empty());
        const int code = std::stoi(status);
        // Its status says what its own deletion (the entry under its request) took.
        std::string tail = " delete";
        for (const std::string& id : selections[p]) tail += " " + id;
        std::vector<const KelHost::JournalEntry*> mine;
        for (const KelHost::JournalEntry& entry : journal) {
            const std::string& request = entry.request;
            if (request.size() >= tail.size() &&
                request.compare(request.size() - tail.size(), tail.size(), tail) == 0) {
                mine.push_back(&entry);
            }
        }
        std::size_t taken = 0;
        for (const std::string& id : selections[p]) {
            for (const KelHost::JournalEntry* entry : mine) {
                for (const KelHost::ObjectInfo& object : entry->objects)
                    taken += object.plmId == id;
            }
        }
        const int expected = taken == selections[p].size() ? 0 : taken == 0 ? 2 : 1;
        EXPECT_EQ(code, expected) << out;
        EXPECT_EQ(mine.size(), code == 2 ? 0u : 1u) << out;
        if (code != 2) ++deleting;
    }
    EXPECT_GE(deleting, 1) << "the selections hold objects that may go";
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind != KelHost::Kind::Instance) continue;
        KelHost::ObjectInfo other;
        EXPECT_TRUE(KelHost::FindObject(object.parent, other)) << object.name;
        EXPECT_TRUE(KelHost::FindObject(object.instanceOf, other)) << object.name;
    }
    KelHost::CloseSession();
}

}  // namespace
