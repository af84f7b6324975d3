// SPDX-License-Identifier: Apache-2.0
// A commit whose answer is lost on PostgreSQL (KEL_TEST_DATABASE names the server): the host
// reconnects and looks up the token its transaction recorded, and reports what really happened;
// when the server cannot be reached again it says that the outcome is unknown, with the token
// that tells once the server answers.

#include <stdexcept>
#include <string>

#include "HostTestSupport.h"
#include "PostgresqlTestSupport.h"

namespace {

class PostgresqlLostCommit : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
    }
    static void Build() {
        KelHost::ProductBuilder().Reference("Bike").Reference("Bell").Instance("Bike", "Bell");
    }
    static bool Exists(const std::string& name) {
        KelHost::ObjectInfo object;
        return KelHost::FindObject(name, object);
    }
    // The session again, on a new connection to the same database.
    static void Reopen() {
        KelHost::CloseSession();
        KelHost::OpenSession(KelTestDatabase::Scratch(), KelHost::OpenMode::ExistingOnly);
    }
};

TEST_F(PostgresqlLostCommit, ADeletionReportsWhatReallyHappened) {
    struct Case {
        const char* what;
        KelHost::LostCommit how;
        long rc;
    };
    const Case cases[] = {
        {"committed, the answer lost", KelHost::LostCommit::AfterCommit, S_OK},
        {"lost before the commit: run again", KelHost::LostCommit::BeforeCommit, S_OK},
        {"committed, and the server gone", KelHost::LostCommit::AfterCommitUnreachable,
         KelHost::kOutcomeUnknownCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelTestDatabase::OpenFresh();
        Build();
        long rc = 0;
        {
            Identificators bell({"Bell.1"});
            KelHost::LoseNextCommitAnswer(c.how);
            rc = KelAdpProtectedDeleteServices::DeleteReferences(bell, nullptr);
        }
        EXPECT_EQ(rc, c.rc);
        const std::string token = KelHost::LastTransactionToken();
        EXPECT_EQ(token.size(), 32u) << token;
        if (rc == S_OK) {
            EXPECT_EQ(KelHost::SessionDeletions().size(), 1u) << "reported as its own";
        } else {
            EXPECT_TRUE(KelHost::SessionDeletions().empty());
        }
        Reopen();
        // In every case the deletion did commit, once: the journal names it by its token.
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].token, token);
        EXPECT_FALSE(Exists("Bell.1"));
    }
}

TEST_F(PostgresqlLostCommit, AnUndoReportsWhatReallyHappened) {
    struct Case {
        const char* what;
        KelHost::LostCommit how;
        bool known;
    };
    const Case cases[] = {
        {"committed, the answer lost", KelHost::LostCommit::AfterCommit, true},
        {"lost before the commit: run again", KelHost::LostCommit::BeforeCommit, true},
        {"committed, and the server gone", KelHost::LostCommit::AfterCommitUnreachable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelTestDatabase::OpenFresh();
        Build();
        {
            Identificators bell({"Bell.1"});
            ASSERT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(bell, nullptr), S_OK);
        }
        KelHost::LoseNextCommitAnswer(c.how);
        std::string token;
        if (c.known) {
            const KelHost::JournalEntry undone = KelHost::Undo();
            token = KelHost::LastTransactionToken();
            EXPECT_EQ(undone.undoToken, token);
        } else {
            try {
                KelHost::Undo();
                ADD_FAILURE() << "the undo was reported as done";
            } catch (const KelHost::OutcomeUnknown& unknown) {
                EXPECT_NE(std::string(unknown.what()).find("unknown"), std::string::npos);
                token = unknown.token();
            }
        }
        Reopen();
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].undoToken, token);
        EXPECT_FALSE(token.empty());
        EXPECT_TRUE(Exists("Bell.1"));
    }
}

#ifdef KEL_HOST_WITH_POSTGRESQL
// The server is still committing when the answer is lost: a deferred trigger makes the commit
// take most of a second. The outcome is looked up only once the lost session has ended, so the
// deletion is reported done, once, instead of "not committed" and run again.
TEST_F(PostgresqlLostCommit, ACommitStillUnderWayIsAwaitedBeforeItsOutcomeIsTold) {
    KelTestDatabase::OpenFresh();
    Build();
    ExecuteOnServer(
        KelTestDatabase::Scratch(),
        "CREATE FUNCTION kel_slow_commit() RETURNS trigger AS $$ BEGIN"
        "  PERFORM pg_sleep(0.8); RETURN NULL;"
        " END $$ LANGUAGE plpgsql;"
        "CREATE CONSTRAINT TRIGGER kel_slow_commit AFTER INSERT ON deletions"
        " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION kel_slow_commit();");
    long rc = 0;
    {
        Identificators bell({"Bell.1"});
        KelHost::LoseNextCommitAnswer(KelHost::LostCommit::AfterCommit);
        rc = KelAdpProtectedDeleteServices::DeleteReferences(bell, nullptr);
    }
    EXPECT_EQ(rc, S_OK);
    const std::string token = KelHost::LastTransactionToken();
    EXPECT_EQ(KelHost::SessionDeletions().size(), 1u) << "reported as its own";
    Reopen();
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].token, token);
    EXPECT_FALSE(Exists("Bell.1"));
}
#endif

}  // namespace
