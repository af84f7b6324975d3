// SPDX-License-Identifier: Apache-2.0
// kelplm on a PostgreSQL database (KEL_TEST_DATABASE, as ctest sets it): init makes the schema in
// an empty database only, the other commands refuse one that is no product database, every
// command answers as it does on a file, and several kelplm processes delete in one database at
// once.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "KelHostTest.h"
#include "Kelplm.h"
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
        for (const std::string& login : logins_) {
            Psql(KelTestDatabase::Server(), "DROP ROLE IF EXISTS " + login);
        }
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

    // The URI of the same database for another server login.
    std::string As(const std::string& db, const std::string& login) const {
        std::string uri = db;
        const std::size_t user = uri.find("user=kel");
        EXPECT_NE(user, std::string::npos) << uri;
        if (user != std::string::npos) uri.replace(user, 8, "user=" + login);
        return uri;
    }
    // A server login of its own for this test (logins are the cluster's, shared by every test):
    // "<name>_<pid>"; dropped when the test ends.
    std::string NewLogin(const std::string& name) {
        const std::string login = name + "_" + std::to_string(::getpid());
        const KelplmResult made =
            Psql(KelTestDatabase::Server(),
                 "DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login + " LOGIN");
        EXPECT_EQ(made.status, 0) << made.err;
        logins_.push_back(login);
        return login;
    }
    // Runs `sql` with psql on `uri`, stopping at the first error.
    KelplmResult Psql(const std::string& uri, const std::string& sql) {
        const fs::path out = folder_ / ".psql-out", err = folder_ / ".psql-err";
        const std::string command = "psql -X -q -v ON_ERROR_STOP=1 " + ShellQuoted(uri) + " -c " +
                                    ShellQuoted(sql) + " </dev/null >" + ShellQuoted(out.string()) +
                                    " 2>" + ShellQuoted(err.string());
        const int raw = std::system(command.c_str());
        KelplmResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = FileText(out);
        result.err = FileText(err);
        return result;
    }
    // Makes `login` the owner of the objects of these display names, through the host as kel.
    static void GiveTo(const std::string& db, const std::string& login,
                       const std::vector<std::string>& names) {
        KelHost::OpenSession(db, KelHost::OpenMode::ExistingOnly);
        for (const std::string& name : names) {
            KelHost::ObjectInfo object;
            ASSERT_TRUE(KelHost::FindObject(name, object)) << name;
            KelHost::SetOwner(object.plmId, login);
        }
        KelHost::CloseSession();
    }

    fs::path folder_;
    std::string empty_;
    std::vector<std::string> logins_;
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
        std::string command =
            ShellQuoted(KELPLM_PROGRAM) + " --db " + ShellQuoted(empty_) + " delete";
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

// --user must name a user of the database, exactly as written, on a file and on the server.
TEST_F(KelplmOnPostgresql, TheUserIsCheckedOnBothBackends) {
    const std::string file = (folder_ / "plm.db").string();
    ASSERT_EQ(On(file, {"--user", "kel", "init"}).status, 0);
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    for (const std::string& db : {file, empty_}) {
        SCOPED_TRACE(db == file ? "file" : "server");
        const std::string before = Dump(db);
        for (const std::string user : {"mallory", "x' OR '1'='1", "ALICE"}) {
            SCOPED_TRACE(user);
            for (const std::vector<std::string>& command :
                 {std::vector<std::string>{"tree"}, {"delete", "Press-Logic"}, {"undo"}}) {
                std::vector<std::string> args{"--user", user};
                args.insert(args.end(), command.begin(), command.end());
                const KelplmResult result = On(db, args);
                EXPECT_EQ(result.status, 2) << command.front() << ": " << result.out;
                EXPECT_NE(result.err.find("no user \"" + user + "\""), std::string::npos)
                    << result.err;
            }
        }
        EXPECT_EQ(Dump(db), before);
    }
}

// A database that has the product schema but no users (a host made it and wrote nothing) is no
// complete product database: every command refuses it, on a file as on the server.
TEST_F(KelplmOnPostgresql, ADatabaseWithoutUsersIsRefused) {
    const std::string file = (folder_ / "bare.db").string();
    for (const std::string& db : {file, empty_}) {
        SCOPED_TRACE(db == file ? "file" : "server");
        KelHost::OpenSession(db, KelHost::OpenMode::NewOnly);
        KelHost::CloseSession();
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"tree"}, {"history"}, {"users"}, {"undo"}}) {
            const KelplmResult result = On(db, command);
            EXPECT_EQ(result.status, 2) << command.front() << ": " << result.out;
            EXPECT_NE(result.err.find("has no users"), std::string::npos) << result.err;
        }
    }
}

