// SPDX-License-Identifier: Apache-2.0
// Deletion with retry: refused objects are reported to the caller's monitor, set aside together
// with everything below them, and the rest is deleted again.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "KelHostTest.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"

namespace {

// Runs deletions against a host database and checks four outcomes: the result code, the refusals
// copied to the caller's monitor, the objects still in the database and the number of deletion
// attempts. A test first builds or reopens the product structure, then adds locks, releases or
// planned faults, and only then deletes, since opening a fresh database discards what was planned
// before. The adapter call named here serves both to plan faults and to count attempts. Most tests
// go through RunDelete; a few reach the recursion and the exclusion step directly through the test
// peer. Table tests end a case by checking that no object is left alive.
const char* const kDelete = "KelAdpProtectedDeleteServices::DeleteReferences";

// Only the found flag matters here; the details filled into info are dropped.
bool Exists(const std::string& name) {
    KelHost::ObjectInfo info;
    return KelHost::FindObject(name, info);
}

// Keeps the order of the names asked for, so a result compares directly with an expected list.
// After Bike is refused, for example, {"Hub", "Bike", "Wheel", "Lamp"} gives {"Hub", "Bike",
// "Wheel"}.
std::vector<std::string> Existing(const std::vector<std::string>& names) {
    std::vector<std::string> existing;
    for (const auto& name : names) {
        if (Exists(name)) existing.push_back(name);
    }
    return existing;
}

// Makes a refusal cell with one error for a planned adapter answer. The message goes into part3
// because that is the parameter list the copied text is taken from; text placed in part1 does not
// reach the caller.
KelHost::FaultItem CellFor(const std::string& object, const std::string& message = "refused") {
    KelHost::FaultError error;
    error.key = "Refused";
    error.part3 = {message};
    return KelHost::FaultItem{object, {error}};
}

}  // namespace

// Fixture with a ready product structure and a caller's monitor. Tests with a single scenario use
// Run and the fixture's monitor; table tests call Reopen for a case and bring a monitor of their
// own.
class RunDelete : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
        monitor_.emplace();
    }

    // Bike aggregates two Wheels and a Saddle; each Wheel aggregates a Hub. Bell, Horn and Lamp
    // stand alone.
    static void Build() {
        // The instances are given no names here; tests find them by reference name and number:
        // Wheel.1, Wheel.2, Saddle.1 and Hub.1. Changing the order or number of instances changes
        // the names the tests look up.
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Saddle")
            .Reference("Hub")
            .Reference("Bell")
            .Reference("Horn")
            .Reference("Lamp")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Saddle")
            .Instance("Wheel", "Hub");
    }

    // The monitor is given back before the base class ends the session, the reverse of the order
    // in SetUp.
    void TearDown() override {
        monitor_.reset();
        KelHostTest::TearDown();
    }

    // Starts over on a fresh database, for tables of cases; they bring their own monitors.
    void Reopen() {
        // After this monitor_ is empty, so Run and Caller must not be used until a test emplaces a
        // new one. The monitor goes before the database is replaced, so that it does not outlast
        // the session it was made in.
        monitor_.reset();
        KelTestDatabase::OpenFresh();
        Build();
    }

    long Run(Components& components) {
        return KelPLMDeleteServices::RunDelete(components, Caller());
    }
    // Hands out the pointer itself by reference, as RunDelete receives it, so a test can tell
    // afterwards whether the call replaced it. Requires monitor_ to hold a monitor.
    KelIAdpErrorMonitor*& Caller() { return monitor_->Pointer(); }
    // Counts adapter calls, whether they delete, refuse or meet a planned fault. The count starts
    // over with a fresh database, which lets table cases expect absolute numbers.
    static int Attempts() { return KelHost::CallCount(kDelete); }

    // Optional so that it can be dropped ahead of a database change or a check for objects still
    // alive.
    std::optional<Monitor> monitor_;
};

