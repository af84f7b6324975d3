// SPDX-License-Identifier: Apache-2.0
// RunDelete with a tenth refused on components made as a caller such as kelplm makes them:
// every object of the session read into memory and indexed by PLM id and name, the components
// made from that structure, the delete-object records built and the reusable objects managed
// through the services (each step's lists and strings made and dropped on the same heap), and
// only then the deletion. `RunDelete/10pc_refused` makes the same components on a heap that
// holds nothing else; both are measured against the same floor, DeleteReferences on the
// identificators of those components (made through the services after the caller's steps), then
// on those that can go.

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "KelPLMDeleteServices.h"
#include "KelPLMDeleteServicesTestPeer.h"

namespace kelbench {

double DeleteOnce(const KelListPtrKelIAdpPLMIdentificator& identificators);

namespace {

constexpr int kRefusedEvery = 10;

// What the caller holds while it works: the structure it read, the components it made from it
// and what the services handed back.
struct CallerData {
    std::vector<KelHost::ObjectInfo> objects;
    std::unordered_map<std::string, std::size_t> byId;
    std::unordered_map<std::string, std::size_t> byName;
    std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>> aggregated;
    std::vector<KelBaseUnknown*> held;  // one reference each, released at the end
    KelListPtrDeleteObj records;
    KelListPtrKelIPLMComponent toDelete;
    KelListPtrKelIAdpPLMIdentificator identificators;
    KelListPtrKelIAdpPLMIdentificator deletable;
    std::vector<std::string> clearedIds;
    std::vector<std::string> floorIds;

    void Hold(const KelListPtrKelIPLMComponent& list) {
        for (int i = 1; i <= list.Size(); ++i) {
            if (list[i]) held.push_back(list[i]);
        }
    }
};

// The PLM id of a component through an identificator of its own, as kelplm reads it.
std::string IdOf(KelIPLMComponent* component) {
    KelIAdpPLMIdentificator* identificator = nullptr;
    if (!component || component->GetAdpIdentificator(identificator) < 0 || !identificator)
        return {};
    KelPLMID id;
    KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
    identificator->Release();
    return id.ToString();
}

// The structure read and indexed, as kelplm's Structure::Load does it.
void LoadStructure(CallerData& data) {
    data.objects = KelHost::AllObjects();
    for (std::size_t i = 0; i < data.objects.size(); ++i) {
        data.byId.emplace(data.objects[i].plmId, i);
        data.byName.emplace(data.objects[i].name, i);
    }
    for (const KelHost::ObjectInfo& object : data.objects) {
        if (object.kind != KelHost::Kind::Instance) continue;
        data.aggregated[object.parent].push_back(&object);
    }
}

// The components of every reference of the structure, then the records and the reusable objects
// through the services and the PLM ids of what was cleared, as kelplm's delete does them
// before RunDelete.
void PrepareAsCaller(CallerData& data) {
    KelListPtrKelIPLMComponent components;
    for (const KelHost::ObjectInfo& object : data.objects) {
        if (object.kind == KelHost::Kind::Reference) {
            components.Append(KelHost::Component(object.plmId));
        }
    }
    data.Hold(components);
    KelListPtrKelIPLMComponent contexts;
    KelListPtrKelIPLMComponent owners;
    KelPLMGenericServices::GetContext(components, contexts, owners);
    data.Hold(contexts);
    data.Hold(owners);
    KelRawCollint indices;
    for (int i = 1; i <= components.Size(); ++i) {
        indices.Append(i <= contexts.Size() && contexts[i] && contexts[i] != components[i] ? i : 0);
    }
    KelPLMDeleteServices::BuildListOfDeleteObjs(components, indices, contexts, data.records);
    KelListPtrDeleteObj references;
    KelListPtrDeleteObj representations;
    (void)KelPLMDeleteServices::FilterDelObjForQueries(data.records, references, representations);

    data.toDelete = components;
    KelListPtrKelIPLMComponent excluded;
    KelListValKelUnicodeString messages;
    KelPLMDeleteServices::ManagementForReusableObjects(data.records, data.toDelete, excluded,
                                                       messages);
    if (data.toDelete != components) data.Hold(data.toDelete);
    data.Hold(excluded);
    // The caller's own list of what the business logic cleared: each component's PLM id read
    // through an identificator of its own, one string kept a component.
    for (int i = 1; i <= data.toDelete.Size(); ++i)
        data.clearedIds.push_back(IdOf(data.toDelete[i]));
}

// The floor's identificators: of every component to delete, each made beside a string of the
// caller's, then of those not locked.
void FloorIdentificators(CallerData& data) {
    for (int i = 1; i <= data.toDelete.Size(); ++i) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        if (!data.toDelete[i] || data.toDelete[i]->GetAdpIdentificator(identificator) < 0 ||
            !identificator) {
            continue;
        }
        data.identificators.Append(identificator);
        KelPLMID id;
        KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
        data.floorIds.push_back(id.ToString());
    }
    for (int i = 1; i <= data.toDelete.Size(); ++i) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        if (!data.toDelete[i] || data.toDelete[i]->GetAdpIdentificator(identificator) < 0 ||
            !identificator) {
            continue;
        }
        KelPLMID id;
        KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
        const auto found = data.byId.find(id.ToString());
        if (found != data.byId.end() && !data.objects[found->second].lockedBy.empty()) {
            identificator->Release();
            continue;
        }
        data.deletable.Append(identificator);
    }
}

