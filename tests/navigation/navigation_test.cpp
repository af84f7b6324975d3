// SPDX-License-Identifier: Apache-2.0
// Structure navigation: references picked out of a list, the parent reference of each
// component, and children of kept objects taken out of a list of objects to delete.

#include <gtest/gtest.h>

#include <functional>

#include "KelHostTest.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"

namespace {

// These operation names must match the platform's exactly: the same string plans a fault on the
// operation and reads how often it was called.
const char* const kRepParents = "KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef";
const char* const kWhereUsed = "KelPLMMngtToolkitQueries::WhereUsed";
const char* const kSamePLMId = "KelQORNavPLMServices::IsEqualPLMId";

using NameList = std::vector<std::string>;

}  // namespace

// SetUp builds the structure once for the plain tests, and the table tests call Reopen again for
// each case. Expected names and counts in all tests rest on the structure in Build, so an instance
// added there can change the parents found or turn a single parent into two.
class Navigation : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
    }

    // Bike aggregates two Wheels and a representation BikeShape; Wheel aggregates a Hub and the
    // representation WheelShape; Trailer aggregates a second instance of WheelShape. Bell and the
    // representation Sketch stand alone.
    static void Build() {
        // BikeShape has one parent, WheelShape has two (Wheel and Trailer) and Sketch has none,
        // which gives the parent tests their three outcomes for representation references. Bike
        // has no parent, so it serves as the component that stands for itself.
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Hub")
            .Reference("Trailer")
            .Reference("Bell")
            .RepReference("BikeShape")
            .RepReference("WheelShape")
            .RepReference("Sketch")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .Instance("Wheel", "Hub")
            .RepInstance("Bike", "BikeShape")
            .RepInstance("Wheel", "WheelShape")
            .RepInstance("Trailer", "WheelShape");
    }

    // The tables state call counts and OnCall numbers per case, so each case needs a fresh
    // database and must not see the calls of the case before it.
    void Reopen() {
        KelTestDatabase::OpenFresh();
        Build();
    }
};

TEST_F(Navigation, ReferenceListKeepsOnlyReferencesInOrderEachWithOneMoreReference) {
    // With the entries added below, the positions are 1 BikeShape, 2 Bike, 3 Hub.1, 4 Wheel, 5
    // null, 6 Sketch, 7 Hub. The null entry is never asked for its type, so the sixth
    // GetComponentType call falls on Hub at position 7.
    Components candidates{"BikeShape", "Bike", "Hub.1", "Wheel"};
    candidates.AddNull();
    candidates.Add({"Sketch", "Hub"});
    // Hub has no type object on this call: it is left out.
    KelHost::Fault("KelIPLMComponent::GetComponentType").OnCall(6).NullOut();
    KelRef<KelIPLMComponent> earlier;
    // Receive takes over the reference that Component returns, so Bell's count is 1 here and must
    // still be 1 after the call.
    earlier.Receive() = KelHost::Component("Bell");

    Received<KelListPtrKelIPLMComponent> references;
    references.Append(earlier.Get());  // the test's own reference: emptied, not released
    EXPECT_EQ(KelPLMDeleteServices::GetReferenceFromParentsList(candidates, references), S_OK);

    EXPECT_EQ(Names(references), (NameList{"Bike", "Wheel"}));
    EXPECT_EQ(KelHost::RefCount(earlier.Get()), 1);
    // Bike and Wheel are each held twice, once by the candidates and once by the result list,
    // which owns a reference of its own.
    EXPECT_EQ(KelHost::RefCount(candidates[2]), 2);
    EXPECT_EQ(KelHost::RefCount(candidates[4]), 2);
    EXPECT_EQ(KelHost::RefCount(candidates[1]), 1) << "a representation reference is no reference";
    EXPECT_EQ(candidates.Size(), 7) << "the caller's list is left as it was";
}

