// SPDX-License-Identifier: Apache-2.0
// The files the host opens as product databases: a new one where there is no file, an existing
// one only when it is a product database of this schema version, any other file refused and
// left as it was; deleters in two processes take turns on one file; fixture batches are one
// transaction.
//
// tests/host/data holds SQLite files that are not product databases of this version, each a few
// pages: foreign.db (another program's `users` table), older-schema.db (an `objects` table of
// fewer columns), unversioned-product.db (the product schema without application id or
// version), newer-product.db (application id "KELP", schema version 999) and
// other-application.db (application id 0x12345678).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "HostTestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The big-endian 32-bit value at `offset` of a file's header.
long long HeaderValue(const fs::path& file, std::size_t offset) {
    const std::string bytes = Bytes(file);
    if (bytes.size() < offset + 4) return -1;
    long long value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The files next to `file` whose names begin with its name (journals, logs).
std::vector<std::string> Siblings(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name != file.filename().string() && name.rfind(file.filename().string(), 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

class DatabaseFiles : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        directory_ = fs::temp_directory_path() /
                     ("kel_database_files_" + std::to_string(std::rand()) + "_" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(directory_);
    }
    void TearDown() override {
        KelHostTest::TearDown();
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    fs::path File(const std::string& name) const { return directory_ / name; }

    fs::path directory_;
};

TEST_F(DatabaseFiles, AFileThatIsNoProductDatabaseOfThisVersionIsRefusedUnchanged) {
    struct Case {
        const char* name;
        std::string data;      // a file of tests/host/data, or "" to write `contents`
        std::string contents;  // what the file holds otherwise
        std::string reason;    // part of the error
    };
    const std::vector<Case> cases = {
        {"another program's database", "foreign.db", "", "without application id"},
        {"an older schema", "older-schema.db", "", "without application id"},
        {"the product schema without identity", "unversioned-product.db", "",
         "without application id"},
        {"a newer product database", "newer-product.db", "",
         "schema version 999; this host reads version " +
             std::to_string(KelHost::kDatabaseSchemaVersion)},
        {"another application's database", "other-application.db", "", "0x12345678"},
        {"an empty file", "", "", "an empty file"},
        {"a text file", "", "objects: Bike, Wheel\n", "not a SQLite database"},
        {"a truncated header", "", std::string("SQLite format 3\0", 16), "not a SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = File(c.data.empty() ? "written.db" : c.data);
        if (c.data.empty()) {
            std::ofstream(file, std::ios::binary) << c.contents;
        } else {
            fs::copy_file(fs::path(KEL_HOST_TEST_DATA) / c.data, file,
                          fs::copy_options::overwrite_existing);
        }
        const std::string before = Bytes(file);
        try {
            KelHost::OpenSession(file.string());
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
        EXPECT_FALSE(KelHost::SessionOpen());
        EXPECT_EQ(Bytes(file), before) << "the file is left as it was";
        EXPECT_EQ(Siblings(file), std::vector<std::string>{}) << "no journal or log was made";
        fs::remove(file);
    }
    KelHost::OpenSession(":memory:");
}

TEST_F(DatabaseFiles, ANewFileIsAProductDatabaseThatOpensAgainWithAWriteAheadLog) {
    const fs::path file = File("product.db");
    KelHost::OpenSession(file.string());
    KelHost::ProductBuilder().Reference("Bike");
    EXPECT_TRUE(fs::exists(fs::path(file.string() + "-wal"))) << "a write-ahead log is in use";
    KelHost::CloseSession();
    EXPECT_EQ(HeaderValue(file, 68), KelHost::kDatabaseApplicationId);
    EXPECT_EQ(HeaderValue(file, 60), KelHost::kDatabaseSchemaVersion);

    KelHost::OpenSession(file.string());
    KelHost::ObjectInfo bike;
    EXPECT_TRUE(KelHost::FindObject("Bike", bike));
    KelHost::OpenSession(":memory:");
}

// A read-only session reads as any other, refuses every write, and leaves the file and its
// folder as they were.
TEST_F(DatabaseFiles, AReadOnlySessionReadsAndRefusesEveryWrite) {
    const fs::path file = File("product.db");
    KelHost::OpenSession(file.string());
    KelHost::ProductBuilder().Reference("Bike");
    EXPECT_TRUE(KelHost::SessionWritable());
    KelHost::CloseSession();
    const std::string before = Bytes(file);

    KelHost::OpenSession(file.string(), KelHost::OpenMode::ReadOnly);
    EXPECT_FALSE(KelHost::SessionWritable());
    KelHost::ObjectInfo bike;
    EXPECT_TRUE(KelHost::FindObject("Bike", bike));
    KelHost::ObjectInfo wheel;
    wheel.name = "Wheel";
    EXPECT_THROW(KelHost::AddObject(wheel), std::runtime_error);
    EXPECT_THROW(KelHost::AddUser("dora", "designer"), std::runtime_error);
    EXPECT_TRUE(KelHost::CheckDatabase().empty());
    KelHost::CloseSession();
    EXPECT_EQ(Bytes(file), before);
    EXPECT_EQ(Siblings(file), std::vector<std::string>{});

    try {
        KelHost::OpenSession(File("missing.db").string(), KelHost::OpenMode::ReadOnly);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("no such file"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(File("missing.db"))) << "nothing made";
    KelHost::OpenSession(":memory:");
}

#ifndef _WIN32
// A file replaced under an open session (another program moved a new database to its name) is
// no longer the database of that name: the session writes nothing more to either.
TEST_F(DatabaseFiles, AFileReplacedWhileOpenIsNotWrittenTo) {
    const fs::path file = File("product.db"), other = File("other.db");
    for (const fs::path& path : {file, other}) {
        KelHost::OpenSession(path.string());
        KelHost::ProductBuilder().Reference(path.stem().string());
        KelHost::CloseSession();
    }
    const std::string replacement = Bytes(other);
    KelHost::OpenSession(file.string());
    KelHost::ObjectInfo found;
    ASSERT_TRUE(KelHost::FindObject("product", found));
    fs::rename(other, file);
    KelHost::ObjectInfo wheel;
    wheel.name = "Wheel";
    try {
        KelHost::AddObject(wheel);
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("replaced or removed"), std::string::npos)
            << error.what();
    }
    KelHost::CloseSession();
    EXPECT_EQ(Bytes(file), replacement) << "the new file is as it was moved there";
    KelHost::OpenSession(":memory:");
}
#endif

TEST_F(DatabaseFiles, AFixtureBatchIsOneTransaction) {
    const fs::path file = File("batch.db");
    KelHost::OpenSession(file.string());
    try {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder builder;
        for (int i = 0; i < 200; ++i) builder.Reference("Part" + std::to_string(i));
        builder.Instance("Part0", "Part1");
        {
            // A platform operation inside a batch works within it.
            Identificators part{"Part2"};
            EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(part, nullptr), S_OK);
        }
        builder.Instance("Part0", "Nothing");  // throws: the batch rolls back
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(KelHost::AllObjects().size(), 0u) << "nothing of a batch that failed is kept";
    {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder().Reference("Kept").Reference("Also");
    }
    KelHost::OpenSession(file.string());
    EXPECT_EQ(KelHost::AllObjects().size(), 2u);
    KelHost::OpenSession(":memory:");
}

#ifndef _WIN32
// A second process that deletes in the same file: it holds the write lock of a fixture batch
// for a moment while the test deletes. Run only by the test below.
TEST_F(DatabaseFiles, DISABLED_SecondProcessHoldsTheWriteLock) {
    const char* file = std::getenv("KEL_LOCK_FILE");
    const char* ready = std::getenv("KEL_LOCK_READY");
    ASSERT_TRUE(file && ready);
    KelHost::OpenSession(file);
    {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder().Reference("Other");
        std::ofstream(ready) << "locked";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    KelHost::OpenSession(":memory:");
}

TEST_F(DatabaseFiles, DeletersInTwoProcessesTakeTurnsOnOneFile) {
    const fs::path file = File("shared.db");
    const fs::path ready = File("ready");
    KelHost::OpenSession(file.string());
    KelHost::ProductBuilder().Reference("Saddle");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KEL_LOCK_FILE", file.c_str(), 1);
        setenv("KEL_LOCK_READY", ready.c_str(), 1);
        execl("/proc/self/exe", "kel_host_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=DatabaseFiles.DISABLED_SecondProcessHoldsTheWriteLock",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(ready)) << "the second process did not take the lock";
    const auto start = std::chrono::steady_clock::now();
    {
        Identificators saddle{"Saddle"};
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(saddle, nullptr), S_OK)
            << "the deletion waits for the other process instead of failing";
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    KelHost::ObjectInfo other;
    EXPECT_TRUE(KelHost::FindObject("Other", other)) << "the other process's work is there";
    KelHost::OpenSession(":memory:");
}
#endif

}  // namespace
