// SPDX-License-Identifier: Apache-2.0
// A folder of its own for each kelplm test, with a database file in it, and kelplm run there
// with any redirection of its standard output or any command in front (another user, a
// terminal).
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "KelHostTest.h"
#include "KelplmRun.h"

class KelplmFolder : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  (std::string("kelplm_") + test->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        db_ = folder_ / "test.db";
    }
    void TearDown() override {
        KelHostTest::TearDown();
        std::error_code error;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(folder_, error);
    }

    // Runs `PREFIX kelplm ARGS...` in the folder, its standard output to `stdoutTo` (a file of
    // the folder when empty); USER is alice.
    KelplmResult Run(const std::vector<std::string>& args, const std::string& stdoutTo = "",
                     const std::string& prefix = "") const {
        return RunKelplm(folder_, args, stdoutTo, prefix);
    }
    // The same on the test's database: --db is added in front.
    KelplmResult RunOnDb(std::vector<std::string> args, const std::string& stdoutTo = "",
                         const std::string& prefix = "") const {
        args.insert(args.begin(), {"--db", db_.string()});
        return Run(args, stdoutTo, prefix);
    }
    // A database of the test's own, built by `build` (alice is its administrator, bob a
    // designer).
    template <class Build>
    void Make(Build&& build) {
        KelHost::OpenSession(db_.string());
        {
            KelHost::FixtureBatch batch;
            KelHost::AddUser("alice", KelHost::kAdministratorRole);
            KelHost::AddUser("bob", "designer");
            KelHost::ProductBuilder builder;
            build(builder);
            batch.Commit();
        }
        KelHost::CloseSession();
    }
    void InitSample() {
        const KelplmResult init = RunOnDb({"init"});
        ASSERT_EQ(init.status, 0) << init.err;
    }
    static nlohmann::json Parsed(const KelplmResult& result) {
        nlohmann::json json = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << result.out << result.err;
        return json;
    }
    static int Lines(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // The names in the folder, kelplm's own output files left out.
    std::set<std::string> FolderNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name != ".kelplm-out" && name != ".kelplm-err") names.insert(name);
        }
        return names;
    }
    static std::size_t ObjectCount(const std::filesystem::path& path) {
        KelHost::OpenSession(path.string());
        const std::size_t count = KelHost::AllObjects().size();
        KelHost::CloseSession();
        return count;
    }

    std::filesystem::path folder_;
    std::filesystem::path db_;
};