// The type of the first component picks the way for the whole list: one query per representation
// reference, or a single where-used query for all components together.
TEST_F(Navigation, ParentComesFromTheFirstComponentsWayAndTheLengthsDecideTheResult) {
    struct Case {
        const char* name;
        NameList components;
        std::function<void()> plan;
        NameList parents;
        // S_OK when the parents list ends up as long as the components list, otherwise E_FAIL even
        // though parents were delivered. WheelShape and BikeShape give only Bike, 1 against 2, so
        // E_FAIL; an empty input gives 0 against 0, so S_OK.
        long result;
        int repQueries;  // calls of GetParentsWithInstancesFromRepRef
        int whereUsed;   // calls of WhereUsed
    };
    const std::vector<Case> cases = {
        {"representation references with one parent each",
         {"BikeShape", "BikeShape", "Sketch"},
         [] {
             // The two BikeShape entries use calls 1 and 2, since a repeated component is queried
             // again, and Sketch uses call 3. Two rows come back, but the one for Sketch, the
             // object asked about, does not count as a second parent, so Bell is taken.
             KelHost::Fault(kRepParents).OnCall(3).Deliver({{"Sketch"}, {"Bell"}}, S_OK);
         },
         {"Bike", "Bike", "Bell"},
         S_OK,
         3,
         0},
        {"a representation reference with two parents gets none",
         {"WheelShape", "BikeShape"},
         [] {},
         {"Bike"},
         E_FAIL,
         2,
         0},
        {"a representation reference with no parent gets none",
         {"Sketch"},
         [] {},
         {},
         E_FAIL,
         1,
         0},
        {"null rows and rows without identificator are passed over",
         {"BikeShape"},
         [] {
             KelHost::Fault(kRepParents).Deliver({{}, {"Bike"}, {"Trailer"}}, S_OK);
             // The null row cannot be asked for its identificator, so call 1 falls on the Bike
             // row. Only Trailer is left, which makes it a single parent rather than one of two.
             KelHost::Fault("KelAdpQueryResult::GetIdentificator").OnCall(1).NullOut();
         },
         {"Trailer"},
         S_OK,
         1,
         0},
        {"a representation reference without identificator is skipped",
         {"BikeShape", "BikeShape"},
         [] { KelHost::Fault("KelQORNavPLMServices::GetAdpID").OnCall(2).NullOut(); },
         {"Bike"},
         E_FAIL,
         1,
         0},
        {"a first entry that is a reference takes the where-used way for all",
         {"Wheel", "BikeShape", "Hub"},
         [] {},
         {"Bike", "Bike", "Wheel"},
         S_OK,
         0,
         1},
        {"a component without parent stands for itself",
         {"Hub", "Bike", "Wheel.1"},
         [] {},
         {"Wheel", "Bike", "Bike"},
         S_OK,
         0,
         1},
        {"a where-used answer that does not line up gives nothing",
         {"Hub", "Wheel"},
         [] { KelHost::Fault(kWhereUsed).Fail(S_OK); },
         {},
         E_FAIL,
         0,
         1},
        {"a first entry without a type object takes the where-used way",
         {"BikeShape"},
         [] { KelHost::Fault("KelIPLMComponent::GetComponentType").NullOut(); },
         {"Bike"},
         S_OK,
         0,
         1},
        {"no component, no platform call", {}, [] {}, {}, S_OK, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        c.plan();
        {
            // The inner block ends the life of both lists before the ledger is read; objects they
            // still held would otherwise show up as alive.
            Components components(c.components);
            Received<KelListPtrKelIPLMComponent> parents;
            EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetParent(components, parents), c.result);
            EXPECT_EQ(Names(parents), c.parents);
            EXPECT_EQ(KelHost::CallCount(kRepParents), c.repQueries);
            EXPECT_EQ(KelHost::CallCount(kWhereUsed), c.whereUsed);
        }
        // Both lists are given back: exactly one reference per parent, and every row deleted.
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
    }
}