void Release(CallerData& data) {
    for (int i = 1; i <= data.records.Size(); ++i) {
        DeleteObj* record = data.records[i];
        if (!record) continue;
        if (record->Comp) record->Comp->Release();
        if (record->ContextComp) record->ContextComp->Release();
        delete record;
    }
    KelHost::ReleaseAll(data.identificators);
    KelHost::ReleaseAll(data.deletable);
    for (KelBaseUnknown* object : data.held) object->Release();
}

Case CallerPatternCase() {
    auto data = std::make_shared<std::unique_ptr<CallerData>>();
    auto first = std::make_shared<double>(0);
    Case work;
    work.destructive = true;
    work.floorFirstCall = first;
    work.setUp = [data](int n) {
        BuildProduct(n, kRefusedEvery);
        *data = std::make_unique<CallerData>();
        LoadStructure(**data);
        PrepareAsCaller(**data);
        FloorIdentificators(**data);
    };
    work.floor = [data, first] {
        *first = DeleteOnce((*data)->identificators);
        DeleteOnce((*data)->deletable);
    };
    work.service = [data] {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        const long rc = KelPLMDeleteServices::RunDelete((*data)->toDelete, monitor);
        monitor->Release();
        return rc == KEL_S_DELETED_AFTER_RETRY;
    };
    work.tearDown = [data] {
        Release(**data);
        data->reset();
        KelHost::CloseSession();
    };
    return work;
}

// A caller's heap full of small holes, far apart and in no order: for every object, a record of
// the caller's own (a kilobyte) that stays, with small blocks of the sizes the host's objects
// and their strings take between the records, freed in a random order. Whatever the library and
// the host allocate next with the allocator lands in those holes, each new object a kilobyte or
// more from the one made before it and in no order of address.
struct ScatteredHeap {
    std::vector<std::unique_ptr<char[]>> records;

    explicit ScatteredHeap(std::size_t objects) {
        constexpr std::size_t kHoleSizes[] = {24, 40, 56, 104, 112, 120};
        std::vector<std::unique_ptr<char[]>> holes;
        records.reserve(objects);
        holes.reserve(objects * std::size(kHoleSizes));
        for (std::size_t i = 0; i < objects; ++i) {
            for (std::size_t size : kHoleSizes) holes.push_back(std::make_unique<char[]>(size));
            records.push_back(std::make_unique<char[]>(1000));
        }
        std::shuffle(holes.begin(), holes.end(), std::mt19937(12345));
        holes.clear();
    }
};

// The list in another order than its entries were made, always the same one.
void Shuffle(KelListPtrKelIPLMComponent& list) {
    std::vector<KelIPLMComponent*> entries;
    for (int i = 1; i <= list.Size(); ++i) entries.push_back(list[i]);
    std::shuffle(entries.begin(), entries.end(), std::mt19937(54321));
    list.RemoveAll();
    for (KelIPLMComponent* entry : entries) list.Append(entry);
}

