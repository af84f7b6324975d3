// SPDX-License-Identifier: Apache-2.0
// Errors with their NLS message parameters, error cells, monitors and cell iterators.

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "HostObjects.h"

namespace kelhost {
namespace {

// Keeps the order of the texts. Each one is passed as a C string, so an embedded null character
// ends it.
std::vector<KelUnicodeString> ToUnicode(const std::vector<std::string>& texts) {
    std::vector<KelUnicodeString> out;
    for (const std::string& text : texts) out.emplace_back(text.c_str());
    return out;
}

// A setter takes 1 to 3 parameters; any other count is refused.
bool SetterCount(int count) {
    return count >= 1 && count <= 3;
}

// Copies the `count` KelUnicodeString pointers that follow, when the count is one a setter
// takes (none are read otherwise); a null one stands for "".
std::vector<KelUnicodeString> ReadParameters(int count, va_list arguments) {
    // The values are copied here because the variable arguments can be read only until the
    // caller's va_end. A refused count, such as 0 or 4, gives an empty list; SetGroup then refuses
    // the same count, so that empty list is never stored.
    std::vector<KelUnicodeString> parameters;
    if (!SetterCount(count)) return parameters;
    for (int i = 0; i < count; ++i) {
        const KelUnicodeString* parameter = va_arg(arguments, KelUnicodeString*);
        parameters.push_back(parameter ? *parameter : KelUnicodeString());
    }
    return parameters;
}

// One setter call on `error`: the copies are kept by `keep`, for a count of 1 to 3 only.
template <class Keep>
long SetGroup(const Error& error, Operation& operation, int count, Keep&& keep) {
    // An unusable error fails before the operation is run. A refused count fails inside it,
    // without calling `keep`, so the parameters set earlier stay as they were.
    if (!error.Usable()) return E_FAIL;
    return RunPlain(operation, [&] {
        if (!SetterCount(count)) return E_INVALIDARG;
        keep();
        return S_OK;
    });
}

// An array made with new[], which the caller frees with delete[]; the ledger awaits that.
KelUnicodeString* NewArray(const std::vector<KelUnicodeString>& parameters,
                           const std::string& owner) {
    // No parameters means a null pointer, not an array of length zero, so there is nothing for the
    // caller to free and nothing to register.
    if (parameters.empty()) return nullptr;
    auto* array = new KelUnicodeString[parameters.size()];
    std::copy(parameters.begin(), parameters.end(), array);
    // The description has to begin with "NLS parameter array": ForgetParameterArray recognises its
    // entries by that prefix, and an array registered under other words would stay in the ledger
    // after it was freed.
    RegisterParameterArray(
        array, "NLS parameter array (" + std::to_string(parameters.size()) + ") of " + owner);
    return array;
}

// Arrays handed out and not freed yet. The count is a plain integer, so that strings destroyed
// after the host's state (or before any array) cost nothing and touch nothing.
std::size_t outstandingArrays = 0;

// Names a cell after its object: the host object's name, or its PLM id when the name is empty. An
// object that is not the host's own is called foreign, and a null one adds nothing.
std::string CellName(KelIAdpPLMIdentificator* identificator) {
    auto* own = HostCast<Identificator>(identificator);
    if (!own) return identificator ? "error cell (foreign object)" : "error cell";
    return "error cell " + (own->Name().empty() ? own->PlmId() : own->Name());
}

}  // namespace

// ---- Errors
// ----------------------------------------------------------------------------------------

Error::Error(std::string catalog, std::string key, int severity)
    : HostObject("error " + catalog + "/" + key),
      catalog_(std::move(catalog)),
      key_(std::move(key)),
      severity_(severity) {}

Error::Error(const KelHost::FaultError& planned)
    : Error(planned.catalog, planned.key, planned.severity) {
    // The planned counts are kept beside the texts and need not agree with them:
    // GetNLSParametersArray reports a planned count where there is one and fills the array up to
    // it.
    parts_[0] = ToUnicode(planned.part1);
    parts_[1] = ToUnicode(planned.part2);
    parts_[2] = ToUnicode(planned.part3);
    wholeCount_ = planned.wholeCount;
    partCounts_[0] = planned.part1Count;
    partCounts_[1] = planned.part2Count;
    partCounts_[2] = planned.part3Count;
    noParameters_ = planned.noParameters;
}

// `part` is an index from 0 to 2 and is not checked. A planned count for the part stays in force
// here, while the public part setters clear it.
void Error::SetPart(int part, std::vector<KelUnicodeString> parameters) {
    parts_[part] = std::move(parameters);
}

// The message is the first parameter of the third part, which is where AddErrorCell stores it.
std::string Error::Message() const {
    return parts_[2].empty() ? std::string() : parts_[2][0].ConvertToUtf8();
}

int Error::GetSeverity() {
    if (!Usable()) return 0;
    const Call call(Op<"KelError::GetSeverity">());
    if (call.NullsOutput()) return 0;
    return static_cast<int>(call.Result(severity_));
}

KelString Error::GetCatalogName() {
    if (!Usable()) return KelString();
    const Call call(Op<"KelError::GetCatalogName">());
    if (call.Skips() || call.NullsOutput()) return KelString();
    return KelString(catalog_.c_str());
}

KelString Error::GetMessageKey() {
    if (!Usable()) return KelString();
    const Call call(Op<"KelError::GetMessageKey">());
    if (call.Skips() || call.NullsOutput()) return KelString();
    return KelString(key_.c_str());
}

// Kind 0 gives the three parts one after the other, the part counts (planned or real), and as
// whole-message count the number of whole-message parameters when they were set, else the
// planned count, else the parts' sum. The counts describe the array: where one reaches beyond
// the parts, the array goes on with the whole-message parameters from there (when they were
// set) or with empty strings. An error that has only whole-message parameters so gives those.
long Error::GetNLSParametersArray(KelUnicodeString*& array, int& count,
                                  KelErrorNLSMsgSpecifier kind, int* part1Count, int* part2Count,
                                  int* part3Count) {
    // The three part counts are optional outputs: a null pointer among them is passed over, here
    // and when the counts are filled in.
    auto clear = [&] {
        array = nullptr;
        count = 0;
        for (int* partCount : {part1Count, part2Count, part3Count}) {
            if (partCount) *partCount = 0;
        }
    };
    if (!Usable()) {
        clear();
        return E_FAIL;
    }
    const Call call(Op<"KelError::GetNLSParametersArray">());
    // A skipped call leaves the caller's outputs untouched unless it is one that clears them, so
    // this has to come before the general clearing below.
    if (call.Skips()) {
        if (call.ClearsOutputs()) clear();
        return call.Result(0);
    }
    // Clearing first means that the early returns for an unknown kind and for an error without
    // parameters both leave a null array and counts of 0.
    clear();
    if (kind < KelErrorNLSAllParts || kind > KelErrorNLSPart3) return call.Result(E_INVALIDARG);
    if (noParameters_) return call.Result(S_OK);

    std::vector<KelUnicodeString> parameters;
    if (kind == KelErrorNLSAllParts) {
        for (const auto& part : parts_)
            parameters.insert(parameters.end(), part.begin(), part.end());
        // Parameters that were really set win over a planned count, and the sum of the parts is
        // used only when neither exists.
        if (wholeSet_) {
            count = static_cast<int>(whole_.size());
        } else if (wholeCount_) {
            count = *wholeCount_;
        } else {
            count = static_cast<int>(parameters.size());
        }
        int* partCounts[3] = {part1Count, part2Count, part3Count};
        // A planned count may be negative. It is reported as it stands but measured as 0, since
        // converting it to an unsigned size would ask for an enormous array.
        std::size_t extent = static_cast<std::size_t>(std::max(count, 0));
        std::size_t partsExtent = 0;
        for (int i = 0; i < 3; ++i) {
            const int partCount = partCounts_[i].value_or(static_cast<int>(parts_[i].size()));
            if (partCounts[i]) *partCounts[i] = partCount;
            partsExtent += static_cast<std::size_t>(std::max(partCount, 0));
        }
        // The array is as long as the largest of the parts held, the whole count and the sum of
        // the part counts. With parts of 1, 1 and 0 texts and a planned third count of 2, `count`
        // is 2 but the part counts add up to 4, so two empty strings are added.
        extent = std::max(extent, partsExtent);
        while (parameters.size() < extent) {
            // The whole-message list is entered at the same index, not at its start: with one part
            // parameter P and whole parameters A, B, C the array is P, B, C.
            const std::size_t next = parameters.size();
            parameters.push_back(wholeSet_ && next < whole_.size() ? whole_[next]
                                                                   : KelUnicodeString());
        }
    } else {
        // Kinds 1 to 3 select parts 0 to 2. Planned part counts play no role here: `count` is the
        // real size, and the three part count outputs stay 0.
        parameters = parts_[kind - 1];
        count = static_cast<int>(parameters.size());
    }
    // When the call nulls its output no array is made or registered, while the counts keep the
    // values worked out above.
    if (!call.NullsOutput()) array = NewArray(parameters, std::string(Description()));
    return call.Result(S_OK);
}

long Error::SetNLSParameters(int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    std::vector<KelUnicodeString> parameters = ReadParameters(count, arguments);
    va_end(arguments);
    // The copies are moved in only for an accepted count. From then on `wholeSet_` makes their
    // real number the reported one, ahead of any planned whole count.
    return SetGroup(*this, Op<"KelError::SetNLSParameters">(), count, [&] {
        whole_ = std::move(parameters);
        wholeSet_ = true;
    });
}

// Defines one setter per part. The method name also forms the operation name, so the two cannot
// differ. A successful call drops the planned count of that part, and the number of parameters
// really set is reported from then on.
#define KEL_HOST_SET_PART(Name, Part)                                                \
    long Error::Name(int count, ...) {                                               \
        va_list arguments;                                                           \
        va_start(arguments, count);                                                  \
        std::vector<KelUnicodeString> parameters = ReadParameters(count, arguments); \
        va_end(arguments);                                                           \
        return SetGroup(*this, Op<"KelError::" #Name>(), count, [&] {                \
            parts_[Part] = std::move(parameters);                                    \
            partCounts_[Part].reset();                                               \
        });                                                                          \
    }
