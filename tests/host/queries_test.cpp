// SPDX-License-Identifier: Apache-2.0
// Structure queries: children in breadth-first order with one record per edge, where-used with
// borrowed entries, and display-name rows.

#include "HostTestSupport.h"

namespace {

// Each test starts from the same small structure. Bike uses Wheel twice, Frame once and the
// representation BikeShape; Wheel uses Spoke. The expected lists below spell out this structure,
// down to the order of the Instance calls, so a change here has to be carried into them.
class Queries : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Frame")
            .Reference("Spoke")
            .RepReference("BikeShape")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Frame")
            .RepInstance("Bike", "BikeShape")
            .Instance("Wheel", "Spoke");
    }

    // The display names of the records GetChildren gives for `names`.
    static std::vector<std::string> Children(std::vector<std::string> names,
                                             unsigned char instances = 1,
                                             unsigned char representations = 1, int depth = -1,
                                             std::vector<const char*> types = {}) {
        Owned<KelListPtrKelIPLMComponent> components;
        KelHost::AppendComponents(names, components);
        KelListPtrKelBaseUnknown roots;
        // The Kel lists count from 1, so the loop includes Size() itself.
        for (int i = 1; i <= components.Size(); ++i) roots.Append(components[i]);
        KelListValKelString filter;
        for (const char* type : types) filter.Append(type);
        Ref<KelIPLMCompRecordReadSet> records;
        EXPECT_EQ(KelPLMMngtToolkitQueries::GetChildren(&roots, instances, representations, filter,
                                                        depth, records.Out()),
                  S_OK);
        std::vector<std::string> found;
        // A query may succeed without giving a record set; that reads as no children.
        if (!records.Get()) return found;
        // Next reports the end by leaving the record null. The Ref is declared inside the loop so
        // that each record is let go before the next one is fetched, which keeps the count of 2
        // below exact.
        for (;;) {
            Ref<KelIPLMCompRecordRead> record;
            records->Next(record.Out());
            if (!record.Get()) break;
            EXPECT_EQ(KelHost::RefCount(record.Get()), 2) << "the set's and ours";
            KelPLMID id;
            EXPECT_EQ(record->GetPLMID(id), S_OK);
            KelHost::ObjectInfo object;
            // An id that leads to no object becomes "?", so it shows up as a mismatch instead of
            // shortening the list.
            found.push_back(KelHost::FindObject(id.ToString(), object) ? object.name : "?");
        }
        return found;
    }
};

TEST_F(Queries, ChildrenComeBreadthFirstWithOneRecordPerEdge) {
    // Bike's four instances come first, then the references they lead to, then the level below.
    // Wheel is listed twice because Wheel.1 and Wheel.2 are two edges, but it is expanded once:
    // Spoke.1 and Spoke appear a single time.
    EXPECT_EQ(Children({"Bike"}),
              (std::vector<std::string>{"Wheel.1", "Wheel.2", "Frame.1", "BikeShape.1", "Wheel",
                                        "Wheel", "Frame", "BikeShape", "Spoke.1", "Spoke"}));
    EXPECT_EQ(Children({"Wheel"}), (std::vector<std::string>{"Spoke.1", "Spoke"}));
    EXPECT_EQ(Children({"Spoke"}), std::vector<std::string>{});
    // No roots at all is a valid request with an empty answer: Children still expects S_OK.
    EXPECT_EQ(Children({}), std::vector<std::string>{});
}

TEST_F(Queries, ChildFiltersSelectKindsTypesAndDepth) {
    // Without representations both BikeShape.1 and BikeShape drop out, the edge as well as its
    // target.
    EXPECT_EQ(Children({"Bike"}, 1, 0),
              (std::vector<std::string>{"Wheel.1", "Wheel.2", "Frame.1", "Wheel", "Wheel", "Frame",
                                        "Spoke.1", "Spoke"}));
    // Without instances Wheel.1, Wheel.2, Frame.1 and Spoke.1 are left out, yet the walk still
    // passes through them, since Wheel and Spoke are found. BikeShape.1 stays because it falls
    // under the representations flag.
    EXPECT_EQ(Children({"Bike"}, 0, 1), (std::vector<std::string>{"BikeShape.1", "Wheel", "Wheel",
                                                                  "Frame", "BikeShape", "Spoke"}));
    // One level of depth covers an instance together with the reference it leads to, so Wheel is
    // included and Spoke.1 is not.
    EXPECT_EQ(Children({"Bike"}, 1, 1, 1),
              (std::vector<std::string>{"Wheel.1", "Wheel.2", "Frame.1", "BikeShape.1", "Wheel",
                                        "Wheel", "Frame", "BikeShape"}));
    // The type filter limits what is reported, not what is walked: Wheel is filtered out, but
    // Spoke.1 beneath it is still reached.
    EXPECT_EQ(Children({"Bike"}, 1, 1, -1, {"QORRepReference", "QORInstance"}),
              (std::vector<std::string>{"Wheel.1", "Wheel.2", "Frame.1", "BikeShape", "Spoke.1"}));
}

