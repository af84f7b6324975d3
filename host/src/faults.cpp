// The fault plan: the table of platform operations, the call trace and counts, and the faults a
// test plans on them.

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostCore.h"

namespace kelhost {
namespace {

// Every platform operation the host implements, as faults and the trace name them, and whether it
// fills a list for its caller (the rows, records, errors, components, handles or messages it
// appends), which FillEmpty and FillTwice act on. The two guard entries and KelSysCheckFailure are
// recorded in the trace only: they have no result to change.
struct Operation {
    const char* name;
    bool fillsList;
};

constexpr Operation kOperations[] = {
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

const Operation* FindOperation(const std::string& name) {
    for (const Operation& operation : kOperations) {
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

}  // namespace

bool IsOperation(const std::string& name) {
    return FindOperation(name) != nullptr;
}

std::optional<PlannedFault> EnterOperation(const char* operation) {
    HostState& state = State();
    if (state.trace.size() < KelHost::kCallTraceLimit) {
        state.trace.push_back(operation);
    } else {
        state.trace[state.traceNext] = operation;
        state.traceNext = (state.traceNext + 1) % KelHost::kCallTraceLimit;
    }
    if (operation != state.lastOperation) {
        auto*& slot = state.countSlots[operation];
        if (!slot) slot = &state.callCounts[operation];
        state.lastOperation = operation;
        state.lastCount = slot;
    }
    const auto call = ++*state.lastCount;
    for (const PlannedFault& fault : state.faults) {
        if (fault.operation == operation && (fault.call == 0 || fault.call == call)) return fault;
    }
    return std::nullopt;
}

void PlanFault(PlannedFault fault) {
    State().faults.push_back(std::move(fault));
}

}  // namespace kelhost

namespace KelHost {

Fault::Fault(const std::string& operation) : operation_(operation) {
    if (!kelhost::IsOperation(operation)) {
        throw std::invalid_argument("no platform operation is named \"" + operation + "\"");
    }
}

Fault& Fault::OnCall(long long n) {
    if (n < 1) throw std::invalid_argument("calls are counted from 1");
    call_ = n;
    return *this;
}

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

void Fault::FillEmpty() {
    RequireListFill();
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::FillEmpty, S_OK, {}});
}

void Fault::FillTwice() {
    RequireListFill();
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::FillTwice, S_OK, {}});
}

void Fault::RequireListFill() const {
    const kelhost::Operation* operation = kelhost::FindOperation(operation_);
    if (!operation || !operation->fillsList) {
        throw std::invalid_argument("\"" + operation_ + "\" fills no list");
    }
}

void Fault::Deliver(const std::vector<FaultItem>& items, long code) {
    kelhost::PlanFault({operation_, call_, kelhost::FaultMode::Deliver, code, items});
}

void ClearFaults() {
    kelhost::State().faults.clear();
}

long long CallCount(const std::string& operation) {
    const auto& counts = kelhost::State().callCounts;
    auto found = counts.find(std::string_view(operation));
    return found == counts.end() ? 0 : found->second;
}

std::vector<std::string> CallTrace() {
    const kelhost::HostState& state = kelhost::State();
    const auto oldest = state.trace.begin() + static_cast<std::ptrdiff_t>(state.traceNext);
    std::vector<std::string> calls(oldest, state.trace.end());
    calls.insert(calls.end(), state.trace.begin(), oldest);
    return calls;
}

std::vector<std::string> OperationNames() {
    std::vector<std::string> names;
    for (const kelhost::Operation& operation : kelhost::kOperations)
        names.emplace_back(operation.name);
    return names;
}

std::vector<std::string> ListFillingOperationNames() {
    std::vector<std::string> names;
    for (const kelhost::Operation& operation : kelhost::kOperations) {
        if (operation.fillsList) names.emplace_back(operation.name);
    }
    return names;
}

}  // namespace KelHost
