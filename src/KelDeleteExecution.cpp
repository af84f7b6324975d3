// SPDX-License-Identifier: Apache-2.0
// Delete execution: the service frame, the conversions between components and adapter
// identificators, child expansion, and the deletion that sets refused objects aside and retries.

#include <cstddef>
#include <vector>

#include "KelChildExpansion.h"
#include "KelErrorCellWalk.h"
#include "KelIdentificatorCollection.h"
#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

// Copies one cell of a failed attempt into the caller's monitor: the same catalog, key and
// severity, the error's first part-3 message parameter as the text (empty when it has none),
// attached to the refused object. Cells without an error or without an object are not copied.
void CopyRefusal(KelIAdpErrorCell* cell, KelIAdpErrorMonitor* callerMonitor) {
    KelRef<KelError> error;
    cell->GetError(error.Receive());
    if (!error) return;

    const int severity = error->GetSeverity();
    const KelString catalog = error->GetCatalogName();
    KelUnicodeString message;
    KelUnicodeString* parameters = nullptr;
    int count = 0;
    error->GetNLSParametersArray(parameters, count, KelErrorNLSPart3, nullptr, nullptr, nullptr);
    if (parameters && count > 0) message = parameters[0];
    delete[] parameters;
    const KelString key = error->GetMessageKey();

    KelRef<KelIAdpPLMIdentificator> identificator;
    cell->GetIdentificator(identificator.Receive());
    if (callerMonitor && identificator) {
        callerMonitor->AddErrorCell(catalog, key, message, severity, identificator.Get());
    }
}

}  // namespace

KelPLMDeleteServices& KelPLMDeleteServices::operator=(const KelPLMDeleteServices&) {
    return *this;
}

KelPLMDeleteServices& KelPLMDeleteServices::operator=(KelPLMDeleteServices&&) noexcept {
    return *this;
}

extern "C" int MORVANE_ZUL2_INTERNAL_Tarnwick() {
    return 1;
}

// KEL_DELETE_SERVICES_BUILD_VERSION is given to this file alone (CMakeLists.txt), so that a new
// commit recompiles nothing else.
const char* KelPLMDeleteServices::GetVersion() {
    return KEL_DELETE_SERVICES_BUILD_VERSION;
}

long KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(
    KelListPtrKelIPLMComponent components, KelListPtrKelIAdpPLMIdentificator& identificators) {
    const int n = components.Size();
    for (int i = 1; i <= n; ++i) {
        KelIPLMComponent* component = components[i];
        if (!component) continue;
        KelRef<KelIAdpPLMIdentificator> identificator;
        KelQORNavPLMServices::GetAdpID(component, identificator.Receive());
        if (identificator) identificators.Append(identificator.Detach());
    }
    return S_OK;
}

long KelPLMDeleteServices::GetPLMComponentsFromAdpIdenticicators(
    KelListPtrKelIAdpPLMIdentificator identificators, KelListPtrKelIPLMComponent& components) {
    const int n = identificators.Size();
    for (int i = 1; i <= n; ++i) {
        KelIAdpPLMIdentificator* identificator = identificators[i];
        if (!identificator) continue;
        KelRef<KelIPLMComponent> component;
        KelQORNavPLMServices::CreateSimpleObj(identificator, component.Receive());
        if (component) components.Append(component.Detach());
    }
    return S_OK;
}

long KelPLMDeleteServices::GetChildren(KelListPtrKelIPLMComponent& components,
                                       KelListPtrKelIPLMComponent& children) {
    bool complete = true;  // the children found are all this service answers for
    return KelExpandChildren(components, children, complete);
}

long KelExpandChildren(KelListPtrKelIPLMComponent& components, KelListPtrKelIPLMComponent& children,
                       bool& complete) {
    if (components.Size() == 0) return E_FAIL;

    KelListPtrKelBaseUnknown parents;
    for (int i = 1; i <= components.Size(); ++i) {
        if (KelIPLMComponent* component = components[i]) parents.Append(component);
    }

    // The distinct ids, in the order first found. Each record's id is compared with them from
    // the first on, so they are kept in a plain array that the loop walks with a pointer.
    std::vector<KelPLMID> childIds;
    KelListValKelString typeFilter;
    unsigned char includeInstances = 1;
    unsigned char includeRepresentations = 1;
    KelRef<KelIPLMCompRecordReadSet> records;
    const long rc = KelPLMMngtToolkitQueries::GetChildren(
        &parents, includeInstances, includeRepresentations, typeFilter, -1, records.Receive());
    // A read set handed out with a failure is given back unread by the holder.
    if (rc < 0) return rc;
    if (!records) {
        complete = false;
        return rc;
    }

    KelRef<KelIPLMCompRecordRead> record;
    if (records->Next(record.Receive()) < 0) complete = false;
    while (record) {
        KelPLMID id;
        if (record->GetPLMID(id) >= 0 && id.Size() != 0) {
            const KelPLMID* known = childIds.data();
            const KelPLMID* const end = known + childIds.size();
            while (known != end && KelQORNavPLMServices::IsEqual(id, *known) != S_OK) ++known;
            if (known == end) childIds.push_back(id);
        } else {
            complete = false;
        }
        if (records->Next(record.Receive()) < 0) complete = false;
    }
    records.Reset();

    for (const KelPLMID& childId : childIds) {
        KelRef<KelIPLMComponent> child;
        KelQORNavPLMServices::CreateSimpleObj(childId, child.Receive());
        if (child) {
            children.Append(child.Detach());
        } else {
            complete = false;
        }
    }
    return rc;
}

