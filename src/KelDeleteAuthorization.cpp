// SPDX-License-Identifier: Apache-2.0
// Delete authorization: the adapter simulates the deletion, and its rows tell which objects may
// go and which are blocked. The findings go to an error monitor (with the authorized components
// and the children of the blocked ones) or, all or nothing, to a reporter; the reporter form of
// RunDelete deletes only once that check has passed.

#include <memory>
#include <optional>

#include "KelChildExpansion.h"
#include "KelIdentificatorCollection.h"
#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

// The running result that marks a blocked object; it leaves a service as E_FAIL. The name lookup
// answering S_FALSE counts the same way.
constexpr long kBlocked = S_FALSE;

// The file name of a source path, without the folders of the machine it was built on.
constexpr const char* SourceFileName(const char* path) {
    const char* name = path;
    for (const char* character = path; *character != '\0'; ++character) {
        if (*character == '/' || *character == '\\') name = character + 1;
    }
    return name;
}
constexpr const char* kSourceFile = SourceFileName(__FILE__);

// The address of a reference cannot be null as far as the compiler knows, so a plain test of it
// may be optimized away; read back through a volatile, the test stays in every build.
KelIReporter* AddressOf(KelIReporter& reporter) {
    KelIReporter* volatile address = &reporter;
    return address;
}

// One row of the simulation, as the second walk delivers it. The identificator is borrowed for
// the visit and may be null.
struct SimulatedRow {
    KelIAdpPLMIdentificator* identificator;
    int errorCount;  // entries of the row's error list, null entries included
    long code;       // what Next answered for the row
};

// A component of the object an identificator names, with one reference for the caller; null
// when none can be made.
KelIPLMComponent* ComponentOf(KelIAdpPLMIdentificator* identificator) {
    KelPLMID id;
    KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
    KelRef<KelIPLMComponent> component;
    KelQORNavPLMServices::CreateSimpleObj(id, component.Receive());
    return component.Detach();
}

// The display name of the object an identificator names, read for that object alone, so that
// neither the order of the database's name rows nor objects listed twice can lend it another
// object's name. Empty when there is no identificator or no name can be read for it.
KelUnicodeString DisplayNameOf(KelIAdpPLMIdentificator* identificator) {
    if (!identificator) return KelUnicodeString();
    KelListPtrKelIAdpPLMIdentificator asked;  // borrows the caller's reference
    asked.Append(identificator);
    KelListValKelUnicodeString names;
    // Every name the lookup appended is the name of a row of this very object, also when a later
    // row failed it.
    (void)KelPLMDeleteServices::GetObjectNames(asked, names);
    return names.Size() > 0 ? names[1] : KelUnicodeString();
}

// Appends every non-null component to `authorized`, each with a new reference for the caller.
void AuthorizeAll(const KelListPtrKelIPLMComponent& components,
                  KelListPtrKelIPLMComponent& authorized) {
    for (int i = 1; i <= components.Size(); ++i) {
        if (KelIPLMComponent* component = components[i]) KelAppendShared(authorized, component);
    }
}

// The simulated deletion of a list of components, shared by both forms of IsDeleteAuthorized:
// the simulation itself, the first walk that collects the identificators of its rows, their
// display names, and the second walk that visits each row with its errors. Everything it holds
// (the iterator, the row identificators) is given back when it goes.
class DeletionSimulation {
public:
    // Simulates the deletion of the components' objects. E_INVALIDARG, without simulating, when
    // no component has an identificator; otherwise the simulation's code.
    [[nodiscard]] long Simulate(const KelListPtrKelIPLMComponent& components) {
        KelOwnedList<KelListPtrKelIAdpPLMIdentificator> identificators;
        CollectIdentificators(components, identificators);
        if (identificators.Size() == 0) return E_INVALIDARG;
        KelAdpResultIterator* iterator = nullptr;
        const long simulated =
            KelAdpProtectedDeleteServices::SimulateDeletion(identificators, iterator);
        iterator_.reset(iterator);
        return simulated;
    }

    KelAdpResultIterator* Iterator() const { return iterator_.get(); }
    void DropIterator() { iterator_.reset(); }

