// SPDX-License-Identifier: Apache-2.0
// Building delete-object records from parallel lists, and reading components and contexts back.

#include <gtest/gtest.h>

#include <map>

#include "KelPLMDeleteServices.h"
#include "KelRecordsTest.h"
#include "KelTestValues.h"

// A (reference) Bike aggregating Wheel, Frame and Bell; the components of all four, one
// reference each held by the fixture. Input lists are made of these pointers ("" for null).
class DeleteObjRecords : public KelRecordsTest {
protected:
    void SetUp() override {
        KelRecordsTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Frame")
            .Reference("Bell")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Frame")
            .Instance("Bike", "Bell");
        Hold({"Bike", "Wheel", "Frame", "Bell"});
    }

    // Adds no references: the entries borrow the fixture's, so whatever Gained reports comes from
    // the records or from the lists a service filled.
    KelListPtrKelIPLMComponent List(const std::vector<std::string>& names) const {
        KelListPtrKelIPLMComponent list;
        for (const auto& name : names) list.Append(Get(name));
        return list;
    }
    // What each component holds beyond the fixture's own reference.
    std::map<std::string, int> Gained() const {
        std::map<std::string, int> gained;
        for (int i = 1; i <= all_->Size(); ++i) {
            const int extra = KelHost::RefCount((*all_)[i]) - 1;
            // Components without extra references are left out, so an empty map means that each
            // one is back to the fixture's single reference. One released too often would appear
            // with a negative number.
            if (extra != 0) gained[KelHost::NameOf((*all_)[i])] = extra;
        }
        return gained;
    }
};

// An index of 0 or less makes the component its own context, 1 up to the number of contexts picks
// from that list, and a larger one gives a null context. In the first case Bike takes itself, the
// null component is skipped together with its index 2, and Wheel's 5 lies beyond the two contexts.
// Bike gains two references, as component and as context. Components and indices must be equally
// many and not empty, or nothing is built.
TEST_F(DeleteObjRecords, BuildMakesOneRecordPerComponentWithItsContext) {
    struct Case {
        const char* name;
        std::vector<std::string> components;
        // An initializer_list only refers to its numbers. They live as long as the table because
        // the table is initialised directly with braces; cases copied into another container would
        // not keep them alive.
        std::initializer_list<int> indices;
        std::vector<std::string> contexts;
        long expected;
        std::vector<std::string> records;  // component/index/context
        std::map<std::string, int> gained;
    };
    const Case cases[] = {
        {"own context, null component, index beyond the contexts",
         {"Bike", "", "Wheel"},
         {0, 2, 5},
         {"Frame", "Bell"},
         S_OK,
         {"Bike/0/Bike", "Wheel/5/<null>"},
         {{"Bike", 2}, {"Wheel", 1}}},
        {"indices within the contexts",
         {"Bike", "Wheel"},
         {2, 1},
         {"Frame", "Bell"},
         S_OK,
         {"Bike/2/Bell", "Wheel/1/Frame"},
         {{"Bike", 1}, {"Wheel", 1}, {"Frame", 1}, {"Bell", 1}}},
        {"an index designating a null context",
         {"Bike"},
         {2},
         {"Frame", ""},
         S_OK,
         {"Bike/2/<null>"},
         {{"Bike", 1}}},
        {"a negative index is its own context too",
         {"Bell"},
         {-3},
         {},
         S_OK,
         {"Bell/-3/Bell"},
         {{"Bell", 2}}},
        {"a positive index without contexts",
         {"Bell"},
         {1},
         {},
         S_OK,
         {"Bell/1/<null>"},
         {{"Bell", 1}}},
        {"only null components", {"", ""}, {0, 0}, {"Frame"}, S_OK, {}, {}},
        {"more components than indices", {"Bike", "Wheel"}, {1}, {"Frame"}, E_FAIL, {}, {}},
        {"more indices than components", {"Bike"}, {0, 0}, {}, E_FAIL, {}, {}},
        {"no components", {}, {}, {"Frame"}, E_FAIL, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KelPLMDeleteServices::BuildListOfDeleteObjs(List(c.components), Ints(c.indices),
                                                              List(c.contexts), owned_),
                  c.expected);
        EXPECT_EQ(Describe(owned_), c.records);
        EXPECT_EQ(Gained(), c.gained);
        // Building appends, so the next case needs the list empty again; freeing the records also
        // gives back their references.
        owned_.FreeAll();
        EXPECT_EQ(Gained(), (std::map<std::string, int>{})) << "freed as the header says";
    }
}

TEST_F(DeleteObjRecords, BuildAppendsBehindRecordsAlreadyInTheList) {
    ASSERT_EQ(KelPLMDeleteServices::BuildListOfDeleteObjs(List({"Frame", "Bell", "Wheel"}),
                                                          Ints({0, 1, 9}), List({"Bike"}), owned_),
              S_OK);
    // Kept to tell the original record from a rebuilt one, which would have the same description.
    DeleteObj* const first = owned_[1];
    // Index 1 counts within the contexts of this call, so it means Bell, not the Bike of the call
    // before.
    ASSERT_EQ(KelPLMDeleteServices::BuildListOfDeleteObjs(List({"Bike"}), Ints({1}), List({"Bell"}),
                                                          owned_),
              S_OK);
    EXPECT_EQ(Describe(owned_), (std::vector<std::string>{"Frame/0/Frame", "Bell/1/Bike",
                                                          "Wheel/9/<null>", "Bike/1/Bell"}));
    EXPECT_EQ(owned_[1], first) << "the records already there stay in place";
}

