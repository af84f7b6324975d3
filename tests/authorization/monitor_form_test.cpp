// SPDX-License-Identifier: Apache-2.0
// Delete authorization through an error monitor: the simulation's findings in the caller's
// monitor, the components that may go, and the children of those that may not.

#include <gtest/gtest.h>

#include <functional>

#include "AuthorizationFixture.h"

namespace {

// Runs IsDeleteAuthorized against a small product and compares everything the caller gets back.
// Each row of the main table rebuilds the database, lets its plan change the product or arm a host
// fault, and then makes one call with a list of components. The result code, both output lists,
// the monitor's cells and the recorded error calls are compared with the row. Once the objects of
// the case are gone, the reference ledger must balance. Two further tests read the error keys in
// the monitor and repeat a check on an unchanged database.
struct MonitorCase {
    const char* name;
    NameList components;  // "" gives a null entry
    // Runs after the database is rebuilt and before the components are made, so it can change the
    // fresh product as well as arm faults.
    std::function<void()> plan;
    long result;
    // Compared with its order, like the other name lists. It can be filled although the result is
    // E_FAIL: Bell stays authorized beside a blocked Mirror.
    NameList authorized;
    NameList children;
    NameList cells;      // objects named by the caller's monitor, in order
    int lastErrorCalls;  // KelSetLastError calls, one per error of the second walk
    // The default lets the rows leave it out; only the case that passes a null monitor sets it.
    bool noMonitor = false;
};

// Only the key is set. The other fields keep their defaults, as the cases tell errors apart by
// object and number alone.
KelHost::FaultError ErrorKeyed(const char* key) {
    KelHost::FaultError error;
    error.key = key;
    return error;
}

}  // namespace

// Adds nothing to the fixture, but gives these tests a suite name of their own. Each test starts
// on the product that SetUp builds.
class MonitorForm : public AuthorizationTest {};

