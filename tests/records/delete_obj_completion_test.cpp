// SPDX-License-Identifier: Apache-2.0
// Completing the context of pending delete-object records from completed ones.

#include <gtest/gtest.h>

#include <map>

#include "KelPLMDeleteServices.h"
#include "KelRecordsTest.h"
#include "KelSmallStackThread.h"
#include "KelTestValues.h"

namespace {

// One record by hand: component, context index, context ("" for a null pointer); a component of
// "<null>" stands for a null record.
struct RecordSpec {
    std::string component;
    int contextIndex;
    std::string context;
};

// The completion state a caller keeps: two pairs of a component list (one reference per entry,
// the caller's) and an index list, and the records.
struct CompletionState {
    Received<KelListPtrKelIPLMComponent> pending, completed;
    KelRawCollint pendingIndices, completedIndices;
    KelListPtrDeleteObj records;

    long Complete() {
        return KelPLMDeleteServices::RecursviveCompleteAfterParentCall(
            pending, completed, pendingIndices, completedIndices, records);
    }
};

}  // namespace

// References Bike, Wheel, Hub, Frame and Bell, one reference each held by the fixture.
class DeleteObjCompletion : public KelRecordsTest {
protected:
    void SetUp() override {
        KelRecordsTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Hub")
            .Reference("Frame")
            .Reference("Bell");
        Hold({"Bike", "Wheel", "Hub", "Frame", "Bell"});
    }

    void Fill(CompletionState& state, const std::vector<RecordSpec>& records,
              const std::vector<std::string>& pending, const std::vector<int>& pendingIndices,
              const std::vector<std::string>& completed, const std::vector<int>& completedIndices) {
        for (const RecordSpec& r : records) {
            state.records.Append(
                r.component == "<null>"
                    ? nullptr
                    : owned_.Make(Get(r.component), r.contextIndex, Get(r.context)));
        }
        for (const auto& name : pending) {
            KelIPLMComponent* component = Get(name);
            if (component) component->AddRef();
            state.pending.Append(component);
        }
        for (int index : pendingIndices) state.pendingIndices.Append(index);
        for (const auto& name : completed) {
            KelIPLMComponent* component = Get(name);
            if (component) component->AddRef();
            state.completed.Append(component);
        }
        for (int index : completedIndices) state.completedIndices.Append(index);
    }
    // Every component's count is what the fixture, the records and the two component lists hold.
    void ExpectCountsMatchHolders(const CompletionState& state) const {
        std::map<KelIPLMComponent*, int> held;
        for (int i = 1; i <= all_->Size(); ++i) held[(*all_)[i]] = 1;
        for (int i = 1; i <= owned_.Size(); ++i) {
            if (const DeleteObj* record = owned_[i]) {
                if (record->Comp) ++held[record->Comp];
                if (record->ContextComp) ++held[record->ContextComp];
            }
        }
        for (const KelListPtrKelIPLMComponent* list : {&state.pending, &state.completed}) {
            for (int i = 1; i <= list->Size(); ++i) {
                if ((*list)[i]) ++held[(*list)[i]];
            }
        }
        for (const auto& [component, count] : held) {
            EXPECT_EQ(KelHost::RefCount(component), count) << KelHost::NameOf(component);
        }
    }
};