KEL_HOST_SET_PART(SetNLSPart1Parameters, 0)
KEL_HOST_SET_PART(SetNLSPart2Parameters, 1)
KEL_HOST_SET_PART(SetNLSPart3Parameters, 2)
#undef KEL_HOST_SET_PART

// The session keeps a reference of its own on its last error, given back when another error
// takes its place or the session ends.
long Error::KelSetLastError(KelError* value) {
    if (!Usable()) return E_FAIL;
    {
        auto* given = HostCast<Error>(value);
        // The call is recorded before the operation runs, so it is listed whatever the operation
        // returns. A null argument is listed as an empty text, an object that is no host error as
        // "(foreign)".
        State().lastErrorCalls.push_back(
            {catalog_ + "/" + key_,
             given ? given->Catalog() + "/" + given->Key() : (value ? "(foreign)" : "")});
    }
    return RunPlain(Op<"KelError::KelSetLastError">(), [&] {
        HostState& state = State();
        LedgerObject* next = HostCast<Error>(value);
        if (next && next->Dead()) next = nullptr;
        // The new error is held before the previous one is let go: when both are the same object,
        // the other order could drop its last hold. Null clears the last error and succeeds; a
        // foreign or dead error clears it too, but returns E_INVALIDARG.
        if (next) next->HoldForSession();
        if (LedgerObject* previous = state.lastError) previous->DropSessionHold();
        state.lastError = next;
        return value && !next ? E_INVALIDARG : S_OK;
    });
}