TEST_F(Navigation, ParentsAreAppendedBehindEarlierEntriesWhichCountInTheResult) {
    KelRef<KelIPLMComponent> earlier;
    earlier.Receive() = KelHost::Component("Bell");
    Components components{"Hub"};
    Received<KelListPtrKelIPLMComponent> parents;
    // Appended with a reference of its own, unlike the plain Append in the reference list test:
    // GetParent keeps earlier entries, and the list gives back one reference for each when it
    // goes.
    KelAppendShared(parents, earlier.Get());
    // Hub's parent is found, but Bell counts too: 2 parents against 1 component gives E_FAIL.
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetParent(components, parents), E_FAIL);
    EXPECT_EQ(Names(parents), (NameList{"Bell", "Wheel"}));

    Components none;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetParent(none, parents), E_FAIL)
        << "an empty input with a non-empty output";
    EXPECT_EQ(parents.Size(), 2);
}

// Entries are matched by PLM id through IsEqualPLMId, and one child takes out all entries of its
// object, not just the first.
TEST_F(Navigation, ChildrenOfKeptObjectsLeaveTheListAndGiveBackTheirReference) {
    struct Case {
        const char* name;
        NameList toDelete;
        NameList children;
        NameList left;
        std::function<void()> plan = [] {};
    };
    const std::vector<Case> cases = {
        {"every entry of a child's object goes, the rest keeps its order",
         {"Wheel", "Bell", "Hub", "Wheel", "Bike"},
         {"Hub", "Wheel"},
         {"Bell", "Bike"}},
        {"no children", {"Wheel", "Bell"}, {}, {"Wheel", "Bell"}},
        {"children that are not in the list", {"Bell"}, {"Hub", "Wheel"}, {"Bell"}},
        {"everything goes", {"Hub", "Hub"}, {"Hub"}, {}},
        {"nothing to delete", {}, {"Hub"}, {}},
        // From the end: Bell's comparison fails, then Hub's matches. Only the match takes an
        // entry out; an entry whose comparison failed stays.
        {"a failed comparison takes nothing out, a later match still does",
         {"Hub", "Bell"},
         {"Hub"},
         {"Bell"},
         [] { KelHost::Fault(kSamePLMId).OnCall(1).Fail(E_FAIL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        Components children(c.children);
        Components toDelete(c.toDelete);
        // Planned after both lists are built and just before the call under test, so that
        // OnCall(1) means the first comparison made by the removal.
        c.plan();
        // Each object's count: what the two lists hold.
        std::vector<std::pair<KelIPLMComponent*, int>> before;
        for (int i = 1; i <= toDelete.Size(); ++i) {
            // The raw pointers add no reference, so they do not disturb the counts. An object
            // listed twice gets two pairs here, which the counting below relies on.
            before.emplace_back(toDelete[i], KelHost::RefCount(toDelete[i]));
        }

        KelPLMDeleteServicesTestPeer::RemoveIncompatibleChildrenFromListToDelete(toDelete,
                                                                                 children);

        EXPECT_EQ(Names(toDelete), c.left);
        // The children list is only read. Its references also keep the removed objects alive, so
        // their counts can still be asked for afterwards.
        EXPECT_EQ(children.Size(), static_cast<int>(c.children.size()));
        for (const auto& [component, count] : before) {
            int removed = 0;
            // Entries of this object before the call, less those still in the list, give the
            // number removed. In the first case Wheel has 2 entries before and 0 after, so 2 were
            // removed, and its count falls from 3 (two entries and the children list) to 1.
            for (const auto& entry : before) removed += entry.first == component ? 1 : 0;
            for (int i = 1; i <= toDelete.Size(); ++i) removed -= toDelete[i] == component ? 1 : 0;
            if (removed > 0) {
                // The object's own count dropped by one per removed entry (the object is alive
                // while the children list holds it).
                EXPECT_EQ(KelHost::RefCount(component), count - removed)
                    << KelHost::NameOf(component);
            }
        }
        if (c.toDelete.empty()) {
            // With nothing to delete there is nothing to compare, even though the children list
            // holds Hub.
            EXPECT_EQ(KelHost::CallCount(kSamePLMId), 0);
        }
    }
}
