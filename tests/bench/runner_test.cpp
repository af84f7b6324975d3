// SPDX-License-Identifier: Apache-2.0
// The benchmark runner: floor and service take turns at going first, round after round, so that
// neither gains from the cache the other warmed; a deleting case makes fresh data for each.

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace {

// Google Benchmark's output is not what these tests look at.
class SilentReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

std::vector<std::string> events;
bool destructiveCase = false;

void RecordingCase(benchmark::State& state) {
    kelbench::Case work;
    work.destructive = destructiveCase;
    work.setUp = [](int) {
        // Making data takes far longer than the calls, so that a case sharing its data keeps it
        // for all four rounds.
        if (!destructiveCase) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        events.push_back("setUp");
    };
    work.floor = [] { events.push_back("floor"); };
    work.service = [] {
        events.push_back("service");
        return true;
    };
    work.tearDown = [] { events.push_back("tearDown"); };
    kelbench::Run(state, work);
}

TEST(BenchRunner, FloorAndServiceTakeTurnsAtGoingFirst) {
    benchmark::RegisterBenchmark("kel_runner_order", RecordingCase)
        ->Arg(10)
        ->Iterations(4)
        ->UseManualTime();
    const struct {
        bool destructive;
        std::vector<std::string> expected;
    } table[] = {
        // One set of data for all rounds.
        {false,
         {"setUp", "floor", "service", "service", "floor", "floor", "service", "service", "floor",
          "tearDown"}},
        // Fresh data for each call, and still the turns.
        {true, {"setUp", "floor",   "tearDown", "setUp", "service", "tearDown",
                "setUp", "service", "tearDown", "setUp", "floor",   "tearDown",
                "setUp", "floor",   "tearDown", "setUp", "service", "tearDown",
                "setUp", "service", "tearDown", "setUp", "floor",   "tearDown"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.destructive ? "destructive" : "sharing its data");
        events.clear();
        destructiveCase = row.destructive;
        SilentReporter reporter;
        EXPECT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "^kel_runner_order/"), 1u);
        EXPECT_EQ(events, row.expected);
    }
}

}  // namespace