TEST_F(Queries, ACycleInTheDataEndsTheWalk) {
    // Loop closes the ring Spoke, Bike, Wheel, Spoke. Spoke is reported once more as the target of
    // Spoke.1 but is not expanded again, so Loop occurs once and the walk ends.
    KelHost::ProductBuilder().Instance("Spoke", "Bike", "Loop");
    EXPECT_EQ(
        Children({"Spoke"}),
        (std::vector<std::string>{"Loop", "Bike", "Wheel.1", "Wheel.2", "Frame.1", "BikeShape.1",
                                  "Wheel", "Wheel", "Frame", "BikeShape", "Spoke.1", "Spoke"}));
}

TEST_F(Queries, WhereUsedGivesParentsByPositionAndTheSessionKeepsThemAlive) {
    KelHost::ProductBuilder().Reference("Garage").Instance("Garage", "Bike");
    KelListPtrKelIPLMComponent instances, roots, parents;
    {
        // The inner scope ends the input list before the results are read, so the results cannot
        // lean on references held by that list.
        Owned<KelListPtrKelIPLMComponent> components;
        KelHost::AppendComponents({"Spoke", "Garage", "Wheel.2"}, components);
        components.Append(nullptr);
        ASSERT_EQ(KelPLMMngtToolkitQueries::WhereUsed(components, instances, roots, parents, -1),
                  S_OK);
    }
    // Parents has one entry per input: null for Garage, which nothing uses, and for the null
    // input. Instances and roots have no such placeholders, so their positions say nothing about
    // the input.
    EXPECT_EQ(Names(parents), (std::vector<std::string>{"Wheel", "<null>", "Bike", "<null>"}));
    EXPECT_EQ(Names(instances), (std::vector<std::string>{"Spoke.1", "Wheel.2"}));
    EXPECT_EQ(Names(roots), std::vector<std::string>{"Garage"});
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{}) << "borrowed, not held";
    // A count of 0 on a pointer that is still usable means the caller owns no reference and must
    // not release it.
    EXPECT_EQ(KelHost::RefCount(parents[1]), 0);

    KelListPtrKelIPLMComponent nearRoots, again;
    KelListPtrKelIPLMComponent spoke;
    // The input is now Wheel, the borrowed parent found above. Garage lies two levels up, so at
    // depth 1 Bike is both the parent and the root.
    spoke.Append(parents[1]);
    KelListPtrKelIPLMComponent ignored;
    KelPLMMngtToolkitQueries::WhereUsed(spoke, ignored, nearRoots, again, 1);
    EXPECT_EQ(Names(again), std::vector<std::string>{"Bike"});
    EXPECT_EQ(Names(nearRoots), std::vector<std::string>{"Bike"}) << "depth 1 looks one level up";
}

