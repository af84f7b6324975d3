// SPDX-License-Identifier: Apache-2.0
// Delete-object records in tests, owned the way a delete command owns them: the list that
// built them frees them, releasing each record's component and context component first.
#pragma once

#include <string>
#include <vector>

#include "KelHost/KelHost.h"
#include "KelListPtrDeleteObj.h"

// The records a test owns. Records are added by BuildListOfDeleteObjs (with this list as its
// output) or by Make, which builds one by hand as a caller may. The destructor frees them all; a
// record must not be in the list twice.
class OwnedRecords : public KelListPtrDeleteObj {
public:
    OwnedRecords() = default;
    OwnedRecords(const OwnedRecords&) = delete;
    OwnedRecords& operator=(const OwnedRecords&) = delete;
    ~OwnedRecords() override { FreeAll(); }

    // A record of `component` and `context` (either may be null), each with a reference of the
    // record's own, appended to the list.
    DeleteObj* Make(KelIPLMComponent* component, int contextIndex, KelIPLMComponent* context) {
        if (component) component->AddRef();
        if (context) context->AddRef();
        auto* record = new DeleteObj{component, contextIndex, context};
        Append(record);
        return record;
    }

    // Releases every record's references, frees the records and empties the list.
    void FreeAll() {
        for (int i = 1; i <= Size(); ++i) Free((*this)[i]);
        RemoveAll(KelCollec::ReleaseAllocatedMemory);
    }

    // How a caller frees one record.
    static void Free(DeleteObj* record) {
        if (!record) return;
        if (record->Comp) record->Comp->Release();
        if (record->ContextComp) record->ContextComp->Release();
        delete record;
    }
};

// "component/index/context" for each record ("<null>" for a null record or pointer), so that a
// list of records compares as a list of strings.
inline std::vector<std::string> Describe(const KelListPtrDeleteObj& records) {
    std::vector<std::string> described;
    for (int i = 1; i <= records.Size(); ++i) {
        const DeleteObj* record = records[i];
        if (!record) {
            described.push_back("<null>");
            continue;
        }
        described.push_back(KelHost::NameOf(record->Comp) + "/" +
                            std::to_string(record->ContextIndex) + "/" +
                            KelHost::NameOf(record->ContextComp));
    }
    return described;
}
