// SPDX-License-Identifier: Apache-2.0
// The fault sweep: each public service runs once without a fault, to learn which platform
// operations it calls and how often, and then once for each of those operations and each way it
// can misbehave: failing with E_FAIL or with a code of its own (out-pointers null), leaving its
// out-pointer null, and for an operation that fills a list, filling it with nothing or with each
// entry twice; each on every call, on the first, a middle and the last call of the service.
// Every run must end with the ledger balanced, the database unchanged by services that do not
// delete, and for deleting services changed only as their result and their report say; the
// result must be one the service documents and the promises of its own function must hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FaultSweep.h"
#include "KelHostTest.h"

namespace sweep {

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::FailEFail:
            return "Fail(E_FAIL)";
        case Mode::FailInjected:
            return "Fail(0x80070005)";
        case Mode::NullOut:
            return "NullOut";
        case Mode::FillEmpty:
            return "FillEmpty";
        case Mode::FillTwice:
            return "FillTwice";
    }
    return "?";
}

std::string Plan::Describe() const {
    return operation + " " + ModeName(mode) + " on " +
           (call == 0 ? std::string("every call") : "call " + std::to_string(call));
}

void Run::Arm() {
    before = KelHost::AllObjects();
    for (const std::string& operation : KelHost::OperationNames()) {
        countsBefore[operation] = KelHost::CallCount(operation);
    }
    if (!plan_) return;
    KelHost::Fault fault(plan_->operation);
    if (plan_->call != 0) fault.OnCall(countsBefore[plan_->operation] + plan_->call);
    switch (plan_->mode) {
        case Mode::FailEFail:
            fault.Fail(E_FAIL);
            break;
        case Mode::FailInjected:
            fault.Fail(kInjected);
            break;
        case Mode::NullOut:
            fault.NullOut();
            break;
        case Mode::FillEmpty:
            fault.FillEmpty();
            break;
        case Mode::FillTwice:
            fault.FillTwice();
            break;
    }
}

void Run::Expect(bool holds, const std::string& promise,
                 std::initializer_list<const char*> unlessFaulted) {
    if (holds) return;
    for (const char* operation : unlessFaulted) {
        if (plan_ && plan_->operation == operation) {
            ++excused;
            return;
        }
    }
    broken.push_back(promise);
}

void Run::Disarm() {
    KelHost::ClearFaults();
    for (const auto& [operation, count] : countsBefore) {
        const long long made = KelHost::CallCount(operation) - count;
        if (made > 0) calls[operation] = made;
    }
    after = KelHost::AllObjects();
}