// On the server the deleter is the login: an ordinary login deletes and undoes as itself only,
// an administrator login may act for another user (the journal names both), and a login that is
// no user of the product database is refused.
TEST_F(KelplmOnPostgresql, TheLoginIsTheDeleter) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::string dora = NewLogin("dora");
    const std::string eve = NewLogin("eve");
    const KelplmResult added = On(empty_, {"users", "add", dora, "designer"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "added " + dora + " as designer\n");
    GiveTo(empty_, dora, {"Press-Logic"});
    GiveTo(empty_, "alice", {"Press-Function"});
    const std::string asDora = As(empty_, dora);

    const KelplmResult users = On(asDora, {"users"});
    EXPECT_EQ(users.status, 0) << users.err;
    EXPECT_NE(users.out.find(dora + "  designer  (you)\n"), std::string::npos) << users.out;
    EXPECT_NE(users.out.find("kel  administrator\n"), std::string::npos) << users.out;

    struct Refused {
        std::string login;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Refused> refusals = {
        {dora, {"--user", "alice", "delete", "Press-Logic"}, "deletes as itself"},
        {dora, {"--user", "kel", "tree"}, "deletes as itself"},
        {dora, {"users", "add", dora, "administrator"}, "only an administrator adds users"},
        {eve, {"tree"}, "is no user of the PostgreSQL database"},
        {eve, {"--user", "kel", "delete", "Press-Logic"}, "is no user of"},
    };
    const std::string before = Dump(empty_);
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.login + " " + r.args.front() + " " + r.args.back());
        const KelplmResult result = On(As(empty_, r.login), r.args);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(Dump(empty_), before);

    // dora deletes what is hers, as herself; kel, the administrator, deletes for alice what is
    // alice's (acting for her, kel has her rights).
    const KelplmResult own = On(asDora, {"delete", "Press-Logic"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    const KelplmResult forAlice = On(empty_, {"--user", "alice", "delete", "Press-Function"});
    EXPECT_EQ(forAlice.status, 0) << forAlice.out << forAlice.err;
    const nlohmann::json history = nlohmann::json::parse(On(empty_, {"history", "--json"}).out);
    ASSERT_EQ(history["deletions"].size(), 2u);
    EXPECT_EQ(history["deletions"][0]["user"], dora);
    EXPECT_EQ(history["deletions"][0]["login"], dora);
    EXPECT_EQ(history["deletions"][1]["user"], "alice");
    EXPECT_EQ(history["deletions"][1]["login"], "kel");
    EXPECT_NE(On(empty_, {"history"}).out.find("  alice (login kel)  1 object: Press-Function"),
              std::string::npos);

    // Undo: dora may not give back alice's deletion, but her own; plain undo is her own newest.
    const std::string aliceId = std::to_string(history["deletions"][1]["id"].get<long long>());
    const KelplmResult notHers = On(asDora, {"undo", aliceId});
    EXPECT_EQ(notHers.status, 2);
    EXPECT_NE(notHers.err.find("only alice or an administrator may undo deletion " + aliceId),
              std::string::npos)
        << notHers.err;
    const KelplmResult hers = On(asDora, {"undo"});
    EXPECT_EQ(hers.status, 0) << hers.err;
    EXPECT_NE(hers.out.find("restored 1 object: Press-Logic"), std::string::npos) << hers.out;
    const nlohmann::json after = nlohmann::json::parse(On(empty_, {"history", "--json"}).out);
    EXPECT_EQ(after["deletions"][0]["undone"]["user"], dora);
    EXPECT_TRUE(after["deletions"][1]["undone"].is_null());
}

// A client that bypasses the host, as an ordinary login with psql: it may write no table
// itself, and the schema's functions, through which the host writes, refuse what the host's
// rules never allow; the database stays as it was.
TEST_F(KelplmOnPostgresql, TheServerRefusesWritesThatBypassTheHost) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::string dora = NewLogin("dora");
    const std::string eve = NewLogin("eve");
    const std::string root = NewLogin("root");
    ASSERT_EQ(On(empty_, {"users", "add", dora, "designer"}).status, 0);
    ASSERT_EQ(On(empty_, {"users", "add", root, "administrator"}).status, 0);
    GiveTo(empty_, dora, {"Press-Function", "Gearbox"});
    const std::string before = Dump(empty_);
    struct Case {
        std::string login;
        std::string sql;
        std::string message;
    };
    auto remove = [](const std::string& name) {
        return "SELECT kel_remove(plm_id) FROM objects WHERE name = '" + name + "'";
    };
    // The same through the function that removes many objects at once (the host's): it says
    // why of the first object named that may not go.
    auto removeAll = [](const std::string& first, const std::string& second) {
        return "SELECT kel_remove_all(ARRAY(SELECT plm_id FROM objects WHERE name IN ('" + first +
               "', '" + second + "') ORDER BY name = '" + second + "'))";
    };
    const std::vector<Case> cases = {
        {dora, remove("Motor"), "Motor is locked by bob"},
        {dora, remove("Gearbox"), "Gearbox is released"},
        {dora, remove("Panel"), "Panel belongs to carol"},
        {dora, remove("Press-Function"), "without a journal entry of " + dora},
        {root, remove("Motor"), "Motor is locked by bob"},
        {root, remove("Panel"), "without a journal entry"},
        {dora, removeAll("Motor", "Panel"), "Motor is locked by bob"},
        {dora, removeAll("Gearbox", "Motor"), "Gearbox is released"},
        {dora, removeAll("Panel", "Motor"), "Panel belongs to carol"},
        {dora, removeAll("Press-Function", "Gearbox"), "without a journal entry of " + dora},
        {root, removeAll("Panel", "Motor"), "without a journal entry"},
        {dora, "SELECT kel_journal_objects(1, ARRAY['x'])", "journals only in its own deletions"},
        {dora, "SELECT kel_set_locked_by('', plm_id) FROM objects WHERE name = 'Motor'",
         "only an administrator changes objects"},
        {dora, "SELECT kel_set_user('" + dora + "', 'administrator')",
         "only an administrator changes users"},
        {dora, "SELECT kel_add_object(0, 'T', 'X', '', 'IN_WORK', 0, 0, '', '', '')",
         "only an administrator adds objects"},
        {dora, "SELECT kel_journal_entry('now', 'alice', '" + dora + "', '', '')",
         "journals only as " + dora},
        {dora, "DELETE FROM objects WHERE name = 'Motor'", "permission denied"},
        {dora, "UPDATE objects SET locked_by = '' WHERE name = 'Motor'", "permission denied"},
        {dora, "UPDATE users SET role = 'administrator'", "permission denied"},
        {dora, "INSERT INTO objects (plm_id, kind, type, name) VALUES ('X', 0, 'T', 'X')",
         "permission denied"},
        {dora, "DELETE FROM deletions", "permission denied"},
        {dora, "UPDATE deletions SET \"user\" = 'bob'", "permission denied"},
        {dora, "DELETE FROM users", "permission denied"},
        {eve, remove("Press-Function"), "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login + ": " + c.sql);
        const KelplmResult result = Psql(As(empty_, c.login), c.sql);
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(Dump(empty_), before);
    // Reading is for the product's users only.
    const KelplmResult read = Psql(As(empty_, dora), "SELECT count(*) FROM objects");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(Psql(As(empty_, eve), "SELECT count(*) FROM objects").status, 0);
}

// An instance in the place of an instance's assembly or of what it instantiates is damage on the
// server as on a file: verify names it, and every command that walks the structure stops before
// it changes anything.
TEST_F(KelplmOnPostgresql, AnInstanceInTheStructureIsDamage) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    ASSERT_EQ(On(empty_, {"delete", "Press-Function"}).status, 0);
    const std::string idOf = "(SELECT plm_id FROM objects WHERE name = ";
    struct Case {
        std::string damage, repair, finding;
    };
    const std::vector<Case> cases = {
        {"UPDATE objects SET parent = " + idOf + "'Motor.1') WHERE name = 'Motor-Shape.1'",
         "UPDATE objects SET parent = " + idOf + "'Motor') WHERE name = 'Motor-Shape.1'",
         "has for its assembly the instance Motor.1"},
        {"UPDATE objects SET instance_of = " + idOf + "'Gearbox.1') WHERE name = 'Motor.1'",
         "UPDATE objects SET instance_of = " + idOf + "'Motor') WHERE name = 'Motor.1'",
         "has for what it instantiates the instance Gearbox.1"},
    };
    const std::string sound = Dump(empty_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        const KelplmResult damaged = Psql(empty_, c.damage);
        ASSERT_EQ(damaged.status, 0) << damaged.err;
        const std::string before = Dump(empty_);
        const KelplmResult verify = On(empty_, {"verify"});
        EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
        EXPECT_NE(verify.out.find(c.finding), std::string::npos) << verify.out;
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"tree"}, {"delete", "Drive.1", "Drive"}, {"undo"}}) {
            const KelplmResult result = On(empty_, command);
            EXPECT_EQ(result.status, 2) << command.front() << ": " << result.out;
            EXPECT_NE(result.err.find(c.finding), std::string::npos) << result.err;
        }
        EXPECT_EQ(Dump(empty_), before) << "nothing changed";
        ASSERT_EQ(Psql(empty_, c.repair).status, 0);
        ASSERT_EQ(Dump(empty_), sound);
    }
}