TEST_F(MonitorForm, OutcomesFollowTheSimulationsRows) {
    // The step through int keeps the code negative where long has 64 bits. A direct cast of
    // 0x80070005u would give 2147942405 there, which is no failure code and would not equal a
    // result widened from 32 bits.
    const long kDenied = static_cast<long>(static_cast<int>(0x80070005u));
    // The OnCall numbers count host calls over the whole check. With three rows a walk takes four
    // Next calls, three rows and the end, so call 6 is the second row of the second walk and call
    // 7 the third. Answer lets the call do its work and changes its code, while Fail gives no row:
    // the blocked Wheel at call 7 therefore counts one error call under Answer and none under
    // Fail. A change in the number of calls the service makes shifts these positions.
    const std::vector<MonitorCase> cases = {
        {"nothing blocked", {"Bell", "Horn"}, [] {}, S_OK, {"Bell", "Horn"}, {}, {}, 0},
        {"a blocked object keeps its children out of the authorized ones",
         {"Lamp", "Wheel", "Hub"},
         [] {},
         E_FAIL,
         {"Lamp"},
         {"Hub.1", "Hub"},
         {"Wheel"},
         1},
        {"every refusal the rules know",
         {"Bell", "Mirror", "Saddle", "Wheel", "Horn"},
         [] {},
         E_FAIL,
         {"Bell", "Horn"},
         {"Hub.1", "Hub"},
         {"Mirror", "Saddle", "Wheel"},
         3},
        {"an object with two errors gives its children once",
         {"Wheel", "Bell"},
         [] { KelHost::ProductBuilder().LockedBy("Wheel", "bob"); },
         E_FAIL,
         {"Bell"},
         {"Hub.1", "Hub"},
         {"Wheel", "Wheel"},
         2},
        {"no component", {}, [] {}, E_INVALIDARG, {}, {}, {}, 0},
        {"only null entries", {""}, [] {}, E_INVALIDARG, {}, {}, {}, 0},
        {"null entries are skipped", {"", "Bell"}, [] {}, S_OK, {"Bell"}, {}, {}, 0},
        {"the simulation fails",
         {"Bell"},
         [=] { KelHost::Fault(kSimulate).Fail(kDenied); },
         kDenied,
         {},
         {},
         {},
         0},
        {"the simulation fails but hands out rows, which are deleted",
         {"Mirror"},
         [=] { KelHost::Fault(kSimulate).Answer(kDenied); },
         kDenied,
         {},
         {},
         {},
         0},
        {"the simulation gives no rows to walk",
         {"Bell"},
         [] { KelHost::Fault(kSimulate).NullOut(); },
         E_FAIL,
         {},
         {},
         {},
         0},
        {"the simulation answers S_FALSE without rows",
         {"Bell"},
         [] { KelHost::Fault(kSimulate).Fail(S_FALSE); },
         E_FAIL,
         {},
         {},
         {},
         0},
        {"the simulation answers S_FALSE with rows: the walks go on",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kSimulate).Answer(S_FALSE); },
         E_FAIL,
         {"Bell"},
         {},
         {"Mirror"},
         1},
        {"no monitor", {"Mirror"}, [] {}, E_INVALIDARG, {}, {}, {}, 0, true},
        {"the monitor refuses the rows",
         {"Mirror"},
         [=] { KelHost::Fault("KelIAdpErrorMonitor::AddErrorsFromResultIterator").Fail(kDenied); },
         kDenied,
         {},
         {},
         {},
         0},
        {"the simulation has no rows",
         {"Bell"},
         [] { KelHost::Fault(kSimulate).Deliver({}, S_OK); },
         E_FAIL,
         {},
         {},
         {},
         0},
        {"the names cannot be read",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kNameQuery).Fail(E_FAIL); },
         E_FAIL,
         {},
         {},
         {"Mirror"},
         0},
        {"the name lookup's S_FALSE is no authorization",
         {"Bell", "Horn"},
         [] { KelHost::Fault("KelAdpQueryResult::GetAttributeSet").OnCall(4).Answer(S_FALSE); },
         E_FAIL,
         {"Bell", "Horn"},
         {},
         {},
         0},
        // Whenever the walk cannot tell every blocked object and its children, nothing is
        // authorized: a caller acts on `authorized` also under E_FAIL.
        {"a step of the second walk fails: the rows after it go unseen, nothing is authorized",
         {"Bell", "Horn", "Lamp"},
         [] { KelHost::Fault(kNext).OnCall(6).Answer(E_FAIL); },
         E_FAIL,
         {},
         {},
         {},
         0},
        {"the second walk fails at a blocked row: its child is not authorized",
         {"Lamp", "Hub", "Wheel"},
         [] { KelHost::Fault(kNext).OnCall(7).Answer(E_FAIL); },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         1},
        {"the second walk fails before a blocked row: its child is not authorized",
         {"Lamp", "Hub", "Wheel"},
         [] { KelHost::Fault(kNext).OnCall(7).Fail(E_FAIL); },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         0},
        {"a row delivered with a failure code carries errors",
         {"Bell", "Horn"},
         [] {
             // The failure code belongs to the row, while the simulation itself still answers
             // S_OK. Bell has a row without errors and is withheld all the same.
             KelHost::FaultItem failing{"Horn", {ErrorKeyed("Late")}};
             failing.code = E_FAIL;
             KelHost::Fault(kSimulate).Deliver({{"Bell"}, failing}, S_OK);
         },
         E_FAIL,
         {},
         {},
         {"Horn"},
         1},
        {"a blocked row without an object blocks, classifies nothing and authorizes nothing",
         {"Bell", "Wheel"},
         [] {
             // The delivered rows replace the simulation's own. Wheel is asked for but has no row
             // here, so its children are not listed: the rows decide what is blocked, not the
             // input. Bell is free of errors, yet the unnamed row could stand for its parent.
             KelHost::Fault(kSimulate).Deliver({{"", {ErrorKeyed("Anonymous")}}, {"Bell"}}, S_OK);
         },
         E_FAIL,
         {},
         {},
         {""},
         1},
        // The anonymous row comes after a blocked one and before an authorized Bell: it still
        // counts, and nothing can be vouched for.
        {"a blocked row without an object between a blocked and an authorized one",
         {"Bell", "Mirror"},
         [] {
             // Mirror has no children in this product, so the empty children list is the full
             // answer for it. Two rows with one error each make two error calls.
             KelHost::Fault(kSimulate).Deliver({{"Mirror", {ErrorKeyed("Locked")}},
                                                {"", {ErrorKeyed("Anonymous")}},
                                                {"Bell"}},
                                               S_OK);
         },
         E_FAIL,
         {},
         {},
         {"Mirror", ""},
         2},
        {"a blocked row without an object beside a named one: the named one's children found",
         {"Bell", "Wheel"},
         [] {
             // The unnamed row does not stop the work on the others: Wheel's instance and its Hub
             // are still found. Lamp, the row without errors, is withheld because of the unnamed
             // one.
             KelHost::Fault(kSimulate).Deliver(
                 {{"", {ErrorKeyed("Anonymous")}}, {"Wheel", {ErrorKeyed("Refused")}}, {"Lamp"}},
                 S_OK);
         },
         E_FAIL,
         {},
         {"Hub.1", "Hub"},
         {"", "Wheel"},
         2},
        {"a blocked object without component: children not looked for, nothing authorized",
         {"Hub", "Wheel"},
         [] {
             // Components are made in the order of the rows, so the second call is the one for the
             // blocked Wheel. Hub has no error of its own, but it is Wheel's child; without
             // Wheel's component that cannot be found out, and Hub would wrongly stay authorized.
             KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(2).NullOut();
         },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         1},
        {"a blocked object without component before its child",
         {"Lamp", "Wheel", "Hub"},
         [] {
             // Again call 2 belongs to Wheel, this time with its child in a later row. The answer
             // must not depend on whether the child comes before or after its parent.
             KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(2).NullOut();
         },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         1},
        {"the children of the blocked objects cannot be read: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] { KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").Fail(E_FAIL); },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         1},
        // The children of the blocked objects that went missing on the way would stay in
        // `authorized`.
        {"the children come without a read set: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] { KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").NullOut(); },
         E_FAIL,
         {},
         {},
         {"Wheel"},
         1},
        {"a step through the children fails: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] { KelHost::Fault("KelIPLMCompRecordReadSet::Next").OnCall(2).Fail(E_FAIL); },
         E_FAIL,
         {},
         {"Hub.1"},
         {"Wheel"},
         1},
        {"a child without PLM id: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] { KelHost::Fault("KelIPLMCompRecordRead::GetPLMID").OnCall(2).Fail(E_FAIL); },
         E_FAIL,
         {},
         {"Hub.1"},
         {"Wheel"},
         1},
        {"a child without component: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] {
             // Calls 1 to 3 make Lamp, Wheel and Hub from the rows, call 4 makes the child Hub.1
             // and call 5 the child Hub. The child found before the failure stays in the list, but
             // Lamp is no longer authorized.
             KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(5).NullOut();
         },
         E_FAIL,
         {},
         {"Hub.1"},
         {"Wheel"},
         1},
        {"an authorized object cannot be compared with the children: nothing is authorized",
         {"Lamp", "Wheel", "Hub"},
         [] { KelHost::Fault("KelQORNavPLMServices::IsEqualPLMId").Fail(E_FAIL); },
         E_FAIL,
         {},
         {"Hub.1", "Hub"},
         {"Wheel"},
         1},
        {"an error-free object without component is missing",
         {"Bell", "Horn"},
         [] {
             // Call 1 is Bell's. Losing an object without errors only makes the authorized list
             // shorter, so unlike the loss of a blocked one it leaves the result at S_OK.
             KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(1).NullOut();
         },
         S_OK,
         {"Horn"},
         {},
         {},
         0},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rebuild comes before the plan, since a plan may lock an object, such as Wheel, that
        // has to exist in the new database.
        Reopen();
        c.plan();
        {
            // The inner block ends the life of the components, the monitor, the lists and the
            // sentinel before the ledger is read. Without it their references would still count as
            // alive.
            Components components;
            components.AddOrNull(c.components);
            // Made also for the case without a monitor, so that its cells can be read below and
            // shown to be empty.
            Monitor monitor;
            KelIAdpErrorMonitor* none = nullptr;
            // A reference to the very pointer that is passed on, so that a service that replaced
            // or cleared it would be noticed by the comparison with the copy taken next.
            KelIAdpErrorMonitor*& caller = c.noMonitor ? none : monitor.Pointer();
            KelIAdpErrorMonitor* const callerBefore = caller;
            Received<KelListPtrKelIPLMComponent> authorized;
            Received<KelListPtrKelIPLMComponent> children;
            // Garage is in no case's expected lists, so an entry the service failed to drop shows
            // up as a wrong name, also in the cases that end early with an error.
            const Sentinel sentinel("Garage");
            authorized.Append(sentinel.Get());
            children.Append(sentinel.Get());

            EXPECT_EQ(
                KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, children, caller),
                c.result);

            EXPECT_EQ(Names(authorized), c.authorized);
            EXPECT_EQ(Names(children), c.children);
            EXPECT_EQ(monitor.CellObjects(), c.cells);
            EXPECT_EQ(caller, callerBefore) << "the caller's monitor pointer is left alone";
            EXPECT_EQ(static_cast<int>(KelHost::SetLastErrorCalls().size()), c.lastErrorCalls);
            for (const auto& call : KelHost::SetLastErrorCalls()) EXPECT_EQ(call.value, "");
            // Checked while both lists are still alive: a count of 0 would mean the service
            // released an entry it did not own, a count above 1 that a reference is still held
            // somewhere.
            sentinel.ExpectUntouched();
            // The input keeps its length, null entries included: {"", "Bell"} is still two entries
            // long after the call.
            EXPECT_EQ(static_cast<int>(components.Size()), static_cast<int>(c.components.size()));
        }
        ExpectLedgerBalanced();
    }
}

