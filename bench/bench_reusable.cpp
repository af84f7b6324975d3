// SPDX-License-Identifier: Apache-2.0
// Reusable objects: ManagementForReusableObjects on every part of a product with 1% of the parts
// reusable, which the business logic refuses (their assemblies, which use them, stay), against
// the management services the same validation needs of the platform.

#include <memory>

#include "BenchSupport.h"
#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServices.h"

namespace kelbench {
namespace {

struct Reusable {
    KelListPtrKelIPLMComponent components;
    KelListPtrKelIPLMComponent refused;
    int expectedRefused = 0;
};

// Floor: the contexts, the handles of the components and of their contexts, one validation per
// component, and the child query on the refused ones.
void ValidateOnce(Reusable& data) {
    KelListPtrKelIPLMComponent contexts;
    KelListPtrKelIPLMComponent owners;
    KelListValKelIInstance_var componentProxies;
    KelListValKelIInstance_var contextProxies;
    KelPLMGenericServices::GetContext(data.components, contexts, owners);
    KelPLMGenericServices::GetProxiesFromPLMComps(data.components, componentProxies);
    KelPLMGenericServices::GetProxiesFromPLMComps(contexts, contextProxies);
    KelListValKelUnicodeString messages;
    for (int i = 1; i <= data.components.Size(); ++i) {
        KelListValKelString parameters;
        benchmark::DoNotOptimize(KelPLMMngtBLServices::LaunchBLValidationForReusable(
            componentProxies[i], parameters, messages, contextProxies[i], 2));
    }
    KelIPLMCompRecordReadSet* records = ChildRecords(data.refused);
    if (records) records->Release();
    KelHost::ReleaseAll(contexts);
    KelHost::ReleaseAll(owners);
}

Case ManagementCase() {
    auto data = std::make_shared<Reusable>();
    Case work;
    work.setUp = [data](int n) {
        const Product product = BuildProduct(n, 0, 100);
        AppendComponents(product.parts, data->components);
        AppendComponents(product.refused, data->refused);
        data->expectedRefused = static_cast<int>(product.refused.size());
    };
    work.floor = [data] { ValidateOnce(*data); };
    work.service = [data] {
        // The service rewrites the list: it works on a copy, whose new entries it owns.
        KelListPtrKelIPLMComponent components = data->components;
        KelListPtrKelIPLMComponent excluded;
        KelListValKelUnicodeString messages;
        const KelListPtrDeleteObj records;
        const long rc = KelPLMDeleteServices::ManagementForReusableObjects(records, components,
                                                                           excluded, messages);
        const bool expected = rc == S_FALSE && excluded.Size() == data->expectedRefused &&
                              components.Size() == data->components.Size() - data->expectedRefused;
        if (rc == S_FALSE) KelHost::ReleaseAll(components);  // the rewritten entries only
        KelHost::ReleaseAll(excluded);
        return expected;
    };
    work.tearDown = [data] {
        KelHost::ReleaseAll(data->components);
        KelHost::ReleaseAll(data->refused);
        KelHost::CloseSession();
    };
    return work;
}

[[maybe_unused]] const bool registered = [] {
    Register(
        "ManagementForReusableObjects", [](benchmark::State& s) { Run(s, ManagementCase()); },
        kLinearSizes);
    return true;
}();

}  // namespace
}  // namespace kelbench
