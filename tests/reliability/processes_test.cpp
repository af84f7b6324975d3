// SPDX-License-Identifier: Apache-2.0
// Deleting processes on one database file (POSIX): a process killed (SIGKILL) at random moments
// of a large deletion leaves the file whole, with all or none of each attempt; two processes
// deleting overlapping parts at the same time lose nothing, apply nothing by halves, take no
// refused object, and each one's report agrees with the final database. The child processes are
// this executable running a disabled test, told what to do through the environment.

#include <gtest/gtest.h>

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

bool WaitFor(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!fs::exists(file)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The child: opens the file, waits for the go file (when given), says it is ready, deletes the
// named objects with RunDelete and writes its report: the result, then one line per cell
// ("name key").
TEST(DeletingProcess, DISABLED_Child) {
    const std::string file = Environment("KEL_CHILD_FILE");
    ASSERT_FALSE(file.empty());
    KelHost::OpenSession(file);
    KelHost::SetJournalRequest(Environment("KEL_CHILD_NAME"));
    {
        Components components;
        KelHost::AppendComponents(Split(Environment("KEL_CHILD_NAMES")), components);
        Monitor monitor;
        std::ofstream(Environment("KEL_CHILD_READY")) << "ready";
        const std::string go = Environment("KEL_CHILD_GO");
        if (!go.empty()) {
            ASSERT_TRUE(WaitFor(go, std::chrono::seconds(30)));
        }
        const long result = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
        std::ofstream report(Environment("KEL_CHILD_REPORT"));
        report << result << "\n";
        for (const KelHost::CellInfo& cell : monitor.Cells()) {
            report << cell.object << " " << cell.key << "\n";
        }
    }
    KelHost::CloseSession();
}

// Starts the child with `settings` in its environment.
pid_t StartChild(const std::map<std::string, std::string>& settings) {
    const pid_t child = fork();
    if (child != 0) return child;
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    execl("/proc/self/exe", "kel_service_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=DeletingProcess.DISABLED_Child", static_cast<char*>(nullptr));
    _exit(127);
}

struct Report {
    long result = 0;
    std::map<std::string, std::string> refused;  // name -> key
};

Report ReadReport(const fs::path& file) {
    Report report;
    std::ifstream in(file);
    in >> report.result;
    for (std::string name, key; in >> name >> key;) report.refused[name] = key;
    return report;
}

class DeletingProcesses : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        directory_ =
            fs::temp_directory_path() / ("kel_processes_" + std::to_string(getpid()) + "_" +
                                         std::to_string(Clock::now().time_since_epoch().count()));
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

std::set<std::string> ObjectNames() {
    std::set<std::string> names;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) names.insert(object.name);
    return names;
}

// Assemblies A0..A<n-1>, each aggregating two parts of its own; every tenth part is locked by
// bob, which refuses its assembly's deletion. Returns the assemblies' names.
std::vector<std::string> BuildAssemblies(int count) {
    std::vector<std::string> assemblies;
    KelHost::FixtureBatch batch;
    KelHost::ProductBuilder builder;
    for (int i = 0; i < count; ++i) {
        const std::string assembly = "A" + std::to_string(i);
        assemblies.push_back(assembly);
        builder.Reference(assembly);
        for (int k = 0; k < 2; ++k) {
            const std::string part = "P" + std::to_string(i) + "_" + std::to_string(k);
            builder.Reference(part).Instance(assembly, part, part + ".1");
        }
        if (i % 10 == 3) builder.LockedBy("P" + std::to_string(i) + "_0.1", "bob");
    }
    batch.Commit();
    return assemblies;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

TEST_F(DeletingProcesses, AProcessKilledDuringALargeDeletionLeavesAllOrNoneOfEachAttempt) {
    const int count = 1500;
    std::mt19937 random(20261223);
    // A first run, not killed, tells how long the deletion takes.
    long long fullRun = 0;
    int killedBefore = 0, killedAfter = 0;
    const int rounds = 8;
    for (int round = 0; round <= rounds; ++round) {
        const fs::path file = File("crash" + std::to_string(round) + ".db");
        KelHost::OpenSession(file.string());
        const std::vector<std::string> assemblies = BuildAssemblies(count);
        const std::set<std::string> before = ObjectNames();
        KelHost::CloseSession();

        const fs::path ready = File("ready" + std::to_string(round));
        const fs::path report = File("report" + std::to_string(round));
        const pid_t child = StartChild({{"KEL_CHILD_FILE", file.string()},
                                        {"KEL_CHILD_NAMES", Joined(assemblies)},
                                        {"KEL_CHILD_NAME", "round" + std::to_string(round)},
                                        {"KEL_CHILD_READY", ready.string()},
                                        {"KEL_CHILD_REPORT", report.string()}});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitFor(ready, std::chrono::seconds(60)));
        const auto start = Clock::now();
        int status = 0;
        if (round == 0) {
            waitpid(child, &status, 0);
            fullRun =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, fullRun * 11 / 10)(random)));
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }

        KelHost::OpenSession(file.string());
        EXPECT_EQ(KelHost::CheckDatabase(), std::vector<std::string>{}) << "round " << round;
        const std::set<std::string> after = ObjectNames();
        // Attempt 1 is refused (nothing deleted); attempt 2 deletes every assembly without a
        // part locked by bob, with its instances: all of it or none.
        std::set<std::string> expectedAfterDeletion = before;
        for (int i = 0; i < count; ++i) {
            if (i % 10 == 3) continue;
            const std::string assembly = "A" + std::to_string(i);
            expectedAfterDeletion.erase(assembly);
            for (int k = 0; k < 2; ++k) {
                expectedAfterDeletion.erase("P" + std::to_string(i) + "_" + std::to_string(k) +
                                            ".1");
            }
        }
        const bool none = after == before;
        const bool all = after == expectedAfterDeletion;
        EXPECT_TRUE(none || all) << "round " << round << ": " << before.size() - after.size()
                                 << " objects gone, neither none nor all of the attempt";
        const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
        EXPECT_EQ(journal.size(), all ? 1u : 0u) << "the journal goes with the deletion";
        if (round > 0) ++(none ? killedBefore : killedAfter);
        KelHost::CloseSession();
    }
    std::cout << "[crash safety] " << rounds << " kills of a deletion of " << count
              << " assemblies taking " << fullRun / 1000 << " ms: " << killedBefore
              << " left none of it, " << killedAfter << " all of it\n";
    KelHost::OpenSession(":memory:");
}

