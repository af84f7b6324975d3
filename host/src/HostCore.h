// SPDX-License-Identifier: Apache-2.0
// The host's internal core: the ledger base of every reference-counted object, the per-process
// state, and the fault-plan entry that every platform operation goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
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

    // What the object is, in leak and violation reports.
    std::string Description() const {
        return description_ ? std::string(description_.get()) : DescribeSelf();
    }
    bool Dead() const { return count_ == 0; }
    // The session that made the object has ended (or, for an object made between sessions, the
    // next one has begun).
    bool Detached() const { return detached_; }
    // The references held by others than the session itself.
    int OutsideCount() const { return count_ - sessionHolds_; }
    // False, recording a use after release, once the last reference is gone or the session that
    // made the object has ended.
    [[gnu::always_inline]] bool Usable() const { return UsableQuietly() ? true : RecordUnusable(); }
    // Usable, without recording anything when not.
    [[gnu::always_inline]] bool UsableQuietly() const { return (quick_ & kUnusable) == 0; }

    // The counting itself is a few instructions inline; what goes wrong is recorded out of line.
    [[gnu::always_inline]] unsigned long TakeReference() {
        if (!UsableQuietly()) [[unlikely]] {
            return RefuseReference();
        }
        ++count_;
        return static_cast<unsigned long>(count_ - sessionHolds_);
    }
    [[gnu::always_inline]] unsigned long GiveBackReference() {
        // A release after the session, below the session's own references or of the last one
        // goes the long way.
        if (detached_ || count_ <= sessionHolds_ + 1) [[unlikely]] {
            return GiveBackReferenceSlowly();
        }
        --count_;
        return static_cast<unsigned long>(count_ - sessionHolds_);
    }
    // The session keeps a reference of its own (for borrowed entries and the last error). It is
    // not counted as held by anyone else, and never given back during the session.
    void HoldForSession();
    void DropSessionHold();
    // The session ended: the object is unusable; a late Release is counted and recorded, but
    // reaches nothing the object held.
    void Detach() {
        detached_ = true;
        quick_ |= kUnusable;
    }

protected:
    explicit LedgerObject(std::string_view description);
    // An object that describes itself when a report needs it (DescribeSelf), from what it keeps
    // anyway: no description is made and kept for it.
    LedgerObject();
    // Gives back the references the object holds on others.
    virtual void LastReferenceGone() {}
    // The description of an object made without one.
    virtual std::string DescribeSelf() const { return "object"; }

private:
    // Records why the object cannot be used; false.
    bool RecordUnusable() const;
    // A reference asked of an object that is not usable: recorded; 0.
    unsigned long RefuseReference() const;
    unsigned long GiveBackReferenceSlowly();
    // One reference fewer; at the last one the object becomes unusable and gives back what it
    // holds.
    void DropReference();

protected:
    // What a quick path reads of an object, as one word that one load brings: whether the object
    // is usable (the top bit, so that one shift tests it together with other flags kept in the
    // top bits of a word, see QuickComparisons), and a number of the derived object's own that
    // its quick paths compare (an identificator's key, the low 32 bits).
    static constexpr std::uint64_t kUnusable = std::uint64_t{1} << 63;
    [[gnu::always_inline]] static std::uint32_t QuickKey(std::uint64_t quick) {
        return static_cast<std::uint32_t>(quick);
    }
    [[gnu::always_inline]] std::uint64_t Quick() const { return quick_; }
    void SetQuick(std::uint32_t key) { quick_ = (quick_ & kUnusable) | key; }

private:
    // What a call on the object reads comes first, beside the object's vtable pointer, so that
    // a loop over many objects reads one cache line of each; the description, which only a
    // violation or a leak report reads, is kept apart.
    int count_ = 1;
    int sessionHolds_ = 0;
    // kUnusable (detached, or the last reference gone: set once and never cleared) and the key
    // (bits 0 to 31).
    std::uint64_t quick_ = 0;
    bool detached_ = false;
    std::unique_ptr<char[]> description_;
};

// ---- Compact storage of the objects loops walk -------------------------------------------------

// The identificators and components of a session are allocated one after another in blocks of
// the host's own, whatever the caller's heap looks like: the services' exclusion compares every
// reference with every refused identificator, and reads the first bytes of each (its vtable
// pointer and quick word, see LedgerObject), so the fewer lines and pages they spread over, the
// fewer the loop waits on. Each object starts a line of its own (kArenaSlotAlignment), so that
// those first bytes are one line. A block is given back once every object in it has been freed
// and no new ones go to it; the session's end starts a new block (CloseArenaBlock), so that an
// object retained past its session keeps only the blocks of that session.
inline constexpr std::size_t kArenaSlotAlignment = 64;
void* ArenaAllocate(std::size_t size);
void ArenaFree(void* object, std::size_t size) noexcept;
// New objects go to a new block from here on.
void CloseArenaBlock();

