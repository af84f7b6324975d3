// SPDX-License-Identifier: Apache-2.0
// Structure navigation: picking references out of a list, finding the parent reference of each
// component, and taking the children of objects that stay out of a list of objects to delete.

#include <cstddef>
#include <vector>

#include "KelChildExpansion.h"
#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

constexpr int kReferenceKind = 0;
constexpr int kRepReferenceKind = 2;

// The kind of a component as its type object reports it; -1 when it has no type object (or the
// type object does not say).
int KindOf(KelIPLMComponent* component) {
    KelRef<KelIPLMComponentType> type;
    component->GetComponentType(type.Receive());
    if (!type) return -1;
    int kind = -1;
    type->GetKind(kind);
    return kind;
}

// The query rows of one representation reference; they are the caller's and are deleted here.
class QueryRows : public KelListPtrKelAdpQueryResult {
public:
    QueryRows() = default;
    QueryRows(const QueryRows&) = delete;
    QueryRows& operator=(const QueryRows&) = delete;
    ~QueryRows() override {
        for (int r = Size(); r >= 1; --r) {
            delete (*this)[r];
            (*this)[r] = nullptr;
        }
    }
};

// The one reference among the objects above the representation reference, with one reference
// for the caller; null when it has none or several.
KelIPLMComponent* ParentOfRepReference(KelIAdpPLMIdentificator* repReference) {
    QueryRows rows;
    KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef(repReference, rows,
                                                                    KelString(""), KelString(""));
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> above;
    for (int r = 1; r <= rows.Size(); ++r) {
        KelAdpQueryResult* row = rows[r];
        if (!row) continue;
        KelRef<KelIAdpPLMIdentificator> identificator;
        row->GetIdentificator(identificator.Receive());
        if (identificator) above.Adopt(identificator.Detach());
    }
    KelOwnedList<KelListPtrKelIPLMComponent> objects;
    KelPLMDeleteServices::GetPLMComponentsFromAdpIdenticicators(above, objects);
    KelOwnedList<KelListPtrKelIPLMComponent> references;
    KelPLMDeleteServices::GetReferenceFromParentsList(objects, references);
    if (references.Size() != 1 || !references[1]) return nullptr;
    references[1]->AddRef();
    return references[1];
}

}  // namespace

long KelPLMDeleteServices::GetReferenceFromParentsList(KelListPtrKelIPLMComponent candidates,
                                                       KelListPtrKelIPLMComponent& references) {
    references.RemoveAll(KelCollec::ReleaseAllocatedMemory);
    for (int i = 1; i <= candidates.Size(); ++i) {
        KelIPLMComponent* candidate = candidates[i];
        if (candidate && KindOf(candidate) == kReferenceKind) {
            KelAppendShared(references, candidate);
        }
    }
    return S_OK;
}

long KelPLMDeleteServices::GetParent(KelListPtrKelIPLMComponent& components,
                                     KelListPtrKelIPLMComponent& parents) {
    const int n = components.Size();
    // Without a first entry there is nothing to choose the way by, and nothing to look up.
    if (n == 0) return parents.Size() == 0 ? S_OK : E_FAIL;

    // The first component alone decides the way for the whole list.
    KelIPLMComponent* first = components[1];
    if (first && KindOf(first) == kRepReferenceKind) {
        KelOwnedList<KelListPtrKelIAdpPLMIdentificator> repReferences;
        GetAdpIdenticicatorsFromPLMComponents(components, repReferences);
        for (int i = 1; i <= repReferences.Size(); ++i) {
            if (!repReferences[i]) continue;
            if (KelIPLMComponent* parent = ParentOfRepReference(repReferences[i])) {
                parents.Append(parent);
            }
        }
    } else {
        // The where-used lists' entries are borrowed: they are dropped without being released,
        // and each entry passed on gets a reference of its own.
        KelListPtrKelIPLMComponent instances;
        KelListPtrKelIPLMComponent roots;
        KelListPtrKelIPLMComponent aggregating;
        KelPLMMngtToolkitQueries::WhereUsed(components, instances, roots, aggregating, 1);
        if (aggregating.Size() == n) {
            for (int i = 1; i <= n; ++i) {
                // A component without a parent stands for itself.
                KelIPLMComponent* parent = aggregating[i] ? aggregating[i] : components[i];
                if (parent) KelAppendShared(parents, parent);
            }
        }
        instances.RemoveAll(KelCollec::ReleaseAllocatedMemory);
        roots.RemoveAll(KelCollec::ReleaseAllocatedMemory);
        aggregating.RemoveAll(KelCollec::ReleaseAllocatedMemory);
    }
    return parents.Size() == n ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::RemoveIncompatibleChildrenFromListToDelete(
    KelListPtrKelIPLMComponent& toDelete, KelListPtrKelIPLMComponent children) {
    (void)KelRemoveObjectsOf(toDelete, children);
    return S_OK;
}

bool KelRemoveObjectsOf(KelListPtrKelIPLMComponent& toDelete,
                        const KelListPtrKelIPLMComponent& children) {
    const int n = toDelete.Size();
    // Every entry is compared with the children from the first on: they are read once into a
    // plain array, which the inner loop walks with a pointer.
    std::vector<KelIPLMComponent*> childList;
    childList.reserve(static_cast<std::size_t>(children.Size()));
    for (int k = 1; k <= children.Size(); ++k) childList.push_back(children[k]);
    KelIPLMComponent* const* const firstChild = childList.data();
    KelIPLMComponent* const* const endOfChildren = firstChild + childList.size();
    bool compared = true;
    // From the end, so that a removal does not move the entries still to be visited.
    for (int i = n; i >= 1; --i) {
        KelIPLMComponent* entry = toDelete[i];
        bool removed = false;
        bool unknown = false;  // a comparison of the entry failed
        for (auto* const* child = firstChild; child != endOfChildren && !removed; ++child) {
            const long equal = KelQORNavPLMServices::IsEqualPLMId(*child, entry, 0);
            if (equal == S_OK) {
                toDelete.RemoveValue(entry);
                if (entry) entry->Release();
                removed = true;
            } else if (equal < 0) {
                unknown = true;
            }
        }
        if (unknown && !removed) compared = false;
    }
    return compared;
}
