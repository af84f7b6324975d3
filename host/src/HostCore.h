// The host's internal core: the ledger base of every reference-counted object, the per-process
// state, and the fault-plan entry that every platform operation goes through.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KelHost/KelHost.h"

namespace kelhost {

// Failure codes of the host's own, computed so that they stay negative whatever the width of long.
inline constexpr long kUnexpected = static_cast<long>(static_cast<int>(0x8000FFFFu));
inline constexpr long kNoInterface = static_cast<long>(static_cast<int>(0x80004002u));

// ---- Ledger ----------------------------------------------------------------------------------

// The bookkeeping half of every reference-counted object the host makes. The object is created
// with one reference; when its last reference goes it gives back what it holds and is marked
// dead, but its memory stays with the ledger until the session ends, so that a late Release or a
// call on it is recorded as a violation instead of touching freed memory.
class LedgerObject {
public:
    LedgerObject(const LedgerObject&) = delete;
    LedgerObject& operator=(const LedgerObject&) = delete;
    virtual ~LedgerObject();

    const std::string& Description() const { return description_; }
    bool Dead() const { return count_ == 0; }
    // The references held by others than the session itself.
    int OutsideCount() const { return count_ - sessionHolds_; }
    // False, recording a use after release, once the last reference is gone or the session that
    // made the object has ended.
    bool Usable() const;

    unsigned long TakeReference();
    unsigned long GiveBackReference();
    // The session keeps a reference of its own (for borrowed entries and the last error). It is
    // not counted as held by anyone else, and never given back during the session.
    void HoldForSession();
    void DropSessionHold();
    // The session ended: the object is unusable; a late Release is counted and recorded, but
    // reaches nothing the object held.
    void Detach() { detached_ = true; }

protected:
    LedgerObject(KelBaseUnknown* self, std::string description);
    // Gives back the references the object holds on others.
    virtual void LastReferenceGone() {}

private:
    std::string description_;
    int count_ = 1;
    int sessionHolds_ = 0;
    bool detached_ = false;
};

// The ledger entry of an object the host made, or null (foreign objects, null pointers).
LedgerObject* FindLedgerObject(const void* object);
template <class T, class P>
T* HostCast(P* object) {
    if (!object) return nullptr;
    LedgerObject* entry = FindLedgerObject(static_cast<const KelBaseUnknown*>(object));
    if constexpr (std::is_final_v<T>) {
        // Nothing derives from a final class: comparing the types is the whole cast, and costs
        // less than walking the hierarchy on every identificator comparison.
        if (!entry || typeid(*entry) != typeid(T)) return nullptr;
        return static_cast<T*>(entry);
    } else {
        return dynamic_cast<T*>(entry);
    }
}
void RecordViolation(std::string text);

// Plain objects (result iterators, query rows) register for their lifetime.
void RegisterPlain(const void* object, std::string description);
void UnregisterPlain(const void* object);

// NLS parameter arrays handed out and not yet freed are plain objects too, under the address of
// their first string: delete[] destroys it last, and its destructor takes the array out again.
void RegisterParameterArray(const void* first, std::string description);
void ForgetParameterArray(const void* first);
// The session ended: no array is awaited any more.
void ForgetParameterArrays();

// ---- Fault plan ------------------------------------------------------------------------------

enum class FaultMode { Fail, Answer, NullOut, LeaveOut, Deliver, FillEmpty, FillTwice };

struct PlannedFault {
    std::string operation;
    long long call = 0;  // 0: every call
    FaultMode mode = FaultMode::Fail;
    long code = 0;
    std::vector<KelHost::FaultItem> items;
};

// Records a call of `operation` in the trace and the call counts, and gives the planned fault
// that fires for it, if any. `operation` is a literal: the trace keeps the pointer, and only
// the most recent calls, so that a call costs no allocation and the trace a bounded amount of
// memory however many calls a session makes.
std::optional<PlannedFault> EnterOperation(const char* operation);
bool IsOperation(const std::string& name);
void PlanFault(PlannedFault fault);

// One call of a platform operation under the fault plan.
class Call {
public:
    explicit Call(const char* operation) : fault_(EnterOperation(operation)) {}