TEST_F(RunDelete, DeletesWhatTheDatabaseAllowsAndSetsRefusedObjectsAndTheirChildrenAside) {
    struct Case {
        const char* name;
        std::function<void(KelHost::ProductBuilder&)> rules;
        std::vector<std::string> toDelete;
        long result;
        std::vector<std::string> cells;  // objects named in the caller's monitor, in order
        std::vector<std::string> kept;   // of toDelete, what is still in the database
        int attempts;
    };
    // In the Saddle case the first attempt refuses only Bike: Saddle is used by Bike, but Bike is
    // in the same list. Bike and its child Saddle are then set aside and the second attempt
    // deletes Bell, hence one cell, two kept objects and two attempts. Where everything is
    // refused, nothing remains to retry, so the count stays at 1 and the result is E_FAIL.
    const std::vector<Case> cases = {
        {"everything deletable", [](auto&) {}, {"Bell", "Horn"}, S_OK, {}, {}, 1},
        {"one refused",
         [](auto& b) { b.LockedBy("Horn", "bob"); },
         {"Bell", "Horn", "Lamp"},
         KEL_S_DELETED_AFTER_RETRY,
         {"Horn"},
         {"Horn"},
         2},
        {"the child of a refused object goes too",
         [](auto& b) { b.Released("Bike"); },
         {"Bell", "Bike", "Saddle"},
         KEL_S_DELETED_AFTER_RETRY,
         {"Bike"},
         {"Bike", "Saddle"},
         2},
        {"children at every level go too",
         [](auto& b) { b.LockedBy("Bike", "bob"); },
         {"Hub", "Bike", "Wheel", "Lamp"},
         KEL_S_DELETED_AFTER_RETRY,
         {"Bike"},
         {"Hub", "Bike", "Wheel"},
         2},
        {"everything refused",
         [](auto& b) { b.LockedBy("Bell", "bob").LockedBy("Horn", "carol"); },
         {"Bell", "Horn"},
         E_FAIL,
         {"Bell", "Horn"},
         {"Bell", "Horn"},
         1},
        {"still used by an assembly that stays",
         [](auto&) {},
         {"Wheel"},
         E_FAIL,
         {"Wheel"},
         {"Wheel"},
         1},
        {"the same component twice", [](auto&) {}, {"Bell", "Bell"}, S_OK, {}, {}, 1},
        {"a lock of the current user is no refusal",
         [](auto& b) { b.LockedBy("Bell", KelHost::CurrentUser()); },
         {"Bell"},
         S_OK,
         {},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        // This builder adds locks and releases to the objects that Reopen has already built; it
        // does not start a new structure.
        KelHost::ProductBuilder builder;
        c.rules(builder);
        {
            // The inner block ends the lifetime of the list and the monitor before the checks
            // below, which expect no object to be alive.
            Components components(c.toDelete);
            Monitor monitor;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()), c.result);
            EXPECT_EQ(monitor.CellObjects(), c.cells);
            EXPECT_EQ(Existing(c.toDelete), c.kept);
            EXPECT_EQ(Attempts(), c.attempts);
        }
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    }
}

