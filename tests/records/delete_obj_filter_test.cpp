// SPDX-License-Identifier: Apache-2.0
// Splitting delete-object records by component kind, and matching them to authorized components.

#include <gtest/gtest.h>

#include <functional>

#include "KelPLMDeleteServices.h"
#include "KelRecordsTest.h"

namespace {
// Checks two services that sort delete-object records: one splits them by the type of their
// component, the other looks up records for authorized components. Each test is a table of names;
// Records turns the names into records kept by owned_, and the lists given to the services hold
// bare pointers to them. Positions turns an output back into positions in the input, and Counts,
// read before and after the call, shows whether references balance. Both services append to their
// outputs and judge success by the resulting sizes, so entries held beforehand can change the
// result.
const char* const kGetType = "KelIPLMComponent::GetComponentType";
const char* const kGetKind = "KelIPLMComponentType::GetKind";

// A fault on the n-th call of `operation` from now on (call numbers count the whole session).
KelHost::Fault Nth(const char* operation, int n) {
    KelHost::Fault fault(operation);
    // With 5 calls already counted, n = 3 gives call 8. The count is read at this moment, so no
    // call of the same operation may come between setting the fault and the call under test.
    fault.OnCall(KelHost::CallCount(operation) + n);
    return fault;
}
}  // namespace

// References Bike, Wheel and Frame, representation references Shape and Drawing, and the
// instance Wheel.1 of Wheel in Bike. Records are named by component: "<null>" is a null record,
// "" a record without component; each has no context.
class DeleteObjFilter : public KelRecordsTest {
protected:
    void SetUp() override {
        KelRecordsTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Frame")
            .RepReference("Shape")
            .RepReference("Drawing")
            .Instance("Bike", "Wheel");
        Hold({"Bike", "Wheel", "Frame", "Shape", "Drawing", "Wheel.1"});
    }

    // Make still builds a record for "", but "<null>" puts a null entry into the list and nothing
    // into owned_. Each record holds a reference on its component, so Counts has to be read after
    // this.
    KelListPtrDeleteObj Records(const std::vector<std::string>& names) {
        KelListPtrDeleteObj records;
        for (const auto& name : names) {
            records.Append(name == "<null>" ? nullptr : owned_.Make(Get(name), 0, nullptr));
        }
        return records;
    }
    std::vector<int> Counts() const {
        std::vector<int> counts;
        for (int i = 1; i <= all_->Size(); ++i) counts.push_back(KelHost::RefCount((*all_)[i]));
        return counts;
    }
    // The positions in `records` of the entries of `subset`, which must be the same pointers.
    static std::vector<int> Positions(const KelListPtrDeleteObj& records,
                                      const KelListPtrDeleteObj& subset) {
        std::vector<int> positions;
        // The lookup is by pointer: with Bike records at 1 and 3 it tells which of the two was
        // handed out, which names could not.
        for (int i = 1; i <= subset.Size(); ++i) positions.push_back(records.Locate(subset[i]));
        return positions;
    }
};