// An object of an undone deletion lost behind the host's back is found on the server as in a
// file, whatever else the journal holds (see the same cases on SQLite in kelplm_damage_test.cpp):
// a later deletion of others in force, the deletion undone twice, an earlier deletion of others in
// force, and that earlier deletion journaling the object too.
TEST_F(KelplmOnPostgresql, AnUndoneDeletionsLostObjectIsFoundWhateverElseTheJournalHolds) {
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
         lose + "; INSERT INTO deleted_objects SELECT 1, seq, plm_id, kind, type, name, locked_by,"
                " maturity, reusable, mandatory, parent, instance_of, owner FROM deleted_objects"
                " WHERE deletion = 2",
         "deletion 2 was undone, but Press-Function ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = KelHost::NewScratchDatabase(KelTestDatabase::Server());
        ASSERT_EQ(On(db, {"init"}).status, 0);
        for (const std::vector<std::string>& args : c.before) ASSERT_EQ(On(db, args).status, 0);
        EXPECT_EQ(On(db, {"verify"}).status, 0);
        const KelplmResult damaged = Psql(db, c.damage);
        ASSERT_EQ(damaged.status, 0) << damaged.err;
        const KelplmResult verify = On(db, {"verify"});
        EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
        EXPECT_NE(verify.out.find(c.finding), std::string::npos) << verify.out;
        EXPECT_NE(verify.out.find(": 1 problem\n"), std::string::npos) << verify.out;
        EXPECT_EQ(On(db, {"undo"}).status, 2);
        KelHost::DropScratchDatabase(db);
    }
}