TEST_F(RunDelete, CopiesEachRefusalWithItsCatalogKeySeverityAndMessage) {
    // A lock's refusal carries the object and its holder; a release's carries only one
    // parameter, which is the text all the same.
    struct Case {
        const char* what;
        std::function<void(KelHost::ProductBuilder&)> refuse;
        const char* key;
        // A part that the copied text must contain, not the whole text: for a lock it is enough
        // that the holder is named.
        const char* message;
    } cases[] = {
        {"locked", [](auto& b) { b.LockedBy("Horn", "bob"); }, "ObjectLockedByOtherUser", "bob"},
        {"released", [](auto& b) { b.Released("Horn"); }, "ObjectReleased",
         "Horn is released and cannot be deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        Monitor monitor;
        KelHost::ProductBuilder builder;
        c.refuse(builder);
        Components components{"Horn", "Bell"};
        EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()),
                  KEL_S_DELETED_AFTER_RETRY);
        const auto cells = monitor.Cells();
        // Stops the test here if the count is wrong, since the lines below index the first cell.
        // Bell is deletable and must add no cell.
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].object, "Horn");
        EXPECT_EQ(cells[0].catalog, "KelPLMDeleteRules");
        EXPECT_EQ(cells[0].key, c.key);
        EXPECT_EQ(cells[0].severity, 2);
        EXPECT_NE(cells[0].message.find(c.message), std::string::npos) << cells[0].message;
        EXPECT_FALSE(Exists("Bell"));
    }
    // Deleting Bike takes its instances along; the references they instantiate stay.
    Reopen();
    // Reopen has dropped the fixture's monitor, and Run needs one.
    monitor_.emplace();
    Components bike{"Bike"};
    EXPECT_EQ(Run(bike), S_OK);
    // Wheel.1, Wheel.2 and Saddle.1 belong to Bike and go with it. Hub.1 belongs to Wheel, which
    // was not selected, so it stays.
    EXPECT_EQ(Existing({"Bike", "Wheel.1", "Wheel.2", "Saddle.1", "Wheel", "Saddle", "Hub.1"}),
              (std::vector<std::string>{"Wheel", "Saddle", "Hub.1"}));
}

TEST_F(RunDelete, RefusalsOfEveryAttemptReachTheCallerInAttemptAndCellOrder) {
    // The first attempt is refused for Horn and Bell; the retry then meets the real rules, which
    // refuse Lamp; the third attempt deletes Bike.
    KelHost::Fault(kDelete).OnCall(1).Deliver({CellFor("Horn"), CellFor("Bell")}, E_FAIL);
    KelHost::ProductBuilder().LockedBy("Lamp", "bob");
    Components components{"Bell", "Lamp", "Horn", "Bike"};
    EXPECT_EQ(Run(components), KEL_S_DELETED_AFTER_RETRY);
    // The cells follow the adapter's report, Horn before Bell, although the list has Bell first.
    // Lamp comes last because only the second attempt refused it. The lists shrink from four
    // references to Lamp and Bike, then to Bike alone.
    EXPECT_EQ(monitor_->CellObjects(), (std::vector<std::string>{"Horn", "Bell", "Lamp"}));
    EXPECT_EQ(Attempts(), 3);
    EXPECT_EQ(Existing({"Bell", "Lamp", "Horn", "Bike"}),
              (std::vector<std::string>{"Bell", "Lamp", "Horn"}));
}

TEST_F(RunDelete, ARefusalThatNamesNothingInTheListEndsAfterOneAttempt) {
    // The fault is not tied to one call, so another attempt would get the same answer. As Horn is
    // not in the list, nothing can be set aside and a retry would repeat the same list; the
    // refusal is still copied to the caller.
    KelHost::Fault(kDelete).Deliver({CellFor("Horn")}, E_FAIL);
    Components components{"Bell", "Lamp"};
    EXPECT_EQ(Run(components), E_FAIL);
    EXPECT_EQ(monitor_->CellObjects(), std::vector<std::string>{"Horn"});
    EXPECT_EQ(Attempts(), 1);
}

TEST_F(RunDelete, CellsWithoutObjectOrErrorAreNotCopiedAndOnlyNamedObjectsAreSetAside) {
    // Names an object but carries no error. Such a cell gives the caller nothing to read, yet it
    // still sets its object aside: Lamp stays in the database without appearing in the caller's
    // monitor, and only Bell is deleted.
    KelHost::FaultItem withoutError{"Lamp"};
    KelHost::Fault(kDelete).OnCall(1).Deliver({CellFor(""), withoutError, CellFor("Horn")}, E_FAIL);
    Components components{"Bell", "Lamp", "Horn"};
    EXPECT_EQ(Run(components), KEL_S_DELETED_AFTER_RETRY);
    EXPECT_EQ(monitor_->CellObjects(), std::vector<std::string>{"Horn"});
    EXPECT_EQ(Existing({"Bell", "Lamp", "Horn"}), (std::vector<std::string>{"Lamp", "Horn"}));
}

