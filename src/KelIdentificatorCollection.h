// SPDX-License-Identifier: Apache-2.0
// Collecting the adapter identificators of a list of components, as deletion and its simulation
// need them.
#pragma once

#include "KelPlatform.h"
#include "KelRef.h"

// Collects the adapter identificator of each non-null component into `identificators`, which
// takes over the reference each comes with. An identificator handed out with a failure code is
// not used, only given back.
inline void CollectIdentificators(const KelListPtrKelIPLMComponent& components,
                                  KelOwnedList<KelListPtrKelIAdpPLMIdentificator>& identificators) {
    for (int i = 1; i <= components.Size(); ++i) {
        KelIPLMComponent* component = components[i];
        if (!component) continue;
        KelRef<KelIAdpPLMIdentificator> identificator;
        if (component->GetAdpIdentificator(identificator.Receive()) >= 0 && identificator) {
            identificators.Adopt(identificator.Detach());
        }
    }
}
