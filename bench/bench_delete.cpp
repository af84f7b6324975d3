// How RunDelete scales with the number of components and of refusals: one attempt compares every
// reference with every refused identificator and asks for the children of the refused objects.
//
//   kel_bench_delete [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <string>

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

void RunDeleteParts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int lockedEvery = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        KelHost::OpenSession(":memory:");
        BuildParts(count, lockedEvery);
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
}

}  // namespace

BENCHMARK(RunDeleteParts)
    ->ArgNames({"components", "lockedEvery"})
    ->Args({100, 0})
    ->Args({100, 10})
    ->Args({1000, 0})
    ->Args({1000, 10})
    ->Args({1000, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