TEST_F(RunDelete, AnErrorWithoutMessageParameterIsCopiedWithAnEmptyText) {
    KelHost::FaultItem cell = CellFor("Horn");
    // Two ways of having no message: Horn's error has no parameters at all, Lamp's has one, but in
    // part1. Both cells must still be copied, with their key and an empty text, rather than be
    // dropped.
    cell.errors[0].noParameters = true;
    KelHost::FaultItem onlyOtherParts = CellFor("Lamp");
    onlyOtherParts.errors[0].part3.clear();
    onlyOtherParts.errors[0].part1 = {"not the message"};
    KelHost::Fault(kDelete).OnCall(1).Deliver({cell, onlyOtherParts}, E_FAIL);
    Components components{"Horn", "Lamp", "Bell"};
    EXPECT_EQ(Run(components), KEL_S_DELETED_AFTER_RETRY);
    const auto cells = monitor_->Cells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].message, "");
    EXPECT_EQ(cells[1].message, "");
    EXPECT_EQ(cells[0].key, "Refused");
}

TEST_F(RunDelete, AFailureThatIsNoRefusalIsReturnedAtEveryLevel) {
    struct Case {
        const char* name;
        int failingAttempt;
        long code;
        long result;
    };
    // A failure other than a refusal comes back unchanged from either attempt. A positive code
    // counts as success, so S_FALSE is not passed on: it becomes S_OK at the first attempt and
    // KEL_S_DELETED_AFTER_RETRY at the second.
    const Case cases[] = {
        {"first attempt, another failure", 1, E_INVALIDARG, E_INVALIDARG},
        {"retry, another failure", 2, E_INVALIDARG, E_INVALIDARG},
        {"first attempt, a positive code", 1, S_FALSE, S_OK},
        {"retry, a positive code", 2, S_FALSE, KEL_S_DELETED_AFTER_RETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        // The lock makes the first attempt end in a refusal, without which the cases that fail at
        // attempt 2 would not get that far.
        KelHost::ProductBuilder().LockedBy("Horn", "bob");
        KelHost::Fault(kDelete).OnCall(c.failingAttempt).Fail(c.code);
        {
            Components components{"Horn", "Bell"};
            Monitor monitor;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()), c.result);
            // The planned answer must be the last one: no further attempt follows it, whether it
            // is a failure or a positive code.
            EXPECT_EQ(Attempts(), c.failingAttempt);
        }
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    }
}

TEST_F(RunDelete, WithoutAPrivateMonitorTheAdaptersAnswerDecides) {
    // Refusals are read from a monitor that RunDelete creates for itself. Without it there are no
    // cells to copy and no way to tell what to set aside, so the adapter's result is returned with
    // no retry, and Bell stays although it could be deleted.
    KelHost::Fault("KelAdpErrorMonitorFactory::CreateErrorMonitor").Fail(E_FAIL);
    KelHost::ProductBuilder().LockedBy("Horn", "bob");
    Components refused{"Horn", "Bell"};
    EXPECT_EQ(Run(refused), E_FAIL) << "a refusal that cannot be read is no success";
    EXPECT_EQ(Existing({"Horn", "Bell"}), (std::vector<std::string>{"Horn", "Bell"}));
    EXPECT_TRUE(monitor_->Cells().empty());

    // The factory fault still holds here: a deletion that meets no refusal does not depend on the
    // private monitor.
    Components deletable{"Bell"};
    EXPECT_EQ(Run(deletable), S_OK);
    EXPECT_FALSE(Exists("Bell"));
}