// A failure inside the server (here a full disk, as a trigger on the journal raises it) is named
// on standard error in the server's words, and what stays is not said to be set aside.
TEST_F(KelplmOnPostgresql, AFailureOfTheServerIsNamed) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const KelplmResult planted =
        Psql(empty_,
             "CREATE FUNCTION kel_full() RETURNS trigger AS $$ BEGIN"
             "  RAISE EXCEPTION 'could not extend the journal: no space left on device'"
             "  USING ERRCODE = '53100';"
             " END $$ LANGUAGE plpgsql;"
             "CREATE TRIGGER kel_full BEFORE INSERT ON deletions FOR EACH ROW EXECUTE FUNCTION "
             "kel_full();");
    ASSERT_EQ(planted.status, 0) << planted.err;
    const std::string before = Dump(empty_);
    const KelplmResult deletion = On(empty_, {"delete", "Drive.1", "Drive", "Motor"});
    EXPECT_EQ(deletion.status, 2) << deletion.out << deletion.err;
    EXPECT_NE(deletion.out.find("deletion: 0x8000FFFF: the deletion failed"), std::string::npos)
        << deletion.out;
    EXPECT_EQ(deletion.err.rfind("kelplm: error: the database failed: ", 0), 0u) << deletion.err;
    EXPECT_NE(deletion.err.find("no space left on device"), std::string::npos) << deletion.err;
    EXPECT_EQ(deletion.out.find("set aside"), std::string::npos) << deletion.out;
    EXPECT_EQ(Dump(empty_), before);
}

