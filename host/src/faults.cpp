// SPDX-License-Identifier: Apache-2.0
// The fault plan: the table of platform operations, the call trace and counts, and the faults a
// test plans on them.

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "HostCore.h"

namespace kelhost {
namespace {

// Every platform operation the host implements, as faults and the trace name them, and whether it
// fills a list for its caller (the rows, records, errors, components, handles or messages it
// appends), which FillEmpty and FillTwice act on. The two guard entries and KelSysCheckFailure are
// recorded in the trace only: they have no result to change.
struct OperationEntry {
    const char* name;
    // When false, RequireListFill turns FillEmpty and FillTwice away.
    bool fillsList;
};

// The order sets the numbers used in the trace: the registry adds the entries from top to bottom,
// so the first gets number 0, the second 1, and so on.
constexpr OperationEntry kOperations[] = {
    {"KelBaseUnknown::QueryInterface", false},
    {"KelIPLMComponentType::GetKind", false},
    {"KelIAdpPLMIdentificator::IsEqual", false},
    {"KelIPLMComponent::GetAdpIdentificator", false},
    {"KelIPLMComponent::GetComponentType", false},
    {"KelPLMID::GetPLMIDFromAdpIdentificator", false},
    {"KelQORNavPLMServices::GetAdpID", false},
    {"KelQORNavPLMServices::CreateSimpleObj(identificator)", false},
    {"KelQORNavPLMServices::CreateSimpleObj(KelPLMID)", false},
    {"KelQORNavPLMServices::GetPLMID", false},
    {"KelQORNavPLMServices::IsEqual", false},
    {"KelQORNavPLMServices::IsEqualPLMId", false},
    {"KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID", false},
    {"KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker", false},
    {"KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker", false},
    {"KelError::GetSeverity", false},
    {"KelError::GetCatalogName", false},
    {"KelError::GetMessageKey", false},
    {"KelError::GetNLSParametersArray", false},
    {"KelError::SetNLSParameters", false},
    {"KelError::SetNLSPart1Parameters", false},
    {"KelError::SetNLSPart2Parameters", false},
    {"KelError::SetNLSPart3Parameters", false},
    {"KelError::KelSetLastError", false},
    {"KelIAdpErrorCell::GetError", false},
    {"KelIAdpErrorCell::GetIdentificator", false},
    {"KelIAdpErrorCellIterator::Next", false},
    {"KelIAdpErrorMonitor::GetErrorCellIterator", false},
    {"KelIAdpErrorMonitor::AddErrorCell", false},
    {"KelIAdpErrorMonitor::CreateErrorCell", false},
    {"KelIAdpErrorMonitor::AddErrorsFromResultIterator", false},
    {"KelAdpErrorMonitorFactory::CreateErrorMonitor", false},
    {"KelAdpResultIterator::Next", true},
    {"KelAdpProtectedDeleteServices::DeleteReferences", false},
    {"KelAdpProtectedDeleteServices::SimulateDeletion", false},
    {"KelAdpAttributeSet::NextAttribute", false},
    {"KelAdpQueryResult::GetIdentificator", false},
    {"KelAdpQueryResult::GetAttributeSet", false},
    {"KelAdpProtectedQueryServices::GetDisplayNameFromDataBase", true},
    {"KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef", true},
    {"KelIPLMCompRecordRead::GetPLMID", false},
    {"KelIPLMCompRecordReadSet::Next", false},
    {"KelPLMMngtToolkitQueries::GetChildren", true},
    {"KelPLMMngtToolkitQueries::WhereUsed", true},
    {"KelIReporterInfo::GetError", false},
    {"KelIReporter::AddInfo", false},
    {"KelIReporter::GetInfos", false},
    {"KelINoxObject_var::KelINoxObject_var", false},
    {"KelPLMGenericServices::GetContext", true},
    {"KelPLMGenericServices::GetProxiesFromPLMComps", true},
    {"KelPLMGenericServices::IsAKindOf", false},
    {"KelPLMLifeERObjectServices::GetTypNameSuperType", false},
    {"KelPLMLifeERObjectServices::IsItEntiteRelation", false},
    {"KelPLMRepCharacteristicServices::IsMandatory", false},
    {"KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent", true},
    {"KelPLMMngtBLServices::LaunchBLValidationForReusable", true},
    {"KelMsgCatalog::BuildMessage", false},
    {"KelSysCheckFailure", false},
};

// Every operation by name. The table's own are made first, under the table's literals; a name
// outside the table gets a copy of its own. Operations are never removed: call sites keep them.
struct OperationRegistry {
    OperationRegistry() {
        for (const OperationEntry& entry : kOperations) Add(entry.name);
    }
    // Appends an operation and indexes it by name. The stored pointer and the map key both refer
    // to the caller's text, which must outlive the registry.
    Operation& Add(const char* name) {
        // Numbers have to fit 16 bits. With 65535 operations present the next one still gets
        // number 65535; the one after that throws.
        if (operations.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw std::length_error("too many platform operations");
        }
        // A deque leaves its elements in place when it grows at the end, so the pointers in byName
        // and the references at call sites stay valid.
        Operation& operation = operations.emplace_back();
        operation.name = name;
        operation.number = static_cast<std::uint16_t>(operations.size() - 1);
        byName.emplace(std::string_view(name), &operation);
        return operation;
    }
    std::deque<Operation> operations;
    std::deque<std::string> ownNames;
    std::unordered_map<std::string_view, Operation*> byName;
};

// Made on first use, so a call site that looks its operation up during static initialization finds
// the table already filled.
OperationRegistry& Registry() {
    static OperationRegistry registry;
    return registry;
}

const OperationEntry* FindEntry(const std::string& name) {
    for (const OperationEntry& entry : kOperations) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

}  // namespace

// Returns the one entry for a name, adding it if it is new, so callers with the same name share
// its count and fault flag.
Operation& FindOperation(std::string_view name) {
    OperationRegistry& registry = Registry();
    auto found = registry.byName.find(name);
    if (found != registry.byName.end()) return *found->second;
    // The view may point at text that goes away after the call, so it is copied into ownNames and
    // the copy is what gets registered.
    return registry.Add(registry.ownNames.emplace_back(name).c_str());
}

// Asks the table, not the registry: a name that FindOperation has added is still no operation
// here.
bool IsOperation(const std::string& name) {
    return FindEntry(name) != nullptr;
}

// The first match in planning order wins, and call 0 matches every call. With a fault on call 2
// planned before one on every call, call 2 gets the former and call 1 the latter; planned the
// other way round, the one on call 2 is not reached.
std::optional<PlannedFault> FaultFor(const Operation& operation, long long call) {
    for (const PlannedFault& fault : State().faults) {
        if (fault.operation == operation.name && (fault.call == 0 || fault.call == call)) {
            return fault;
        }
    }
    return std::nullopt;
}

// Uses the running count as this call's number, so the call must have been counted already: the
// first one has to arrive here with calls at 1.
void Call::LookUpFault(const Operation& operation) {
    fault_ = FaultFor(operation, operation.calls);
}

void PlanFault(PlannedFault fault) {
    // The call a fault is planned on is counted from the comparisons made so far.
    SettlePendingComparisons();
    FindOperation(fault.operation).faulted = true;
    // The state doubles as the counter of pending comparisons, so overwriting it before they are
    // settled would lose them.
    quickComparisons.state = QuickComparisons::kClosed;
    State().faults.push_back(std::move(fault));
}

// Drops faults and flags together. Counts and trace stay, so a fault planned afterwards still
// numbers its calls from the last reset.
void ClearPlannedFaults() {
    State().faults.clear();
    for (Operation& operation : Registry().operations) operation.faulted = false;
}

namespace {

// Writes the calls of a naming cycle settled to the trace's ring: only those the ring still
// keeps (a later call in the same place has overwritten the others).
void WriteOut(const NamingCycle::Calls& calls) {
    const NamingCycle& cycle = namingCycle;
    const std::uint64_t count = callTrace.count.load(std::memory_order_relaxed);
    const std::uint64_t kept = KelHost::kCallTraceLimit;
    const std::uint64_t from = std::max(calls.begin, count > kept ? count - kept : 0);
    const std::uint16_t numbers[3] = {cycle.operations[0]->number, cycle.operations[1]->number,
                                      cycle.operations[2]->number};
    // The calls follow the pair's order from the cycle's first.
    std::size_t position = static_cast<std::size_t>((from - calls.begin) % 3);
    for (std::uint64_t call = from; call < calls.end; ++call) {
        callTrace.calls[call & CallTrace::kMask] = numbers[position];
        position = position == 2 ? 0 : position + 1;
    }
}

// Ends the naming cycle that `state` says is on: its pairs and the calls of its last pair are
// counted, and its calls wait to be written to the ring.
void SettleNamingCycle(std::uint64_t state) {
    NamingCycle& cycle = namingCycle;
    // A completed pair added its three calls to the trace's count; a pair under way has made
    // one or two.
    const std::uint64_t count = callTrace.count.load(std::memory_order_relaxed);
    const std::uint64_t pairs = (count - cycle.start) / 3;
    const std::uint64_t begun = state == QuickComparisons::kAfterIdentificator ? 1
                                : state == QuickComparisons::kAfterAttributes   ? 2
                                                                                 : 0;
    cycle.operations[0]->calls += static_cast<long long>(pairs + (begun >= 1 ? 1 : 0));
    cycle.operations[1]->calls += static_cast<long long>(pairs + (begun >= 2 ? 1 : 0));
    cycle.operations[2]->calls += static_cast<long long>(pairs);
    callTrace.count.store(count + begun, std::memory_order_relaxed);
    quickComparisons.state = QuickComparisons::kOpen;
    if (cycle.size == NamingCycle::kKept) {
        WriteOut(cycle.settled[cycle.oldest]);
        cycle.oldest = (cycle.oldest + 1) % NamingCycle::kKept;
        --cycle.size;
    }
    cycle.settled[(cycle.oldest + cycle.size) % NamingCycle::kKept] = {cycle.start, count + begun};
    ++cycle.size;
}

}  // namespace

void WriteOutNamingCycles() {
    NamingCycle& cycle = namingCycle;
    for (; cycle.size > 0; --cycle.size) {
        WriteOut(cycle.settled[cycle.oldest]);
        cycle.oldest = (cycle.oldest + 1) % NamingCycle::kKept;
    }
}

namespace {

// Writes `number` into `count` entries of the trace from `entries` on, four at a time: a run's
// pending comparisons may be tens of thousands.
void FillRing(std::uint16_t* entries, std::uint64_t count, std::uint16_t number) {
    const std::uint64_t four = number * std::uint64_t{0x0001000100010001};
    std::uint64_t i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(entries + i, &four, sizeof four);
    for (; i < count; ++i) entries[i] = number;
}

// Takes the comparisons pending in `state` out of it: the run goes on, its later comparisons
// counted from none. The operation of the run, or null for a naming cycle.
Operation* TakePendingComparisons(std::uint64_t& made) {
    QuickComparisons& quick = quickComparisons;
    if (quick.state < QuickComparisons::kCycle) {
        made = std::exchange(quick.state, 0);
        return knownOperation<"KelIAdpPLMIdentificator::IsEqual">;
    }
    const std::uint64_t run = quick.state & ~QuickComparisons::kNonePending;
    if (run != QuickComparisons::kPlmIdRun && run != QuickComparisons::kComponentRun) {
        return nullptr;
    }
    made = 0;
    for (std::uint64_t& counter : quick.pending) made += std::exchange(counter, 0);
    quick.state = run | QuickComparisons::kNonePending;
    return run == QuickComparisons::kPlmIdRun ? knownOperation<"KelQORNavPLMServices::IsEqual">
                                              : knownOperation<"KelQORNavPLMServices::IsEqualPLMId">;
}

}  // namespace

void SettlePendingComparisons() {
    QuickComparisons& quick = quickComparisons;
    if (quick.state >= QuickComparisons::kOpen) return;
    std::uint64_t made = 0;
    Operation* const operation = TakePendingComparisons(made);
    if (!operation) {
        SettleNamingCycle(quick.state);
        return;
    }
    if (made == 0) return;
    // Only a run leaves comparisons pending, and the call that began it found the operation.
    operation->calls += static_cast<long long>(made);
    // The trace keeps the last kCallTraceLimit calls: of many comparisons, only their last ones.
    const std::uint64_t kept = std::min<std::uint64_t>(made, KelHost::kCallTraceLimit);
    const std::uint64_t count = callTrace.count.load(std::memory_order_relaxed);
    // The ring's entries from the first kept call on, in at most two stretches (it may wrap).
    std::uint16_t* const ring = callTrace.calls;
    const std::uint64_t first = (count + made - kept) & CallTrace::kMask;
    const std::uint64_t before = std::min<std::uint64_t>(kept, KelHost::kCallTraceLimit - first);
    FillRing(ring + first, before, operation->number);
    FillRing(ring, kept - before, operation->number);
    callTrace.count.store(count + made, std::memory_order_relaxed);
}

void ResetOperations() {
    SettlePendingComparisons();
    ClearPlannedFaults();
    for (Operation& operation : Registry().operations) operation.calls = 0;
    callTrace.count.store(0, std::memory_order_relaxed);
    // The naming cycles settled belong to the session before.
    namingCycle.size = 0;
}

}  // namespace kelhost

namespace KelHost {

// Refuses an unknown name at once. FindOperation would accept it, and a misspelt fault would
// simply not fire.
Fault::Fault(const std::string& operation) : operation_(operation) {
    if (!kelhost::IsOperation(operation)) {
        throw std::invalid_argument("no platform operation is named \"" + operation + "\"");
    }
}

// Picks the nth call since the counts were last reset, calls before the planning included: after
// two calls, OnCall(3) meets the next one. Zero is refused because FaultFor reads it as every
// call.
Fault& Fault::OnCall(long long n) {
    if (n < 1) throw std::invalid_argument("calls are counted from 1");
    call_ = n;
    return *this;
}

// Ends the chain: nothing is planned until this or another of the closing methods below runs, with
// call_ as OnCall left it.
void Fault::Fail(long code) {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::Fail, code, {}});
}