TEST_F(Queries, DisplayNameRowsFollowTheKnownIdentificatorsInOrder) {
    Identificators targets{"Frame", "", "Bike"};
    KelListPtrKelAdpQueryResult rows;
    ASSERT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(targets, rows, nullptr),
              S_OK);
    std::vector<std::string> names;
    for (int i = 1; i <= rows.Size(); ++i) {
        KelAdpAttributeSet attributes;
        ASSERT_EQ(rows[i]->GetAttributeSet(attributes), S_OK);
        // NextAttribute moves this cursor itself; it starts at 0 again for each row's set.
        int position = 0;
        KelString name;
        KelUnicodeString value;
        ASSERT_EQ(attributes.NextAttribute(position, name, value), 0);
        EXPECT_EQ(name, "DISPLAYNAME");
        names.push_back(value.ConvertToUtf8());
        Ref<KelIAdpPLMIdentificator> identificator;
        rows[i]->GetIdentificator(identificator.Out());
        unsigned char same = 0;
        // The second target gets no row, so row 1 belongs to target 1 and row 2 to target 3.
        identificator->IsEqual(targets[i == 1 ? 1 : 3], same);
        EXPECT_EQ(same, 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Frame", "Bike"}));
    EXPECT_EQ(KelHost::AlivePlainObjects().size(), 2u);
    // The rows belong to the caller and are freed with delete, not with Release.
    for (int i = 1; i <= rows.Size(); ++i) delete rows[i];
}

// The names of a set's attributes, read until NextAttribute says none is left.
std::vector<std::string> AttributeNames(const KelAdpAttributeSet& attributes) {
    std::vector<std::string> names;
    int position = 0;
    KelString name;
    KelUnicodeString value;
    while (attributes.NextAttribute(position, name, value) == 0) {
        names.emplace_back(name.CastToCharPtr());
    }
    return names;
}

// Copies of a row's attribute set share its attributes: a change to one copy leaves the row and
// every other copy as they were, whichever copy changes and however the copies were made.
TEST_F(Queries, AttributeSetCopiesStayApartWhenOneChanges) {
    Identificators targets{"Frame"};
    KelListPtrKelAdpQueryResult rows;
    ASSERT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(targets, rows, nullptr),
              S_OK);
    ASSERT_EQ(rows.Size(), 1);
    // The order matters too: the names are compared as a sequence.
    const std::vector<std::string> row{"DISPLAYNAME", "PLMID", "TYPE", "KIND"};
    std::vector<std::string> extended = row;
    extended.push_back("EXTRA");

    KelAdpAttributeSet handed;
    ASSERT_EQ(rows[1]->GetAttributeSet(handed), S_OK);
    // One copy is made by construction and one by assignment, so both ways of sharing are in place
    // before the first change.
    KelAdpAttributeSet copied(handed);
    KelAdpAttributeSet assigned;
    assigned = copied;
    assigned = assigned;  // to itself: keeps its attributes
    copied.AddAttribute("EXTRA", KelUnicodeString("x"));
    EXPECT_EQ(AttributeNames(copied), extended);
    EXPECT_EQ(AttributeNames(handed), row);
    EXPECT_EQ(AttributeNames(assigned), row);

    // The row's own set is untouched: it hands out the same attributes again.
    handed.AddAttribute("EXTRA", KelUnicodeString("y"));
    // This set is asked for after handed has changed, so a change leaking back into the row would
    // show here.
    KelAdpAttributeSet again;
    ASSERT_EQ(rows[1]->GetAttributeSet(again), S_OK);
    EXPECT_EQ(AttributeNames(again), row);
    EXPECT_EQ(AttributeNames(handed), extended);

    // A set handed out outlives its row; one assigned an empty set has no attributes.
    delete rows[1];
    EXPECT_EQ(AttributeNames(again), row);
    assigned = KelAdpAttributeSet();
    EXPECT_EQ(AttributeNames(assigned), std::vector<std::string>{});
    // Adding to an emptied set must start from nothing and must not reach the attributes it shared
    // before.
    assigned.AddAttribute("ONLY", KelUnicodeString("z"));
    EXPECT_EQ(AttributeNames(assigned), std::vector<std::string>{"ONLY"});
    EXPECT_EQ(AttributeNames(again), row);
}

TEST_F(Queries, ContextsAndOwnersFollowTheStructure) {
    Owned<KelListPtrKelIPLMComponent> components, contexts, owners;
    KelHost::AppendComponents({"Bike", "Wheel.1", "BikeShape"}, components);
    ASSERT_EQ(KelPLMGenericServices::GetContext(components, contexts, owners), S_OK);
    // Bike is its own context, Wheel.1 has the assembly that holds it, and BikeShape has the part
    // it represents. Of the three, BikeShape alone has an owner; the others keep a null entry so
    // that positions still match.
    EXPECT_EQ(Names(contexts), (std::vector<std::string>{"Bike", "Bike", "Bike"}));
    EXPECT_EQ(Names(owners), (std::vector<std::string>{"<null>", "<null>", "Bike"}));
    // Bike is held once by components, three times by contexts and once by owners: 1 + 3 + 1 = 5.
    EXPECT_EQ(KelHost::RefCount(contexts[1]), 5) << "one per list entry holding Bike";
}

}  // namespace