// The allocation functions of a class whose objects live in the arena; the class is final and
// its objects are deleted as themselves or through a virtual destructor, so that the size given
// back is the size allocated.
#define KELHOST_ARENA_ALLOCATED                                                    \
    static void* operator new(std::size_t size) { return ArenaAllocate(size); }    \
    static void operator delete(void* object, std::size_t size) noexcept {         \
        ArenaFree(object, size);                                                   \
    }

// The ledger entry of an object the host made in the session, or null (foreign objects, null
// pointers, objects of an ended session). The object tells itself: no lookup.
LedgerObject* FindLedgerObject(const KelBaseUnknown* object);
// The host's own object of class T behind `object`, or null as FindLedgerObject. Nothing derives
// from T: comparing the dynamic type is the whole cast, and costs no walk of the hierarchy on
// every identificator comparison. Reading the type is safe on any object a caller may still
// hold: the host frees its own only once no one can hold them any more (see RetireLedger).
template <class T, class P>
[[gnu::always_inline]] inline T* HostCast(P* object) {
    static_assert(std::is_final_v<T>, "HostCast compares the dynamic type with T");
    if (!object) return nullptr;
    // The host's own objects share the type's one description: its address is the quick test.
    const std::type_info& type = typeid(*object);
    if (&type != &typeid(T) && type != typeid(T)) return nullptr;
    T* own = static_cast<T*>(const_cast<std::remove_const_t<P>*>(object));
    return own->Detached() ? nullptr : own;
}
// For the quick paths: whether `object` is the same part of an object of the same final class
// as `own`, told by their vtable pointers alone: one load and one comparison, no walk to the
// type's description. Both ABIs the host is built for keep the vtable pointer first in a
// polymorphic object. An object of that class whose vtable is another module's copy is not told
// apart and takes the slow path, whose HostCast compares the types by name; a detached object is
// not told apart either: the caller asks UsableQuietly.
template <class T, class P>
[[gnu::always_inline]] inline bool SameVtable(const T* own, const P* object) {
    static_assert(std::is_final_v<T> && std::is_polymorphic_v<P> && std::is_base_of_v<P, T>,
                  "SameVtable compares an interface of a final class");
    const void* ownVtable = nullptr;
    const void* objectVtable = nullptr;
    std::memcpy(&ownVtable, static_cast<const void*>(static_cast<const P*>(own)), sizeof(void*));
    std::memcpy(&objectVtable, static_cast<const void*>(object), sizeof(void*));
    return ownVtable == objectVtable;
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

// A platform operation: its calls in the session and whether a fault is planned on it. There is
// one per name for the life of the process; the session's start sets it back.
struct Operation {
    const char* name = nullptr;
    // Its place among the operations, as the trace records it.
    std::uint16_t number = 0;
    long long calls = 0;
    bool faulted = false;
};

// The operation of that name, made on first use.
Operation& FindOperation(std::string_view name);

// The name of an operation as a template argument, so that each call site keeps its operation.
template <std::size_t N>
struct OperationName {
    constexpr OperationName(const char (&name)[N]) {  // NOLINT: implicit from a literal
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    char text[N];
};

// The operation named `Name` once Op<Name> has found it, else null. A call's quick path reads it
// without the guard of a function's static, and leaves everything else to a slow path that it
// jumps to.
template <OperationName Name>
inline constinit Operation* knownOperation = nullptr;

// The operation named `Name`, found once per name: a call costs no lookup of its name.
template <OperationName Name>
Operation& Op() {
    static Operation& operation = *(knownOperation<Name> = &FindOperation(Name.text));
    return operation;
}

bool IsOperation(const std::string& name);
void PlanFault(PlannedFault fault);
// No fault is planned any more.
void ClearPlannedFaults();
// The session starts: no calls, no faults, an empty trace.
void ResetOperations();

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
    std::string lastToken;  // of the last deletion or undo transaction
    // The journal ids of the deletions this session committed.
    std::vector<long long> sessionDeletions;
    int guards = 0;
    int checkFailures = 0;
    std::vector<KelHost::CheckFailure> checks;
    std::vector<KelHost::SetLastErrorCall> lastErrorCalls;
    // DeleteReferences reports only the first refused object of each call.
    bool firstRefusalOnly = false;
    // What made the session's last operation that failed outright fail (KelHost::LastFailure).
    std::string lastFailure;

    // The session's components, one per object; weak: the cache holds no reference.
    std::unordered_map<std::string, Component*> components;
    // Components handed out as borrowed entries: the session holds one reference on each.
    std::vector<LedgerObject*> borrowed;
    LedgerObject* lastError = nullptr;
    // A number for each PLM id the session's identificators and components name, so that
    // comparing two of them compares two numbers.
    std::unordered_map<std::string, std::uint32_t> plmIdKeys;

    // Every reference-counted object of the session, oldest first; the ledger owns them.
    std::vector<LedgerObject*> objects;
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

    ~HostState();
};

inline HostState& State() {
    static HostState state;
    return state;
}

// An operation that failed outright (a database error, say) answers kUnexpected: the platform's
// calls carry no message. What failed is kept for KelHost::LastFailure, so that a caller can say
// why.
inline long Failed(const std::exception& error) {
    State().lastFailure = error.what();
    return kUnexpected;
}

// The last KelHost::kCallTraceLimit calls by operation number, as a ring of fixed size: a call
// writes one entry and allocates nothing (the comparisons of a run are written when it ends, see
// QuickComparisons). Apart from the rest of the state, so that a call reaches it without a
// guard.
struct CallTrace {
    static_assert((KelHost::kCallTraceLimit & (KelHost::kCallTraceLimit - 1)) == 0,
                  "the ring's size is a power of two");
    static constexpr std::uint64_t kMask = KelHost::kCallTraceLimit - 1;
    // Call number c of the session (from 0) is at c & kMask.
    std::uint16_t calls[KelHost::kCallTraceLimit] = {};
    // The calls of the session so far. Written by the session's thread alone, and atomic so that
    // another thread may read it while the session works (KelHost::PlatformCallsSoFar): relaxed
    // loads and stores cost what plain ones do.
    std::atomic<std::uint64_t> count = 0;
};
inline constinit CallTrace callTrace;

// The quick paths of the comparisons and of the naming of rows, which the services make up to
// billions of times, one call each. There every store a call makes shows in the loop's time, so
// that these calls are not written to the trace one by one:
// - The exclusion compares identificators many times in a row. The first comparison after any
//   other call is recorded as every call is, and opens a run; the comparisons after it in the run
//   only add one to a single word, which tells both that a run is on and how many of them are
//   pending.
// - The gathering of children compares PLM ids, the removal of children the PLM ids of two
//   components, each many times in a row. The first comparison after any other call is recorded
//   and opens a run of its operation; the second marks the run as one with comparisons pending;
//   the ones after it only read that word and add one to one of kCounters counters.
// - The display-name lookup asks a row for its identificator and its attribute set and compares
//   the identificator, pair after pair (a naming cycle, see NamingCycle). Each of the three calls
//   only moves the state on to the next; a completed pair adds its three calls to the trace's
//   count, and the entries and the operations' counts follow when the cycle is settled.
// The pending calls are settled, written to the trace and the counts as the calls they are and
// in their place, before any other call is recorded (a comparison of another kind included) and
// before the trace or a count is read: nothing can tell them from calls recorded one by one.
struct QuickComparisons {
    // Below kCycle: a run of identificator comparisons is on, and `state` of them are pending.
    // kCycle and the two after it: a naming cycle is on, the state saying which call of its pair
    // came last. kCycle with kPlmIdRun or kComponentRun: a run of that comparison is on, with
    // comparisons pending in the counters, or with kNonePending none yet. kOpen: the next
    // comparison records itself and opens a run (the last call recorded was another one), unless
    // a fault is planned on its operation. kClosed: comparisons take the slow path, until one has
    // found its operation with no fault planned on it. Planning any fault closes it again.
    // Whatever is pending lies below kOpen, so that every other call tests the state as it did
    // before the naming cycles: one shift. The states sit in bits 59 to 61, below the top bit
    // where an object's quick word keeps kUnusable: a comparison of identificators tests the
    // state and both objects with one shift of the three words or'ed together, and tells the
    // cases apart by small numbers.
    static constexpr int kStateShift = 59;
    static constexpr std::uint64_t kCycle = std::uint64_t{1} << kStateShift;
    // The pair's GetIdentificator came last, its GetAttributeSet, or its IsEqual (the pair is
    // complete: the next GetIdentificator begins the next one).
    static constexpr std::uint64_t kAfterIdentificator = kCycle | 1;
    static constexpr std::uint64_t kAfterAttributes = kCycle | 2;
    static constexpr std::uint64_t kAfterComparison = kCycle | 3;
    // The runs of the comparisons of PLM ids and of components' PLM ids, with comparisons pending;
    // or'ed with kNonePending, with none pending yet. Their low two bits are never the naming
    // cycle's kAfterAttributes', which the identificator comparison tells by them.
    static constexpr std::uint64_t kPlmIdRun = kCycle | 4;
    static constexpr std::uint64_t kComponentRun = kCycle | 8;
    static constexpr std::uint64_t kNonePending = 16;
    static constexpr std::uint64_t kOpen = std::uint64_t{2} << kStateShift;
    static constexpr std::uint64_t kClosed = std::uint64_t{4} << kStateShift;
    static_assert((kPlmIdRun & 3) != (kAfterAttributes & 3) &&
                  (kComponentRun & 3) != (kAfterAttributes & 3) &&
                  ((kPlmIdRun | kNonePending) & 3) != (kAfterAttributes & 3) &&
                  ((kComponentRun | kNonePending) & 3) != (kAfterAttributes & 3));

    // The pending comparisons of a run of PLM ids or of components are counted in several
    // counters, the one of a comparison chosen by the addresses it compares: a loop down a list
    // adds to each in turn, so that no addition waits for the one before it (one counter would
    // make every comparison wait for the store of the last). Their sum is what is pending.
    static constexpr std::size_t kCounters = 8;
    [[gnu::always_inline]] static std::size_t CounterOf(const void* first, const void* second) {
        const auto bits =
            reinterpret_cast<std::uintptr_t>(first) ^ reinterpret_cast<std::uintptr_t>(second);
        return (bits >> 5) & (kCounters - 1);
    }
    [[gnu::always_inline]] void Count(const void* first, const void* second) {
        ++pending[CounterOf(first, second)];
    }

    std::uint64_t state = kClosed;
    alignas(64) std::uint64_t pending[kCounters] = {};
};
inline constinit QuickComparisons quickComparisons;

// Whether calls may be pending in `state`: a run of comparisons (perhaps none of it yet) or a
// naming cycle.
[[gnu::always_inline]] inline bool CallsPending(std::uint64_t state) {
    return state < QuickComparisons::kOpen;
}

// A naming cycle: the pairs of calls the display-name lookup makes on its rows, each a row's
// GetIdentificator, its GetAttributeSet and the comparison of the identificator, in that order.
// A GetIdentificator begins a cycle unless the quick paths are closed or a fault is planned on
// one of the three operations; any other call ends it (planning a fault closes the quick paths
// first). A cycle's calls go to the trace's ring when the trace is read, or once kKept cycles
// settled after it: the ring keeps only the last kCallTraceLimit calls, and then mostly none of
// the cycle's calls are left to write (the lookup's cycles end at each name found, a row's
// worth of pairs apart).
struct NamingCycle {
    // The three operations of a pair, in their order.
    Operation* operations[3] = {};
    // The number of the pending cycle's first call.
    std::uint64_t start = 0;
    // The calls of the cycles settled that the ring does not hold yet, [begin, end) each; a
    // ring of `size` of them from `oldest`.
    struct Calls {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };
    static constexpr std::size_t kKept = 64;
    Calls settled[kKept] = {};
    std::size_t oldest = 0;
    std::size_t size = 0;
};
inline constinit NamingCycle namingCycle;

// Records the pending calls (the comparisons of a run, or a naming cycle) in the trace and the
// counts. Comparisons of a run that goes on are counted from none after; a naming cycle ends.
void SettlePendingComparisons();
// Writes the calls of the naming cycles settled to the trace's ring: before it is read.
void WriteOutNamingCycles();

// The number of the session's identificators and components that name `plmId`.
std::uint32_t PlmIdKey(const std::string& plmId);

// Ends the ledger's part of a session: every object is detached and set aside for freeing.
void RetireLedger();
void FreeGraveyard();

// ---- Calls under the fault plan ----------------------------------------------------------------

// The planned fault that fires for call `call` of `operation`, if any.
std::optional<PlannedFault> FaultFor(const Operation& operation, long long call);

// Records a call of `operation` in the trace and the call counts. The trace keeps only the most
// recent calls, by the operation's number, so that a call costs no allocation and the trace a
// bounded amount of memory however many calls a session makes.
[[gnu::always_inline]] inline void RecordCall(Operation& operation) {
    const std::uint64_t call = callTrace.count.load(std::memory_order_relaxed);
    callTrace.calls[call & CallTrace::kMask] = operation.number;
    callTrace.count.store(call + 1, std::memory_order_relaxed);
    ++operation.calls;
}
// Records a call of `operation` after the comparisons of a run that it ends; true when a fault
// is planned on the operation.
[[gnu::always_inline]] inline bool EnterOperation(Operation& operation) {
    // The comparisons and naming pairs made before this call come before it in the trace.
    if (CallsPending(quickComparisons.state)) [[unlikely]] {
        if (quickComparisons.state != 0) SettlePendingComparisons();
        quickComparisons.state = QuickComparisons::kOpen;
    }
    RecordCall(operation);
    return operation.faulted;
}

// The first comparison of a run of `operation` (a run of PLM ids or of components, `run`), when
// nothing is pending and no fault is planned on it: recorded, and the run opens. False (nothing
// done) when the comparison must take its operation's slow path.
[[gnu::always_inline]] inline bool OpenRunQuickly(Operation* operation, std::uint64_t run) {
    if (quickComparisons.state != QuickComparisons::kOpen || !operation || operation->faulted) {
        return false;
    }
    RecordCall(*operation);
    quickComparisons.state = run | QuickComparisons::kNonePending;
    return true;
}
// The run `run` opens after a call of its operation that EnterOperation recorded without a fault
// planned on it.
[[gnu::always_inline]] inline void OpenRun(std::uint64_t run) {
    quickComparisons.state = run | QuickComparisons::kNonePending;
}
// The second comparison of a run `run`, comparing `first` and `second`: counted, and the run has
// comparisons pending from now on. False (nothing done) when no run of that kind is on.
[[gnu::always_inline]] inline bool GoOnWithRun(std::uint64_t run, const void* first,
                                               const void* second) {
    if (quickComparisons.state != (run | QuickComparisons::kNonePending)) return false;
    quickComparisons.state = run;
    quickComparisons.Count(first, second);
    return true;
}

// One call of a platform operation under the fault plan.
class Call {
public:
    // Without a fault planned on the operation, nothing is looked up.
    [[gnu::always_inline]] explicit Call(Operation& operation) {
        if (EnterOperation(operation)) LookUpFault(operation);
    }
    // A call that EnterOperation has recorded already, and found a fault planned on.
    struct Entered {};
    Call(const Operation& operation, Entered) { LookUpFault(operation); }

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
    void LookUpFault(const Operation& operation);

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
long RunFill(Operation& operation, List& out, Work&& work) {
    const Call call(operation);
    if (call.Skips()) return call.Result(0);
    List found;
    long rc = 0;
    try {
        rc = work(found);
    } catch (const std::exception& error) {
        return call.Result(Failed(error));
    }
    HandOverValues(call, found, out);
    return call.Result(rc);
}

// Runs an operation with one reference-counted out-pointer: `work` fills `out` (null or with one
// reference) and returns the natural code. Database failures give kUnexpected with nothing out.
template <class T, class Work>
long RunOutCall(const Call& call, T*& out, Work&& work) {
    if (call.Skips()) {
        if (call.ClearsOutputs()) out = nullptr;
        return call.Result(0);
    }
    long rc = 0;
    try {
        rc = work();
    } catch (const std::exception& error) {
        if (out) out->Release();
        out = nullptr;
        rc = Failed(error);
    }
    if (call.NullsOutput() && out) {
        out->Release();
        out = nullptr;
    }
    return call.Result(rc);
}

template <class T, class Work>
long RunOut(Operation& operation, T*& out, Work&& work) {
    return RunOutCall(Call(operation), out, std::forward<Work>(work));
}

// Runs an operation whose outputs are values: `clear` empties them (Fail, NullOut), `work` does
// the operation.
template <class Clear, class Work>
long RunValueCall(const Call& call, Clear&& clear, Work&& work) {
    if (call.Skips()) {
        if (call.ClearsOutputs()) clear();
        return call.Result(0);
    }
    long rc = 0;
    try {
        rc = work();
    } catch (const std::exception& error) {
        clear();
        rc = Failed(error);
    }
    if (call.NullsOutput()) clear();
    return call.Result(rc);
}

template <class Clear, class Work>
long RunValue(Operation& operation, Clear&& clear, Work&& work) {
    return RunValueCall(Call(operation), std::forward<Clear>(clear), std::forward<Work>(work));
}

// RunValue for a call that EnterOperation has recorded already and found a fault planned on. Out
// of line, so that the calls without a fault need no room for it.
template <class Clear, class Work>
[[gnu::noinline, gnu::cold]] long RunValueUnderFault(Operation& operation, Clear&& clear,
                                                     Work&& work) {
    return RunValueCall(Call(operation, Call::Entered{}), std::forward<Clear>(clear),
                        std::forward<Work>(work));
}

// Runs an operation without out-parameters.
template <class Work>
long RunPlain(Operation& operation, Work&& work) {
    return RunValue(
        operation, [] {}, std::forward<Work>(work));
}

}  // namespace kelhost
