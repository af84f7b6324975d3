// SPDX-License-Identifier: Apache-2.0
// Child expansion and the removal of children from a list of components, each with word of
// whether it was complete. The delete authorization needs that word: what it authorizes must
// exclude every child of a blocked object, and a child that went missing on the way would stay.
#pragma once

#include "KelPlatform.h"

// Appends each distinct child object of `components` to `children`, as GetChildren does, and
// returns what GetChildren returns. `complete` is set to false when a child may be missing
// though the query succeeded: the query gave no read set, a step of the read set failed, a
// record gave no PLM id, or no component could be made for a child. It is left alone otherwise.
[[nodiscard]] long KelExpandChildren(KelListPtrKelIPLMComponent& components,
                                     KelListPtrKelIPLMComponent& children, bool& complete);

// Takes out of `toDelete` every entry of the same PLM object as one of `children`, as
// RemoveIncompatibleChildrenFromListToDelete does. False when a comparison failed, so that an
// entry of a child's object may have stayed.
[[nodiscard]] bool KelRemoveObjectsOf(KelListPtrKelIPLMComponent& toDelete,
                                      const KelListPtrKelIPLMComponent& children);
