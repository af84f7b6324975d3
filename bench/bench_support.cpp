// SPDX-License-Identifier: Apache-2.0
// The heap watch, the generated products and the runner of the benchmark cases.

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"

// ---- Heap watch ------------------------------------------------------------------------------
//
// The executable's own operator new and delete take the place of the standard ones for the whole
// process, the two shared libraries included, and keep count of the bytes in use. The benchmark
// runs on one thread.

namespace {

std::int64_t inUse = 0;
std::int64_t peak = 0;

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    inUse += static_cast<std::int64_t>(malloc_usable_size(block));
    if (inUse > peak) peak = inUse;
    return block;
}

void Free(void* block) noexcept {
    if (!block) return;
    inUse -= static_cast<std::int64_t>(malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    Free(block);
}
void operator delete[](void* block) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Free(block);
}

namespace kelbench {

std::int64_t HeapInUse() {
    return inUse;
}
std::int64_t HeapPeak() {
    return peak;
}
void ResetPeak() {
    peak = inUse;
}

// ---- Generated structures ----------------------------------------------------------------------

namespace {

std::string AddObject(KelHost::Kind kind, const std::string& name, const std::string& parent = {},
                      const std::string& instanceOf = {}) {
    KelHost::ObjectInfo object;
    object.kind = kind;
    object.name = name;
    object.parent = parent;
    object.instanceOf = instanceOf;
    return KelHost::AddObject(object);
}

}  // namespace

Product BuildProduct(int references, int refusedEvery, int reusableEvery,
                     const std::string& database) {
    if (references % 10 != 0) throw std::invalid_argument("a product has groups of ten");
    KelHost::OpenSession(database);
    KelHost::FixtureBatch batch;  // one transaction for the whole product
    Product product;
    std::string assembly;
    for (int i = 0; i < references; ++i) {
        const std::string name = "Ref" + std::to_string(i);
        if (i % 10 == 0) {
            assembly = AddObject(KelHost::Kind::Reference, name);
            product.assemblies.push_back(assembly);
            product.references.push_back(assembly);
            continue;
        }
        const std::string part = AddObject(KelHost::Kind::Reference, name);
        product.parts.push_back(part);
        product.references.push_back(part);
        product.instances.push_back(
            AddObject(KelHost::Kind::Instance, name + ".1", assembly, part));
        if (refusedEvery > 0 && i % refusedEvery == 1) {
            KelHost::SetLock(part, "bob");
            product.refused.push_back(part);
        }
        if (reusableEvery > 0 && i % reusableEvery == 1) {
            KelHost::ProductBuilder().Reusable(name);
            product.refused.push_back(part);
        }
    }
    return product;
}

void AppendComponents(const std::vector<std::string>& ids, KelListPtrKelIPLMComponent& components) {
    for (const std::string& id : ids) components.Append(KelHost::Component(id));
}

void AppendIdentificators(const KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIAdpPLMIdentificator& identificators) {
    for (int i = 1; i <= components.Size(); ++i) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        if (components[i] && components[i]->GetAdpIdentificator(identificator) >= 0 &&
            identificator) {
            identificators.Append(identificator);
        }
    }
}

KelIPLMCompRecordReadSet* ChildRecords(const KelListPtrKelIPLMComponent& parents) {
    KelListPtrKelBaseUnknown asked;
    for (int i = 1; i <= parents.Size(); ++i) asked.Append(parents[i]);
    KelListValKelString typeFilter;
    unsigned char instances = 1;
    unsigned char representations = 1;
    KelIPLMCompRecordReadSet* records = nullptr;
    KelPLMMngtToolkitQueries::GetChildren(&asked, instances, representations, typeFilter, -1,
                                          records);
    return records;
}

