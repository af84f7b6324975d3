// SPDX-License-Identifier: Apache-2.0
// The benchmark's summary: a case measured several times stands for the median of its runs, each
// figure on its own, whether the runs themselves or only Google Benchmark's aggregates arrive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BenchSummary.h"

namespace {

using BenchRun = kelbench::Summary::Run;

// A run of the ratio case `family` at size n, or its aggregate `aggregate`.
BenchRun CaseRun(const std::string& family, long long n, double seconds, double ratio,
                 double peakKiB, const std::string& aggregate = {}) {
    BenchRun run;
    run.run_name.function_name = family;
    run.run_name.args = "n:" + std::to_string(n);
    run.run_name.time_type = "manual_time";
    // An aggregate carries no size here, so for it the summary has to take n from the argument
    // text, such as "n:10000".
    run.complexity_n = aggregate.empty() ? n : 0;
    if (!aggregate.empty()) {
        run.run_type = BenchRun::RT_Aggregate;
        run.aggregate_name = aggregate;
    }
    run.iterations = 2;
    // The time is the total over both iterations. With seconds at 1.5 the total is 3.0, and
    // dividing by the 2 iterations gives back the 1.5 expected as the service time.
    run.real_accumulated_time = 2 * seconds;
    run.counters["ratio"] = benchmark::Counter(ratio);
    // Derived from the other two so that the figures agree: 1.5 seconds at a ratio of 1.00 make a
    // floor of 1500 ms.
    run.counters["floor_ms"] = benchmark::Counter(seconds / ratio * 1e3);
    run.counters["peak_KiB"] = benchmark::Counter(peakKiB);
    run.counters["floor_peak_KiB"] = benchmark::Counter(peakKiB / 2);
    return run;
}

BenchRun HostCallRun(const std::string& name, double seconds, double tight,
                     const std::string& aggregate = {}, const std::string& args = {}) {
    // A host call is told from a ratio case by its counters and name: it has no ratio, and no size
    // unless args gives one.
    BenchRun run;
    run.run_name.function_name = name;
    run.run_name.args = args;
    if (!aggregate.empty()) {
        run.run_type = BenchRun::RT_Aggregate;
        run.aggregate_name = aggregate;
    }
    run.counters["s_per_call"] = benchmark::Counter(seconds);
    // A tight time of 0 means that none was measured; the counter is then left out altogether
    // instead of being stored as 0.
    if (tight > 0) run.counters["tight_s_per_call"] = benchmark::Counter(tight);
    return run;
}

TEST(BenchSummary, MedianOfEachFigureOfTheRepetitionsNotTheFirst) {
    struct Repetitions {
        const char* what;
        std::vector<double> ratios;
        std::vector<double> peaks;
        double medianRatio;
        double medianPeak;
    };
    // In the even row the two figures come from different runs: the ratio 2.5 is the mean of 2.0
    // and 3.0, from the first and last run, and the peak 25 that of 20 and 30, from the last two.
    // Picking one middle run for both would fail.
    const Repetitions table[] = {
        // The first run is the lowest; the median is the middle one.
        {"odd count", {0.86, 1.20, 1.00}, {300, 100, 200}, 1.00, 200},
        // The median of an even count is the mean of the two middle ones.
        {"even count", {2.0, 1.0, 4.0, 3.0}, {10, 40, 20, 30}, 2.5, 25},
        {"one run", {1.37}, {54}, 1.37, 54},
    };
    for (const Repetitions& row : table) {
        SCOPED_TRACE(row.what);
        kelbench::Summary summary;
        for (std::size_t i = 0; i < row.ratios.size(); ++i) {
            summary.Add(CaseRun("RunDelete/1pc_refused", 100000, 1.0 + static_cast<double>(i),
                                row.ratios[i], row.peaks[i]));
        }
        // The aggregates Google Benchmark adds after repetitions are not runs of their own.
        if (row.ratios.size() > 1) {
            // The 9s would show if they were counted: 0.86, 1.00, 1.20, 9, 9 has the median 1.20
            // and not 1.00.
            summary.Add(CaseRun("RunDelete/1pc_refused", 100000, 9, 9, 9, "mean"));
            summary.Add(CaseRun("RunDelete/1pc_refused", 100000, 9, 9, 9, "stddev"));
        }
        const std::vector<kelbench::Summary::Point> points =
            summary.Points("RunDelete/1pc_refused");
        // An ASSERT, since the lines below read the first point and must not run on an empty list.
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].n, 100000);
        EXPECT_DOUBLE_EQ(points[0].ratio, row.medianRatio);
        EXPECT_DOUBLE_EQ(points[0].peakKiB, row.medianPeak);
    }
}

TEST(BenchSummary, SizesOfACaseKeptApartAndInOrder) {
    kelbench::Summary summary;
    // The larger size is added first, yet the points are expected by rising n, so the order of
    // arrival must not decide.
    for (double ratio : {1.5, 1.1, 1.3}) summary.Add(CaseRun("GetChildren", 1000, 0.1, ratio, 1));
    for (double ratio : {7.0, 5.0, 6.0}) summary.Add(CaseRun("GetChildren", 100, 0.01, ratio, 1));
    // Has the same n as one of the other case's sizes; were cases mixed, its 1.02 would pull the
    // median of 7, 5 and 6 away from 6.
    summary.Add(CaseRun("RunDelete/none_refused", 100, 0.01, 1.02, 1));
    const std::vector<kelbench::Summary::Point> points = summary.Points("GetChildren");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].n, 100);
    EXPECT_DOUBLE_EQ(points[0].ratio, 6.0);
    EXPECT_EQ(points[1].n, 1000);
    EXPECT_DOUBLE_EQ(points[1].ratio, 1.3);
    EXPECT_EQ(summary.Cases(), (std::vector<std::string>{"GetChildren", "RunDelete/none_refused"}));
}

