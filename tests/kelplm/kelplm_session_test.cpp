// SPDX-License-Identifier: Apache-2.0
// kelplm's check and delete run in the test's own process, on a session the test opened, so that
// a platform operation can be made to misbehave under them.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "KelHostTest.h"
#include "Kelplm.h"
#include "KelplmRun.h"

namespace {

namespace fs = std::filesystem;

class KelplmInSession : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::CloseSession();
        db_ = fs::temp_directory_path() / ("kelplm_session_" + std::to_string(::getpid()) + ".db");
        RemoveDatabase();
        KelHost::OpenSession(db_.string());
        kelplm::BuildSample("machine", 0, 1, "alice");
        KelHost::CloseSession();
    }
    void TearDown() override {
        KelHostTest::TearDown();
        RemoveDatabase();
    }
    void RemoveDatabase() {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
    }

    // Runs check or delete with `args` (names and flags) on a session of its own, after `plan`
    // has planned faults on it; the output as JSON.
    template <class Plan>
    nlohmann::json Run(bool check, const std::vector<std::string>& names, kelplm::Options options,
                       Plan&& plan, int& status) {
        KelHost::OpenSession(db_.string());
        KelHost::SetCurrentUser("alice");
        plan();
        options.names = names;
        options.json = true;
        testing::internal::CaptureStdout();
        status = kelplm::RunCommandInSession(options, check);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        KelHost::ClearFaults();
        nlohmann::json json = nlohmann::json::parse(out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << out;
        return json;
    }

    fs::path db_;
};

// When the business logic cannot validate the reusable objects, nothing goes: neither what it
// did not clear nor the rest, and check foretells as much.
TEST_F(KelplmInSession, AFailedValidationOfReusableObjectsDeletesNothing) {
    const std::string bytes = FileText(db_);
    const auto failValidation = [] {
        KelHost::Fault("KelPLMMngtBLServices::LaunchBLValidationForReusable").Fail(E_FAIL);
    };
    for (bool check : {true, false}) {
        SCOPED_TRACE(check ? "check" : "delete");
        int status = -1;
        const nlohmann::json json =
            Run(check, {"Bolt-M8.2", "Press-Logic", "Drive"}, {}, failValidation, status);
        EXPECT_EQ(status, 2) << json.dump(2);
        EXPECT_EQ(json["reusable"]["result"], "E_FAIL");
        EXPECT_NE(json["stopped"].get<std::string>().find(
                      "the business logic could not validate the reusable objects"),
                  std::string::npos)
            << json.dump(2);
        EXPECT_TRUE(json["plan"].is_null()) << json.dump(2);
        ASSERT_EQ(json["kept"].size(), 3u);
        for (const nlohmann::json& kept : json["kept"]) {
            EXPECT_EQ(kept["why"], "not validated by the business logic");
        }
        EXPECT_TRUE(FileText(db_) == bytes) << "nothing deleted";
    }
}

// A plain delete reports what RunDelete says and does not simulate the deletion first; check,
// --dry-run and --check-first do, and --check-first stops when the check itself fails.
TEST_F(KelplmInSession, OnlyAPlanRunsTheAuthorization) {
    const std::string simulation = "KelAdpProtectedDeleteServices::SimulateDeletion";
    struct Case {
        const char* what;
        bool check, dryRun, checkFirst;
        bool simulates;
    };
    const std::vector<Case> cases = {
        {"check", true, false, false, true},
        {"delete --dry-run", false, true, false, true},
        {"delete --check-first", false, false, true, true},
        {"delete", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kelplm::Options options;
        options.dryRun = c.dryRun;
        options.checkFirst = c.checkFirst;
        int status = -1;
        const nlohmann::json json = Run(
            c.check, {"Press-Logic"}, options, [] {}, status);
        EXPECT_EQ(KelHost::CallCount(simulation) > 0, c.simulates);
        EXPECT_EQ(json["authorization"].is_null(), !c.simulates) << json.dump(2);
        EXPECT_EQ(status, 0) << json.dump(2);
        if (!c.check && !c.dryRun) {
            EXPECT_EQ(json["removed"].size(), 1u) << json.dump(2);
            ASSERT_EQ(json["journal"].size(), 1u);
            KelHost::OpenSession(db_.string());
            KelHost::Undo(json["journal"][0].get<long long>());
            KelHost::CloseSession();
        }
    }

    // A check that fails says so, and --check-first then deletes nothing.
    const std::string bytes = FileText(db_);
    kelplm::Options options;
    options.checkFirst = true;
    int status = -1;
    const nlohmann::json json = Run(
        false, {"Press-Logic"}, options, [&] { KelHost::Fault(simulation).Fail(E_INVALIDARG); },
        status);
    EXPECT_EQ(status, 2) << json.dump(2);
    EXPECT_NE(json["stopped"].get<std::string>().find("the authorization failed"),
              std::string::npos)
        << json.dump(2);
    EXPECT_TRUE(FileText(db_) == bytes) << "nothing deleted";
}

// A deletion the database gave up on (another deletion holds the objects, conflicts without end,
// a plain failure with no refusal) deleted nothing and refused nothing: what stays is said to
// stay because the deletion failed, never as set aside with a refused object.
TEST_F(KelplmInSession, ADeletionThatFailedSetsNothingAsideWithARefusal) {
    const std::string deletion = "KelAdpProtectedDeleteServices::DeleteReferences";
    const std::string bytes = FileText(db_);
    for (const long code :
         {KelHost::kDatabaseBusyCode, KelHost::kConcurrentChangeCode, static_cast<long>(E_FAIL)}) {
        SCOPED_TRACE(code);
        int status = -1;
        const nlohmann::json json = Run(
            false, {"Press-Logic", "Drive"}, {}, [&] { KelHost::Fault(deletion).Fail(code); },
            status);
        EXPECT_EQ(status, 2) << json.dump(2);
        EXPECT_TRUE(json["refused"].empty()) << json.dump(2);
        ASSERT_EQ(json["kept"].size(), 2u) << json.dump(2);
        for (const nlohmann::json& kept : json["kept"]) {
            EXPECT_EQ(kept["why"].get<std::string>().rfind("the deletion failed", 0), 0u)
                << json.dump(2);
        }
        EXPECT_TRUE(FileText(db_) == bytes) << "nothing deleted";
    }
}

}  // namespace