// Concurrent inits of one empty database: one makes it, the others are told it is not empty,
// in words; a killed init leaves the database empty, so that every command refuses it and init
// can run again.
TEST_F(KelplmOnPostgresql, InitMakesTheDatabaseWholeOrNotAtAll) {
    std::string script = "cd " + ShellQuoted(folder_.string()) + " || exit 1;";
    for (int p = 0; p < 4; ++p) {
        script += " { " + ShellQuoted(KELPLM_PROGRAM) + " --db " + ShellQuoted(empty_) +
                  " init --size 300 >init" + std::to_string(p) + " 2>&1; echo $? >status" +
                  std::to_string(p) + "; } &";
    }
    script += " wait";
    ASSERT_EQ(std::system(("bash -c " + ShellQuoted(script)).c_str()), 0);
    int made = 0;
    for (int p = 0; p < 4; ++p) {
        const std::string out = FileText(folder_ / ("init" + std::to_string(p)));
        const int status = std::stoi(FileText(folder_ / ("status" + std::to_string(p))));
        SCOPED_TRACE(out);
        if (status == 0) {
            ++made;
            continue;
        }
        EXPECT_EQ(status, 2);
        EXPECT_NE(out.find("not empty"), std::string::npos);
        for (const char* raw : {"ERROR", "duplicate", "already exists"}) {
            EXPECT_EQ(out.find(raw), std::string::npos) << raw;
        }
    }
    EXPECT_EQ(made, 1);

    // A large init killed while it fills the database.
    const std::string other = KelHost::NewScratchDatabase(KelTestDatabase::Server());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string command = ShellQuoted(KELPLM_PROGRAM) + " --db " + ShellQuoted(other) +
                                    " init --size 200000 >/dev/null 2>&1";
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "init ended before it was killed";
    // The server rolls the dead connection's transaction back; give it a moment to notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"tree"}, {"delete", "Plant"}, {"history"}}) {
        const KelplmResult result = On(other, command);
        EXPECT_EQ(result.status, 2) << command.front() << ": " << result.out;
        EXPECT_NE(result.err.find("an empty database"), std::string::npos) << result.err;
    }
    const KelplmResult again = On(other, {"init"});
    EXPECT_EQ(again.status, 0) << again.err;
    KelHost::DropScratchDatabase(other);
}

// The database of `uri` as a libpq key=value string ("dbname='kel' host='/tmp/...' ...").
std::string KeyValue(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    EXPECT_NE(options, nullptr) << (error ? error : "");
    PQfreemem(error);
    std::string text;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (!option->val) continue;
        std::string value;
        for (const char* c = option->val; *c; ++c) {
            if (*c == '\'' || *c == '\\') value += '\\';
            value += *c;
        }
        text += (text.empty() ? "" : " ") + std::string(option->keyword) + "='" + value + "'";
    }
    PQconninfoFree(options);
    return text;
}

// A password in any form libpq takes never reaches the journal nor any output: in the user info
// (also with "?" or "#" in it), as a query parameter (also under a percent-encoded key name), in
// a key=value string. The journal names the database as libpq read it, without the password.
TEST_F(KelplmOnPostgresql, NoPasswordIsJournaledOrShown) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    // The test server trusts local connections: it takes any password, and ignores it.
    const std::string rest = empty_.substr(std::string("postgresql://").size());
    const std::vector<std::string> databases = {
        "postgresql://kel:S3cretPw@" + rest,
        "postgresql://kel:S3c?ret#Pw@" + rest,
        empty_ + "&password=S3cretPw",
        empty_ + "&%70assword=S3cretPw",
        empty_ + "&pass%77ord=S3cretPw",
        KeyValue(empty_) + " password=S3cretPw",
        KeyValue(empty_) + " password='S3cret Pw'",
    };
    const std::vector<std::string> names = {"Press-Logic", "Press-Function", "Beam.1", "Beam.2",
                                            "Frame.1",     "Control.1",      "Panel.1"};
    for (std::size_t i = 0; i < databases.size(); ++i) {
        const std::string& db = databases[i];
        SCOPED_TRACE(db);
        std::vector<KelplmResult> results;
        results.push_back(On(db, {"delete", names[i]}));
        results.push_back(On(db, {"history"}));
        results.push_back(On(db, {"history", "--json"}));
        results.push_back(On(db, {"delete", "NoSuchThing"}));
        results.push_back(On(db + (db.rfind("postgresql", 0) == 0 ? "&" : " ") + "port=1", {"tree"}));
        for (const KelplmResult& result : results) {
            EXPECT_EQ(result.out.find("S3c"), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find("S3c"), std::string::npos) << result.err;
        }
        EXPECT_EQ(results[0].status, 0) << results[0].out << results[0].err;
        const nlohmann::json history = nlohmann::json::parse(results[2].out, nullptr, false);
        ASSERT_FALSE(history.is_discarded()) << results[2].out;
        const std::string request = history["deletions"].back()["request"];
        EXPECT_NE(request.find(db.rfind("postgresql", 0) == 0 ? "--db 'postgresql://kel@/kel?"
                                                              : "--db 'user=kel dbname=kel host="),
                  std::string::npos)
            << "the database as libpq read it, without its password: " << request;
        EXPECT_NE(request.find("delete " + names[i]), std::string::npos) << request;
        // The database as journaled is the same database.
        const std::size_t from = request.find("--db ") + 5;
        const bool quoted = request.compare(from, 1, "'") == 0;
        const std::string journaled =
            request.substr(from + quoted, request.find(quoted ? '\'' : ' ', from + 1) - from - quoted);
        const KelplmResult again = On(journaled, {"tree"});
        EXPECT_EQ(again.status, 0) << journaled << ": " << again.err;
        EXPECT_EQ(again.out, On(empty_, {"tree"}).out) << journaled;
    }
    EXPECT_EQ(Dump(empty_).find("S3c"), std::string::npos);
}