void ReadRowsOnce(KelListPtrKelAdpQueryResult& rows) {
    for (int r = 1; r <= rows.Size(); ++r) {
        KelAdpQueryResult* row = rows[r];
        if (!row) continue;
        KelIAdpPLMIdentificator* identificator = nullptr;
        row->GetIdentificator(identificator);
        KelAdpAttributeSet attributes;
        row->GetAttributeSet(attributes);
        int position = 0;
        KelString name;
        KelUnicodeString value;
        benchmark::DoNotOptimize(attributes.NextAttribute(position, name, value));
        if (identificator) identificator->Release();
        delete row;
    }
    rows.RemoveAll();
}

// ---- The runner ------------------------------------------------------------------------------

namespace {

// The host keeps every object a session made until the session ends. A new session once the
// calls measured in it have taken this many times as long as making its data keeps what the
// host holds in proportion to the data, and the making of the data small beside the calls.
constexpr double kCallsPerSetUp = 10;

}  // namespace

void Run(benchmark::State& state, const Case& work) {
    const int n = static_cast<int>(state.range(0));
    double floorSeconds = 0;
    double serviceSeconds = 0;
    std::int64_t floorPeak = 0;
    std::int64_t servicePeak = 0;
    double firstCallSeconds = 0;
    std::int64_t round = 0;
    bool open = false;
    int roundsInSession = 0;
    double setUpSeconds = 0;
    double sessionSeconds = 0;  // measured in this session
    const auto openSession = [&] {
        if (open) work.tearDown();
        const auto start = std::chrono::steady_clock::now();
        work.setUp(n);
        setUpSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        open = true;
        roundsInSession = 0;
        sessionSeconds = 0;
    };
    const auto measure = [&](auto&& call) {
        if (work.destructive) openSession();
        if (work.prepare) work.prepare();
        const Measured measured = Measure(call);
        if (work.cleanup) work.cleanup();
        return measured;
    };
    for (auto _ : state) {
        if (!work.destructive && (!open || sessionSeconds > kCallsPerSetUp * setUpSeconds)) {
            openSession();
        }
        bool expected = true;
        const auto runFloor = [&] { return measure(work.floor); };
        const auto runService = [&] { return measure([&] { expected = work.service(); }); };
        Measured floor;
        Measured service;
        // Floor and service take turns at going first, deleting cases too: a call after the
        // other finds the machine's caches warm, so neither side may always be second.
        if (round % 2 == 0) {
            floor = runFloor();
            service = runService();
        } else {
            service = runService();
            floor = runFloor();
        }
        ++round;
        ++roundsInSession;
        sessionSeconds += floor.seconds + service.seconds;
        if (!expected) {
            state.SkipWithError("the service did not give the expected result");
            break;
        }
        state.SetIterationTime(service.seconds);
        floorSeconds += floor.seconds;
        serviceSeconds += service.seconds;
        if (work.floorFirstCall) firstCallSeconds += *work.floorFirstCall;
        // Later rounds of a session add to the host's records of the earlier ones, whose growth
        // is the host's: the peaks are those of the calls in a fresh session.
        if (work.destructive || roundsInSession == 1) {
            floorPeak = std::max(floorPeak, floor.peakBytes);
            servicePeak = std::max(servicePeak, service.peakBytes);
        }
    }
    if (open) work.tearDown();
    state.SetComplexityN(n);
    if (round == 0 || floorSeconds <= 0) return;
    using benchmark::Counter;
    state.counters["floor_ms"] = Counter(floorSeconds * 1e3 / static_cast<double>(round));
    state.counters["ratio"] = Counter(serviceSeconds / floorSeconds);
    if (firstCallSeconds > 0) {
        state.counters["ratio_1call"] = Counter(serviceSeconds / firstCallSeconds);
    }
    state.counters["peak_KiB"] = Counter(static_cast<double>(servicePeak) / 1024.0);
    state.counters["floor_peak_KiB"] = Counter(static_cast<double>(floorPeak) / 1024.0);
}

benchmark::internal::Benchmark* Register(const std::string& name,
                                         void (*function)(benchmark::State&),
                                         const std::vector<int>& sizes) {
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name.c_str(), function);
    bench->ArgName("n")->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
    for (int size : sizes) bench->Arg(size);
    return bench;
}

}  // namespace kelbench
