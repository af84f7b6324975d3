// SPDX-License-Identifier: Apache-2.0
// Reusable objects: the business logic validates each component before it is deleted, and the
// list to delete is rewritten without the refused components, their children and the 3D parts
// that own a refused mandatory representation reference.

#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

// The business logic's mode for validating a deletion.
constexpr int kValidateDeletion = 2;

// Logical and functional objects are validated elsewhere; a selection made of objects of these
// types only is left alone.
constexpr const char* kLogicalAndFunctionalTypes[] = {
    "RFLQORLogicalReference",     "RFLQORLogicalInstance",        "RFLQORLogicalPort",
    "RFLQORLogicalConnection",    "RFLQORLogicalRepReference",    "RFLQORLogicalRepInstance",
    "RFLPLMFunctionalReference",  "RFLPLMFunctionalInstance",     "RFLPLMFunctionalConnector",
    "RFLPLMFunctionalConnection", "RFLPLMFunctionalRepReference", "RFLPLMFunctionalRepInstance",
};

bool IsLogicalOrFunctional(const KelString& typeName) {
    for (const char* type : kLogicalAndFunctionalTypes) {
        if (typeName == type) return true;
    }
    return false;
}

// Whether the component is a logical or functional object: either of its type names tells.
// Both are always asked for.
bool IsLogicalOrFunctional(KelIPLMComponent* component) {
    KelString superTypeName;
    KelString entityRelationName;
    KelPLMLifeERObjectServices::GetTypNameSuperType(component, superTypeName);
    KelPLMLifeERObjectServices::IsItEntiteRelation(component, entityRelationName);
    return IsLogicalOrFunctional(superTypeName) || IsLogicalOrFunctional(entityRelationName);
}

// The text that goes with every component the business logic refused.
KelUnicodeString ExclusionMessage() {
    const KelUnicodeString noDefault;
    return KelMsgCatalog::BuildMessage("KelPLMDeleteCmd", "BLmessageExcluded", nullptr, 0,
                                       noDefault, nullptr);
}

}  // namespace

long KelPLMDeleteServices::RunValidationForReusableObjects(
    KelListPtrKelIPLMComponent components, KelListValKelIInstance_var componentProxies,
    KelListValKelIInstance_var contextProxies, KelListPtrKelIPLMComponent& excluded,
    KelListValKelUnicodeString& messages, KelListPtrKelIPLMComponent& accepted) {
    const int n = componentProxies.Size();
    if (n == 0 || contextProxies.Size() != n) return E_FAIL;
    const long rc = _RunDeleteValidation(components, componentProxies, contextProxies, excluded,
                                         messages, accepted);
    // Every component must have been sorted; entries the lists held on entry count as well.
    if (n != excluded.Size() + accepted.Size()) return E_FAIL;
    return rc;
}

long KelPLMDeleteServices::_RunDeleteValidation(KelListPtrKelIPLMComponent components,
                                                KelListValKelIInstance_var componentProxies,
                                                KelListValKelIInstance_var contextProxies,
                                                KelListPtrKelIPLMComponent& excluded,
                                                KelListValKelUnicodeString& messages,
                                                KelListPtrKelIPLMComponent& accepted) {
    if (componentProxies.Size() != contextProxies.Size() ||
        componentProxies.Size() != components.Size()) {
        return E_FAIL;
    }
    const int n = components.Size();
    long rc = E_FAIL;
    for (int i = 1; i <= n; ++i) {
        KelIPLMComponent* component = components[i];
        KelIInstance_var& proxy = componentProxies[i];
        if (!component || !proxy) continue;

        KelListValKelString parameters;
        rc = KelPLMMngtBLServices::LaunchBLValidationForReusable(
            proxy, parameters, messages, contextProxies[i], kValidateDeletion);
        if (rc == S_FALSE) {
            messages.Append(ExclusionMessage());
            KelAppendShared(excluded, component);
        } else if (rc >= 0) {
            KelAppendShared(accepted, component);
            rc = S_OK;
        }
        // A failure of any kind means the business logic never cleared the component: it goes
        // to neither list, and the count below turns the answer into E_FAIL.
    }
    if (n != excluded.Size() + accepted.Size()) return E_FAIL;
    return rc;
}

long KelPLMDeleteServices::_GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                                   KelListValKelIInstance_var& proxies) {
    KelOwnedList<KelListPtrKelIPLMComponent> present;
    for (int i = 1; i <= components.Size(); ++i) {
        if (KelIPLMComponent* component = components[i]) present.Share(component);
    }
    const long rc = KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent(
        present, proxies, nullptr);
    if (rc < 0) return rc;
    // One handle for every entry asked for, null entries included.
    if (proxies.Size() != components.Size()) return E_FAIL;
    return rc;
}

