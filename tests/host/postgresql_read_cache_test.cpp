// SPDX-License-Identifier: Apache-2.0
// What the session keeps of the objects it read on PostgreSQL (KEL_TEST_DATABASE names the
// server), which cannot tell whether another connection changed the database: what a deletion
// read is read again by the next one, and by the lookups after it.

#ifdef KEL_HOST_WITH_POSTGRESQL

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HostTestSupport.h"
#include "PostgresqlTestSupport.h"

namespace {

class PostgresqlReadCache : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
    }

    // Deletes `asked`, refused: the names of the objects the refusals are for.
    static std::vector<std::string> Refused(const Identificators& asked) {
        Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(asked, monitor.Get()), E_FAIL);
        std::vector<std::string> names;
        for (const KelHost::CellInfo& cell : KelHost::Cells(monitor.Get())) {
            names.push_back(cell.object);
        }
        return names;
    }
};

// A deletion after a refused one judges another connection's change made in between, and the
// lookups after it answer what the database holds then.
TEST_F(PostgresqlReadCache, ADeletionAfterARefusedOneSeesAChangeMadeInBetween) {
    KelHost::ProductBuilder()
        .Reference("Saddle")
        .Reference("Bell")
        .Reference("Pump")
        .Instance("Saddle", "Bell")
        .LockedBy("Pump", "bob");
    // Every object is asked about: each attempt reads them all at once, and is refused.
    const Identificators asked{"Saddle", "Bell", "Pump"};
    EXPECT_EQ(Refused(asked), std::vector<std::string>{"Pump"});
    ExecuteOnServer(KelTestDatabase::Scratch(),
                    "UPDATE objects SET locked_by = 'carol' WHERE name = 'Saddle';"
                    "DELETE FROM objects WHERE name = 'Bell.1'");
    EXPECT_EQ(Refused(asked), (std::vector<std::string>{"Saddle", "Pump"}));
    KelHost::ObjectInfo object;
    ASSERT_TRUE(KelHost::FindObject("Saddle", object));
    EXPECT_EQ(object.lockedBy, "carol");
    EXPECT_FALSE(KelHost::FindObject("Bell.1", object));
    ASSERT_TRUE(KelHost::FindObject("Pump", object));
    EXPECT_EQ(object.lockedBy, "bob");
}

// What a refused deletion read is kept for the lookups after it only while no transaction has
// ended since: another connection's change committed after it, or begun before it and committed
// after it (its rows not yet seen by the deletion), is what the first lookup after it answers.
// (The deletion is given no monitor, so that nothing is looked up before the change.)
TEST_F(PostgresqlReadCache, LookupsAfterARefusedDeletionSeeAChangeCommittedSince) {
    KelHost::ProductBuilder()
        .Reference("Saddle")
        .Reference("Bell")
        .Reference("Pump")
        .Instance("Saddle", "Bell")
        .LockedBy("Pump", "bob");
    const Identificators asked{"Saddle", "Bell", "Pump"};
    KelHost::ObjectInfo object;

    // Nothing changed since: the lookups answer what the deletion read.
    EXPECT_EQ(Refused(asked), std::vector<std::string>{"Pump"});
    ASSERT_TRUE(KelHost::FindObject("Saddle", object));
    EXPECT_EQ(object.lockedBy, "");

    // Committed after the refused deletion.
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(asked, nullptr), E_FAIL);
    ExecuteOnServer(KelTestDatabase::Scratch(),
                    "UPDATE objects SET locked_by = 'carol' WHERE name = 'Saddle'");
    ASSERT_TRUE(KelHost::FindObject("Saddle", object));
    EXPECT_EQ(object.lockedBy, "carol");

    // Begun before the refused deletion, committed after it.
    std::unique_ptr<PGconn, decltype(&PQfinish)> other(
        PQconnectdb(KelTestDatabase::Scratch().c_str()), PQfinish);
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK) << PQerrorMessage(other.get());
    auto run = [&](const char* sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(other.get(), sql), PQclear);
        EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(other.get());
    };
    run("BEGIN");
    run("UPDATE objects SET maturity = 'RELEASED' WHERE name = 'Pump'");
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(asked, nullptr), E_FAIL);
    run("COMMIT");
    ASSERT_TRUE(KelHost::FindObject("Pump", object));
    EXPECT_EQ(object.maturity, "RELEASED");
    ASSERT_TRUE(KelHost::FindObject("Saddle", object));
    EXPECT_EQ(object.lockedBy, "carol");
}

}  // namespace

#endif
