// SPDX-License-Identifier: Apache-2.0
// The summary printed after Google Benchmark's table: each case's ratio to its floor at every
// size, how service and floor grow, their heap peaks, and what the host's per-object calls cost.
//
// A case measured several times (--benchmark_repetitions) is summed up by the median of its
// runs, each figure on its own as Google Benchmark's own median does, so that one run on a busy
// machine does not stand for the case.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kelbench {

class Summary {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    // One size of a ratio case: the medians of its runs.
    struct Point {
        long long n = 0;
        double service = 0;  // seconds per call
        double floor = 0;
        double ratio = 0;
        double peakKiB = 0;
        double floorPeakKiB = 0;
    };

    // A host per-object call: seconds per call, and per pair of the tight loop beside it (0 when
    // it has none).
    struct HostCall {
        std::string name;
        double seconds = 0;
        double tightSeconds = 0;
    };

    // Takes in the runs Google Benchmark reports: each repetition, and the aggregates.
    void Add(const Run& run);

    // The cases with a ratio, in the order first reported.
    const std::vector<std::string>& Cases() const { return cases_; }
    // The sizes of `name`, smallest first, each the median of its runs; empty for an unknown case.
    std::vector<Point> Points(const std::string& name) const;
    // Google Benchmark's fit of `name`, or "" without one.
    std::string BigO(const std::string& name) const;
    std::vector<HostCall> HostCalls() const;

    void Print(std::FILE* out) const;

private:
    // What one run of a benchmark instance (a case at one size, or one host call) gives.
    struct Figures {
        Point point;
        double perCall = 0;
        double tightPerCall = 0;
    };
    struct Instance {
        std::string family;
        std::string label;  // the family and the arguments: what the host calls are listed as
        bool hostCall = false;
        std::vector<Figures> runs;  // each repetition
        // Google Benchmark's median, for when only the aggregates are reported.
        std::vector<Figures> reportedMedian;
    };

    // The median of each figure of the instance's runs.
    static Figures MedianOf(const Instance& instance);

    std::vector<std::string> cases_;
    std::map<std::string, std::string> bigO_;
    // By instance name, and the instances' names in the order first reported.
    std::map<std::string, Instance> instances_;
    std::vector<std::string> order_;
};

// The median of `values` (the mean of the two middle ones for an even count), 0 for none.
double Median(std::vector<double> values);

}  // namespace kelbench