TEST_F(DeleteObjCompletion, PendingRecordsTakeOverTheContextOfCompletedOnes) {
    struct Case {
        const char* name;
        std::vector<RecordSpec> records;
        std::vector<std::string> pending;
        std::vector<int> pendingIndices;
        std::vector<std::string> completed;
        std::vector<int> completedIndices;
        long expected;
        std::vector<std::string> recordsAfter;
        std::vector<std::string> pendingAfter;
        std::vector<int> pendingIndicesAfter;
        std::vector<std::string> completedAfter;
        std::vector<int> completedIndicesAfter;
    };
    // Bike's completed record has Frame as context; Bike's pending record has Bell.
    const std::vector<RecordSpec> bikeTwice = {{"Bike", 1, "Frame"}, {"Bike", 4, "Bell"}};
    const Case cases[] = {
        {"nothing pending",
         bikeTwice,
         {},
         {},
         {"Bike"},
         {1},
         S_OK,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {},
         {},
         {"Bike"},
         {1}},
        {"one pending record completed",
         bikeTwice,
         {"Bike"},
         {2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/1/Frame"},
         {},
         {},
         {"Bike", "Bike"},
         {1, 2}},
        {"a record completed from itself",
         {{"Bike", 1, "Frame"}},
         {"Bike"},
         {1},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame"},
         {},
         {},
         {"Bike", "Bike"},
         {1, 1}},
        {"no completed object matches",
         bikeTwice,
         {"Wheel", ""},
         {2, 2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {"Wheel", "<null>"},
         {2, 2},
         {"Bike"},
         {1}},
        {"a null completed entry is passed over",
         bikeTwice,
         {"Bike"},
         {2},
         {"", "Bike"},
         {2, 1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/1/Frame"},
         {},
         {},
         {"<null>", "Bike", "Bike"},
         {2, 1, 2}},
        {"pending indices below 1 stay pending",
         bikeTwice,
         {"Bike", "Wheel"},
         {0, -1},
         {"Bike", "Wheel"},
         {1, 1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {"Bike", "Wheel"},
         {0, -1},
         {"Bike", "Wheel"},
         {1, 1}},
        {"a source without context moves nothing",
         {{"Bike", 7, ""}, {"Bike", 4, "Bell"}},
         {"Bike"},
         {2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/7/<null>", "Bike/4/Bell"},
         {},
         {},
         {"Bike", "Bike"},
         {1, 2}},
        {"a null source record moves nothing",
         {{"<null>", 0, ""}, {"Bike", 4, "Bell"}},
         {"Bike"},
         {2},
         {"Bike"},
         {1},
         E_FAIL,
         {"<null>", "Bike/4/Bell"},
         {},
         {},
         {"Bike", "Bike"},
         {1, 2}},
        {"a source position beyond the records moves nothing",
         bikeTwice,
         {"Bike"},
         {2},
         {"Bike"},
         {3},
         E_FAIL,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {},
         {},
         {"Bike", "Bike"},
         {3, 2}},
        {"a null target record is left alone",
         {{"Bike", 1, "Frame"}, {"<null>", 0, ""}},
         {"Bike"},
         {2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "<null>"},
         {},
         {},
         {"Bike"},
         {1}},
        {"a target position beyond the records",
         bikeTwice,
         {"Bike"},
         {5},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {},
         {},
         {"Bike"},
         {1}},
        {"a target without component takes the context but adds nothing",
         {{"Bike", 1, "Frame"}, {"", 4, "Bell"}},
         {"Bike"},
         {2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "<null>/1/Frame"},
         {},
         {},
         {"Bike"},
         {1}},
        // Bike's record completes Wheel's, whose component then completes Hub's.
        {"a completion found only in the next pass",
         {{"Bike", 1, "Frame"}, {"Wheel", 9, ""}, {"Hub", 9, "Bell"}},
         {"Bike", "Wheel"},
         {2, 3},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "Wheel/1/Frame", "Hub/1/Frame"},
         {},
         {},
         {"Bike", "Wheel", "Hub"},
         {1, 2, 3}},
        {"the same chain completed in one pass",
         {{"Bike", 1, "Frame"}, {"Wheel", 9, ""}, {"Hub", 9, "Bell"}},
         {"Wheel", "Bike"},
         {3, 2},
         {"Bike"},
         {1},
         E_FAIL,
         {"Bike/1/Frame", "Wheel/1/Frame", "Hub/1/Frame"},
         {},
         {},
         {"Bike", "Wheel", "Hub"},
         {1, 2, 3}},
        // Index lists shorter than their component lists: nothing beyond them is read.
        {"a pending component without index stays pending",
         bikeTwice,
         {"Bike", "Wheel"},
         {2},
         {"Bike", "Wheel"},
         {1, 1},
         E_FAIL,
         {"Bike/1/Frame", "Bike/1/Frame"},
         {"Wheel"},
         {},
         {"Bike", "Wheel", "Bike"},
         {1, 1, 2}},
        {"a completed component without index moves nothing",
         bikeTwice,
         {"Bike"},
         {2},
         {"Bike"},
         {},
         E_FAIL,
         {"Bike/1/Frame", "Bike/4/Bell"},
         {},
         {},
         {"Bike", "Bike"},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CompletionState state;
            Fill(state, c.records, c.pending, c.pendingIndices, c.completed, c.completedIndices);
            EXPECT_EQ(state.Complete(), c.expected);
            EXPECT_EQ(Describe(state.records), c.recordsAfter);
            EXPECT_EQ(Names(state.pending), c.pendingAfter);
            EXPECT_EQ(Values(state.pendingIndices), c.pendingIndicesAfter);
            EXPECT_EQ(Names(state.completed), c.completedAfter);
            EXPECT_EQ(Values(state.completedIndices), c.completedIndicesAfter);
            ExpectCountsMatchHolders(state);
        }
        owned_.FreeAll();
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
    }
}

TEST_F(DeleteObjCompletion, AContextHeldOnlyByItsRecordSurvivesBeingHandedToItself) {
    // Only the record holds the context: giving its reference back before taking the new one
    // would destroy it.
    KelIPLMComponent* context = KelHost::Component("Frame");
    owned_.Make(Get("Bike"), 3, context);
    context->Release();
    ASSERT_EQ(KelHost::RefCount(context), 2) << "the record's and the fixture's";
    all_->RemovePosition(4);  // the fixture's Frame, given back by hand
    context->Release();
    ASSERT_EQ(KelHost::RefCount(context), 1);

    CompletionState state;
    Fill(state, {}, {"Bike"}, {1}, {"Bike"}, {1});
    state.records.Append(owned_[1]);
    EXPECT_EQ(state.Complete(), E_FAIL);
    EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
    EXPECT_EQ(KelHost::RefCount(context), 1);
    EXPECT_EQ(Describe(state.records), (std::vector<std::string>{"Bike/3/Frame"}));
}

namespace {

// A chain that completes one record per pass: record k + 1 belongs to Part<k> and is pending
// under Part<k - 1>, the object of the record completed just before it; record 1 (Part0) is
// completed, with context Root. The pending side is in chain order, so that the one pending
// entry a pass can complete is always the last one it visits.
struct Chain {
    static constexpr int kLength = 300;
    CompletionState state;
    long result = S_OK;
};

void CompleteChain(void* chain) {
    auto* c = static_cast<Chain*>(chain);
    c->result = c->state.Complete();
}

}  // namespace

TEST_F(DeleteObjCompletion, ALongChainCompletesOneRecordPerPassOnASmallStack) {
    KelHost::ProductBuilder builder;
    builder.Reference("Root");
    for (int k = 0; k <= Chain::kLength; ++k) builder.Reference("Part" + std::to_string(k));

    Chain chain;
    Components parts;
    for (int k = 0; k <= Chain::kLength; ++k) parts.Add({"Part" + std::to_string(k)});
    KelIPLMComponent* root = KelHost::Component("Root");
    owned_.Make(parts[1], 1, root);
    root->Release();
    for (int k = 1; k <= Chain::kLength; ++k) {
        owned_.Make(parts[k + 1], 9, nullptr);
        KelAppendShared(chain.state.pending, parts[k]);
        chain.state.pendingIndices.Append(k + 1);
    }
    KelAppendShared(chain.state.completed, parts[1]);
    chain.state.completedIndices.Append(1);
    for (int i = 1; i <= owned_.Size(); ++i) chain.state.records.Append(owned_[i]);

    // 300 passes of one stack frame each need more than this even with the small frames of an
    // optimised build (some 110 bytes each); one pass needs a few KiB.
    ASSERT_TRUE(KelRunOnSmallStack(24 * 1024, CompleteChain, &chain));

    EXPECT_EQ(chain.result, E_FAIL);
    EXPECT_EQ(chain.state.pending.Size(), 0);
    EXPECT_EQ(chain.state.pendingIndices.Size(), 0);
    ASSERT_EQ(chain.state.completed.Size(), Chain::kLength + 1);
    for (int k = 0; k <= Chain::kLength; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(chain.state.completed[k + 1], parts[k + 1]);
        EXPECT_EQ(chain.state.completedIndices[k + 1], k + 1);
        EXPECT_EQ(owned_[k + 1]->ContextComp, root);
        EXPECT_EQ(owned_[k + 1]->ContextIndex, 1);
    }
    EXPECT_EQ(KelHost::RefCount(root), Chain::kLength + 1) << "one reference per record";
}