long KelPLMDeleteServices::RunDelete(KelListPtrKelIPLMComponent& components,
                                     KelIAdpErrorMonitor*& monitor) {
    long rc = E_FAIL;
    // The guard is declared first so that it closes after the identificators are given back.
    KelPLMExtendedNavigationUnlocker guard(KelPLMExtendedNavigationUnlockAll);
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> references;
    CollectIdentificators(components, references);
    if (references.Size() > 0) rc = DeleteReferencesRecursive(references, monitor, 0);
    return rc;
}

long KelPLMDeleteServices::DeleteReferencesRecursive(
    const KelListPtrKelIAdpPLMIdentificator& references, KelIAdpErrorMonitor*& monitor, int level) {
    if (level != 0 && level != 1) return E_FAIL;

    // One pass of the loop is one attempt: the first on the caller's references at the caller's
    // level, each later one a retry at level 1 on what the attempt before it left. The adapter
    // may refuse a single object per attempt, so there may be as many attempts as references:
    // they run in a loop, not one call deeper each, and the list an attempt worked on is given
    // back as soon as the next attempt's list is made, so at most one working list is alive
    // while the adapter deletes.
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> lists[2];
    const KelListPtrKelIAdpPLMIdentificator* attempt = &references;
    int next = 0;
    for (;;) {
        KelUuid monitorId;
        KelRef<KelIAdpErrorMonitor> attemptMonitor;
        KelAdpErrorMonitorFactory::CreateErrorMonitor(monitorId, attemptMonitor.Receive());
        const long deleted =
            KelAdpProtectedDeleteServices::DeleteReferences(*attempt, attemptMonitor.Get());
        if (deleted != E_FAIL || !attemptMonitor) {
            // Any other failure is one that setting objects aside cannot mend, and without a
            // monitor the refusals cannot be read: the adapter's code is the answer.
            if (deleted < 0) return deleted;
            return level == 0 ? S_OK : KEL_S_DELETED_AFTER_RETRY;
        }

        // Some objects were refused: report why, set them and what lies below them aside, and
        // try the rest again.
        KelForEachErrorCell(attemptMonitor.Get(),
                            [&](KelIAdpErrorCell* cell) { CopyRefusal(cell, monitor); });
        KelOwnedList<KelListPtrKelIAdpPLMIdentificator>& retry = lists[next];
        KelIAdpErrorMonitor* refusals = attemptMonitor.Get();
        const long excluded = GetOutBadReferencesFromDeleteReferences(*attempt, refusals, retry);
        attemptMonitor.Reset();
        lists[1 - next].ReleaseAll();  // the list just tried; empty after the first attempt
        if (excluded != E_FAIL || retry.Size() < 1) return E_FAIL;
        attempt = &retry;
        level = 1;
        next = 1 - next;
    }
}

long KelPLMDeleteServices::GetOutBadReferencesFromDeleteReferences(
    const KelListPtrKelIAdpPLMIdentificator& references, KelIAdpErrorMonitor*& privateMonitor,
    KelListPtrKelIAdpPLMIdentificator& retry) {
    long rc = S_OK;
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> bad;
    KelOwnedList<KelListPtrKelIPLMComponent> badComponents;
    KelOwnedList<KelListPtrKelIPLMComponent> children;

    KelForEachErrorCell(privateMonitor, [&](KelIAdpErrorCell* cell) {
        KelRef<KelIAdpPLMIdentificator> identificator;
        cell->GetIdentificator(identificator.Receive());
        if (!identificator) return;
        bad.Share(identificator.Get());
        KelPLMID id;
        KelPLMID::GetPLMIDFromAdpIdentificator(identificator.Get(), id);
        KelRef<KelIPLMComponent> component;
        KelQORNavPLMServices::CreateSimpleObj(id, component.Receive());
        if (component) badComponents.Adopt(component.Detach());
    });

    if (GetChildren(badComponents, children) >= 0) CollectIdentificators(children, bad);

    // The bad identificators are fixed from here on. Every reference is compared with each of
    // them in order, so the non-null ones are read once into a plain array: the inner loop, run
    // once a pair (n times r), then only walks pointers and makes the comparison.
    std::vector<KelIAdpPLMIdentificator*> candidates;
    candidates.reserve(static_cast<std::size_t>(bad.Size()));
    for (int k = 1; k <= bad.Size(); ++k) {
        if (KelIAdpPLMIdentificator* candidate = bad[k]) candidates.push_back(candidate);
    }
    KelIAdpPLMIdentificator* const* const firstCandidate = candidates.data();
    KelIAdpPLMIdentificator* const* const endOfCandidates = firstCandidate + candidates.size();
    for (int i = 1; i <= references.Size(); ++i) {
        KelIAdpPLMIdentificator* reference = references[i];
        if (!reference) continue;
        bool refused = false;
        for (auto* const* candidate = firstCandidate; candidate != endOfCandidates; ++candidate) {
            unsigned char equal = 0;
            (*candidate)->IsEqual(reference, equal);
            if (equal != 0) {
                refused = true;
                break;
            }
        }
        if (refused) {
            rc = E_FAIL;
        } else {
            KelAppendShared(retry, reference);
        }
    }
    return rc;
}
