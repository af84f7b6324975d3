// SPDX-License-Identifier: Apache-2.0
// Error conversion: a platform error, or each entry of a reporter, recorded as a cell of an error
// monitor, with the error's NLS message parameters copied onto the cell's own error.

#include <algorithm>

#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

// What a new cell is made from: the error's severity, catalog and key, read in this order, and
// its NLS parameters. The parameter array comes from the platform made with new[] and is freed
// with the message.
//
// The array holds the three message parts one after the other (part 1 from index 0); the
// whole-message parameters are read from index 0 as well. The counts describe the array.
class KelErrorMessage {
public:
    explicit KelErrorMessage(KelError* error) {
        severity_ = error->GetSeverity();
        catalog_ = error->GetCatalogName();
        key_ = error->GetMessageKey();
        // The result is not read: a failure shows as a null array.
        error->GetNLSParametersArray(parameters_, wholeCount_, KelErrorNLSAllParts, &part1Count_,
                                     &part2Count_, &part3Count_);
    }
    ~KelErrorMessage() { delete[] parameters_; }
    KelErrorMessage(const KelErrorMessage&) = delete;
    KelErrorMessage& operator=(const KelErrorMessage&) = delete;

    // Adds a cell for the message to `monitor`, attached to `identificator` (null allowed), into
    // `cell`, which must be null on entry: the new cell with one reference, or null when none was
    // made. Only the pointer tells; the creation's result is not read.
    void CreateCell(KelIAdpErrorMonitor* monitor, KelIAdpPLMIdentificator* identificator,
                    KelIAdpErrorCell*& cell) const {
        monitor->CreateErrorCell(catalog_, key_, severity_, identificator, cell);
    }

    bool HasParameters() const { return parameters_ != nullptr; }

    // Hands the parameters to `target` in four groups: the whole message and parts 1 to 3. A
    // group of count 0 or less is not passed on. The start of a later part counts the earlier
    // parts as at least empty, so that a negative count cannot move it before the array.
    void TransferTo(KelError* target) const {
        const int part2Start = std::max(part1Count_, 0);
        const int part3Start = part2Start + std::max(part2Count_, 0);
        PassGroup(target, &KelError::SetNLSParameters, 0, wholeCount_);
        PassGroup(target, &KelError::SetNLSPart1Parameters, 0, part1Count_);
        PassGroup(target, &KelError::SetNLSPart2Parameters, part2Start, part2Count_);
        PassGroup(target, &KelError::SetNLSPart3Parameters, part3Start, part3Count_);
    }

private:
    using Setter = long (KelError::*)(int, ...);

    // Passes at most three parameters, from element `start` on; the setter keeps copies and its
    // result is not read.
    void PassGroup(KelError* target, Setter setter, int start, int count) const {
        if (count <= 0) return;
        KelUnicodeString* first = parameters_ + start;
        if (count == 1) {
            (target->*setter)(1, first);
        } else if (count == 2) {
            (target->*setter)(2, first, first + 1);
        } else {
            (target->*setter)(3, first, first + 1, first + 2);
        }
    }

    int severity_ = 0;
    KelString catalog_;
    KelString key_;
    KelUnicodeString* parameters_ = nullptr;
    int wholeCount_ = 0;
    int part1Count_ = 0;
    int part2Count_ = 0;
    int part3Count_ = 0;
};

// Copies the message's parameters onto the error of `cell`, when the cell gives one.
void FillCell(KelIAdpErrorCell* cell, const KelErrorMessage& message) {
    KelRef<KelError> cellError;
    cell->GetError(cellError.Receive());
    if (cellError) message.TransferTo(cellError.Get());
}

}  // namespace

long KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(KelError* error,
                                                             KelIAdpPLMIdentificator* identificator,
                                                             KelIAdpErrorMonitor*& monitor) {
    if (!error) return E_FAIL;
    const KelErrorMessage message(error);
    KelIAdpErrorMonitor* target = monitor;
    if (!target) return E_FAIL;

    KelRef<KelIAdpErrorCell> cell;
    message.CreateCell(target, identificator, cell.Receive());
    if (!cell) return E_FAIL;
    // Without parameters the new cell stays in the monitor as it is, and the call has failed.
    if (!message.HasParameters()) return E_FAIL;
    FillCell(cell.Get(), message);
    return S_OK;
}

long KelPLMDeleteServices::KelReporterToAdpErrorMonitorConvertor(
    KelIReporter*& reporter, KelIAdpErrorMonitor*& monitor, KelListPtrKelIPLMComponent& components,
    KelIAdpErrorCell*& cell) {
    const int n = components.Size();
    if (n < 1) return E_FAIL;

    // The result of the last component or entry lookup made.
    long rc = S_OK;
    // Whether `cell` holds a cell of this call's making, whose reference is ours until another
    // takes its place or we return.
    bool cellIsOurs = false;
    for (int i = 1; i <= n; ++i) {
        KelPLMID id;
        rc = KelQORNavPLMServices::GetPLMID(components[i], id, 1, 0);
        if (rc < 0 || id.Size() == 0) continue;
        KelRef<KelIAdpPLMIdentificator> identificator;
        rc = KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(id, identificator.Receive());
        if (rc < 0 || !identificator) continue;

        KelListPtrKelIReporterInfo entries;
        if (reporter) entries = reporter->GetInfos();
        for (int j = 1; j <= entries.Size(); ++j) {
            KelRef<KelError> error;
            if (KelIReporterInfo* entry = entries[j]) {
                rc = entry->GetError(error.Receive());
                // An error handed out with a failure is given back unused by the holder.
                if (rc < 0) continue;
            }
            if (!error) continue;
            const KelErrorMessage message(error.Get());
            if (!monitor) continue;

            // The previous cell is given back before the next is made; `cell` must then not go
            // on naming it, whatever the creation does.
            if (cellIsOurs) {
                cell->Release();
                cell = nullptr;
                cellIsOurs = false;
            }
            // Made into a pointer of our own, so that a creation that gives nothing can neither
            // leave a stale cell nor the caller's own value in our hands.
            KelIAdpErrorCell* created = nullptr;
            message.CreateCell(monitor, identificator.Get(), created);
            if (!created) continue;
            cell = created;
            cellIsOurs = true;
            // Without parameters the cell stays as it was made, in the monitor and in `cell`.
            if (message.HasParameters()) FillCell(created, message);
        }
    }
    return rc;
}