Error* NewError(const KelHost::FaultError& planned) {
    return new Error(planned);
}

void RegisterParameterArray(const void* first, std::string description) {
    RegisterPlain(first, std::move(description));
    ++outstandingArrays;
}

// Takes an address that may belong to anything: only an entry whose description has the array
// prefix is removed, and other plain entries at that address stay. With no array outstanding it
// returns before looking at the state.
void ForgetParameterArray(const void* first) {
    if (outstandingArrays == 0) return;
    auto& plain = State().plain;
    auto found = plain.find(first);
    if (found == plain.end() || found->second.description.rfind("NLS parameter array", 0) != 0)
        return;
    plain.erase(found);
    --outstandingArrays;
}

// Only the count is reset, the ledger entries are not touched. ForgetParameterArray then does
// nothing until another array is registered.
void ForgetParameterArrays() {
    outstandingArrays = 0;
}

// ---- Cells
// -----------------------------------------------------------------------------------------

ErrorCell::ErrorCell(Error* error, KelIAdpPLMIdentificator* identificator)
    : HostObject(CellName(identificator)), error_(error), identificator_(identificator) {
    // The two references are treated differently: the cell takes over the one the caller has on
    // the error, but adds its own on the identificator. Both are given back in LastReferenceGone,
    // so a caller that wants to keep the error must add a reference first.
    if (identificator_) identificator_->AddRef();
}

