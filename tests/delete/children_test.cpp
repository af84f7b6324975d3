// SPDX-License-Identifier: Apache-2.0
// Child expansion: the distinct objects below a list of components.

#include <gtest/gtest.h>

#include <algorithm>

#include "KelHostTest.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"

namespace {
// One string serves both to plan faults on the query and to count its calls, so both uses always
// address the same function.
const char* const kChildQuery = "KelPLMMngtToolkitQueries::GetChildren";
}

// Bell has no instance above or below it, so the tests can use it as an entry that no expansion of
// Bike would produce.
class ChildExpansion : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        // Bike aggregates two Wheel instances and a Frame; each Wheel aggregates a Hub.
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Frame")
            .Reference("Hub")
            .Reference("Bell")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Frame")
            .Instance("Wheel", "Hub");
    }

    // Takes a copy and sorts it, so comparisons ignore the order of the expansion but still fail
    // on a missing or repeated name.
    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ChildExpansion, GivesEveryObjectBelowOnceEachWithOneReferenceBehindEarlierEntries) {
    Components parents{"Bike"};
    Received<KelListPtrKelIPLMComponent> children;
    children.Append(KelHost::Component("Bell"));

    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetChildren(parents, children), S_OK);
    // Asserted rather than expected: reading entry 1 and erasing the first name below both need at
    // least one entry. The platform list counts from 1, the vector of names from 0.
    ASSERT_GE(children.Size(), 1);
    EXPECT_EQ(KelHost::NameOf(children[1]), "Bell");
    std::vector<std::string> below = Names(children);
    below.erase(below.begin());
    // Wheel is reached through both Wheel.1 and Wheel.2, yet it, Hub.1 and Hub are expected once
    // each: seven names in all.
    EXPECT_EQ(Sorted(below),
              Sorted({"Wheel.1", "Wheel.2", "Frame.1", "Wheel", "Frame", "Hub.1", "Hub"}));
    for (int i = 1; i <= children.Size(); ++i) {
        EXPECT_EQ(KelHost::RefCount(children[i]), 1) << KelHost::NameOf(children[i]);
    }
}

TEST_F(ChildExpansion, RecordsAreReducedToDistinctReadableIdsInTheOrderFirstSeen) {
    KelHost::FaultItem unreadable{"Frame"};
    unreadable.code = E_FAIL;
    KelHost::FaultItem empty{"Bell"};
    empty.emptyId = true;
    // The seven records reduce to Wheel, Hub and Bike: Frame's id cannot be read, Bell's is empty,
    // and the second Wheel and Hub are repeats.
    KelHost::Fault(kChildQuery)
        .Deliver({{"Wheel"}, {"Hub"}, unreadable, {"Wheel"}, empty, {"Hub"}, {"Bike"}}, S_OK);
    // The second distinct readable id is Hub's, so that is the component which comes back null.
    KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(2).NullOut();

    Components parents{"Bike"};
    Received<KelListPtrKelIPLMComponent> children;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetChildren(parents, children), S_OK);
    // Hub gives no component and leaves no gap; Frame and Bell were never readable.
    EXPECT_EQ(Names(children), (std::vector<std::string>{"Wheel", "Bike"}));
    // A component is asked for each distinct readable id only: Bell's empty id is none.
    EXPECT_EQ(KelHost::CallCount("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)"), 3);
}

TEST_F(ChildExpansion, EmptyInputFailsWithoutAskingThePlatform) {
    Components parents;
    Received<KelListPtrKelIPLMComponent> children;
    children.Append(KelHost::Component("Bell"));
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetChildren(parents, children), E_FAIL);
    EXPECT_EQ(KelHost::CallCount(kChildQuery), 0);
    // The early failure must leave entries the caller already had in place.
    EXPECT_EQ(Names(children), (std::vector<std::string>{"Bell"}));
}

TEST_F(ChildExpansion, OnlyNullEntriesStillAskTheQueryWithAnEmptyList) {
    Components parents;
    // Two nulls make the list's size 2, so it does not count as empty input although it names no
    // component.
    parents.AddNull();
    parents.AddNull();
    Received<KelListPtrKelIPLMComponent> children;
    EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetChildren(parents, children), S_OK);
    EXPECT_EQ(KelHost::CallCount(kChildQuery), 1);
    EXPECT_EQ(children.Size(), 0);
}

TEST_F(ChildExpansion, AFailingQueryReturnsItsCodeAndAReadSetHandedOutAnywayIsGivenBackUnread) {
    struct Case {
        const char* name;
        void (*plan)();
        long expected;
    };
    // The last two cases are not failures: a missing read set still gives S_OK with nothing to
    // read, and S_FALSE must come back unchanged, not turned into S_OK.
    const Case cases[] = {
        {"fails without a read set", [] { KelHost::Fault(kChildQuery).Fail(E_INVALIDARG); },
         E_INVALIDARG},
        {"fails with a read set", [] { KelHost::Fault(kChildQuery).Answer(E_FAIL); }, E_FAIL},
        {"succeeds without a read set", [] { KelHost::Fault(kChildQuery).NullOut(); }, S_OK},
        {"answers a positive code", [] { KelHost::Fault(kChildQuery).Answer(S_FALSE); }, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's plan, so that each case runs under its own fault alone.
        KelHost::ClearFaults();
        c.plan();
        // The cases share one session and its call counts, so the check below compares with this
        // snapshot instead of with zero.
        const int recordsBefore = KelHost::CallCount("KelIPLMCompRecordReadSet::Next");
        {
            // Both lists live in this inner block so that their references are gone before the
            // objects still alive are counted.
            Components parents{"Bike"};
            Received<KelListPtrKelIPLMComponent> children;
            EXPECT_EQ(KelPLMDeleteServicesTestPeer::GetChildren(parents, children), c.expected);
            if (c.expected < 0) {
                EXPECT_EQ(children.Size(), 0);
                EXPECT_EQ(KelHost::CallCount("KelIPLMCompRecordReadSet::Next"), recordsBefore)
                    << "a failed query's read set is not read";
            }
        }
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{})
            << "the read set and its records are given back";
    }
}
