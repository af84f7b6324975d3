// SPDX-License-Identifier: Apache-2.0
// Waiting for another connection is bounded: a deleter stalled inside its transaction (here a
// process that deleted inside a transaction it never ends) makes another deletion of the same
// objects give up after the wait limit with the busy code and nothing deleted, on SQLite any
// deletion (the file has one write lock), and on PostgreSQL none of other objects: disjoint
// deletions touch no common row.
//
// POSIX only: the stalled deleter is a forked process.

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace {

class DatabaseWait : public KelHostTest {
protected:
    void TearDown() override {
        KelHost::SetDatabaseWait(KelHost::kDefaultDatabaseWaitMs);
        KelHostTest::TearDown();
        if (!file_.empty()) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(file_.string() + suffix);
            }
        }
    }
    static long Delete(const std::string& name) {
        Identificators targets({name});
        return KelAdpProtectedDeleteServices::DeleteReferences(targets, nullptr);
    }
    static bool Exists(const std::string& name) {
        KelHost::ObjectInfo object;
        return KelHost::FindObject(name, object);
    }

    std::filesystem::path file_;
};

TEST_F(DatabaseWait, ADeletionGivesUpAfterTheWaitLimit) {
    std::string database = KelTestDatabase::Scratch();
    const bool server = !database.empty();
    if (!server) {
        file_ = std::filesystem::temp_directory_path() /
                ("kel_database_wait_" + std::to_string(::getpid()) + ".db");
        std::filesystem::remove(file_);
        database = file_.string();
        KelHost::OpenSession(database);
    }
    KelHost::ProductBuilder()
        .Reference("Bike")
        .Reference("Wheel")
        .Reference("Bell")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Bell");
    KelHost::CloseSession();

    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(stalled[0]);
        try {
            KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
            // The deletion commits into the batch's transaction, which never ends.
            KelHost::FixtureBatch never;
            if (Delete("Wheel.1") != S_OK) _exit(1);
            if (write(stalled[1], "x", 1) != 1) _exit(1);
            pause();
        } catch (...) {
        }
        _exit(1);
    }
    close(stalled[1]);
    char byte = 0;
    ASSERT_EQ(read(stalled[0], &byte, 1), 1) << "the stalled deleter did not delete";
    close(stalled[0]);

    KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
    KelHost::SetDatabaseWait(400);
    struct Case {
        const char* name;
        long rc;
    };
    const std::vector<Case> cases = {
        {"Wheel.1", KelHost::kDatabaseBusyCode},
        {"Bell.1", server ? S_OK : KelHost::kDatabaseBusyCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Delete(c.name), c.rc);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5)) << "waited beyond the limit";
        EXPECT_EQ(Exists(c.name), c.rc != S_OK);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Once the stalled deleter is gone, what it held is free again.
    KelHost::SetDatabaseWait(10000);
    EXPECT_EQ(Delete("Wheel.1"), S_OK);
    EXPECT_FALSE(Exists("Wheel.1"));
    KelHost::CloseSession();
    KelTestDatabase::OpenFresh();
}

}  // namespace

#endif
