// SPDX-License-Identifier: Apache-2.0
// The database check: a sound database has no findings; one changed behind the host's back (an
// instance's reference removed with plain SQL) is named.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Checks a small product twice: first in the session the test starts with, where the result must
// be an empty list, then in a temporary file. The host closes that file before a plain SQLite
// connection deletes one row from it and opens it again afterwards, so the second check meets a
// change the host took no part in.
class DatabaseCheck : public KelHostTest {};

TEST_F(DatabaseCheck, ASoundDatabaseHasNoFindingsAndALostReferenceIsNamed) {
    KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    EXPECT_EQ(KelHost::CheckDatabase(), std::vector<std::string>{});

    const fs::path file =
        fs::temp_directory_path() /
        ("kel_database_check_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + std::to_string(reinterpret_cast<std::uintptr_t>(&file)) + ".db");
    fs::remove(file);
    KelHost::OpenSession(file.string());
    KelHost::ProductBuilder wheel;
    wheel.Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    const std::string wheelId = wheel.Id("Wheel");
    KelHost::CloseSession();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    // Only the row of Wheel goes. Its instance Wheel.1 stays under Bike and now points to a
    // missing reference, so exactly one finding is expected.
    const std::string remove = "DELETE FROM objects WHERE plm_id = '" + wheelId + "'";
    EXPECT_EQ(sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    KelHost::OpenSession(file.string());
    const std::vector<std::string> findings = KelHost::CheckDatabase();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("instance Wheel.1"), std::string::npos) << findings[0];
    // Moves the host off the file before the file and its log companions are removed.
    KelHost::OpenSession(":memory:");
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ignored);
}

}  // namespace