    bool Is(FaultMode mode) const { return fault_ && fault_->mode == mode; }
    // The operation must not do its work: Fail or LeaveOut.
    bool Skips() const { return Is(FaultMode::Fail) || Is(FaultMode::LeaveOut); }
    // Fail clears the out-parameters; LeaveOut leaves them alone.
    bool ClearsOutputs() const { return Is(FaultMode::Fail); }
    bool NullsOutput() const { return Is(FaultMode::NullOut); }
    bool Delivers() const { return Is(FaultMode::Deliver); }
    const std::vector<KelHost::FaultItem>& Items() const { return fault_->items; }
    // The code answered: the fault's, except without a fault or under NullOut and the fills.
    long Result(long natural) const {
        if (!fault_ || fault_->mode == FaultMode::NullOut || fault_->mode == FaultMode::FillEmpty ||
            fault_->mode == FaultMode::FillTwice) {
            return natural;
        }
        return fault_->code;
    }
    // How many times each entry the operation found goes into the caller's list: 1, or 0 under
    // FillEmpty and 2 under FillTwice.
    int Copies() const {
        if (Is(FaultMode::FillEmpty)) return 0;
        return Is(FaultMode::FillTwice) ? 2 : 1;
    }

private:
    std::optional<PlannedFault> fault_;
};

// Hands the entries an operation found to the caller's list `out`, as often as the fault plan says
// (Call::Copies): `copy` makes the second one of an entry, `drop` gives back one not handed over.
template <class List, class Copy, class Drop>
void HandOver(const Call& call, List& found, List& out, Copy&& copy, Drop&& drop) {
    const int copies = call.Copies();
    for (int i = 1; i <= found.Size(); ++i) {
        if (copies == 0) {
            drop(found[i]);
            continue;
        }
        out.Append(found[i]);
        if (copies == 2) out.Append(copy(found[i]));
    }
}

// HandOver for a list of reference-counted pointers, each entry holding one reference.
template <class List>
void HandOverReferences(const Call& call, List& found, List& out) {
    HandOver(
        call, found, out,
        [](auto* entry) {
            if (entry) entry->AddRef();
            return entry;
        },
        [](auto* entry) {
            if (entry) entry->Release();
        });
}

// HandOver for a list whose entries hold nothing (borrowed pointers, values, handles that count
// their own references).
template <class List>
void HandOverValues(const Call& call, List& found, List& out) {
    HandOver(
        call, found, out, [](const auto& entry) { return entry; }, [](const auto&) {});
}

// Runs an operation that appends values (strings, handles that count their own references) to
// one list of its caller's: `work` fills a fresh list of that type and returns the natural code;
// HandOverValues passes the entries on.
template <class List, class Work>
long RunFill(const char* operation, List& out, Work&& work) {
    const Call call(operation);
    if (call.Skips()) return call.Result(0);
    List found;
    long rc = 0;
    try {
        rc = work(found);
    } catch (const std::exception&) {
        return call.Result(kUnexpected);
    }
    HandOverValues(call, found, out);
    return call.Result(rc);
}

// Runs an operation with one reference-counted out-pointer: `work` fills `out` (null or with one
// reference) and returns the natural code. Database failures give kUnexpected with nothing out.
template <class T, class Work>
long RunOut(const char* operation, T*& out, Work&& work) {
    const Call call(operation);
    if (call.Skips()) {
        if (call.ClearsOutputs()) out = nullptr;
        return call.Result(0);
    }
    long rc = 0;
    try {
        rc = work();
    } catch (const std::exception&) {
        if (out) out->Release();
        out = nullptr;
        rc = kUnexpected;
    }
    if (call.NullsOutput() && out) {
        out->Release();
        out = nullptr;
    }
    return call.Result(rc);
}

// Runs an operation whose outputs are values: `clear` empties them (Fail, NullOut), `work` does
// the operation.
template <class Clear, class Work>
long RunValue(const char* operation, Clear&& clear, Work&& work) {
    const Call call(operation);
    if (call.Skips()) {
        if (call.ClearsOutputs()) clear();
        return call.Result(0);
    }
    long rc = 0;
    try {
        rc = work();
    } catch (const std::exception&) {
        clear();
        rc = kUnexpected;
    }
    if (call.NullsOutput()) clear();
    return call.Result(rc);
}

// Runs an operation without out-parameters.
template <class Work>
long RunPlain(const char* operation, Work&& work) {
    return RunValue(
        operation, [] {}, std::forward<Work>(work));
}

// ---- Per-process state -------------------------------------------------------------------------

class Component;

struct PlainEntry {
    std::uint64_t order = 0;
    std::string description;
};

struct HostState {
    bool open = false;
    std::uint64_t generation = 0;
    std::string user = "alice";
    // The tag of the deletions that follow, written to the journal with each.
    std::string journalRequest;
    // The journal ids of the deletions this session committed.
    std::vector<long long> sessionDeletions;
    int guards = 0;
    int checkFailures = 0;
    std::vector<KelHost::CheckFailure> checks;
    std::vector<KelHost::SetLastErrorCall> lastErrorCalls;
    // DeleteReferences reports only the first refused object of each call.
    bool firstRefusalOnly = false;

    // The session's components, one per object; weak: the cache holds no reference.
    std::unordered_map<std::string, Component*> components;
    // Components handed out as borrowed entries: the session holds one reference on each.
    std::vector<LedgerObject*> borrowed;
    LedgerObject* lastError = nullptr;

    // Every reference-counted object of the session, oldest first; the ledger owns them.
    std::vector<LedgerObject*> objects;
    std::unordered_map<const void*, LedgerObject*> index;
    // The entry found last: a loop comparing one object with many looks it up once. Entries stay
    // in the index until the session ends, so it holds until the index is cleared.
    const void* lastFound = nullptr;
    LedgerObject* lastFoundEntry = nullptr;
    std::vector<std::string> violations;
    std::map<const void*, PlainEntry> plain;
    std::uint64_t plainOrder = 0;
    // Objects of ended sessions whose last reference was gone, freed when the next session
    // opens.
    std::vector<LedgerObject*> graveyard;
    // Objects of ended sessions that were still held when their session ended: kept, unusable,
    // for as long as the process runs.
    std::vector<LedgerObject*> retained;

    std::vector<PlannedFault> faults;
    std::unordered_map<std::string_view, long long> callCounts;
    // Each operation's count in callCounts, found by the address of its literal, so that a call
    // costs no hashing of its name.
    std::unordered_map<const char*, decltype(callCounts)::mapped_type*> countSlots;
    // The operation called last and its count: a loop calling one operation skips the lookup.
    const char* lastOperation = nullptr;
    decltype(callCounts)::mapped_type* lastCount = nullptr;
    // The last KelHost::kCallTraceLimit calls, as a ring: once full, traceNext is the oldest.
    std::vector<const char*> trace;
    std::size_t traceNext = 0;

    ~HostState();
};

HostState& State();

// Ends the ledger's part of a session: every object is detached and set aside for freeing.
void RetireLedger();
void FreeGraveyard();

}  // namespace kelhost
