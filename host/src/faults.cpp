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

// Every platform operation the host implements, as faults and the trace name them. The two guard
// entries and KelSysCheckFailure are recorded in the trace only: they have no result to change.
constexpr const char* kOperations[] = {
    "KelBaseUnknown::QueryInterface",
    "KelIPLMComponentType::GetKind",
    "KelIAdpPLMIdentificator::IsEqual",
    "KelIPLMComponent::GetAdpIdentificator",
    "KelIPLMComponent::GetComponentType",
    "KelPLMID::GetPLMIDFromAdpIdentificator",
    "KelQORNavPLMServices::GetAdpID",
    "KelQORNavPLMServices::CreateSimpleObj(identificator)",
    "KelQORNavPLMServices::CreateSimpleObj(KelPLMID)",
    "KelQORNavPLMServices::GetPLMID",
    "KelQORNavPLMServices::IsEqual",
    "KelQORNavPLMServices::IsEqualPLMId",
    "KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID",
    "KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker",
    "KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker",
    "KelError::GetSeverity",
    "KelError::GetCatalogName",
    "KelError::GetMessageKey",
    "KelError::GetNLSParametersArray",
    "KelError::SetNLSParameters",
    "KelError::SetNLSPart1Parameters",
    "KelError::SetNLSPart2Parameters",
    "KelError::SetNLSPart3Parameters",
    "KelError::KelSetLastError",
    "KelIAdpErrorCell::GetError",
    "KelIAdpErrorCell::GetIdentificator",
    "KelIAdpErrorCellIterator::Next",
    "KelIAdpErrorMonitor::GetErrorCellIterator",
    "KelIAdpErrorMonitor::AddErrorCell",
    "KelIAdpErrorMonitor::CreateErrorCell",
    "KelIAdpErrorMonitor::AddErrorsFromResultIterator",
    "KelAdpErrorMonitorFactory::CreateErrorMonitor",
    "KelAdpResultIterator::Next",
    "KelAdpProtectedDeleteServices::DeleteReferences",
    "KelAdpProtectedDeleteServices::SimulateDeletion",
    "KelAdpAttributeSet::NextAttribute",
    "KelAdpQueryResult::GetIdentificator",
    "KelAdpQueryResult::GetAttributeSet",
    "KelAdpProtectedQueryServices::GetDisplayNameFromDataBase",
    "KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef",
    "KelIPLMCompRecordRead::GetPLMID",
    "KelIPLMCompRecordReadSet::Next",
    "KelPLMMngtToolkitQueries::GetChildren",
    "KelPLMMngtToolkitQueries::WhereUsed",
    "KelIReporterInfo::GetError",
    "KelIReporter::AddInfo",
    "KelIReporter::GetInfos",
    "KelINoxObject_var::KelINoxObject_var",
    "KelPLMGenericServices::GetContext",
    "KelPLMGenericServices::GetProxiesFromPLMComps",
    "KelPLMGenericServices::IsAKindOf",
    "KelPLMLifeERObjectServices::GetTypNameSuperType",
    "KelPLMLifeERObjectServices::IsItEntiteRelation",
    "KelPLMRepCharacteristicServices::IsMandatory",
    "KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent",
    "KelPLMMngtBLServices::LaunchBLValidationForReusable",
    "KelMsgCatalog::BuildMessage",
    "KelSysCheckFailure",
};

}  // namespace

bool IsOperation(const std::string& name) {
    return std::any_of(std::begin(kOperations), std::end(kOperations),
                       [&](const char* operation) { return name == operation; });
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
    return std::vector<std::string>(std::begin(kelhost::kOperations),
                                    std::end(kelhost::kOperations));
}

}  // namespace KelHost
