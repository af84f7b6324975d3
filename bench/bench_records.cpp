// SPDX-License-Identifier: Apache-2.0
// The delete-object list services. They call the platform only for reference counts, component
// types and PLM id comparisons, so each floor is the least that the same outcome needs of the
// platform: one call of each kind per record, made by the caller without the library.

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServices.h"

namespace kelbench {
namespace {

// The records of a product: one per reference, in order. An assembly is its own context; a part
// has its assembly's position in the list of assemblies.
struct Records {
    KelListPtrKelIPLMComponent components;
    KelListPtrKelIPLMComponent contexts;
    KelRawCollint contextIndices;
    KelListPtrDeleteObj records;

    void SetUp(int n) {
        const Product product = BuildProduct(n);
        AppendComponents(product.references, components);
        AppendComponents(product.assemblies, contexts);
        for (int i = 0; i < n; ++i) contextIndices.Append(i % 10 == 0 ? 0 : i / 10 + 1);
    }
    void Build() {
        static_cast<void>(KelPLMDeleteServices::BuildListOfDeleteObjs(components, contextIndices,
                                                                      contexts, records));
    }
    void TearDown() {
        FreeRecords(records);
        KelHost::ReleaseAll(components);
        KelHost::ReleaseAll(contexts);
        contextIndices.RemoveAll();
        KelHost::CloseSession();
    }
    // What the owner of records does: give back their references and free them.
    static void FreeRecords(KelListPtrDeleteObj& list) {
        for (int i = 1; i <= list.Size(); ++i) {
            DeleteObj* record = list[i];
            record->Comp->Release();
            if (record->ContextComp) record->ContextComp->Release();
            delete record;
        }
        list.RemoveAll();
    }
};

Case BuildCase() {
    auto data = std::make_shared<Records>();
    auto inline_ = std::make_shared<KelListPtrDeleteObj>();
    Case work;
    work.setUp = [data](int n) { data->SetUp(n); };
    work.floor = [data, inline_] {
        for (int i = 1; i <= data->components.Size(); ++i) {
            KelIPLMComponent* component = data->components[i];
            const int index = data->contextIndices[i];
            KelIPLMComponent* context = index <= 0 ? component : data->contexts[index];
            component->AddRef();
            context->AddRef();
            inline_->Append(new DeleteObj{component, index, context});
        }
    };
    work.service = [data] {
        data->Build();
        return data->records.Size() == data->components.Size();
    };
    work.cleanup = [data, inline_] {
        Records::FreeRecords(*inline_);
        Records::FreeRecords(data->records);
    };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

// A case on records built beforehand: `floor` and `service` receive them.
Case OnRecords(std::function<void(Records&)> floor, std::function<bool(Records&)> service,
               bool destructive = false) {
    auto data = std::make_shared<Records>();
    Case work;
    work.destructive = destructive;
    work.setUp = [data](int n) {
        data->SetUp(n);
        data->Build();
    };
    work.floor = [data, floor] { floor(*data); };
    work.service = [data, service] { return service(*data); };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

// One AddRef per component, into a list, and given back.
void ShareEach(Records& data, bool contexts) {
    KelListPtrKelIPLMComponent list;
    for (int i = 1; i <= data.records.Size(); ++i) {
        KelIPLMComponent* component =
            contexts ? data.records[i]->ContextComp : data.records[i]->Comp;
        component->AddRef();
        list.Append(component);
    }
    KelHost::ReleaseAll(list);
}

Case CompsCase() {
    return OnRecords([](Records& data) { ShareEach(data, false); },
                     [](Records& data) {
                         KelListPtrKelIPLMComponent components;
                         const long rc = KelPLMDeleteServices::GetListOfCompsFromDeleteObjs(
                             data.records, components);
                         KelHost::ReleaseAll(components);
                         return rc == S_OK;
                     });
}

Case ContextDataCase() {
    return OnRecords([](Records& data) { ShareEach(data, true); },
                     [](Records& data) {
                         KelRawCollint indices;
                         KelListPtrKelIPLMComponent contexts;
                         const long rc = KelPLMDeleteServices::GetListOfContextDataFromDeleteObjs(
                             data.records, indices, contexts);
                         KelHost::ReleaseAll(contexts);
                         return rc == S_OK;
                     });
}

// Every record is a reference's: the split gives E_FAIL (one kind only) after typing them all.
Case FilterCase() {
    return OnRecords(
        [](Records& data) {
            for (int i = 1; i <= data.records.Size(); ++i) {
                KelIPLMComponentType* type = nullptr;
                data.records[i]->Comp->GetComponentType(type);
                int kind = -1;
                type->GetKind(kind);
                benchmark::DoNotOptimize(kind);
                type->Release();
            }
        },
        [](Records& data) {
            KelListPtrDeleteObj references;
            KelListPtrDeleteObj repReferences;
            const long rc = KelPLMDeleteServices::FilterDelObjForQueries(data.records, references,
                                                                         repReferences);
            return rc == E_FAIL && references.Size() == data.records.Size();
        });
}

// The authorized components in record order: the i-th is found after i comparisons.
// Floor: one comparison per authorized component, with its own record.
Case AuthorizedCase() {
    return OnRecords(
        [](Records& data) {
            for (int i = 1; i <= data.components.Size(); ++i) {
                benchmark::DoNotOptimize(KelQORNavPLMServices::IsEqualPLMId(
                    data.components[i], data.records[i]->Comp, 0));
            }
        },
        [](Records& data) {
            KelListPtrDeleteObj authorized;
            const long rc = KelPLMDeleteServices::GetContextsOfAuthorizedCompsForBL(
                data.records, data.components, authorized);
            return rc == S_OK && authorized.Size() == data.components.Size();
        });
}

// Every record is pending, and the completed side holds the same components in the same order,
// each pointing at the same record: the i-th pending component is found after i comparisons and
// takes over its own record's context, all in one pass.
// Floor: one comparison per pending component, with its match.
Case CompleteCase() {
    struct Lists {
        KelListPtrKelIPLMComponent pending;
        KelListPtrKelIPLMComponent completed;
        KelRawCollint pendingIndices;
        KelRawCollint completedIndices;
    };
    auto lists = std::make_shared<Lists>();
    auto data = std::make_shared<Records>();
    Case work;
    work.setUp = [data](int n) { data->SetUp(n); };
    work.prepare = [data, lists] {
        data->Build();
        for (int i = 1; i <= data->records.Size(); ++i) {
            KelIPLMComponent* component = data->records[i]->Comp;
            component->AddRef();
            lists->pending.Append(component);
            lists->pendingIndices.Append(i);
            component->AddRef();
            lists->completed.Append(component);
            lists->completedIndices.Append(i);
        }
    };
    work.floor = [lists] {
        for (int i = 1; i <= lists->pending.Size(); ++i) {
            benchmark::DoNotOptimize(
                KelQORNavPLMServices::IsEqualPLMId(lists->pending[i], lists->completed[i], 0));
        }
    };
    work.service = [data, lists] {
        const int n = lists->pending.Size();
        const long rc = KelPLMDeleteServices::RecursviveCompleteAfterParentCall(
            lists->pending, lists->completed, lists->pendingIndices, lists->completedIndices,
            data->records);
        return rc == E_FAIL && lists->pending.Size() == 0 && lists->completed.Size() == 2 * n;
    };
    work.cleanup = [data, lists] {
        KelHost::ReleaseAll(lists->pending);
        KelHost::ReleaseAll(lists->completed);
        lists->pendingIndices.RemoveAll();
        lists->completedIndices.RemoveAll();
        Records::FreeRecords(data->records);
    };
    work.tearDown = [data] { data->TearDown(); };
    return work;
}

[[maybe_unused]] const bool registered = [] {
    Register(
        "BuildListOfDeleteObjs", [](benchmark::State& s) { Run(s, BuildCase()); }, kLinearSizes);
    Register(
        "GetListOfCompsFromDeleteObjs", [](benchmark::State& s) { Run(s, CompsCase()); },
        kLinearSizes);
    Register(
        "GetListOfContextDataFromDeleteObjs",
        [](benchmark::State& s) { Run(s, ContextDataCase()); }, kLinearSizes);
    Register(
        "FilterDelObjForQueries", [](benchmark::State& s) { Run(s, FilterCase()); }, kLinearSizes);
    Register(
        "GetContextsOfAuthorizedCompsForBL", [](benchmark::State& s) { Run(s, AuthorizedCase()); },
        kQuadraticSizes);
    Register(
        "RecursviveCompleteAfterParentCall", [](benchmark::State& s) { Run(s, CompleteCase()); },
        kQuadraticSizes);
    return true;
}();

}  // namespace
}  // namespace kelbench
