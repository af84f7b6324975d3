// SPDX-License-Identifier: Apache-2.0
// The checks of a PostgreSQL database's tables (KEL_TEST_DATABASE names the server) tell a
// missing column from a table that another session holds and from a connection that was lost:
// a lock is a wait, said after one wait limit, and a lost connection is no damage.

#ifdef KEL_HOST_WITH_POSTGRESQL

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KelHostTest.h"

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

class PostgresqlChecks : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
        KelHost::ProductBuilder().Reference("Bike").Reference("Bell").Instance("Bike", "Bell");
    }
    void TearDown() override {
        KelHost::SetDatabaseWait(KelHost::kDefaultDatabaseWaitMs);
        KelHostTest::TearDown();
    }

    // A connection of the test's own to the session's database, `sql` run on it.
    static Connection Beside(const std::string& sql) {
        Connection connection(PQconnectdb(KelTestDatabase::Scratch().c_str()), PQfinish);
        EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
        PGresult* result = PQexec(connection.get(), sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << PQerrorMessage(connection.get());
        PQclear(result);
        return connection;
    }
    // What CheckDatabase(parts) throws; "" when it returns, with its findings in `findings`.
    static std::string CheckFailure(unsigned parts, std::vector<std::string>& findings) {
        try {
            findings = KelHost::CheckDatabase(parts);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return {};
    }
};

// Another session holds the table users (LOCK TABLE in an open transaction): the check waits
// once, as long as the wait limit allows, and says the table is busy, not that its columns are
// missing.
TEST_F(PostgresqlChecks, ATableAnotherSessionHoldsIsBusyNotDamaged) {
    const Connection holder = Beside("BEGIN; LOCK TABLE users");
    KelHost::SetDatabaseWait(400);
    std::vector<std::string> findings;
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = CheckFailure(KelHost::kCheckTables, findings);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(findings, std::vector<std::string>{});
    EXPECT_NE(failure.find("busy: another session holds the table users; try again"),
              std::string::npos)
        << failure;
    EXPECT_LT(waited, std::chrono::milliseconds(800)) << "one wait, not one a column";
    // Once the lock goes, the same check finds nothing wrong.
    PQclear(PQexec(holder.get(), "ROLLBACK"));
    EXPECT_EQ(CheckFailure(KelHost::kCheckTables, findings), "");
    EXPECT_EQ(findings, std::vector<std::string>{});
}

// The session's server process ends under the check (as when the server restarts after a
// crash): before it, and while it waits for a column of a table another session holds. The
// check says the connection was lost, and finds no damage.
TEST_F(PostgresqlChecks, ALostConnectionIsNoDamage) {
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "ended while the check waits" : "ended before the check");
        const std::string name = "kel_checks_" + std::to_string(::getpid());
        KelHost::CloseSession();
        KelHost::SetDatabaseWait(10'000);
        KelHost::OpenSession(KelTestDatabase::Scratch() + "&application_name=" + name,
                             KelHost::OpenMode::ExistingOnly);
        const std::string end = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                " WHERE application_name = '" + name + "'";
        Connection holder(nullptr, PQfinish);
        std::thread ender;
        if (waiting) {
            holder = Beside("BEGIN; LOCK TABLE users");
            ender = std::thread([end] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                Beside(end);
            });
        } else {
            Beside(end);
        }
        std::vector<std::string> findings;
        const auto start = std::chrono::steady_clock::now();
        const std::string failure = CheckFailure(KelHost::kCheckAll, findings);
        if (ender.joinable()) ender.join();
        EXPECT_EQ(findings, std::vector<std::string>{});
        EXPECT_NE(failure.find("the connection to the server was lost"), std::string::npos)
            << failure;
        EXPECT_EQ(failure.find("no column"), std::string::npos) << failure;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

}  // namespace

#endif
