// SPDX-License-Identifier: Apache-2.0
// A deletion that keeps losing to concurrent transactions on PostgreSQL (KEL_TEST_DATABASE names
// the server). A trigger on the journal makes the first attempts fail with a serialization
// failure, as a concurrent transaction would: the deletion is run again, and after the last
// attempt gives up with the concurrent-change code and nothing deleted.

#ifdef KEL_HOST_WITH_POSTGRESQL

#include <gtest/gtest.h>

#include <string>

#include "HostTestSupport.h"
#include "PostgresqlTestSupport.h"

namespace {

class PostgresqlConflict : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
    }

    // The next `losses` attempts to journal a deletion fail as if a concurrent transaction had
    // won; the sequence counts every attempt, since a rollback does not give its numbers back.
    // The trigger runs inside the server's journal function, as the schema's owner role.
    static void LoseAttempts(int losses) {
        ExecuteOnServer(
            KelTestDatabase::Scratch(),
            "CREATE SEQUENCE kel_attempts; GRANT USAGE ON SEQUENCE kel_attempts TO PUBLIC;"
            "CREATE FUNCTION kel_lose() RETURNS trigger AS $$ BEGIN"
            "  IF nextval('kel_attempts') <= " +
                std::to_string(losses) +
                " THEN"
                "    RAISE EXCEPTION 'lost to a concurrent deletion' USING ERRCODE = '40001';"
                "  END IF;"
                "  RETURN NEW;"
                " END $$ LANGUAGE plpgsql;"
                "CREATE TRIGGER kel_lose BEFORE INSERT ON deletions"
                " FOR EACH ROW EXECUTE FUNCTION kel_lose();");
    }
};

TEST_F(PostgresqlConflict, ADeletionRunsAgainUntilItWinsOrItsLastAttemptIsLost) {
    struct Case {
        const char* what;
        int losses;
        long rc;
        bool deleted;
    };
    const Case cases[] = {
        {"won on the last attempt", 9, S_OK, true},
        {"lost on every attempt", 10, KelHost::kConcurrentChangeCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelTestDatabase::OpenFresh();
        KelHost::ProductBuilder().Reference("Bike").Reference("Bell");
        LoseAttempts(c.losses);
        Identificators bell({"Bell"});
        Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(bell, monitor.Get()), c.rc);
        EXPECT_TRUE(KelHost::Cells(monitor.Get()).empty()) << "a lost attempt refuses nothing";
        EXPECT_EQ(KelHost::Journal().size(), c.deleted ? 1U : 0U);
        KelHost::ObjectInfo object;
        EXPECT_EQ(KelHost::FindObject("Bell", object), !c.deleted);
        EXPECT_TRUE(KelHost::FindObject("Bike", object));
    }
}

}  // namespace

#endif