    // Collects the identificator of every row (null ones included) and reads their display
    // names. E_FAIL when the names cannot be read, which includes a simulation without rows;
    // otherwise the name lookup's code.
    [[nodiscard]] long ReadRowNames() {
        int position = 0;
        for (;;) {
            KelRef<KelIAdpPLMIdentificator> identificator;
            KelOwnedList<KelListPtrKelError> errors;  // not looked at in this walk
            const long delivered = iterator_->Next(position, identificator.Receive(), errors);
            if (delivered == 1) break;
            rows_.Adopt(identificator.Detach());
            if (delivered < 0) break;
        }
        const long named = KelPLMDeleteServices::GetObjectNames(rows_, names_);
        return named < 0 ? E_FAIL : named;
    }

    // Walks the rows again from the first. For each non-null error of a row, onError(row, error)
    // sees it, then the error is cleared from the session's last error and given back; then
    // onRow(row) sees the row and answers whether to go on. A row delivered with a failure code
    // ends the walk after its visit. True when the walk reached the end of the rows or onRow
    // stopped it; false when a Next failed, so that rows may have gone unseen.
    template <class OnError, class OnRow>
    [[nodiscard]] bool WalkRows(OnError&& onError, OnRow&& onRow) {
        int position = 0;
        for (;;) {
            KelRef<KelIAdpPLMIdentificator> identificator;
            KelOwnedList<KelListPtrKelError> errors;
            const long delivered = iterator_->Next(position, identificator.Receive(), errors);
            if (delivered == 1) return true;
            const SimulatedRow row{identificator.Get(), errors.Size(), delivered};
            for (int k = 1; k <= errors.Size(); ++k) {
                KelError* error = errors[k];
                if (!error) continue;
                onError(row, error);
                error->KelSetLastError(nullptr);
            }
            errors.ReleaseAll();
            const bool goOn = onRow(row);
            if (delivered < 0) return false;
            if (!goOn) return true;
        }
    }

private:
    std::unique_ptr<KelAdpResultIterator> iterator_;  // declared first: deleted last
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> rows_;
    KelListValKelUnicodeString names_;
};

}  // namespace

long KelPLMDeleteServices::IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                              KelListPtrKelIPLMComponent& authorized,
                                              KelListPtrKelIPLMComponent& childrenOfBlocked,
                                              KelIAdpErrorMonitor*& monitor) {
    authorized.RemoveAll(KelCollec::ReleaseAllocatedMemory);
    childrenOfBlocked.RemoveAll(KelCollec::ReleaseAllocatedMemory);

    DeletionSimulation simulation;
    const long simulated = simulation.Simulate(components);
    if (simulated < 0) return simulated;
    // Without rows, or without a monitor to hand them to, nothing has been classified: that is
    // no authorization.
    if (!simulation.Iterator()) return E_FAIL;
    if (!monitor) return E_INVALIDARG;
    const long handed = monitor->AddErrorsFromResultIterator(simulation.Iterator());
    if (handed < 0) return handed;

    long result = simulation.ReadRowNames();
    if (result < 0) return result;

    // One blocked component per error of a row with an object, so that the two counts agree
    // only when every such error gave its component.
    int classifiedErrors = 0;
    KelOwnedList<KelListPtrKelIPLMComponent> blocked;
    // Whether every blocked row so far gave its object as a blocked component: a row without
    // identificator, one delivered with a failure code, or one whose component could not be
    // made, names no object whose children could be kept out of `authorized`.
    bool everyBlockedObjectKnown = true;
    int blockedBeforeRow = 0;
    const bool complete = simulation.WalkRows(
        [&](const SimulatedRow& row, KelError*) {
            if (!row.identificator) return;
            ++classifiedErrors;
            if (row.code < 0) return;
            if (KelIPLMComponent* component = ComponentOf(row.identificator)) {
                blocked.Adopt(component);
            }
        },
        [&](const SimulatedRow& row) {
            if (row.errorCount == 0 && row.identificator && row.code >= 0) {
                if (KelIPLMComponent* component = ComponentOf(row.identificator)) {
                    authorized.Append(component);
                }
            }
            if (row.errorCount != 0 && blocked.Size() == blockedBeforeRow) {
                everyBlockedObjectKnown = false;
            }
            blockedBeforeRow = blocked.Size();
            if (row.code >= 0 && row.errorCount != 0) result = kBlocked;
            return true;
        });
    // A failed step leaves rows unclassified, and the failing row may carry errors.
    if (!complete) result = E_FAIL;

    bool childrenKnown = false;
    if (blocked.Size() == classifiedErrors) {
        childrenKnown = true;
        if (blocked.Size() != 0 &&
            KelExpandChildren(blocked, childrenOfBlocked, childrenKnown) < 0) {
            childrenKnown = false;
        }
        if (!KelRemoveObjectsOf(authorized, childrenOfBlocked)) childrenKnown = false;
    }
    // Callers delete what is authorized also when the answer is E_FAIL. Unless every row was
    // seen and every blocked object and its children are known, an object of `authorized` could
    // be blocked or lie below a blocked one: then nothing is authorized.
    if (!complete || !everyBlockedObjectKnown || !childrenKnown) {
        for (int i = 1; i <= authorized.Size(); ++i) {
            if (KelIPLMComponent* component = authorized[i]) component->Release();
        }
        authorized.RemoveAll(KelCollec::ReleaseAllocatedMemory);
    }
    return result == kBlocked ? E_FAIL : result;
}