namespace {

struct State {
    std::string lock, maturity;
    bool operator==(const State& other) const {
        return lock == other.lock && maturity == other.maturity;
    }
};

std::map<std::string, State> ByName(const std::vector<KelHost::ObjectInfo>& objects) {
    std::map<std::string, State> byName;
    for (const KelHost::ObjectInfo& object : objects) {
        byName[object.name] = {object.lockedBy, object.maturity};
    }
    return byName;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// What a deletion may take and must not take, from the database before it.
void CheckDeletion(Run& run, std::vector<std::string>& problems) {
    const std::map<std::string, State> before = ByName(run.before);
    const std::map<std::string, State> after = ByName(run.after);
    std::set<std::string> refused, allowed(run.selected.begin(), run.selected.end());
    std::map<std::string, std::string> parentOf;
    for (const KelHost::ObjectInfo& object : run.before) {
        const bool lockedByOther =
            !object.lockedBy.empty() && object.lockedBy != KelHost::CurrentUser();
        if (lockedByOther || object.maturity == "RELEASED") refused.insert(object.plmId);
    }
    std::map<std::string, std::string> nameOf;
    for (const KelHost::ObjectInfo& object : run.before) nameOf[object.plmId] = object.name;
    std::set<std::string> refusedNames;
    for (const KelHost::ObjectInfo& object : run.before) {
        if (refused.count(object.plmId) != 0 || refused.count(object.parent) != 0) {
            refusedNames.insert(object.name);
        }
        // The instances a selected reference aggregates go with it.
        if (!object.parent.empty() && Contains(run.selected, nameOf[object.parent])) {
            allowed.insert(object.name);
        }
    }
    std::vector<std::string> deleted;
    for (const auto& [name, state] : before) {
        auto found = after.find(name);
        if (found == after.end()) {
            deleted.push_back(name);
        } else if (found->second.lock != state.lock || found->second.maturity != state.maturity) {
            problems.push_back("changed the lock or maturity of " + name);
        }
    }
    for (const std::string& name : deleted) {
        if (refusedNames.count(name) != 0) problems.push_back("deleted refused " + name);
        if (allowed.count(name) == 0) problems.push_back("deleted " + name + ", not asked for");
        if (Contains(run.reported, name)) problems.push_back("deleted reported " + name);
    }
    if (run.result < 0 && !deleted.empty()) problems.push_back("failed, yet deleted something");
    if (run.result >= 0 && deleted.empty()) problems.push_back("succeeded, yet deleted nothing");
    if (run.result >= 0) {
        for (const std::string& name : run.selected) {
            if (Contains(deleted, name) || Contains(run.reported, name)) continue;
            if (run.plan() && run.silentWhen.count(run.plan()->operation) != 0) {
                ++run.excused;
            } else {
                problems.push_back("succeeded, yet kept " + name + " without a word");
            }
        }
    }
}

std::vector<std::string> Check(Run& run, const Plan* plan) {
    std::vector<std::string> problems = run.broken;
    const bool injected = plan && plan->mode == Mode::FailInjected && run.result == kInjected;
    if (run.documented.count(run.result) == 0 && !(run.anySuccess && run.result >= 0) &&
        !(run.passesCodesOn && injected)) {
        std::ostringstream text;
        text << "result 0x" << std::hex << static_cast<unsigned long>(run.result & 0xFFFFFFFFul)
             << " is not one the service documents";
        problems.push_back(text.str());
    }
    if (run.deletes) {
        CheckDeletion(run, problems);
    } else if (ByName(run.before) != ByName(run.after) || run.before.size() != run.after.size()) {
        problems.push_back("the database changed");
    }
    for (const std::string& violation : KelHost::LedgerViolations()) {
        problems.push_back("ledger: " + violation);
    }
    for (const std::string& alive : KelHost::AliveObjects()) problems.push_back("leaked " + alive);
    for (const std::string& alive : KelHost::AlivePlainObjects()) {
        problems.push_back("leaked " + alive);
    }
    return problems;
}

// The plans for one service: each operation it called, each mode that applies, on every call
// and on the first, a middle and the last of its calls.
std::vector<Plan> PlansFor(const std::map<std::string, long long>& calls) {
    const std::vector<std::string> filling = KelHost::ListFillingOperationNames();
    std::vector<Plan> plans;
    for (const std::string& operation : KelHost::OperationNames()) {
        auto found = calls.find(operation);
        if (found == calls.end()) continue;
        std::vector<Mode> modes{Mode::FailEFail, Mode::FailInjected, Mode::NullOut};
        if (Contains(filling, operation)) {
            modes.push_back(Mode::FillEmpty);
            modes.push_back(Mode::FillTwice);
        }
        std::set<long long> which{0, 1, found->second, (found->second + 1) / 2};
        for (Mode mode : modes) {
            for (long long call : which) plans.push_back({operation, mode, call});
        }
    }
    return plans;
}

struct Figures {
    int services = 0, runs = 0, failures = 0, excused = 0;
    std::set<std::string> operations;
};

Figures& Totals() {
    static Figures figures;
    return figures;
}

class FaultSweep : public KelHostTest, public testing::WithParamInterface<Service> {};

TEST_P(FaultSweep, EveryFaultOfEveryOperationItCalls) {
    const Service& service = GetParam();

    // The run without a fault: what the service calls, and that it holds its promises then.
    KelHost::OpenSession(":memory:");
    BuildStructure();
    sweep::Run dry(nullptr);
    service.run(dry);
    const std::vector<std::string> dryProblems = Check(dry, nullptr);
    EXPECT_EQ(dryProblems, std::vector<std::string>{}) << service.name << " without a fault";

    Figures& totals = Totals();
    ++totals.services;
    for (const Plan& plan : PlansFor(dry.calls)) {
        KelHost::OpenSession(":memory:");
        BuildStructure();
        sweep::Run run(&plan);
        service.run(run);
        const std::vector<std::string> problems = Check(run, &plan);
        ++totals.runs;
        totals.operations.insert(plan.operation);
        if (!problems.empty()) ++totals.failures;
        if (run.excused != 0) ++totals.excused;
        EXPECT_EQ(problems, std::vector<std::string>{})
            << service.name << " under " << plan.Describe();
    }
    KelHost::OpenSession(":memory:");
}

std::string TestName(const testing::TestParamInfo<Service>& test) {
    std::string name;
    for (char c : std::string(test.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Services, FaultSweep, testing::ValuesIn(Services()), TestName);

// Prints the sweep's figures when the executable ends; a filtered run prints what it ran.
class SweepFigures : public testing::Environment {
public:
    void TearDown() override {
        const Figures& totals = Totals();
        if (totals.services == 0) return;
        std::cout << "[fault sweep] services " << totals.services << ", operations "
                  << totals.operations.size() << " of " << KelHost::OperationNames().size()
                  << ", faulty runs " << totals.runs << " (" << totals.excused
                  << " with an outcome the services document for that fault), runs with a "
                     "broken promise "
                  << totals.failures << "\n";
        std::cout << "[fault sweep] operations no swept service calls:";
        for (const std::string& operation : KelHost::OperationNames()) {
            if (totals.operations.count(operation) == 0) std::cout << " " << operation;
        }
        std::cout << "\n";
    }
};

const auto* const kFigures = testing::AddGlobalTestEnvironment(new SweepFigures);

}  // namespace
}  // namespace sweep