// A libpq key=value string names a PostgreSQL database, as a URI does; a file name with "=" in
// it that is no connection string libpq takes stays a file.
TEST_F(KelplmOnPostgresql, AKeyValueStringNamesTheServer) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::string keyValue = KeyValue(empty_);
    const KelplmResult tree = On(keyValue, {"tree"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.out, On(empty_, {"tree"}).out);
    const KelplmResult deletion = On(keyValue, {"delete", "Press-Logic"});
    EXPECT_EQ(deletion.status, 0) << deletion.err;
    KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
    KelHost::ObjectInfo object;
    EXPECT_FALSE(KelHost::FindObject("Press-Logic", object)) << "deleted on the server";
    KelHost::CloseSession();
    EXPECT_TRUE(fs::is_empty(folder_)) << "no file made for " << keyValue;

    // Not libpq's: a file.
    const KelplmResult file = On("a=b.db", {"init"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(fs::is_regular_file(folder_ / "a=b.db"));
    EXPECT_EQ(On("./host=x.db", {"init"}).status, 0);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "host=x.db"));
}

// Another session holds the table users (LOCK TABLE in a transaction, as in psql): kelplm waits
// once, no longer than --wait, and says the database is busy, not damaged.
TEST_F(KelplmOnPostgresql, ATableHeldByAnotherSessionIsBusy) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(empty_.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
    PQclear(PQexec(holder.get(), "BEGIN; LOCK TABLE users"));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--wait", "1", "tree"}, {"--wait", "1", "delete", "Drive"}}) {
        SCOPED_TRACE(command.back());
        const auto start = std::chrono::steady_clock::now();
        const KelplmResult result = On(empty_, command);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find("busy: another session holds the table users; try again"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
        EXPECT_LT(took, std::chrono::milliseconds(1900)) << "one wait of a second";
    }
    PQclear(PQexec(holder.get(), "ROLLBACK"));
    EXPECT_EQ(On(empty_, {"tree"}).status, 0);
}

// The wait limit bounds the waits for what other sessions hold, not the work: with a limit of a
// millisecond and nobody holding anything, every command does all it was asked, however long its
// statements and the pauses between them take, as it does with the default limit.
TEST_F(KelplmOnPostgresql, AShortWaitLimitCutsNoWorkThatWaitsForNobody) {
    ASSERT_EQ(On(empty_, {"init", "--size", "3000"}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"tree"}, {"check", "Plant"}, {"delete", "Plant", "--dry-run"}, {"delete", "Plant"},
        {"history"}, {"undo"}, {"verify"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front() + (command.size() > 2 ? " " + command.back() : ""));
        std::vector<std::string> args = {"--wait", "0.001"};
        args.insert(args.end(), command.begin(), command.end());
        const KelplmResult result = On(empty_, args);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
    }
    const KelplmResult history = On(empty_, {"history"});
    EXPECT_NE(history.out.find("undone"), std::string::npos) << history.out;
}

