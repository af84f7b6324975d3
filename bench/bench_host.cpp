// The host's per-object calls that the services make once per pair of objects or once per
// object: what one call costs, with a product of 10,000 references in the session. They work in
// memory; none reads the database.

#include <string>

#include "BenchSupport.h"

namespace kelbench {
namespace {

constexpr int kObjects = 10000;

// Reports the time per call as the counter "s_per_call".
void CountCalls(benchmark::State& state, double callsPerIteration) {
    state.counters["s_per_call"] =
        benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void IdentificatorIsEqual(benchmark::State& state) {
    const Product product = BuildProduct(kObjects);
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    KelListPtrKelIAdpPLMIdentificator identificators;
    AppendIdentificators(components, identificators);
    KelIAdpPLMIdentificator* probe = identificators[identificators.Size()];
    for (auto _ : state) {
        for (int i = 1; i <= identificators.Size(); ++i) {
            unsigned char equal = 0;
            identificators[i]->IsEqual(probe, equal);
            benchmark::DoNotOptimize(equal);
        }
    }
    CountCalls(state, identificators.Size());
    KelHost::ReleaseAll(identificators);
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

void PlmIdIsEqual(benchmark::State& state) {
    const Product product = BuildProduct(kObjects);
    KelListValKelPLMID ids;
    for (const std::string& id : product.references) {
        ids.Append(KelPLMID(id.data(), static_cast<int>(id.size())));
    }
    const KelPLMID probe = ids[ids.Size()];
    for (auto _ : state) {
        for (int i = 1; i <= ids.Size(); ++i) {
            benchmark::DoNotOptimize(KelQORNavPLMServices::IsEqual(probe, ids[i]));
        }
    }
    CountCalls(state, ids.Size());
    KelHost::CloseSession();
}

// A component of an object the session holds already: found in the session, not read again.
void CreateSimpleObjHeld(benchmark::State& state) {
    const Product product = BuildProduct(kObjects);
    KelListPtrKelIPLMComponent held;
    AppendComponents(product.references, held);
    KelListValKelPLMID ids;
    for (const std::string& id : product.references) {
        ids.Append(KelPLMID(id.data(), static_cast<int>(id.size())));
    }
    for (auto _ : state) {
        for (int i = 1; i <= ids.Size(); ++i) {
            KelIPLMComponent* component = nullptr;
            KelQORNavPLMServices::CreateSimpleObj(ids[i], component);
            component->Release();
        }
    }
    CountCalls(state, ids.Size());
    KelHost::ReleaseAll(held);
    KelHost::CloseSession();
}

void GetAdpIdentificator(benchmark::State& state) {
    const Product product = BuildProduct(kObjects);
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    for (auto _ : state) {
        for (int i = 1; i <= components.Size(); ++i) {
            KelIAdpPLMIdentificator* identificator = nullptr;
            components[i]->GetAdpIdentificator(identificator);
            identificator->Release();
        }
    }
    CountCalls(state, components.Size());
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

[[maybe_unused]] const bool registered = [] {
    for (auto [name, function] : {
             std::pair{"HostCall/KelIAdpPLMIdentificator::IsEqual", &IdentificatorIsEqual},
             std::pair{"HostCall/KelQORNavPLMServices::IsEqual", &PlmIdIsEqual},
             std::pair{"HostCall/CreateSimpleObj(held component)", &CreateSimpleObjHeld},
         }) {
        benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMicrosecond);
    }
    // Every identificator made stays in the session's ledger until the session ends: a bounded
    // number of rounds keeps that small.
    benchmark::RegisterBenchmark("HostCall/GetAdpIdentificator", &GetAdpIdentificator)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20);
    return true;
}();

}  // namespace
}  // namespace kelbench
