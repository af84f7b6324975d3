// SPDX-License-Identifier: Apache-2.0
// Display names and delete authorization, against the simulation, the display-name query and the
// child query on the same data. GetObjectNames reads a row's identificator and attribute set once
// for every pair of row and asked identificator, and both forms of IsDeleteAuthorized name every
// row through it, so all of them grow with the square of the number of objects.

#include <memory>
#include <set>
#include <string>

#include "BenchSupport.h"
#include "KelPLMDeleteServices.h"

namespace kelbench {
namespace {

// The display-name query on `identificators`, its rows read once and deleted.
void NamesOnce(const KelListPtrKelIAdpPLMIdentificator& identificators) {
    KelListPtrKelAdpQueryResult rows;
    KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(identificators, rows, nullptr);
    ReadRowsOnce(rows);
}

struct Objects {
    KelListPtrKelIPLMComponent components;
    KelListPtrKelIAdpPLMIdentificator identificators;
    KelListPtrKelIPLMComponent refused;
    int expectedRefused = 0;

    void SetUp(int n, int refusedEvery) {
        const Product product = BuildProduct(n, refusedEvery);
        AppendComponents(product.references, components);
        AppendIdentificators(components, identificators);
        AppendComponents(product.refused, refused);
        expectedRefused = static_cast<int>(product.refused.size());
    }
    void TearDown() {
        KelHost::ReleaseAll(components);
        KelHost::ReleaseAll(identificators);
        KelHost::ReleaseAll(refused);
        KelHost::CloseSession();
    }
};

// GetObjectNames of every reference of a product. Floor: the display-name query on the same
// identificators, each row read once.
Case NamesCase() {
    auto data = std::make_shared<Objects>();
    Case work;
    work.setUp = [data](int n) { data->SetUp(n, 0); };
    work.floor = [data] { NamesOnce(data->identificators); };
    work.service = [data] {
        KelListValKelUnicodeString names;
        const long rc = KelPLMDeleteServices::GetObjectNames(data->identificators, names);
        return rc >= 0 && names.Size() == data->identificators.Size();
    };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

// The simulation of deleting `identificators` walked once, its row identificators named once;
// with a monitor, its findings handed to it.
void SimulateOnce(const KelListPtrKelIAdpPLMIdentificator& identificators,
                  KelIAdpErrorMonitor* monitor) {
    KelAdpResultIterator* iterator = nullptr;
    KelAdpProtectedDeleteServices::SimulateDeletion(identificators, iterator);
    if (monitor) monitor->AddErrorsFromResultIterator(iterator);
    KelListPtrKelIAdpPLMIdentificator rows;
    int position = 0;
    for (;;) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        KelListPtrKelError errors;
        const long delivered = iterator->Next(position, identificator, errors);
        KelHost::ReleaseAll(errors);
        if (delivered == 1) break;
        rows.Append(identificator);
        if (delivered < 0) break;
    }
    NamesOnce(rows);
    KelHost::ReleaseAll(rows);
    delete iterator;
}

// IsDeleteAuthorized, error-monitor form, on every reference of a product with every
// `refusedEvery`-th blocked. Floor: the simulation handed to a monitor and walked, its rows named
// once, and the child query on the blocked objects.
Case MonitorCase(int refusedEvery) {
    auto data = std::make_shared<Objects>();
    Case work;
    work.setUp = [data, refusedEvery](int n) { data->SetUp(n, refusedEvery); };
    work.floor = [data] {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        SimulateOnce(data->identificators, monitor);
        monitor->Release();
        if (data->refused.Size() == 0) return;
        KelIPLMCompRecordReadSet* records = ChildRecords(data->refused);
        if (records) records->Release();
    };
    work.service = [data] {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        KelListPtrKelIPLMComponent authorized;
        KelListPtrKelIPLMComponent children;
        const long rc = KelPLMDeleteServices::IsDeleteAuthorized(data->components, authorized,
                                                                 children, monitor);
        const bool expected = rc == (data->expectedRefused > 0 ? E_FAIL : S_OK) &&
                              authorized.Size() == data->components.Size() - data->expectedRefused;
        KelHost::ReleaseAll(authorized);
        KelHost::ReleaseAll(children);
        monitor->Release();
        return expected;
    };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

// IsDeleteAuthorized, reporter form: all or nothing, reporting the first blocked object. Floor:
// the simulation walked, its rows named once.
Case ReporterCase(int refusedEvery) {
    auto data = std::make_shared<Objects>();
    Case work;
    work.setUp = [data, refusedEvery](int n) { data->SetUp(n, refusedEvery); };
    work.floor = [data] { SimulateOnce(data->identificators, nullptr); };
    work.service = [data] {
        KelHost::Reporter reporter;
        KelListPtrKelIPLMComponent authorized;
        const long rc =
            KelPLMDeleteServices::IsDeleteAuthorized(data->components, authorized, reporter);
        const bool expected = data->expectedRefused > 0
                                  ? rc == E_FAIL && authorized.Size() == 0
                                  : rc == S_OK && authorized.Size() == data->components.Size();
        KelHost::ReleaseAll(authorized);
        return expected;
    };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

[[maybe_unused]] const bool registered = [] {
    Register(
        "GetObjectNames", [](benchmark::State& s) { Run(s, NamesCase()); }, kRowPairSizes);
    Register(
        "IsDeleteAuthorized(monitor)/none_blocked",
        [](benchmark::State& s) { Run(s, MonitorCase(0)); }, kRowPairSizes);
    Register(
        "IsDeleteAuthorized(monitor)/1pc_blocked",
        [](benchmark::State& s) { Run(s, MonitorCase(100)); }, kRowPairSizes);
    Register(
        "IsDeleteAuthorized(reporter)/none_blocked",
        [](benchmark::State& s) { Run(s, ReporterCase(0)); }, kRowPairSizes);
    Register(
        "IsDeleteAuthorized(reporter)/1pc_blocked",
        [](benchmark::State& s) { Run(s, ReporterCase(100)); }, kRowPairSizes);
    return true;
}();

}  // namespace
}  // namespace kelbench
