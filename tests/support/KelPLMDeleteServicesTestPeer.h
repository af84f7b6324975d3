// Reaches the private members of KelPLMDeleteServices for tests; the class names it as a friend.
#pragma once

#include "KelPLMDeleteServices.h"

class KelPLMDeleteServicesTestPeer {
public:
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
};