// Success needs both outputs to be non-empty and their sizes to add up to the number of records.
// Bike, Shape and Wheel give 2 + 1 = 3. References only gives 3 + 0 = 3 and still fails, as one
// output is empty. With Bike, Wheel.1 and Shape and one earlier entry, 1 + 2 = 3 succeeds although
// the instance was placed nowhere.
TEST_F(DeleteObjFilter, RecordsAreSplitIntoReferencesAndRepresentationReferences) {
    struct Case {
        const char* name;
        std::vector<std::string> records;
        // Kept as a function because the call number depends on the calls made by earlier cases,
        // so it has to be worked out when the case runs.
        std::function<void()> faults;
        int referencesBefore, repReferencesBefore;  // entries the outputs held on entry
        long expected;
        std::vector<int> references, repReferences;  // positions in the input, after earlier ones
    };
    const auto none = [] {};
    // A null record or one without component leaves both outputs as they were even when it comes
    // last, so the whole list must be looked at before anything is placed. A failing type or kind
    // costs just its own record, and S_FALSE counts as success.
    const Case cases[] = {
        {"two references and a representation reference",
         {"Bike", "Shape", "Wheel"},
         none,
         0,
         0,
         S_OK,
         {1, 3},
         {2}},
        {"references only", {"Bike", "Wheel", "Frame"}, none, 0, 0, E_FAIL, {1, 2, 3}, {}},
        {"representation references only", {"Shape", "Drawing"}, none, 0, 0, E_FAIL, {}, {1, 2}},
        {"an instance goes nowhere", {"Bike", "Wheel.1", "Shape"}, none, 0, 0, E_FAIL, {1}, {3}},
        {"a record without component stops the split",
         {"Bike", "", "Shape"},
         none,
         0,
         0,
         E_FAIL,
         {},
         {}},
        {"a null record stops the split", {"Bike", "Shape", "<null>"}, none, 0, 0, E_FAIL, {}, {}},
        {"a type refused",
         {"Bike", "Shape", "Wheel"},
         [] { Nth(kGetType, 3).Fail(E_FAIL); },
         0,
         0,
         E_FAIL,
         {1},
         {2}},
        {"a type handed out with a failure code",
         {"Bike", "Shape", "Wheel"},
         [] { Nth(kGetType, 1).Answer(E_FAIL); },
         0,
         0,
         E_FAIL,
         {3},
         {2}},
        {"a type handed out with a positive code",
         {"Bike", "Shape"},
         [] { Nth(kGetType, 1).Answer(S_FALSE); },
         0,
         0,
         S_OK,
         {1},
         {2}},
        {"a kind that cannot be read",
         {"Bike", "Shape", "Wheel"},
         [] { Nth(kGetKind, 2).Fail(E_FAIL); },
         0,
         0,
         E_FAIL,
         {1, 3},
         {}},
        {"every record placed, but an output held one already",
         {"Bike", "Shape"},
         none,
         1,
         0,
         E_FAIL,
         {0, 1},
         {2}},
        {"an unplaced record, made up for by an entry an output held",
         {"Bike", "Wheel.1", "Shape"},
         none,
         0,
         1,
         S_OK,
         {1},
         {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault of the previous case must not reach into this one, since call numbers run on
        // across cases.
        KelHost::ClearFaults();
        c.faults();
        const KelListPtrDeleteObj records = Records(c.records);
        // Earlier entries are records outside the input (position 0 there).
        KelListPtrDeleteObj references, repReferences;
        for (int i = 0; i < c.referencesBefore; ++i) {
            references.Append(owned_.Make(Get("Frame"), 0, nullptr));
        }
        for (int i = 0; i < c.repReferencesBefore; ++i) {
            repReferences.Append(owned_.Make(Get("Drawing"), 0, nullptr));
        }
        // Read once all records exist, because each of them adds a reference.
        const std::vector<int> counts = Counts();

        EXPECT_EQ(KelPLMDeleteServices::FilterDelObjForQueries(records, references, repReferences),
                  c.expected);
        EXPECT_EQ(Positions(records, references), c.references);
        EXPECT_EQ(Positions(records, repReferences), c.repReferences);
        EXPECT_EQ(Counts(), counts) << "the components' references are given back";
        // A type handed out with a failure code places no record but still has to be released; one
        // left over would exceed the held components.
        EXPECT_EQ(KelHost::AliveObjects().size(), static_cast<size_t>(all_->Size()))
            << "the type objects are given back";
        owned_.FreeAll();
    }
}

// The output starts with one entry so that clearing it would show. As the call count covers the
// whole session, zero also means the fixture asked for no type.
TEST_F(DeleteObjFilter, AnEmptyRecordListFailsWithoutAskingForATypeOrTouchingTheOutputs) {
    KelListPtrDeleteObj references;
    references.Append(owned_.Make(Get("Frame"), 0, nullptr));
    KelListPtrDeleteObj repReferences;
    EXPECT_EQ(KelPLMDeleteServices::FilterDelObjForQueries(KelListPtrDeleteObj(), references,
                                                           repReferences),
              E_FAIL);
    EXPECT_EQ(KelHost::CallCount(kGetType), 0);
    EXPECT_EQ(references.Size(), 1);
    EXPECT_EQ(repReferences.Size(), 0);
}

// Success means that the output ends up as long as the authorized list, earlier entries included.
// Results follow the authorized order, not that of the records: Bike and Shape, found at 4 and 3,
// give {4, 3}.
TEST_F(DeleteObjFilter, EachAuthorizedComponentGetsTheFirstRecordOfTheSameObject) {
    struct Case {
        const char* name;
        std::vector<std::string> records;
        std::vector<std::string> authorized;  // "" is a null entry
        int authorizedRecordsBefore;
        long expected;
        std::vector<int> found;  // positions in the input records, after earlier ones (0)
    };
    const Case cases[] = {
        {"two records of one object",
         {"Bike", "Wheel", "Bike"},
         {"Bike", "Wheel"},
         0,
         S_OK,
         {1, 2}},
        {"records without component and null records are passed over",
         {"<null>", "", "Shape", "Bike"},
         {"Bike", "Shape"},
         0,
         S_OK,
         {4, 3}},
        {"an authorized component twice", {"Bike", "Wheel"}, {"Wheel", "Wheel"}, 0, S_OK, {2, 2}},
        {"a null authorized component", {"Bike"}, {"Bike", ""}, 0, E_FAIL, {1}},
        {"an authorized component without record", {"Bike"}, {"Frame", "Bike"}, 0, E_FAIL, {1}},
        {"no authorized components", {"Bike"}, {}, 0, S_OK, {}},
        {"no authorized components, and the output held a record", {"Bike"}, {}, 1, E_FAIL, {0}},
        {"no records", {}, {"Bike"}, 0, E_FAIL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KelListPtrDeleteObj records = Records(c.records);
        KelListPtrKelIPLMComponent authorized;
        // No reference is added here: the list borrows the fixture's.
        for (const auto& name : c.authorized) authorized.Append(Get(name));
        KelListPtrDeleteObj found;
        for (int i = 0; i < c.authorizedRecordsBefore; ++i) {
            found.Append(owned_.Make(Get("Frame"), 0, nullptr));
        }
        const std::vector<int> counts = Counts();

        EXPECT_EQ(
            KelPLMDeleteServices::GetContextsOfAuthorizedCompsForBL(records, authorized, found),
            c.expected);
        EXPECT_EQ(Positions(records, found), c.found);
        EXPECT_EQ(Counts(), counts) << "no reference is taken or given back";
        owned_.FreeAll();
    }
}
