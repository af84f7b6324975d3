// SPDX-License-Identifier: Apache-2.0
// Reaches the private members of KelPLMDeleteServices for tests; the class names it as a friend.
#pragma once

#include "KelPLMDeleteServices.h"

// Every method here is a public static forwarder: it hands its arguments on in the same order and
// returns the service's long code unchanged, so a test meets the service's own behaviour and
// nothing added. There is no state and no required order of calls. Friendship is not passed on to
// the callers of a friend, which is why each private member a test needs has a forwarder of its
// own. Parameters taken by non-const reference stay references all the way, so what the service
// writes lands in the test's own lists.
class KelPLMDeleteServicesTestPeer {
public:
    // The monitor is a reference to the caller's pointer, so the service works on that very
    // pointer and could replace it.
    static long DeleteReferencesRecursive(const KelListPtrKelIAdpPLMIdentificator& references,
                                          KelIAdpErrorMonitor*& monitor, int level) {
        return KelPLMDeleteServices::DeleteReferencesRecursive(references, monitor, level);
    }
    static long GetOutBadReferencesFromDeleteReferences(
        const KelListPtrKelIAdpPLMIdentificator& references, KelIAdpErrorMonitor*& monitor,
        KelListPtrKelIAdpPLMIdentificator& retry) {
        return KelPLMDeleteServices::GetOutBadReferencesFromDeleteReferences(references, monitor,
                                                                             retry);
    }
    // Both lists have the same type, so swapped arguments would still compile; the list to start
    // from comes first.
    static long GetChildren(KelListPtrKelIPLMComponent& components,
                            KelListPtrKelIPLMComponent& children) {
        return KelPLMDeleteServices::GetChildren(components, children);
    }
    static long GetParent(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& parents) {
        return KelPLMDeleteServices::GetParent(components, parents);
    }
    static long RemoveIncompatibleChildrenFromListToDelete(KelListPtrKelIPLMComponent& toDelete,
                                                           KelListPtrKelIPLMComponent children) {
        return KelPLMDeleteServices::RemoveIncompatibleChildrenFromListToDelete(toDelete, children);
    }
    // The first three lists are copies, so changes to them never reach the test; results come back
    // through the three references, with messages standing between excluded and accepted.
    static long _RunDeleteValidation(KelListPtrKelIPLMComponent components,
                                     KelListValKelIInstance_var componentProxies,
                                     KelListValKelIInstance_var contextProxies,
                                     KelListPtrKelIPLMComponent& excluded,
                                     KelListValKelUnicodeString& messages,
                                     KelListPtrKelIPLMComponent& accepted) {
        return KelPLMDeleteServices::_RunDeleteValidation(
            components, componentProxies, contextProxies, excluded, messages, accepted);
    }
    static long _GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                        KelListValKelIInstance_var& proxies) {
        return KelPLMDeleteServices::_GetProxiesFromPLMComps(components, proxies);
    }
    static long _MapRootsfromBLwithRootProxies(KelListValKelIInstance_var handles,
                                               KelRawCollint positions,
                                               KelListValKelIInstance_var& roots) {
        return KelPLMDeleteServices::_MapRootsfromBLwithRootProxies(handles, positions, roots);
    }
    // All four lists are non-const references of one type: a test must expect any of them to
    // change, and the compiler cannot catch a wrong order.
    static long Remove3DPartForExcludedRepRefOf3DPart(KelListPtrKelIPLMComponent& excluded,
                                                      KelListPtrKelIPLMComponent& accepted,
                                                      KelListPtrKelIPLMComponent& components,
                                                      KelListPtrKelIPLMComponent& owners) {
        return KelPLMDeleteServices::Remove3DPartForExcludedRepRefOf3DPart(excluded, accepted,
                                                                           components, owners);
    }
};