TEST_F(MonitorForm, EveryBlockedObjectIsReportedByItsDisplayName) {
    // One object for each answer: Bell is free, Mirror is locked, Saddle is released, and Wheel is
    // still used by Bike, which is not part of the request.
    Components components{"Bell", "Mirror", "Saddle", "Wheel"};
    Monitor monitor;
    Received<KelListPtrKelIPLMComponent> authorized;
    Received<KelListPtrKelIPLMComponent> children;
    EXPECT_EQ(KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, children,
                                                       monitor.Pointer()),
              E_FAIL);
    std::vector<std::string> reported;
    for (const auto& cell : monitor.Cells()) reported.push_back(cell.object + ": " + cell.key);
    EXPECT_EQ(reported, (NameList{"Mirror: ObjectLockedByOtherUser", "Saddle: ObjectReleased",
                                  "Wheel: ObjectStillUsed"}));
    EXPECT_EQ(Names(authorized), NameList{"Bell"});
    // The host lists count from 1, so the loop runs up to and including Size().
    for (int i = 1; i <= authorized.Size(); ++i) {
        EXPECT_EQ(KelHost::RefCount(authorized[i]), 2) << "the caller's entry and the input's";
    }
    EXPECT_TRUE(Exists({"Bell", "Mirror", "Saddle", "Wheel"})) << "a check deletes nothing";
}

