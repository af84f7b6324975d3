// SPDX-License-Identifier: Apache-2.0
// The benchmark's entry: Google Benchmark's console output, followed by a summary of each case,
// its ratio to its floor at every size, how service and floor grow, and their heap peaks
// (BenchSummary.h).
//
//   kel_bench_delete [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS] [...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "BenchSummary.h"

namespace {

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) summary_.Add(run);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_.Print(stdout);
    }

private:
    kelbench::Summary summary_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