// A deletion that committed while the answer to its COMMIT was lost, with the server unreachable
// after: kelplm touches the dead connection no more, says the outcome is unknown with the
// transaction's token, and exits 3; the journal holds the deletion under that token.
TEST_F(KelplmOnPostgresql, ACommitWhoseOutcomeIsUnknownGivesItsToken) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::vector<std::pair<bool, std::string>> runs = {{false, "Press-Logic"},
                                                            {true, "Press-Function"}};
    for (const auto& [json, name] : runs) {
        SCOPED_TRACE(json ? "json" : "text");
        KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
        KelHost::SetCurrentUser("kel");
        KelHost::LoseNextCommitAnswer(KelHost::LostCommit::AfterCommitUnreachable);
        kelplm::Options options;
        options.db = empty_;
        options.names = {name};
        options.json = json;
        int status = -1;
        std::string failure;
        testing::internal::CaptureStdout();
        try {
            status = kelplm::RunCommandInSession(options, false);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        KelHost::CloseSession();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(status, 3) << out;
        const std::string token = KelHost::LastTransactionToken();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_NE(out.find(token), std::string::npos) << out;
        EXPECT_NE(out.find("unknown"), std::string::npos) << out;
        KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        KelHost::CloseSession();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back().token, token) << "it did commit";
    }
}

// A byte that is not UTF-8 on the command line (a plan's file name) does not stop the deletion:
// the journal keeps the request with the byte escaped, and history shows it so.
TEST_F(KelplmOnPostgresql, ARequestThatIsNotUtf8IsJournaledEscaped) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const KelplmResult deletion = On(empty_, {"delete", "--dot", "plan\xff.dot", "Press-Logic"});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    EXPECT_TRUE(fs::is_regular_file(folder_ / "plan\xff.dot"));
    const KelplmResult history = On(empty_, {"history", "--json"});
    const nlohmann::json json = nlohmann::json::parse(history.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << history.out;
    ASSERT_EQ(json["deletions"].size(), 1u);
    const std::string request = json["deletions"][0]["request"];
    EXPECT_NE(request.find(" delete --dot $'plan\\xFF.dot' Press-Logic"), std::string::npos)
        << request;
    // Text shows the command as it can be typed again.
    const std::string text = On(empty_, {"history"}).out;
    EXPECT_NE(text.find("--dot $'plan\\xFF.dot' Press-Logic"), std::string::npos) << text;
}

// users add refuses, before the server sees it, a name no user can have: empty, with control
// characters or malformed UTF-8 (which the server would refuse with its own raw message); the
// database is unchanged, and the message escapes what it echoes.
TEST_F(KelplmOnPostgresql, UserNamesAreCheckedBeforeTheServerSeesThem) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const std::string before = Dump(empty_);
    for (const std::string& name : {std::string(), std::string("\xFF"),
                                    std::string("ev\nil\x1B[31m"), std::string("a\xC3")}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const KelplmResult result = On(empty_, {"users", "add", "--", name, "designer"});
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_EQ(result.err.rfind("kelplm: error: cannot add user \"", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\xFF'), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_EQ(Dump(empty_), before);
}

// A deletion that keeps losing to concurrent transactions gives up and says so in words, with
// nothing deleted. A trigger on the journal makes every attempt fail as a lost serialization
// would.
TEST_F(KelplmOnPostgresql, GivingUpOnConflictsIsSaidInWords) {
    ASSERT_EQ(On(empty_, {"init"}).status, 0);
    const KelplmResult planted =
        Psql(empty_,
             "CREATE FUNCTION kel_lose() RETURNS trigger AS $$ BEGIN"
             "  RAISE EXCEPTION 'lost to a concurrent deletion' USING ERRCODE = '40001';"
             " END $$ LANGUAGE plpgsql;"
             "CREATE TRIGGER kel_lose BEFORE INSERT ON deletions FOR EACH ROW EXECUTE FUNCTION "
             "kel_lose();");
    ASSERT_EQ(planted.status, 0) << planted.err;
    const std::string before = Dump(empty_);
    const KelplmResult deletion = On(empty_, {"delete", "Press-Logic"});
    EXPECT_EQ(deletion.status, 2) << deletion.out << deletion.err;
    EXPECT_NE(deletion.out.find("deletion: 0x80040C01: gave up after 10 conflicting attempts"),
              std::string::npos)
        << deletion.out;
    EXPECT_EQ(Dump(empty_), before);
}

}  // namespace