TEST_F(MonitorForm, TwoChecksInARowGiveTheSameAnswer) {
    // Holds plain strings and a number, so an answer outlives the lists and the monitor it was
    // read from.
    struct Answer {
        long result;
        NameList authorized, children, cells;
        bool operator==(const Answer&) const = default;
    };
    // All host objects are local to the lambda, so the second check shares nothing with the first
    // but the database, which is not rebuilt in between. Locks or marks left behind by a check
    // would change the second answer.
    auto check = [] {
        Components components{"Bell", "Mirror", "Wheel", "Hub"};
        Monitor monitor;
        Received<KelListPtrKelIPLMComponent> authorized;
        Received<KelListPtrKelIPLMComponent> children;
        const long result = KelPLMDeleteServices::IsDeleteAuthorized(components, authorized,
                                                                     children, monitor.Pointer());
        NameList cells;
        for (const auto& cell : monitor.Cells()) cells.push_back(cell.object + ":" + cell.key);
        return Answer{result, Names(authorized), Names(children), cells};
    };
    const Answer first = check();
    const Answer second = check();
    EXPECT_EQ(first.result, E_FAIL);
    // Pins the first answer to known values; two equally empty answers would otherwise pass as the
    // same. Hub is absent because its parent Wheel is blocked.
    EXPECT_EQ(first.authorized, (NameList{"Bell"}));
    EXPECT_TRUE(first == second);
    // The comparison above only tells that something differs. These name the list and print its
    // contents.
    EXPECT_EQ(second.cells, first.cells);
    EXPECT_EQ(second.authorized, first.authorized);
    EXPECT_EQ(second.children, first.children);
}