// With --benchmark_report_aggregates_only only the aggregates arrive: the median one counts.
TEST(BenchSummary, ReportedMedianWhenOnlyAggregatesArrive) {
    kelbench::Summary summary;
    summary.Add(CaseRun("RunDelete/none_refused", 10000, 2.0, 1.10, 5, "mean"));
    // Placed between the other two aggregates, so that neither taking the first nor the last one
    // to arrive gives the right figures.
    summary.Add(CaseRun("RunDelete/none_refused", 10000, 1.5, 1.00, 4, "median"));
    summary.Add(CaseRun("RunDelete/none_refused", 10000, 0.1, 0.05, 1, "stddev"));
    summary.Add(HostCallRun("HostCall/naming pair", 20e-9, 0.5e-9, "mean"));
    summary.Add(HostCallRun("HostCall/naming pair", 12e-9, 0.4e-9, "median"));
    const std::vector<kelbench::Summary::Point> points = summary.Points("RunDelete/none_refused");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].n, 10000);
    EXPECT_DOUBLE_EQ(points[0].ratio, 1.00);
    EXPECT_DOUBLE_EQ(points[0].service, 1.5);
    const std::vector<kelbench::Summary::HostCall> calls = summary.HostCalls();
    // Mean and median share one name and must give a single entry, with the median's 12 ns and not
    // the mean's 20 ns.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].seconds, 12e-9);
    EXPECT_DOUBLE_EQ(calls[0].tightSeconds, 0.4e-9);
}

TEST(BenchSummary, HostCallsByMedianWithTheirTightLoop) {
    kelbench::Summary summary;
    for (double ns : {30.0, 10.0, 20.0}) {
        // The tight time is a tenth of the other: 30, 10 and 20 ns have the median 20 ns, and 3, 1
        // and 2 ns the median 2 ns.
        summary.Add(
            HostCallRun("HostCall/KelIAdpPLMIdentificator::IsEqual", ns * 1e-9, ns * 1e-10));
    }
    // Comes without a tight loop, which the list gives as 0. It is expected second, as it arrived,
    // although its name sorts before the other.
    summary.Add(HostCallRun("HostCall/GetAdpIdentificator", 400e-9, 0));
    const std::vector<kelbench::Summary::HostCall> calls = summary.HostCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "HostCall/KelIAdpPLMIdentificator::IsEqual");
    EXPECT_DOUBLE_EQ(calls[0].seconds, 20e-9);
    EXPECT_DOUBLE_EQ(calls[0].tightSeconds, 2e-9);
    EXPECT_EQ(calls[1].name, "HostCall/GetAdpIdentificator");
    EXPECT_DOUBLE_EQ(calls[1].tightSeconds, 0);
    // Host calls are no ratio cases.
    EXPECT_TRUE(summary.Cases().empty());
}

TEST(BenchSummary, FailedRunsLeaveNoFigures) {
    kelbench::Summary summary;
    BenchRun failed = CaseRun("GetObjectNames", 100, 1, 3.0, 1);
    // The run still carries its ratio of 3.0, so only this flag can keep the figures out. The case
    // stays listed by name, which lets a reader see that it has no points.
    failed.error_occurred = true;
    summary.Add(failed);
    EXPECT_EQ(summary.Cases(), (std::vector<std::string>{"GetObjectNames"}));
    EXPECT_TRUE(summary.Points("GetObjectNames").empty());
}

TEST(BenchSummary, MedianOfValues) {
    const struct {
        // The values come unsorted, and an empty list gives 0 instead of an error. For 4, 1, 3, 2
        // the middle two are 2 and 3, hence 2.5; in 1, 1, 9 the repeated value counts twice, hence
        // 1.
        std::vector<double> values;
        double median;
    } table[] = {{{}, 0}, {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{1, 1, 9}, 1}};
    for (const auto& row : table) EXPECT_DOUBLE_EQ(kelbench::Median(row.values), row.median);
}

// A host call measured at several sizes is listed once a size, each under its own name.
TEST(BenchSummary, HostCallsAtSeveralSizesListedApart) {
    kelbench::Summary summary;
    // The argument text becomes part of the listed name after a slash. Without it both runs would
    // fall under one name and be merged into a median of 11 ns.
    summary.Add(HostCallRun("HostCall/naming pair", 10e-9, 0.3e-9, {}, "rows:1000"));
    summary.Add(HostCallRun("HostCall/naming pair", 12e-9, 0.3e-9, {}, "rows:34110"));
    const std::vector<kelbench::Summary::HostCall> calls = summary.HostCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "HostCall/naming pair/rows:1000");
    EXPECT_DOUBLE_EQ(calls[0].seconds, 10e-9);
    EXPECT_EQ(calls[1].name, "HostCall/naming pair/rows:34110");
    EXPECT_DOUBLE_EQ(calls[1].seconds, 12e-9);
}

}  // namespace
