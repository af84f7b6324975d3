// SPDX-License-Identifier: Apache-2.0
// The journal as an audit trail on a database several users share: journal ids are never used
// twice, an undo is recorded beside the deletion it gave back, only the deleter or an
// administrator may undo, an undo obeys the rules a deletion obeys, and no secret of the request
// reaches the journal.

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"

namespace {

class JournalAudit : public KelHostTest {
protected:
    // Bike aggregates Wheel.1 and Bell.1; alice, bob (designers) and root (administrator).
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
    }
    static void Build() {
        KelHost::AddUser("alice", "designer");
        KelHost::AddUser("bob", "designer");
        KelHost::AddUser("root", KelHost::kAdministratorRole);
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Bell")
            .Reference("Lamp")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Bell")
            .Instance("Bike", "Lamp");
    }

    static long DeleteAs(const std::string& user, const std::vector<std::string>& names) {
        KelHost::SetCurrentUser(user);
        Owned<KelListPtrKelIAdpPLMIdentificator> targets;
        for (const std::string& name : names) targets.Append(IdentificatorOf(name));
        return KelAdpProtectedDeleteServices::DeleteReferences(targets, nullptr);
    }
    static long long NewestId() {
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        return journal.empty() ? 0 : journal.back().id;
    }
    static bool Exists(const std::string& name) {
        KelHost::ObjectInfo object;
        return KelHost::FindObject(name, object);
    }
    // The message of the std::runtime_error Undo(id) throws as `user`; "" when it undoes.
    static std::string UndoRefusal(const std::string& user, long long id) {
        KelHost::SetCurrentUser(user);
        try {
            KelHost::Undo(id);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(JournalAudit, IdsAreNeverUsedTwice) {
    ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
    const long long first = NewestId();
    ASSERT_EQ(DeleteAs("alice", {"Bell.1"}), S_OK);
    const long long second = NewestId();
    EXPECT_GT(second, first);
    KelHost::SetCurrentUser("alice");
    KelHost::Undo(second);
    ASSERT_EQ(DeleteAs("alice", {"Lamp.1"}), S_OK);
    const long long third = NewestId();
    EXPECT_GT(third, second) << "the id of an undone deletion is not given out again";
    // Deletion `second` still names Bell.1, and only that.
    for (const KelHost::JournalEntry& entry : KelHost::Journal()) {
        ASSERT_FALSE(entry.objects.empty()) << entry.id;
        EXPECT_EQ(entry.objects.front().name, entry.id == first    ? "Wheel.1"
                                              : entry.id == second ? "Bell.1"
                                                                   : "Lamp.1");
    }
}

TEST_F(JournalAudit, AnUndoIsRecordedAndCannotBeRepeated) {
    ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
    const long long id = NewestId();
    ASSERT_EQ(UndoRefusal("root", id), "");
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 1u) << "the deletion stays journaled";
    EXPECT_EQ(journal[0].user, "alice");
    EXPECT_EQ(journal[0].undoneBy, "root");
    EXPECT_EQ(journal[0].undoneAt.size(), 20u) << journal[0].undoneAt;
    EXPECT_TRUE(Exists("Wheel.1"));
    // The journal keeps the rows of a deletion that was undone, whose objects are back: no
    // damage.
    EXPECT_EQ(KelHost::CheckDatabase(), std::vector<std::string>{});
    const std::string again = UndoRefusal("alice", id);
    EXPECT_NE(again.find("was undone"), std::string::npos) << again;
    EXPECT_NE(again.find("by root"), std::string::npos) << again;
}

TEST_F(JournalAudit, PlainUndoTakesTheUsersOwnNewestDeletion) {
    ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
    ASSERT_EQ(DeleteAs("alice", {"Bell.1"}), S_OK);
    ASSERT_EQ(DeleteAs("bob", {"Lamp"}), E_FAIL) << "Lamp is used by Bike";
    ASSERT_EQ(DeleteAs("root", {"Lamp.1"}), S_OK);
    KelHost::SetCurrentUser("alice");
    EXPECT_EQ(KelHost::Undo().objects.front().name, "Bell.1") << "alice's newest, not root's";
    EXPECT_EQ(KelHost::Undo().objects.front().name, "Wheel.1") << "then the one before";
    EXPECT_THROW(KelHost::Undo(), std::invalid_argument) << "alice has nothing left to undo";
    EXPECT_FALSE(Exists("Lamp.1"));
    KelHost::SetCurrentUser("root");
    EXPECT_EQ(KelHost::Undo().objects.front().name, "Lamp.1");
}

TEST_F(JournalAudit, OnlyTheDeleterOrAnAdministratorMayUndo) {
    struct Case {
        const char* undoer;
        bool allowed;
    };
    const Case cases[] = {{"bob", false}, {"alice", true}, {"root", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undoer);
        KelTestDatabase::OpenFresh();
        Build();
        ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
        const long long id = NewestId();
        const std::string before = KelHost::DumpDatabase();
        const std::string refusal = UndoRefusal(c.undoer, id);
        if (c.allowed) {
            EXPECT_EQ(refusal, "");
            EXPECT_TRUE(Exists("Wheel.1"));
        } else {
            EXPECT_NE(refusal.find("only alice or an administrator may undo deletion"),
                      std::string::npos)
                << refusal;
            EXPECT_EQ(KelHost::DumpDatabase(), before);
        }
    }
}

// An undo puts instances back into their assemblies: it is refused, with nothing changed, where
// a deletion of those instances would be, because the assembly is locked by another user or
// released.
TEST_F(JournalAudit, UndoIsJudgedByTheRulesOfADeletion) {
    struct Case {
        const char* what;
        const char* lockedBy;
        const char* maturity;
        const char* undoer;
        const char* message;  // "" when the undo goes through
    };
    const Case cases[] = {
        {"the assembly locked by another user", "bob", "IN_WORK", "alice",
         "its assembly Bike is locked by bob"},
        {"the assembly locked by another user, an administrator undoing", "bob", "IN_WORK", "root",
         "its assembly Bike is locked by bob"},
        {"the assembly released", "", "RELEASED", "alice", "its assembly Bike is released"},
        {"the assembly locked by the undoer", "alice", "IN_WORK", "alice", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelTestDatabase::OpenFresh();
        Build();
        ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
        const long long id = NewestId();
        KelHost::ObjectInfo bike;
        ASSERT_TRUE(KelHost::FindObject("Bike", bike));
        KelHost::SetLock(bike.plmId, c.lockedBy);
        KelHost::SetMaturity(bike.plmId, c.maturity);
        const std::string before = KelHost::DumpDatabase();
        const std::string refusal = UndoRefusal(c.undoer, id);
        if (*c.message == 0) {
            EXPECT_EQ(refusal, "");
            EXPECT_TRUE(Exists("Wheel.1"));
            continue;
        }
        EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("cannot undo deletion " + std::to_string(id)), std::string::npos)
            << refusal;
        EXPECT_EQ(KelHost::DumpDatabase(), before);
    }
}

// Every form in which libpq takes a password: the journal keeps each database as libpq reads it,
// without the password (and the rest of the request as it was).
TEST_F(JournalAudit, NoSecretOfTheRequestIsJournaled) {
    struct Case {
        const char* request;
        const char* kept;  // the request as journaled
    };
    const Case cases[] = {
        {"kelplm --db postgresql://alice:S3cretPw@plm-server/plm delete Wheel.1",
         "kelplm --db postgresql://alice@plm-server/plm delete Wheel.1"},
        {"kelplm --db=postgres://alice:S3cretPw@plm-server:5432/plm?sslmode=require delete X",
         "kelplm '--db=postgres://alice@plm-server:5432/plm?sslmode=require' delete X"},
        {"kelplm --db postgresql://alice:S3cret%40Pw@plm-server/plm delete Wheel.1",
         "kelplm --db postgresql://alice@plm-server/plm delete Wheel.1"},
        // libpq takes the user info up to the last "@": "?" and "#" belong to the password.
        {"kelplm --db postgresql://alice:S3c?ret#Pw@plm-server/plm delete Wheel.1",
         "kelplm --db postgresql://alice@plm-server/plm delete Wheel.1"},
        {"kelplm --db postgresql:///plm?host=/run&password=S3cretPw&user=alice delete Wheel.1",
         "kelplm --db 'postgresql://alice@/plm?host=/run' delete Wheel.1"},
        // Key names of the query are percent-decoded too.
        {"kelplm --db postgresql://alice@plm-server/plm?%70assword=S3cretPw delete Wheel.1",
         "kelplm --db postgresql://alice@plm-server/plm delete Wheel.1"},
        {"kelplm --db postgresql://alice@plm-server/plm?pass%77ord=S3cretPw&sslmode=require "
         "delete Wheel.1",
         "kelplm --db 'postgresql://alice@plm-server/plm?sslmode=require' delete Wheel.1"},
        {"kelplm --db 'host=plm-server password=S3cretPw dbname=plm' delete Wheel.1",
         "kelplm --db 'dbname=plm host=plm-server' delete Wheel.1"},
        {"kelplm --db \"host=plm-server password='S3c ret' user=alice\" delete Wheel.1",
         "kelplm --db 'user=alice host=plm-server' delete Wheel.1"},
        {"kelplm --db=\"service=plm sslpassword=S3cretPw\" delete Wheel.1",
         "kelplm --db=service=plm delete Wheel.1"},
        // The $'...' form kelplm writes for a word with control characters.
        {"kelplm --db $'host=plm-server\\tpassword=S3cretPw dbname=plm\\n' delete Wheel.1",
         "kelplm --db 'dbname=plm host=plm-server' delete Wheel.1"},
        // A quote that is never closed is a character of its word.
        {"it's postgresql://alice:S3cretPw@plm-server/plm", "it's postgresql://alice@plm-server/plm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        KelTestDatabase::OpenFresh();
        Build();
        KelHost::SetJournalRequest(c.request);
        ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        ASSERT_EQ(journal.size(), 1u);
#ifdef KEL_HOST_WITH_POSTGRESQL
        EXPECT_EQ(journal[0].request, c.kept);
#else
        // A host without libpq cannot read a connection string: it keeps no more than its scheme.
        EXPECT_EQ(journal[0].request.find("alice:"), std::string::npos) << journal[0].request;
#endif
        EXPECT_EQ(journal[0].request.find("S3c"), std::string::npos) << journal[0].request;
        EXPECT_EQ(KelHost::DumpDatabase().find("S3c"), std::string::npos);
    }
}

// A request that is not UTF-8 (a file name of any bytes on the command line) is journaled with
// each stray byte written as \xHH: the deletion goes through on every backend.
TEST_F(JournalAudit, ARequestThatIsNotUtf8IsJournaledEscaped) {
    KelHost::SetJournalRequest("kelplm delete --dot plan\xff.dot W\xC3\xBCrfel \xC3 Wheel.1");
    ASSERT_EQ(DeleteAs("alice", {"Wheel.1"}), S_OK);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].request,
              "kelplm delete --dot plan\\xFF.dot W\xC3\xBCrfel \\xC3 Wheel.1");
    EXPECT_FALSE(Exists("Wheel.1"));
}

#ifndef _WIN32
// Another process deletes and undoes, again and again, while this one reads the journal: every
// read is one consistent picture, in which each entry has the objects it removed.
TEST_F(JournalAudit, TheJournalIsReadInOneSnapshot) {
    std::string database = KelTestDatabase::Scratch();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("kel_journal_snapshot_" + std::to_string(::getpid()) + ".db");
    if (database.empty()) {
        // On SQLite two processes need a file.
        std::filesystem::remove(file);
        database = file.string();
        KelHost::OpenSession(database);
        Build();
    }
    KelHost::CloseSession();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
            KelHost::SetCurrentUser("alice");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                for (const char* name : {"Wheel.1", "Bell.1"}) {
                    if (DeleteAs("alice", {name}) == S_OK) KelHost::Undo();
                }
            }
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
    int reads = 0;
    std::size_t most = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        ++reads;
        most = std::max(most, journal.size());
        for (const KelHost::JournalEntry& entry : journal) {
            ASSERT_EQ(entry.objects.size(), 1u) << "deletion " << entry.id << " in read " << reads;
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(most, 10u) << "the other process deleted and undid";
    if (KelTestDatabase::Scratch().empty()) {
        KelHost::CloseSession();
        std::filesystem::remove(file);
        for (const char* suffix : {"-wal", "-shm"}) {
            std::filesystem::remove(file.string() + suffix);
        }
        KelHost::OpenSession(":memory:");
    }
}
#endif

}  // namespace