// RunDelete as RunDelete/10pc_refused_as_caller, on a heap that the caller left full of holes
// (ScatteredHeap) after making its components and before the deletion, and with the caller's
// list of what to delete in another order than the components were made: the identificators
// RunDelete makes, those it compares up to a billion times, are made in whatever the allocator
// hands out, and the refused ones lie anywhere among them. The floor's identificators are made
// on the same heap, in the same order.
Case ScatteredHeapCase() {
    struct Data {
        std::unique_ptr<CallerData> caller;
        std::unique_ptr<ScatteredHeap> heap;
    };
    auto data = std::make_shared<Data>();
    auto first = std::make_shared<double>(0);
    Case work;
    work.destructive = true;
    work.floorFirstCall = first;
    work.setUp = [data](int n) {
        BuildProduct(n, kRefusedEvery);
        data->caller = std::make_unique<CallerData>();
        LoadStructure(*data->caller);
        PrepareAsCaller(*data->caller);
        data->heap = std::make_unique<ScatteredHeap>(static_cast<std::size_t>(n));
        Shuffle(data->caller->toDelete);
        FloorIdentificators(*data->caller);
    };
    work.floor = [data, first] {
        *first = DeleteOnce(data->caller->identificators);
        DeleteOnce(data->caller->deletable);
    };
    work.service = [data] {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        const long rc = KelPLMDeleteServices::RunDelete(data->caller->toDelete, monitor);
        monitor->Release();
        return rc == KEL_S_DELETED_AFTER_RETRY;
    };
    work.tearDown = [data] {
        Release(*data->caller);
        data->caller.reset();
        data->heap.reset();
        KelHost::CloseSession();
    };
    return work;
}

// RunDelete's exclusion alone (GetOutBadReferencesFromDeleteReferences, which compares every
// reference with every refused identificator until one matches) at 100,000 references with a
// tenth locked, on the refusals of one DeleteReferences call, which deletes nothing: its time
// per identificator comparison, "s_per_call", counted by the host. The identificators are made
// as RunDelete/10pc_refused makes them or, `asCaller`, as RunDelete/10pc_refused_as_caller does.
void Exclusion(benchmark::State& state, bool asCaller) {
    constexpr int kReferences = 100000;
    KelListPtrKelIPLMComponent components;
    CallerData data;
    if (asCaller) {
        BuildProduct(kReferences, kRefusedEvery);
        LoadStructure(data);
        PrepareAsCaller(data);
        FloorIdentificators(data);
    } else {
        const Product product = BuildProduct(kReferences, kRefusedEvery);
        AppendComponents(product.references, components);
        AppendIdentificators(components, data.identificators);
    }
    KelIAdpErrorMonitor* refusals = nullptr;
    KelUuid id;
    KelAdpErrorMonitorFactory::CreateErrorMonitor(id, refusals);
    KelAdpProtectedDeleteServices::DeleteReferences(data.identificators, refusals);
    double seconds = 0;
    long long comparisons = 0;
    for (auto _ : state) {
        KelListPtrKelIAdpPLMIdentificator retry;
        const long long before = KelHost::CallCount("KelIAdpPLMIdentificator::IsEqual");
        const auto start = std::chrono::steady_clock::now();
        const long rc = KelPLMDeleteServicesTestPeer::GetOutBadReferencesFromDeleteReferences(
            data.identificators, refusals, retry);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        comparisons += KelHost::CallCount("KelIAdpPLMIdentificator::IsEqual") - before;
        const int expected = kReferences - kReferences / kRefusedEvery;
        if (rc != E_FAIL || retry.Size() != expected) state.SkipWithError("a refusal was missed");
        KelHost::ReleaseAll(retry);
    }
    if (comparisons > 0) {
        state.counters["s_per_call"] =
            benchmark::Counter(seconds / static_cast<double>(comparisons));
        state.counters["comparisons"] =
            benchmark::Counter(static_cast<double>(comparisons) / state.iterations());
    }
    refusals->Release();
    Release(data);
    KelHost::ReleaseAll(components);
    KelHost::CloseSession();
}

[[maybe_unused]] const bool registered = [] {
    Register(
        "RunDelete/10pc_refused_as_caller",
        [](benchmark::State& s) { Run(s, CallerPatternCase()); }, kLinearSizes);
    Register(
        "RunDelete/10pc_refused_scattered_heap",
        [](benchmark::State& s) { Run(s, ScatteredHeapCase()); }, kLinearSizes);
    benchmark::RegisterBenchmark("HostCall/RunDelete exclusion at 100,000, bench's pattern",
                                 [](benchmark::State& s) { Exclusion(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("HostCall/RunDelete exclusion at 100,000, caller's pattern",
                                 [](benchmark::State& s) { Exclusion(s, true); })
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace kelbench