TEST_F(RunDelete, NothingIsDeletedWhenNoComponentGivesAnIdentificator) {
    struct Case {
        const char* name;
        std::function<void(Components&)> fill;
        std::function<void()> plan;
    };
    // Four ways to end up with no identificator. Fail gives only the error code, while Answer also
    // hands out an object along with the failure; that object must be given back and not used,
    // which the check for objects still alive confirms.
    const Case cases[] = {
        {"empty list", [](Components&) {}, [] {}},
        {"null entries",
         [](Components& c) {
             c.AddNull();
             c.AddNull();
         },
         [] {}},
        {"identificators refused",
         [](Components& c) {
             c.Add({"Bell", "Horn"});
         },
         [] { KelHost::Fault("KelIPLMComponent::GetAdpIdentificator").Fail(E_FAIL); }},
        {"identificators handed out with a failure", [](Components& c) { c.Add({"Bell"}); },
         [] { KelHost::Fault("KelIPLMComponent::GetAdpIdentificator").Answer(E_FAIL); }},
    };
    // Let go before the loop, because each case expects that no object at all is alive.
    monitor_.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the faults is enough between cases. Nothing may be deleted, so the cases share
        // one database and the attempt count has to stay at 0 throughout.
        KelHost::ClearFaults();
        c.plan();
        {
            Components components;
            c.fill(components);
            Monitor monitor;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()), E_FAIL);
            EXPECT_TRUE(monitor.Cells().empty());
        }
        EXPECT_EQ(Attempts(), 0);
        EXPECT_EQ(Existing({"Bell", "Horn"}), (std::vector<std::string>{"Bell", "Horn"}));
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    }
}

TEST_F(RunDelete, ANullCallerMonitorStillLetsTheRetryRun) {
    KelHost::ProductBuilder().LockedBy("Horn", "bob");
    Components components{"Horn", "Bell"};
    KelIAdpErrorMonitor* none = nullptr;
    // The retry works from the private monitor, so a null caller's monitor loses only the copies
    // of the refusals. The pointer must still be null afterwards: no monitor is put in its place.
    EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, none), KEL_S_DELETED_AFTER_RETRY);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(Exists("Bell"));
}

TEST_F(RunDelete, KeepsTheCallersMonitorAndListAndTheNavigationGuardOpenThroughout) {
    KelHost::ProductBuilder().LockedBy("Horn", "bob");
    Components components{"Horn", "Bell"};
    KelIAdpErrorMonitor* const before = Caller();
    EXPECT_EQ(Run(components), KEL_S_DELETED_AFTER_RETRY);
    EXPECT_EQ(Caller(), before);
    // One reference is the fixture's own; a higher count would mean that the run kept one, a lower
    // one that it gave back a reference it did not own. The same holds below for components[1],
    // which is Bell and is still held by the list after its object was deleted.
    EXPECT_EQ(KelHost::RefCount(before), 1);
    EXPECT_EQ(Names(components), (std::vector<std::string>{"Horn", "Bell"}));
    EXPECT_EQ(KelHost::RefCount(components[1]), 1);
    EXPECT_EQ(KelHost::OpenNavigationGuards(), 0);

    const auto trace = KelHost::CallTrace();
    // front and back need a trace that is not empty. The guard must be the first call and its
    // release the last, so that every platform call of the run, retry included, falls between
    // them.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker");
    EXPECT_EQ(trace.back(), "KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker");
}

TEST_F(RunDelete, OnlyLevelsZeroAndOneAttemptADeletion) {
    Received<KelListPtrKelIAdpPLMIdentificator> references;
    {
        Components components{"Bell"};
        // The identificators outlive the components they came from, so the list must hold
        // references of its own once the block ends.
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(components, references);
    }
    // Taken after the conversion above, whose own platform calls would otherwise count.
    const size_t callsBefore = KelHost::CallTrace().size();
    for (int level : {-1, 2, 7}) {
        EXPECT_EQ(
            KelPLMDeleteServicesTestPeer::DeleteReferencesRecursive(references, Caller(), level),
            E_FAIL)
            << level;
    }
    EXPECT_EQ(KelHost::CallTrace().size(), callsBefore) << "no platform call for a bad level";
    // Level 1 stands for a retry, so a success there is reported as KEL_S_DELETED_AFTER_RETRY even
    // though this call met no refusal.
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::DeleteReferencesRecursive(references, Caller(), 1),
              KEL_S_DELETED_AFTER_RETRY);
    EXPECT_FALSE(Exists("Bell"));
}