void Fault::Answer(long code) {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::Answer, code, {}});
}

void Fault::NullOut() {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::NullOut, S_OK, {}});
}

void Fault::LeaveOut(long code) {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::LeaveOut, code, {}});
}

// The check comes first, so a refused fault leaves the plan unchanged.
void Fault::FillEmpty() {
    RequireListFill();
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::FillEmpty, S_OK, {}});
}

void Fault::FillTwice() {
    RequireListFill();
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::FillTwice, S_OK, {}});
}

void Fault::RequireListFill() const {
    const kelhost::OperationEntry* entry = kelhost::FindEntry(operation_);
    if (!entry || !entry->fillsList) {
        throw std::invalid_argument("\"" + operation_ + "\" fills no list");
    }
}

void Fault::Deliver(const std::vector<FaultItem>& items, long code) {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::Deliver, code, items});
}

void ClearFaults() {
    kelhost::ClearPlannedFaults();
}

// Searches the registry without FindOperation, so asking about an unknown name gives 0 and adds
// nothing.
long long CallCount(const std::string& operation) {
    kelhost::SettlePendingComparisons();
    const auto& byName = kelhost::Registry().byName;
    auto found = byName.find(std::string_view(operation));
    return found == byName.end() ? 0 : found->second->calls;
}

std::uint64_t PlatformCallsSoFar() {
    return kelhost::callTrace.count.load(std::memory_order_relaxed);
}

std::vector<std::string> CallTrace() {
    kelhost::SettlePendingComparisons();
    kelhost::WriteOutNamingCycles();
    const kelhost::CallTrace& trace = kelhost::callTrace;
    const auto& operations = kelhost::Registry().operations;
    const std::uint64_t count = trace.count.load(std::memory_order_relaxed);
    const std::uint64_t kept = std::min<std::uint64_t>(count, kCallTraceLimit);
    std::vector<std::string> calls;
    calls.reserve(kept);
    // Oldest first.
    for (std::uint64_t call = count - kept; call < count; ++call) {
        calls.emplace_back(operations[trace.calls[call & kelhost::CallTrace::kMask]].name);
    }
    return calls;
}

std::vector<std::string> OperationNames() {
    std::vector<std::string> names;
    for (const kelhost::OperationEntry& entry : kelhost::kOperations)
        names.emplace_back(entry.name);
    return names;
}

std::vector<std::string> ListFillingOperationNames() {
    std::vector<std::string> names;
    for (const kelhost::OperationEntry& entry : kelhost::kOperations) {
        if (entry.fillsList) names.emplace_back(entry.name);
    }
    return names;
}

}  // namespace KelHost