long ErrorCell::GetError(KelError*& error) {
    return Out(Op<"KelIAdpErrorCell::GetError">(), error, [&] {
        error = error_;
        // A cell without an error answers S_FALSE and null, which is no failure. Otherwise the
        // caller receives a reference of its own to release.
        if (!error) return S_FALSE;
        error->AddRef();
        return S_OK;
    });
}

long ErrorCell::GetIdentificator(KelIAdpPLMIdentificator*& identificator) {
    return Out(Op<"KelIAdpErrorCell::GetIdentificator">(), identificator, [&] {
        identificator = identificator_;
        if (!identificator) return S_FALSE;
        identificator->AddRef();
        return S_OK;
    });
}

void ErrorCell::LastReferenceGone() {
    ReleaseIf(error_);
    ReleaseIf(identificator_);
}

// Only the first planned error of the item goes into the cell, and an empty object name gives a
// cell without identificator.
ErrorCell* NewDeliveredCell(const KelHost::FaultItem& item) {
    Identificator* identificator =
        item.object.empty() ? nullptr : NewIdentificator(ResolveObject(item.object));
    Error* error = item.errors.empty() ? nullptr : NewError(item.errors.front());
    auto* cell = new ErrorCell(error, identificator);
    // The cell has added its own reference by now, so the one from NewIdentificator is given back.
    // The error is not released, because the cell took that reference over.
    ReleaseIf(identificator);
    return cell;
}

// ---- Monitors
// ----------------------------------------------------------------------------------------

ErrorMonitor::ErrorMonitor() : HostObject("error monitor") {}

long ErrorMonitor::GetErrorCellIterator(KelIAdpErrorCellIterator*& iterator, int filter) {
    return Out(Op<"KelIAdpErrorMonitor::GetErrorCellIterator">(), iterator, [&] {
        iterator = new ErrorCellIterator(this, filter);
        return S_OK;
    });
}

long ErrorMonitor::AddErrorCell(const KelString& catalog, const KelString& key,
                                const KelUnicodeString& message, int severity,
                                KelIAdpPLMIdentificator* identificator) {
    if (!Usable()) return E_FAIL;
    return RunPlain(Op<"KelIAdpErrorMonitor::AddErrorCell">(), [&] {
        auto* error = new Error(catalog.CastToCharPtr(), key.CastToCharPtr(), severity);
        // Part index 2 is the third part, where Error::Message looks for the text.
        error->SetPart(2, {message});
        cells_.push_back(new ErrorCell(error, identificator));
        return S_OK;
    });
}

long ErrorMonitor::CreateErrorCell(const KelString& catalog, const KelString& key, int severity,
                                   KelIAdpPLMIdentificator* identificator,
                                   KelIAdpErrorCell*& cell) {
    return Out(Op<"KelIAdpErrorMonitor::CreateErrorCell">(), cell, [&] {
        auto* made = new ErrorCell(
            new Error(catalog.CastToCharPtr(), key.CastToCharPtr(), severity), identificator);
        cells_.push_back(made);
        // The creation reference belongs to the monitor's list, so the caller needs a second one;
        // the cell then outlives whichever of the two lets go first.
        made->AddRef();
        cell = made;
        return S_OK;
    });
}

