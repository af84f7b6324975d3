// SPDX-License-Identifier: Apache-2.0
// Delete-object lists: building DeleteObj records from parallel lists and reading them back,
// splitting them by component kind, matching them to authorized components, and completing the
// context of pending records from records whose context is already resolved.
//
// Records are never copied or freed here: output lists receive the same record pointers, and the
// records stay their builder's (see KelListPtrDeleteObj.h).

#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

constexpr int kReferenceKind = 0;
constexpr int kRepReferenceKind = 2;

// The record at a 1-based position of `records`, or null when the position designates none.
DeleteObj* RecordAt(const KelListPtrDeleteObj& records, int position) {
    if (position < 1 || position > records.Size()) return nullptr;
    return records[position];
}

// The context component a new record takes for `component`: the component itself for an index
// of 0 or less, the designated non-null entry of `contexts`, or null.
KelIPLMComponent* ContextFor(KelIPLMComponent* component, int contextIndex,
                             const KelListPtrKelIPLMComponent& contexts) {
    if (contextIndex <= 0) return component;
    if (contextIndex > contexts.Size()) return nullptr;
    return contexts[contextIndex];
}

// The kind of a component's type object, or -1 when the type cannot be had or read.
int KindOf(KelIPLMComponent* component) {
    KelRef<KelIPLMComponentType> type;
    if (component->GetComponentType(type.Receive()) < 0 || !type) return -1;
    int kind = -1;
    type->GetKind(kind);  // a kind that cannot be read stays -1
    return kind;
}

// Gives `target` the context of `source`. The new reference is taken before the old context is
// given back, since source and target may be one record.
void TakeOverContext(DeleteObj& target, const DeleteObj& source) {
    KelIPLMComponent* context = source.ContextComp;
    context->AddRef();
    if (target.ContextComp) target.ContextComp->Release();
    target.ContextComp = context;
    target.ContextIndex = source.ContextIndex;
}

// One completion pass over the pending side, from its last entry to its first, so that the
// positions still to visit stay valid while entries are removed behind them.
void CompletePendingOnce(KelListPtrKelIPLMComponent& pendingComponents,
                         KelListPtrKelIPLMComponent& completedComponents,
                         KelRawCollint& pendingIndices, KelRawCollint& completedIndices,
                         KelListPtrDeleteObj& records) {
    for (int i = pendingComponents.Size(); i >= 1; --i) {
        // A pending component without an index cannot be placed; it stays pending.
        if (i > pendingIndices.Size()) continue;
        KelIPLMComponent* pending = pendingComponents[i];
        const int pendingIndex = pendingIndices[i];

        int match = 0;
        for (int j = 1; j <= completedComponents.Size(); ++j) {
            KelIPLMComponent* completed = completedComponents[j];
            if (completed && KelQORNavPLMServices::IsEqualPLMId(pending, completed, 0) == S_OK) {
                match = j;
                break;
            }
        }
        if (match == 0) continue;

        // A null record, or a position that designates none, is no record: no context moves.
        const DeleteObj* source =
            match <= completedIndices.Size() ? RecordAt(records, completedIndices[match]) : nullptr;
        DeleteObj* target = RecordAt(records, pendingIndex);
        if (source && source->ContextComp && target) TakeOverContext(*target, *source);

        if (pendingIndex < 1) continue;

        if (target && target->Comp) {
            KelAppendShared(completedComponents, target->Comp);
            completedIndices.Append(pendingIndex);
        }
        pendingComponents.RemoveValue(pending);
        if (pending) pending->Release();
        pendingIndices.RemovePosition(i);
    }
}

}  // namespace

long KelPLMDeleteServices::BuildListOfDeleteObjs(KelListPtrKelIPLMComponent components,
                                                 KelRawCollint contextIndices,
                                                 KelListPtrKelIPLMComponent contexts,
                                                 KelListPtrDeleteObj& records) {
    const int n = components.Size();
    if (n < 1 || n != contextIndices.Size()) return E_FAIL;
    for (int i = 1; i <= n; ++i) {
        KelIPLMComponent* component = components[i];
        if (!component) continue;  // no record: later records no longer line up with positions
        const int contextIndex = contextIndices[i];
        KelIPLMComponent* context = ContextFor(component, contextIndex, contexts);
        component->AddRef();
        if (context) context->AddRef();
        records.Append(new DeleteObj{component, contextIndex, context});
    }
    return S_OK;
}

