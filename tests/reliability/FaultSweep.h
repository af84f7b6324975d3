// SPDX-License-Identifier: Apache-2.0
// The fault sweep: every public service on a representative structure, run once for each
// platform operation it calls and each way that operation can misbehave. The runs are generated
// from the host's list of operations (KelHost::OperationNames, ListFillingOperationNames), so an
// operation added to the host later is swept without anyone listing it here.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

namespace sweep {

// A failure code that no service uses of its own, so that a result passing it on is told apart
// from the services' own E_FAIL.
inline constexpr long kInjected = static_cast<long>(static_cast<int>(0x80070005u));

// How the swept operation misbehaves.
enum class Mode { FailEFail, FailInjected, NullOut, FillEmpty, FillTwice };
const char* ModeName(Mode mode);

// Which calls of the operation misbehave: every one, or the n-th one of the service's call.
struct Plan {
    std::string operation;
    Mode mode = Mode::FailEFail;
    long long call = 0;  // 0: every call; else counted from the service's first call
    std::string Describe() const;
};

// One run of a service: the service's function prepares its inputs, calls Arm() right before
// the service and Disarm() right after it, then reports what it got and gives back everything
// it holds.
class Run {
public:
    explicit Run(const Plan* plan) : plan_(plan) {}

    // Plans the fault (if any) on the calls the service is about to make, and takes the
    // database's picture before.
    void Arm();
    // Removes the fault and takes the database's picture after.
    void Disarm();

    // What the service got and promised, for the driver's checks.
    long result = S_OK;
    // A deleting service: the display names of the objects it was asked to delete.
    bool deletes = false;
    std::vector<std::string> selected;
    // Display names of the objects that cells of the caller's monitor (or reporter entries) name.
    std::vector<std::string> reported;
    // The result codes the service documents for this call; the injected code is accepted where
    // the service passes platform codes on (passesCodesOn).
    std::set<long> documented;
    bool anySuccess = false;  // any code >= 0 is documented
    bool passesCodesOn = false;
    // Operations whose failure the service documents as keeping a selected object without a
    // word: a component without identificator is skipped, a refusal whose cell cannot be read is
    // not reported (the object is still set aside), a caller's monitor that refuses a cell holds
    // none.
    std::set<std::string> silentWhen;
    // Promises the service's own function found broken.
    std::vector<std::string> broken;
    // Records a broken promise, unless the swept operation is one of `unlessFaulted`, whose
    // misbehaviour the service documents as giving that outcome (counted as excused).
    void Expect(bool holds, const std::string& promise,
                std::initializer_list<const char*> unlessFaulted = {});
    int excused = 0;
    const Plan* plan() const { return plan_; }

    // Filled by Arm/Disarm.
    std::map<std::string, long long> countsBefore, calls;
    std::vector<KelHost::ObjectInfo> before, after;

private:
    const Plan* plan_;
};

struct Service {
    const char* name;
    std::function<void(Run&)> run;
};
inline void PrintTo(const Service& service, std::ostream* out) {
    *out << service.name;
}

// The services swept and the structure they run on (fault_sweep_services.cpp).
const std::vector<Service>& Services();
void BuildStructure();

}  // namespace sweep