TEST_F(DeletingProcesses, TwoProcessesDeletingOverlappingPartsAgreeWithTheFinalDatabase) {
    const int count = 200;
    const fs::path file = File("shared.db");
    KelHost::OpenSession(file.string());
    const std::vector<std::string> assemblies = BuildAssemblies(count);
    const std::vector<KelHost::ObjectInfo> before = KelHost::AllObjects();
    KelHost::CloseSession();

    // The first deletes A0..A139, the second A60..A199 (in reverse order): A60..A139 both.
    const std::vector<std::string> first(assemblies.begin(), assemblies.begin() + 140);
    const std::vector<std::string> second(assemblies.rbegin(), assemblies.rbegin() + 140);
    const fs::path go = File("go");
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        children[i] = StartChild({{"KEL_CHILD_FILE", file.string()},
                                  {"KEL_CHILD_NAMES", Joined(i == 0 ? first : second)},
                                  {"KEL_CHILD_NAME", "process" + n},
                                  {"KEL_CHILD_READY", File("ready" + n).string()},
                                  {"KEL_CHILD_GO", go.string()},
                                  {"KEL_CHILD_REPORT", File("report" + n).string()}});
        ASSERT_GT(children[i], 0);
    }
    ASSERT_TRUE(WaitFor(File("ready0"), std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor(File("ready1"), std::chrono::seconds(60)));
    std::ofstream(go) << "go";
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    KelHost::OpenSession(file.string());
    EXPECT_EQ(KelHost::CheckDatabase(), std::vector<std::string>{});
    const std::set<std::string> after = ObjectNames();
    const Report reports[2] = {ReadReport(File("report0")), ReadReport(File("report1"))};
    // No refused object gone: the assemblies with a part locked by bob, and that part's instance.
    for (int i = 3; i < count; i += 10) {
        EXPECT_TRUE(after.count("A" + std::to_string(i)) != 0) << "A" << i << " is refused";
        EXPECT_TRUE(after.count("P" + std::to_string(i) + "_0.1") != 0);
    }
    // Each report agrees with the database: a success leaves none of its assemblies but those
    // it reports refused; one it reports refused for a rule still exists; one it reports as not
    // found was deleted by the other process.
    for (int p = 0; p < 2; ++p) {
        const Report& report = reports[p];
        EXPECT_TRUE(report.result == S_OK || report.result == KEL_S_DELETED_AFTER_RETRY)
            << "process " << p << " answered " << report.result;
        for (const std::string& assembly : p == 0 ? first : second) {
            auto refused = report.refused.find(assembly);
            if (refused == report.refused.end()) {
                EXPECT_EQ(after.count(assembly), 0u) << assembly << ", process " << p;
            } else if (refused->second == "ObjectNotFound") {
                EXPECT_EQ(after.count(assembly), 0u) << assembly << " was not found by " << p;
            } else {
                EXPECT_EQ(after.count(assembly), 1u) << assembly << " refused to " << p;
            }
        }
    }
    // Nothing half applied: the journal holds each process's deletion once, disjoint, and
    // together exactly what is gone.
    std::set<std::string> journaled;
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    EXPECT_EQ(journal.size(), 2u);
    for (const KelHost::JournalEntry& entry : journal) {
        for (const KelHost::ObjectInfo& object : entry.objects) {
            EXPECT_TRUE(journaled.insert(object.name).second) << object.name << " deleted twice";
        }
    }
    std::set<std::string> gone;
    for (const KelHost::ObjectInfo& object : before) {
        if (after.count(object.name) == 0) gone.insert(object.name);
    }
    EXPECT_EQ(journaled, gone);
    KelHost::OpenSession(":memory:");
}

}  // namespace

#endif