TEST_F(RunDelete, ExclusionWithoutMonitorKeepsEveryReferenceWithAReferenceOfItsOwn) {
    Received<KelListPtrKelIAdpPLMIdentificator> references;
    {
        Components components{"Bell", "Horn"};
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(components, references);
    }
    // A null entry is skipped by the exclusion: three entries go in and two come out.
    references.Append(nullptr);
    KelIAdpErrorMonitor* none = nullptr;
    Received<KelListPtrKelIAdpPLMIdentificator> retry;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetOutBadReferencesFromDeleteReferences(references,
                                                                                    none, retry),
              S_OK);
    EXPECT_EQ(Names(retry), (std::vector<std::string>{"Bell", "Horn"}));
    // One reference is held by the original list and one by the retry list, so that either can be
    // released without taking the object from the other.
    EXPECT_EQ(KelHost::RefCount(references[1]), 2);
}

// Each reference of a failed attempt is compared with the refused identificators in their order
// until one of them says equal: with Horn and Lamp refused, Bell is compared with both, Horn with
// the first only, Lamp with both. The count is that of the pairs up to the first match, whether
// the adapter names both refusals at once or one an attempt.
TEST_F(RunDelete, TheExclusionComparesEachReferenceUpToItsFirstMatch) {
    struct Case {
        const char* name;
        bool firstRefusalOnly;
        int attempts;
        long long comparisons;
    };
    // Both cases come to 5 comparisons and differ only in attempts. Horn and Lamp have no
    // children, so no further identificators enter the comparison; a refused assembly would raise
    // the count.
    const std::vector<Case> cases = {
        // Bell: Horn, Lamp; Horn: Horn; Lamp: Horn, Lamp.
        {"both refusals at once", false, 2, 2 + 1 + 2},
        // Bell, Horn, Lamp each against Horn; then Bell and Lamp against Lamp.
        {"one refusal an attempt", true, 3, 3 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        Monitor caller;
        KelHost::ProductBuilder().LockedBy("Horn", "bob").LockedBy("Lamp", "bob");
        // Set after Reopen, because a new session goes back to reporting every refusal.
        KelHost::ReportOnlyFirstRefusal(c.firstRefusalOnly);
        Components components{"Bell", "Horn", "Lamp"};
        EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, caller.Pointer()),
                  KEL_S_DELETED_AFTER_RETRY);
        EXPECT_EQ(Attempts(), c.attempts);
        EXPECT_EQ(KelHost::CallCount("KelIAdpPLMIdentificator::IsEqual"), c.comparisons);
        EXPECT_EQ(Existing({"Bell", "Horn", "Lamp"}), (std::vector<std::string>{"Horn", "Lamp"}));
    }
    // The last case leaves the mode switched on.
    KelHost::ReportOnlyFirstRefusal(false);
}

TEST_F(RunDelete, AnUnansweredComparisonTakesNothingOut) {
    KelHost::ProductBuilder().LockedBy("Horn", "bob");
    // The comparison reports success but leaves its answer unset. That must not count as equal:
    // Horn is then not recognised, nothing is set aside, and the run ends after one attempt
    // instead of repeating the same list.
    KelHost::Fault("KelIAdpPLMIdentificator::IsEqual").LeaveOut(S_OK);
    Components components{"Horn", "Bell"};
    EXPECT_EQ(Run(components), E_FAIL);
    EXPECT_EQ(Attempts(), 1);
    EXPECT_EQ(Existing({"Horn", "Bell"}), (std::vector<std::string>{"Horn", "Bell"}));
}

