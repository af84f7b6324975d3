// SPDX-License-Identifier: Apache-2.0
// The host's per-object calls that the services make once per pair of objects or once per
// object: what one call costs, with a product of 10,000 references in the session. They work in
// memory; none reads the database.
//
// The two loops that the services run over pairs, the naming of query rows (every row with every
// asked identificator) and the exclusion of refused references (every reference with every
// refused identificator), are measured beside a tight loop of the same comparisons on packed
// numbers in the same run: `tight_s_per_call` is what the comparison itself costs on this
// machine, and the summary says how many times that the host's calls take.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"

namespace kelbench {
namespace {

constexpr int kObjects = 10000;
// The naming loop's rows and asked identificators: 1,000 (a million pairs a round), and up to
// the simulated rows of `kelplm check` at 100,000 objects (34,110: over a billion pairs, about
// ten seconds a round), so that the cost of a pair is seen once the rows and identificators no
// longer fit in the caches.
const std::vector<int> kNamedObjects{1000, 3000, 10000, 34110};
// The exclusion loop: every reference against one refused in ten, ten million pairs a round.
constexpr int kRefusedEvery = 10;

// Reports the time per call as the counter "s_per_call".
void CountCalls(benchmark::State& state, double callsPerIteration) {
    state.counters["s_per_call"] =
        benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// The median seconds of one run of `loop`, which makes `pairs` comparisons, over rounds of at
// least a few milliseconds, reported per pair as "tight_s_per_call"; the summary sets the host
// call's time per pair beside it.
template <class Loop>
void CompareWithTightLoop(benchmark::State& state, double pairs, Loop&& loop) {
    std::vector<double> perPair;
    for (int round = 0; round < 9; ++round) {
        long long runs = 0;
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0;
        do {
            loop();
            ++runs;
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (seconds < 0.005);
        perPair.push_back(seconds / (static_cast<double>(runs) * pairs));
    }
    std::sort(perPair.begin(), perPair.end());
    const double tight = perPair[perPair.size() / 2];
    state.counters["tight_s_per_call"] = benchmark::Counter(tight);
}

// A number for each PLM id, as packed as the comparisons can have it.
class Keys {
public:
    std::uint32_t Of(const std::string& plmId) {
        return keys_.try_emplace(plmId, static_cast<std::uint32_t>(keys_.size())).first->second;
    }

private:
    std::unordered_map<std::string, std::uint32_t> keys_;
};

// One pair of the naming loop, as GetObjectNames visits it: the row's identificator and
// attribute set read, compared with the asked identificator, and on a match the first attribute
// read; then the identificator released and the set dropped. True on a match.
bool NamePair(KelAdpQueryResult& row, KelIAdpPLMIdentificator* asked, KelUnicodeString& name) {
    KelIAdpPLMIdentificator* identificator = nullptr;
    row.GetIdentificator(identificator);
    KelAdpAttributeSet attributes;
    row.GetAttributeSet(attributes);
    unsigned char equal = 0;
    if (identificator) identificator->IsEqual(asked, equal);
    if (equal != 0) {
        int position = 0;
        KelString attribute;
        attributes.NextAttribute(position, attribute, name);
    }
    if (identificator) identificator->Release();
    return equal != 0;
}

void NamingPair(benchmark::State& state) {
    const Product product = BuildProduct(static_cast<int>(state.range(0)));
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    KelListPtrKelIAdpPLMIdentificator identificators;
    AppendIdentificators(components, identificators);
    KelListPtrKelAdpQueryResult rows;
    KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(identificators, rows, nullptr);
    const int rowCount = rows.Size();
    const int asked = identificators.Size();
    long long named = 0;
    for (auto _ : state) {
        KelUnicodeString name;
        for (int r = 1; r <= rowCount; ++r) {
            for (int j = 1; j <= asked; ++j) named += NamePair(*rows[r], identificators[j], name);
        }
        benchmark::DoNotOptimize(name);
    }
    if (named != state.iterations() * asked) state.SkipWithError("a row was not named");
    const double pairs = static_cast<double>(rowCount) * asked;
    CountCalls(state, pairs);

    // The same pairs on numbers: the row's number against each asked one, a match giving the
    // row's name (its position).
    Keys keys;
    std::vector<std::uint32_t> rowKeys;
    std::vector<std::uint32_t> askedKeys;
    for (const std::string& id : product.references) askedKeys.push_back(keys.Of(id));
    for (const std::string& id : product.references) rowKeys.push_back(keys.Of(id));
    CompareWithTightLoop(state, pairs, [&] {
        std::vector<std::uint32_t> names;
        for (std::uint32_t row : rowKeys) {
            for (std::uint32_t key : askedKeys) {
                if (row == key) names.push_back(row);
            }
        }
        benchmark::DoNotOptimize(names.data());
    });

    for (int r = 1; r <= rowCount; ++r) delete rows[r];
    KelHost::ReleaseAll(identificators);
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

// Each host call of a naming pair alone, once per row.
void RowGetAttributeSet(benchmark::State& state) {
    const Product product = BuildProduct(kNamedObjects.front());
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    KelListPtrKelIAdpPLMIdentificator identificators;
    AppendIdentificators(components, identificators);
    KelListPtrKelAdpQueryResult rows;
    KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(identificators, rows, nullptr);
    for (auto _ : state) {
        for (int r = 1; r <= rows.Size(); ++r) {
            KelAdpAttributeSet attributes;
            benchmark::DoNotOptimize(rows[r]->GetAttributeSet(attributes));
        }
    }
    CountCalls(state, rows.Size());
    for (int r = 1; r <= rows.Size(); ++r) delete rows[r];
    KelHost::ReleaseAll(identificators);
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

void RowGetIdentificator(benchmark::State& state) {
    const Product product = BuildProduct(kNamedObjects.front());
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    KelListPtrKelIAdpPLMIdentificator identificators;
    AppendIdentificators(components, identificators);
    KelListPtrKelAdpQueryResult rows;
    KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(identificators, rows, nullptr);
    for (auto _ : state) {
        for (int r = 1; r <= rows.Size(); ++r) {
            KelIAdpPLMIdentificator* identificator = nullptr;
            rows[r]->GetIdentificator(identificator);
            identificator->Release();
        }
    }
    CountCalls(state, rows.Size());
    for (int r = 1; r <= rows.Size(); ++r) delete rows[r];
    KelHost::ReleaseAll(identificators);
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

// The comparisons of RunDelete's exclusion: every refused identificator asked whether it is equal
// to each reference, as the services ask it.
void IdentificatorIsEqual(benchmark::State& state) {
    const Product product = BuildProduct(kObjects, kRefusedEvery);
    KelListPtrKelIPLMComponent components;
    AppendComponents(product.references, components);
    KelListPtrKelIAdpPLMIdentificator references;
    AppendIdentificators(components, references);
    KelListPtrKelIPLMComponent refusedComponents;
    AppendComponents(product.refused, refusedComponents);
    KelListPtrKelIAdpPLMIdentificator refused;
    AppendIdentificators(refusedComponents, refused);
    long long matches = 0;
    for (auto _ : state) {
        for (int i = 1; i <= references.Size(); ++i) {
            KelIAdpPLMIdentificator* reference = references[i];
            for (int k = 1; k <= refused.Size(); ++k) {
                unsigned char equal = 0;
                refused[k]->IsEqual(reference, equal);
                matches += equal;
            }
        }
    }
    if (matches != state.iterations() * refused.Size()) state.SkipWithError("a refusal was missed");
    const double pairs = static_cast<double>(references.Size()) * refused.Size();
    CountCalls(state, pairs);

    Keys keys;
    std::vector<std::uint32_t> referenceKeys;
    std::vector<std::uint32_t> refusedKeys;
    for (const std::string& id : product.references) referenceKeys.push_back(keys.Of(id));
    for (const std::string& id : product.refused) refusedKeys.push_back(keys.Of(id));
    CompareWithTightLoop(state, pairs, [&] {
        long long found = 0;
        for (std::uint32_t reference : referenceKeys) {
            for (std::uint32_t key : refusedKeys) found += key == reference;
        }
        benchmark::DoNotOptimize(found);
    });

    KelHost::ReleaseAll(refused);
    KelHost::ReleaseAll(refusedComponents);
    KelHost::ReleaseAll(references);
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
             std::pair{"HostCall/KelAdpQueryResult::GetAttributeSet", &RowGetAttributeSet},
             std::pair{"HostCall/KelAdpQueryResult::GetIdentificator+Release",
                       &RowGetIdentificator},
             std::pair{"HostCall/KelIAdpPLMIdentificator::IsEqual", &IdentificatorIsEqual},
             std::pair{"HostCall/KelQORNavPLMServices::IsEqual", &PlmIdIsEqual},
             std::pair{"HostCall/CreateSimpleObj(held component)", &CreateSimpleObjHeld},
         }) {
        benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMicrosecond);
    }
    benchmark::internal::Benchmark* naming =
        benchmark::RegisterBenchmark("HostCall/naming pair", &NamingPair)
            ->ArgName("rows")
            ->Unit(benchmark::kMicrosecond);
    for (int rows : kNamedObjects) naming->Arg(rows);
    // Every identificator made stays in the session's ledger until the session ends: a bounded
    // number of rounds keeps that small.
    benchmark::RegisterBenchmark("HostCall/GetAdpIdentificator", &GetAdpIdentificator)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20);
    return true;
}();

}  // namespace
}  // namespace kelbench