long KelPLMDeleteServices::IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                              KelListPtrKelIPLMComponent& authorized,
                                              KelIReporter& ioReporter) {
    authorized.RemoveAll(KelCollec::ReleaseAllocatedMemory);

    DeletionSimulation simulation;
    const long simulated = simulation.Simulate(components);
    if (simulated < 0) return simulated;
    if (simulated != S_OK) {
        simulation.DropIterator();
        AuthorizeAll(components, authorized);
        return simulated;
    }
    if (!simulation.Iterator()) {
        AuthorizeAll(components, authorized);
        return S_OK;
    }

    long result = simulation.ReadRowNames();
    if (result < 0) return result;

    // The walk ends at the first row with errors, so only that row's object is named. Its name
    // is read for its own identificator: the names read above follow the database's name rows,
    // one per distinct object in the database's order, not the rows of the simulation.
    std::optional<KelUnicodeString> blockedName;
    bool blocked = false;
    const bool complete = simulation.WalkRows(
        [&](const SimulatedRow& row, KelError* error) {
            KelIReporter* reporter = AddressOf(ioReporter);
            if (!reporter) {
                KelSysCheckFailure("ExpressionCheck:&ioReporter", nullptr, nullptr, nullptr,
                                   kSourceFile, __LINE__);
                return;
            }
            if (!blockedName) blockedName = DisplayNameOf(row.identificator);
            KelRef<KelIReporterInfo> entry;
            reporter->AddInfo(entry.Receive(), *blockedName, error);
        },
        [&](const SimulatedRow& row) {
            // Only the first blocked object is reported.
            if (row.errorCount != 0) {
                blocked = true;
                return false;
            }
            return true;
        });
    if (blocked) result = kBlocked;
    // Rows after a failed step went unseen and the failing row may carry errors.
    if (!complete) result = E_FAIL;
    if (result == kBlocked) result = E_FAIL;
    if (result >= 0) AuthorizeAll(components, authorized);
    return result;
}

long KelPLMDeleteServices::RunDelete(KelListPtrKelIPLMComponent& components,
                                     KelListPtrKelIPLMComponent& authorized,
                                     KelIReporter& ioReporter) {
    const long checked = IsDeleteAuthorized(components, authorized, ioReporter);
    if (checked < 0) return checked;
    // Any reservation of the check (S_FALSE and every other positive code) deletes nothing, and
    // must not read as a success.
    if (checked != S_OK) return E_FAIL;
    KelOwnedList<KelListPtrKelIAdpPLMIdentificator> identificators;
    CollectIdentificators(components, identificators);
    return KelAdpProtectedDeleteServices::DeleteReferences(identificators, nullptr);
}