TEST_F(RunDelete, ObjectsHandedOutWithAFailureAreGivenBackUnused) {
    struct Case {
        const char* name;
        std::function<void()> plan;
        long result;
        std::vector<std::string> cells;
        std::vector<std::string> kept;
    };
    // In the iterator case the report cannot be read at all, so the run ends as a failure. In the
    // second case the failing first Next costs the caller its copy of the cell, yet Bike and
    // Saddle are still set aside: the exclusion reads the report again, with later calls that
    // succeed.
    const std::vector<Case> cases = {
        {"the cell iterator",
         [] { KelHost::Fault("KelIAdpErrorMonitor::GetErrorCellIterator").Answer(E_FAIL); },
         E_FAIL,
         {},
         {"Bell", "Bike", "Saddle"}},
        {"the first cell of the report",
         [] { KelHost::Fault("KelIAdpErrorCellIterator::Next").OnCall(1).Answer(E_FAIL); },
         KEL_S_DELETED_AFTER_RETRY,
         {},
         {"Bike", "Saddle"}},
        // The children's identificators come after the three of the components: without them
        // Saddle is not set aside, and the retry finds it still used by Bike.
        {"the identificators of the children",
         [] {
             for (int call = 4; call <= 10; ++call) {
                 KelHost::Fault("KelIPLMComponent::GetAdpIdentificator")
                     .OnCall(call)
                     .Answer(E_FAIL);
             }
         },
         KEL_S_DELETED_AFTER_RETRY,
         {"Bike", "Saddle"},
         {"Bike", "Saddle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        KelHost::ProductBuilder().LockedBy("Bike", "bob");
        c.plan();
        {
            Components components{"Bell", "Bike", "Saddle"};
            Monitor monitor;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()), c.result);
            EXPECT_EQ(monitor.CellObjects(), c.cells);
            EXPECT_EQ(Existing({"Bell", "Bike", "Saddle"}), c.kept);
        }
        // Checks that an object handed out together with a failure was given back exactly like one
        // from a successful call.
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    }
}

TEST_F(RunDelete, ARetryTakesNoInstanceOutOfALockedAssemblyWhenItsChildrenCannotBeSetAside) {
    struct Case {
        const char* name;
        std::function<void()> plan;
        bool firstRefusalOnly;
    };
    // The first three cases break the search for children at successive steps: the query, the
    // reading of its records and the making of a component. In the last case each attempt reports
    // one refusal, so Bike, Wheel.1 and Saddle.1 take an attempt each and a fourth deletes Bell.
    const std::vector<Case> cases = {
        {"the child query fails",
         [] { KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").Fail(E_FAIL); }, false},
        {"the child records fail",
         [] { KelHost::Fault("KelIPLMCompRecordReadSet::Next").Fail(E_FAIL); }, false},
        {"no component is made for a child",
         [] { KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").NullOut(); },
         false},
        {"the child query fails, one refusal per attempt",
         [] { KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").Fail(E_FAIL); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        KelHost::ProductBuilder().LockedBy("Bike", "bob");
        KelHost::ReportOnlyFirstRefusal(c.firstRefusalOnly);
        c.plan();
        {
            Components components{"Bike", "Wheel.1", "Saddle.1", "Bell"};
            Monitor monitor;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()),
                      KEL_S_DELETED_AFTER_RETRY);
            // The instances appear as refusals of their own because they could not be set aside
            // with Bike. It is the host's rule for a locked assembly that keeps them, and Bell
            // must still be deleted.
            EXPECT_EQ(monitor.CellObjects(),
                      (std::vector<std::string>{"Bike", "Wheel.1", "Saddle.1"}));
            EXPECT_EQ(Existing({"Bike", "Wheel.1", "Saddle.1", "Bell"}),
                      (std::vector<std::string>{"Bike", "Wheel.1", "Saddle.1"}));
        }
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    }
}