long KelPLMDeleteServices::_MapRootsfromBLwithRootProxies(KelListValKelIInstance_var handles,
                                                          KelRawCollint positions,
                                                          KelListValKelIInstance_var& roots) {
    const int m = handles.Size();
    const int k = positions.Size();
    for (int j = 1; j <= k; ++j) {
        const int position = positions[j];  // 0-based
        if (position < 0 || position >= m) continue;
        const KelIInstance_var& handle = handles[position + 1];
        if (handle) roots.Append(handle);
    }
    return roots.Size() == k ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::TestifRFLPTMP(KelListPtrKelIPLMComponent components) {
    // A product object anywhere in the selection makes it one to manage as a whole: judging by
    // one component would let a reusable object behind a logical one go unvalidated. The types
    // are read up to the first product object.
    bool anyComponent = false;
    for (int i = 1; i <= components.Size(); ++i) {
        KelIPLMComponent* component = components[i];
        if (!component) continue;
        if (!IsLogicalOrFunctional(component)) return S_OK;
        anyComponent = true;
    }
    return anyComponent ? E_FAIL : S_OK;
}

long KelPLMDeleteServices::Remove3DPartForExcludedRepRefOf3DPart(
    KelListPtrKelIPLMComponent& excluded, KelListPtrKelIPLMComponent& accepted,
    KelListPtrKelIPLMComponent& components, KelListPtrKelIPLMComponent& owners) {
    for (int i = 1; i <= excluded.Size(); ++i) {
        KelIPLMComponent* refused = excluded[i];
        unsigned char mandatory = 0;
        KelINoxObject_var object(refused);
        if (KelPLMGenericServices::IsAKindOf(object, "QORRepReference")) {
            KelPLMRepCharacteristicServices::IsMandatory(refused, mandatory);
        }
        if (!mandatory) continue;

        // A part cannot be deleted without its mandatory representation: it stays too. Owners
        // are matched by position with the components, objects by pointer.
        const int position = components.Locate(excluded[i]);
        if (position == 0 || position > owners.Size()) continue;
        KelIPLMComponent* owner = owners[position];
        if (!owner) continue;
        // A part listed twice was accepted twice: every entry of it goes.
        for (int at = accepted.Locate(owner); at != 0; at = accepted.Locate(owner)) {
            accepted.RemovePosition(at);
            owner->Release();  // the reference the accepted entry held
        }
    }
    return S_OK;
}

long KelPLMDeleteServices::ManagementForReusableObjects(const KelListPtrDeleteObj&,
                                                        KelListPtrKelIPLMComponent& components,
                                                        KelListPtrKelIPLMComponent& excluded,
                                                        KelListValKelUnicodeString& messages) {
    if (TestifRFLPTMP(components) != S_OK) return S_OK;

    KelOwnedList<KelListPtrKelIPLMComponent> accepted;
    KelOwnedList<KelListPtrKelIPLMComponent> contexts;
    KelOwnedList<KelListPtrKelIPLMComponent> owners;
    KelListValKelIInstance_var componentProxies;
    KelListValKelIInstance_var contextProxies;
    // Without contexts or handles the business logic cannot see the components. Answering S_OK
    // would let the caller delete reusable objects nobody validated; E_FAIL with the lists
    // unchanged is the answer callers already take as "nothing validated". What a failed call
    // left in the working lists is given back by their holders.
    if (KelPLMGenericServices::GetContext(components, contexts, owners) < 0) return E_FAIL;
    if (KelPLMGenericServices::GetProxiesFromPLMComps(components, componentProxies) < 0) {
        return E_FAIL;
    }
    if (KelPLMGenericServices::GetProxiesFromPLMComps(contexts, contextProxies) < 0) {
        return E_FAIL;
    }

    long rc = RunValidationForReusableObjects(components, componentProxies, contextProxies,
                                              excluded, messages, accepted);
    if (excluded.Size() > 0) {
        rc = S_FALSE;
        {
            KelOwnedList<KelListPtrKelIPLMComponent> children;
            GetChildren(excluded, children);
            RemoveIncompatibleChildrenFromListToDelete(accepted, children);
            Remove3DPartForExcludedRepRefOf3DPart(excluded, accepted, components, owners);
        }
        // The old entries stay the caller's; the new ones carry a reference for the caller.
        components.RemoveAll(KelCollec::ReleaseAllocatedMemory);
        for (int i = 1; i <= accepted.Size(); ++i) {
            if (KelIPLMComponent* component = accepted[i]) KelAppendShared(components, component);
        }
    }
    return rc;
}