// Walks the iterator privately: a host iterator is read directly, so that its callers' walks and
// the call counts are unaffected; another one is walked from position 0 with a position of its
// own. A row that fails ends the walk once its errors are taken.
long ErrorMonitor::AddErrorsFromResultIterator(KelAdpResultIterator* iterator) {
    if (!Usable()) return E_FAIL;
    return RunPlain(Op<"KelIAdpErrorMonitor::AddErrorsFromResultIterator">(), [&] {
        if (!iterator) return E_INVALIDARG;
        if (auto* own = dynamic_cast<ResultIterator*>(iterator)) {
            for (const ResultRow& row : own->Rows()) {
                for (KelError* error : row.errors) {
                    auto* hostError = HostCast<Error>(error);
                    if (!hostError) continue;
                    // The row keeps its reference on the error and the new cell takes one over, so
                    // one is added for the cell. Errors that are not host errors are passed over.
                    hostError->AddRef();
                    cells_.push_back(new ErrorCell(hostError, row.identificator));
                }
                if (row.code < 0) break;
            }
            return S_OK;
        }
        int position = 0;
        for (;;) {
            KelIAdpPLMIdentificator* identificator = nullptr;
            KelListPtrKelError errors;
            const long rc = iterator->Next(position, identificator, errors);
            // The list counts from 1. Its errors arrive with a reference each: a host error's
            // passes to the new cell, so none is added as in the branch above, and another
            // object's is released here.
            for (int i = 1; i <= errors.Size(); ++i) {
                KelError* error = errors[i];
                if (auto* hostError = HostCast<Error>(error)) {
                    cells_.push_back(new ErrorCell(hostError, identificator));
                } else if (error) {
                    error->Release();
                }
            }
            // Released only after the loop, since each new cell adds its own reference while it is
            // made.
            ReleaseIf(identificator);
            // Anything but S_OK ends the walk, the S_FALSE of a finished iterator as well as a
            // failure. The code itself is not passed on: the method still returns S_OK.
            if (rc != S_OK) break;
        }
        return S_OK;
    });
}

void ErrorMonitor::LastReferenceGone() {
    for (ErrorCell*& cell : cells_) ReleaseIf(cell);
    cells_.clear();
}

ErrorCellIterator::ErrorCellIterator(ErrorMonitor* monitor, int filter)
    : HostObject("error cell iterator"), monitor_(monitor), filter_(filter) {
    // Keeps the monitor, and with it the cell list, alive for as long as the iterator exists, even
    // when the caller has released the monitor.
    monitor_->AddRef();
}

long ErrorCellIterator::Next(KelIAdpErrorCell*& cell) {
    return Out(Op<"KelIAdpErrorCellIterator::Next">(), cell, [&] {
        cell = nullptr;
        const auto& cells = monitor_->CellList();
        while (position_ < cells.size()) {
            // The position moves on before the cell is tested, so a cell that was filtered out is
            // not looked at again. With severities 2, 1, 2 and filter 2, the calls give the first
            // cell, then the third, then S_FALSE with null.
            ErrorCell* candidate = cells[position_++];
            auto* error = dynamic_cast<Error*>(
                FindLedgerObject(static_cast<const KelBaseUnknown*>(candidate->PeekError())));
            // Filter 0 lets every cell through, also one without an error. Any other value must
            // equal the severity exactly; it is neither a minimum nor a mask.
            if (filter_ == 0 || (error && error->Severity() == filter_)) {
                candidate->AddRef();
                cell = candidate;
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

void ErrorCellIterator::LastReferenceGone() {
    ReleaseIf(monitor_);
}

}  // namespace kelhost

// The identifier passed in is not read. The new monitor goes out with its creation reference,
// which the caller has to release.
long KelAdpErrorMonitorFactory::CreateErrorMonitor(KelUuid&, KelIAdpErrorMonitor*& monitor) {
    return kelhost::RunOut(kelhost::Op<"KelAdpErrorMonitorFactory::CreateErrorMonitor">(), monitor,
                           [&] {
                               monitor = new kelhost::ErrorMonitor();
                               return S_OK;
                           });
}

KelError* KelHost::NewPlannedError(const FaultError& planned) {
    return kelhost::NewError(planned);
}
