// SPDX-License-Identifier: Apache-2.0
// Delete execution: RunDelete (error-monitor form) and child expansion, against the adapter's
// deletion and the child query on the same data.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "BenchSupport.h"
#include "KelPLMDeleteServices.h"
#include "KelPLMDeleteServicesTestPeer.h"

namespace kelbench {

// One DeleteReferences call with a monitor of its own, as the library makes it; its seconds.
double DeleteOnce(const KelListPtrKelIAdpPLMIdentificator& identificators) {
    const auto start = std::chrono::steady_clock::now();
    KelIAdpErrorMonitor* monitor = nullptr;
    KelUuid id;
    KelAdpErrorMonitorFactory::CreateErrorMonitor(id, monitor);
    benchmark::DoNotOptimize(
        KelAdpProtectedDeleteServices::DeleteReferences(identificators, monitor));
    monitor->Release();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// RunDelete on every reference of a product, with every `refusedEvery`-th refused (0: none).
// Floor: the adapter's DeleteReferences on the same identificators, with a monitor of its own;
// where some are refused, followed by a second call on those that can go, which is what the
// platform has to do at least to delete them (the first call alone is reported as ratio_1call).
// The product is built in a new in-memory database, or in the one `makeDatabase` gives, which
// `dropDatabase` removes afterwards.
Case RunDeleteCase(int refusedEvery, std::function<std::string()> makeDatabase,
                   std::function<void(const std::string&)> dropDatabase) {
    struct Data {
        std::string database;
        KelListPtrKelIPLMComponent components;
        KelListPtrKelIAdpPLMIdentificator identificators;
        KelListPtrKelIAdpPLMIdentificator deletable;
    };
    auto data = std::make_shared<Data>();
    Case work;
    work.destructive = true;
    if (refusedEvery > 0) work.floorFirstCall = std::make_shared<double>(0);
    work.setUp = [data, refusedEvery, makeDatabase](int n) {
        data->database = makeDatabase ? makeDatabase() : std::string(":memory:");
        const Product product = BuildProduct(n, refusedEvery, 0, data->database);
        AppendComponents(product.references, data->components);
        AppendIdentificators(data->components, data->identificators);
        if (refusedEvery == 0) return;
        const std::set<std::string> refused(product.refused.begin(), product.refused.end());
        KelListPtrKelIPLMComponent rest;
        for (const std::string& id : product.references) {
            if (refused.count(id) == 0) rest.Append(KelHost::Component(id));
        }
        AppendIdentificators(rest, data->deletable);
        KelHost::ReleaseAll(rest);
    };
    work.floor = [data, first = work.floorFirstCall] {
        const double seconds = DeleteOnce(data->identificators);
        if (first) {
            *first = seconds;
            DeleteOnce(data->deletable);
        }
    };
    work.service = [data, refusedEvery] {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        const long rc = KelPLMDeleteServices::RunDelete(data->components, monitor);
        monitor->Release();
        return rc == (refusedEvery > 0 ? KEL_S_DELETED_AFTER_RETRY : S_OK);
    };
    work.tearDown = [data, dropDatabase] {
        KelHost::ReleaseAll(data->components);
        KelHost::ReleaseAll(data->identificators);
        KelHost::ReleaseAll(data->deletable);
        KelHost::CloseSession();
        if (dropDatabase) dropDatabase(data->database);
    };
    return work;
}

namespace {

// GetChildren of every assembly of a product: each assembly has nine instances and nine parts
// below it, all distinct. Floor: the child query with the same arguments, its records walked and
// their PLM ids read.
Case GetChildrenCase() {
    struct Data {
        KelListPtrKelIPLMComponent assemblies;
        std::size_t expected = 0;
    };
    auto data = std::make_shared<Data>();
    Case work;
    work.setUp = [data](int n) {
        const Product product = BuildProduct(n);
        AppendComponents(product.assemblies, data->assemblies);
        data->expected = product.instances.size() + product.parts.size();
    };
    work.floor = [data] {
        KelIPLMCompRecordReadSet* records = ChildRecords(data->assemblies);
        KelIPLMCompRecordRead* record = nullptr;
        records->Next(record);
        while (record) {
            KelPLMID id;
            benchmark::DoNotOptimize(record->GetPLMID(id));
            record->Release();
            record = nullptr;
            records->Next(record);
        }
        records->Release();
    };
    work.service = [data] {
        KelListPtrKelIPLMComponent children;
        const long rc = KelPLMDeleteServicesTestPeer::GetChildren(data->assemblies, children);
        const bool expected =
            rc == S_OK && static_cast<std::size_t>(children.Size()) == data->expected;
        KelHost::ReleaseAll(children);
        return expected;
    };
    work.tearDown = [data] {
        KelHost::ReleaseAll(data->assemblies);
        KelHost::CloseSession();
    };
    return work;
}

void RunDeleteNoRefusal(benchmark::State& state) {
    Run(state, RunDeleteCase(0));
}
void RunDeleteOnePercentRefused(benchmark::State& state) {
    Run(state, RunDeleteCase(100));
}
// A tenth refused: the exclusion compares every reference with every refused identificator,
// n * n / 10 comparisons (a billion at 100,000).
void RunDeleteTenPercentRefused(benchmark::State& state) {
    Run(state, RunDeleteCase(10));
}
void GetChildren(benchmark::State& state) {
    Run(state, GetChildrenCase());
}

// Every case over its sizes; the quadratic ones stop where a size takes minutes.
[[maybe_unused]] const bool registered = [] {
    Register("RunDelete/none_refused", RunDeleteNoRefusal, kLinearSizes);
    Register("RunDelete/1pc_refused", RunDeleteOnePercentRefused, kLinearSizes);
    Register("RunDelete/10pc_refused", RunDeleteTenPercentRefused, kLinearSizes);
    Register("GetChildren", GetChildren, kQuadraticSizes);
    return true;
}();

}  // namespace
}  // namespace kelbench