// A null record or one without component makes the result a failure, yet the other components are
// still handed out, so the caller has references to release after E_FAIL as well. An empty record
// list succeeds.
TEST_F(DeleteObjRecords, ComponentsAreReadBackIntoAnEmptiedListWithOneReferenceEach) {
    struct Case {
        const char* name;
        // Records by component name; "<null>" is a null record, "" a record without component.
        std::vector<std::string> records;
        long expected;
        std::vector<std::string> components;
    };
    const Case cases[] = {
        {"every record has a component",
         {"Bike", "Wheel", "Bike"},
         S_OK,
         {"Bike", "Wheel", "Bike"}},
        {"a null record", {"Bike", "<null>", "Wheel"}, E_FAIL, {"Bike", "Wheel"}},
        {"a record without component", {"", "Wheel"}, E_FAIL, {"Wheel"}},
        {"no records", {}, S_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelListPtrDeleteObj records;
        for (const auto& name : c.records) {
            records.Append(name == "<null>" ? nullptr : owned_.Make(Get(name), 0, nullptr));
        }
        // Taken after the records are made, so their own references are part of the baseline.
        const std::map<std::string, int> before = Gained();
        // The output's earlier entry is dropped, not released: its reference stays the test's.
        KelIPLMComponent* earlier = Get("Bell");
        earlier->AddRef();
        Received<KelListPtrKelIPLMComponent> components;
        components.Append(earlier);

        EXPECT_EQ(KelPLMDeleteServices::GetListOfCompsFromDeleteObjs(records, components),
                  c.expected);
        EXPECT_EQ(Names(components), c.components);
        // Two are the fixture's reference and the one added above; a service that released the
        // entries it drops would leave 1.
        EXPECT_EQ(KelHost::RefCount(earlier), 2);
        earlier->Release();
        // Gives back one reference per entry, so Bike, listed twice, gives back two.
        KelHost::ReleaseAll(components);
        EXPECT_EQ(Gained(), before) << "each component handed out carried one reference";
        owned_.FreeAll();
    }
}

// Success needs both lists to end up exactly as long as the record list. A record without context
// still adds its index, so the two outputs can drift apart: with Wheel lacking one, the contexts
// are Bike and Bell but the indices 0, 4 and 1, and Bell's index stands at position 3. A null
// record adds neither. With Bell held beforehand, two records and one missing context give 2 and
// 2, which succeeds although the entries do not belong together.
TEST_F(DeleteObjRecords, ContextDataIsAppendedAndJudgedByTheWholeSizesOfBothLists) {
    struct Case {
        const char* name;
        // component/index/context; "<null>" is a null record, "" a null pointer.
        std::vector<std::vector<std::string>> records;
        std::vector<std::string> contextsBefore;
        std::initializer_list<int> indicesBefore;
        long expected;
        std::vector<std::string> contexts;
        std::vector<int> indices;
    };
    const Case cases[] = {
        {"every record has a context",
         {{"Bike", "0", "Bike"}, {"Wheel", "2", "Frame"}},
         {},
         {},
         S_OK,
         {"Bike", "Frame"},
         {0, 2}},
        {"one of three records without context",
         {{"Bike", "0", "Bike"}, {"Wheel", "4", ""}, {"Frame", "1", "Bell"}},
         {},
         {},
         E_FAIL,
         {"Bike", "Bell"},
         {0, 4, 1}},
        {"a null record", {{"Bike", "0", "Bike"}, {"<null>"}}, {}, {}, E_FAIL, {"Bike"}, {0}},
        {"no records into empty lists", {}, {}, {}, S_OK, {}, {}},
        {"no records into a list that holds an index", {}, {}, {3}, E_FAIL, {}, {3}},
        {"every record has a context, but the lists held entries",
         {{"Bike", "0", "Bike"}},
         {"Bell"},
         {8},
         E_FAIL,
         {"Bell", "Bike"},
         {8, 0}},
        {"a context missing, made up for by an entry the list held",
         {{"Bike", "0", "Bike"}, {"Wheel", "4", ""}},
         {"Bell"},
         {},
         S_OK,
         {"Bell", "Bike"},
         {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelListPtrDeleteObj records;
        for (const auto& r : c.records) {
            // A null record's row has a single string; the conditional evaluates just the chosen
            // branch, so r[1] and r[2] are not read for it.
            records.Append(r[0] == "<null>" ? nullptr
                                            : owned_.Make(Get(r[0]), std::stoi(r[1]), Get(r[2])));
        }
        // Taken before the earlier contexts are added, each with its own reference. Releasing the
        // whole list at the end therefore has to lead back to this state, for old and new entries
        // alike.
        const std::map<std::string, int> before = Gained();
        Received<KelListPtrKelIPLMComponent> contexts;
        for (const auto& name : c.contextsBefore) KelAppendShared(contexts, Get(name));
        KelRawCollint indices = Ints(c.indicesBefore);

        EXPECT_EQ(
            KelPLMDeleteServices::GetListOfContextDataFromDeleteObjs(records, indices, contexts),
            c.expected);
        EXPECT_EQ(Names(contexts), c.contexts);
        EXPECT_EQ(Values(indices), c.indices);
        KelHost::ReleaseAll(contexts);
        EXPECT_EQ(Gained(), before) << "each context handed out carried one reference";
        owned_.FreeAll();
    }
}