long KelPLMDeleteServices::GetListOfCompsFromDeleteObjs(const KelListPtrDeleteObj& records,
                                                        KelListPtrKelIPLMComponent& components) {
    components.RemoveAll(KelCollec::ReleaseAllocatedMemory);
    const int n = records.Size();
    for (int i = 1; i <= n; ++i) {
        const DeleteObj* record = records[i];
        if (record && record->Comp) KelAppendShared(components, record->Comp);
    }
    return components.Size() == n ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::GetListOfContextDataFromDeleteObjs(
    const KelListPtrDeleteObj& records, KelRawCollint& contextIndices,
    KelListPtrKelIPLMComponent& contexts) {
    const int n = records.Size();
    for (int i = 1; i <= n; ++i) {
        const DeleteObj* record = records[i];
        if (!record) continue;
        if (record->ContextComp) KelAppendShared(contexts, record->ContextComp);
        contextIndices.Append(record->ContextIndex);
    }
    return contexts.Size() == n && contextIndices.Size() == n ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::FilterDelObjForQueries(const KelListPtrDeleteObj& records,
                                                  KelListPtrDeleteObj& referenceRecords,
                                                  KelListPtrDeleteObj& repReferenceRecords) {
    const int n = records.Size();
    if (n == 0) return E_FAIL;

    KelOwnedList<KelListPtrKelIPLMComponent> components;
    for (int i = 1; i <= n; ++i) {
        const DeleteObj* record = records[i];
        if (record && record->Comp) components.Share(record->Comp);
    }
    // Records are classified only when every one of them has a component, so that position k of
    // the components is position k of the records.
    if (components.Size() == n) {
        for (int k = 1; k <= n; ++k) {
            const int kind = KindOf(components[k]);
            if (kind == kReferenceKind) {
                referenceRecords.Append(records[k]);
            } else if (kind == kRepReferenceKind) {
                repReferenceRecords.Append(records[k]);
            }
        }
    }

    const int references = referenceRecords.Size();
    const int repReferences = repReferenceRecords.Size();
    return references != 0 && repReferences != 0 && references + repReferences == n ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::GetContextsOfAuthorizedCompsForBL(
    const KelListPtrDeleteObj& records, KelListPtrKelIPLMComponent authorizedComponents,
    KelListPtrDeleteObj& authorizedRecords) {
    const int m = authorizedComponents.Size();
    const int n = records.Size();
    for (int i = 1; i <= m; ++i) {
        KelIPLMComponent* authorized = authorizedComponents[i];
        if (!authorized) continue;
        for (int j = 1; j <= n; ++j) {
            DeleteObj* record = records[j];
            if (record && record->Comp &&
                KelQORNavPLMServices::IsEqualPLMId(authorized, record->Comp, 0) == S_OK) {
                authorizedRecords.Append(record);
                break;
            }
        }
    }
    return authorizedRecords.Size() == m ? S_OK : E_FAIL;
}

long KelPLMDeleteServices::RecursviveCompleteAfterParentCall(
    KelListPtrKelIPLMComponent& pendingComponents, KelListPtrKelIPLMComponent& completedComponents,
    KelRawCollint& pendingIndices, KelRawCollint& completedIndices, KelListPtrDeleteObj& records) {
    const int pendingOnEntry = pendingComponents.Size();
    // A component completed in one pass can be the match of others in the next, so passes repeat
    // until one completes nothing. A loop, not a call per pass: a long chain that completes one
    // component per pass must not cost one stack frame per pass.
    for (int before = pendingOnEntry;;) {
        CompletePendingOnce(pendingComponents, completedComponents, pendingIndices,
                            completedIndices, records);
        const int after = pendingComponents.Size();
        if (after == before) break;
        before = after;
    }
    return pendingOnEntry == 0 ? S_OK : E_FAIL;
}
