// SPDX-License-Identifier: Apache-2.0
// Two figures outside the ratio cases: the process's peak resident memory (peak_rss_MB) when
// RunDelete works on 100,000 components with 10% refused, and building a structure in a
// database file. The host keeps only the last calls of its trace, so the large deletion stays
// within a few hundred MB; it takes seconds (a billion identificator comparisons). Its peak is
// the process's, so run it alone:
//
//   kel_bench_delete --benchmark_filter=RunDeleteLarge
//
// and leave it out of other runs with --benchmark_filter=-RunDeleteLarge.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "KelHost/KelHost.h"
#include "KelPLMDeleteServices.h"

namespace {

// `count` standalone references, every `lockedEvery`-th locked by another user (0: none).
void BuildParts(int count, int lockedEvery) {
    KelHost::ProductBuilder builder;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Part" + std::to_string(i);
        builder.Reference(name);
        if (lockedEvery > 0 && i % lockedEvery == 0) builder.LockedBy(name, "bob");
    }
}

// The peak resident memory of the process so far, in MB (0 where it cannot be read).
double PeakResidentMB() {
#ifndef _WIN32
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
    return 0;
}

void RunDeleteParts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int lockedEvery = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        KelHost::OpenSession(":memory:");
        {
            KelHost::FixtureBatch batch;
            BuildParts(count, lockedEvery);
        }
        KelListPtrKelIPLMComponent components;
        for (int i = 0; i < count; ++i) {
            components.Append(KelHost::Component("Part" + std::to_string(i)));
        }
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        state.ResumeTiming();

        benchmark::DoNotOptimize(KelPLMDeleteServices::RunDelete(components, monitor));

        state.PauseTiming();
        KelHost::ReleaseAll(components);
        monitor->Release();
        KelHost::CloseSession();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["peak_rss_MB"] = PeakResidentMB();
}

// Building a structure in a database file: one transaction for all of it.
void BuildOnFile(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string path = "kel_bench_build.db";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        KelHost::OpenSession(path);
        state.ResumeTiming();
        {
            KelHost::FixtureBatch batch;
            BuildParts(count, 10);
        }
        state.PauseTiming();
        KelHost::CloseSession();
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BuildOnFile)->ArgName("objects")->Arg(19000)->Unit(benchmark::kMillisecond);

// Its peak memory is the process's: see the top.
BENCHMARK(RunDeleteParts)
    ->Name("RunDeleteLarge")
    ->ArgNames({"components", "lockedEvery"})
    ->Args({100000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
