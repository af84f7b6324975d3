// SPDX-License-Identifier: Apache-2.0
// KelListPtrDeleteObj: a list of record pointers that never owns its records.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "KelPLMDeleteServices.h"
#include "KelRecordsTest.h"

// Runs the list through copying, assignment, removal, destruction and comparison, and checks that
// the records it points to stay as they were. SetUp builds three records whose components and
// contexts overlap, so a reference wrongly taken or given back shows in Counts, and a changed
// record shows in its description. The records belong to owned_, which also serves as the source
// list; the tests make their own lists from it or from the three pointers. Those pointers are
// valid only while owned_ keeps the records.
class DeleteObjList : public KelRecordsTest {
protected:
    void SetUp() override {
        KelRecordsTest::SetUp();
        KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Reference("Frame");
        Hold({"Bike", "Wheel", "Frame"});
        // Bike is its own context, Wheel has Frame as context, Frame has none.
        bike_ = owned_.Make(Bike(), 0, Bike());
        wheel_ = owned_.Make(Wheel(), 1, Frame());
        frame_ = owned_.Make(Frame(), 7, nullptr);
    }
    // These positions follow the order of the names passed to Hold in SetUp.
    KelIPLMComponent* Bike() const { return (*all_)[1]; }
    KelIPLMComponent* Wheel() const { return (*all_)[2]; }
    KelIPLMComponent* Frame() const { return (*all_)[3]; }

    // The reference counts of the three components, which only the records and the test hold.
    std::vector<int> Counts() const {
        return {KelHost::RefCount(Bike()), KelHost::RefCount(Wheel()), KelHost::RefCount(Frame())};
    }
    std::vector<std::string> RecordsAsBuilt() const {
        return {"Bike/0/Bike", "Wheel/1/Frame", "Frame/7/<null>"};
    }

    DeleteObj* bike_ = nullptr;
    DeleteObj* wheel_ = nullptr;
    DeleteObj* frame_ = nullptr;
};

TEST_F(DeleteObjList, CopyingAssigningEmptyingAndDestroyingLeaveRecordsAndReferencesAlone) {
    const std::vector<int> counts = Counts();
    // One reference each is the fixture's. Bike adds two as component and context of its own
    // record (3), Wheel one as component (2), Frame one as component and one as Wheel's context
    // (3).
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 3}));

    struct Case {
        const char* name;
        std::function<void(const KelListPtrDeleteObj& source)> operation;
    };
    const Case cases[] = {
        {"copy destroyed",
         [&](const KelListPtrDeleteObj& source) {
             KelListPtrDeleteObj copy(source);
             EXPECT_EQ(Describe(copy), RecordsAsBuilt());
             EXPECT_EQ(copy[2], wheel_) << "the copy holds the same record pointers";
         }},
        {"assigned, then emptied",
         [&](const KelListPtrDeleteObj& source) {
             KelListPtrDeleteObj target;
             // The entry gives the assignment something to overwrite; dropping that pointer must
             // leave its record intact.
             target.Append(frame_);
             KelListPtrDeleteObj& result = (target = source);
             EXPECT_EQ(&result, &target);
             EXPECT_EQ(Describe(target), RecordsAsBuilt());
             target.RemoveAll(KelCollec::ReleaseAllocatedMemory);
             EXPECT_EQ(target.Size(), 0);
         }},
        {"assigned to itself",
         [&](const KelListPtrDeleteObj& source) {
             KelListPtrDeleteObj self(source);
             // An assignment that emptied its target before reading the source would lose all
             // entries here.
             KelListPtrDeleteObj& alias = self;
             EXPECT_EQ(&(self = alias), &self);
             EXPECT_EQ(Describe(self), RecordsAsBuilt());
         }},
        {"positions and nulls removed",
         [&](const KelListPtrDeleteObj& source) {
             KelListPtrDeleteObj list(source);
             list.InsertAt(2, nullptr);
             EXPECT_EQ(Describe(list),
                       (std::vector<std::string>{"Bike/0/Bike", "<null>", "Wheel/1/Frame",
                                                 "Frame/7/<null>"}));
             // The null at position 2 goes first, leaving Bike, Wheel, Frame; removing two entries
             // from position 1 then leaves Frame alone.
             EXPECT_EQ(list.RemoveNulls(), 1);
             EXPECT_EQ(list.RemovePosition(1, 2u), 2);
             EXPECT_EQ(list[1], frame_);
             list.RemovePosition(1);
             EXPECT_EQ(list.Size(), 0);
         }},
        {"destroyed through its base",
         [&](const KelListPtrDeleteObj& source) {
             // Deleting through the base pointer is defined behaviour only if the base has a
             // virtual destructor.
             std::unique_ptr<KelRawCollPV> list = std::make_unique<KelListPtrDeleteObj>(source);
             EXPECT_EQ(list->Size(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.operation(owned_);
        // Checked after the operation has returned, when its local lists are already destroyed.
        EXPECT_EQ(Counts(), counts);
        EXPECT_EQ(Describe(owned_), RecordsAsBuilt());
    }
}

TEST_F(DeleteObjList, ElementsAreReadAndWrittenAtOneBasedPositions) {
    KelListPtrDeleteObj list(4);
    EXPECT_EQ(list.Size(), 0) << "the int reserves room only";
    EXPECT_EQ(list.Append(wheel_), 1);
    EXPECT_EQ(list.InsertAt(1, bike_), 2);
    // The insertion moved wheel_ to position 2, where it is now overwritten; its reference count
    // must not change.
    list[2] = frame_;
    const KelListPtrDeleteObj& readOnly = list;
    EXPECT_EQ(readOnly[1], bike_);
    EXPECT_EQ(readOnly[2], frame_);
    EXPECT_EQ(Counts(), (std::vector<int>{3, 2, 3}));
}

// Order and length both matter. The shorter list is a prefix of the full one, so comparing just
// the common length would call them equal; both operand orders are tried.
TEST_F(DeleteObjList, EqualityAndInequalityAlwaysDisagree) {
    KelListPtrDeleteObj same(owned_);
    KelListPtrDeleteObj reordered;
    reordered.Append(wheel_);
    reordered.Append(bike_);
    reordered.Append(frame_);
    KelListPtrDeleteObj shorter;
    shorter.Append(bike_);
    KelListPtrDeleteObj empty;
    KelListPtrDeleteObj otherEmpty;

    struct Case {
        const char* name;
        // References, so the lists have to be declared before the table and outlive it.
        const KelListPtrDeleteObj& left;
        const KelListPtrDeleteObj& right;
        int equal;
    };
    const Case cases[] = {
        {"a list and itself", owned_, owned_, 1},
        {"a list and its copy", owned_, same, 1},
        {"the same records in another order", owned_, reordered, 0},
        {"a list and a shorter one", owned_, shorter, 0},
        {"a shorter list and a longer one", shorter, owned_, 0},
        {"two empty lists", empty, otherEmpty, 1},
        {"an empty list and a full one", empty, owned_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, 1 - c.equal);
    }
}
