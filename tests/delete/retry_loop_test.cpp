// SPDX-License-Identifier: Apache-2.0
// The retry when the adapter refuses a single object per attempt: as many attempts as there are
// refused references, one after the other, on a stack that does not grow with their number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelSmallStackThread.h"
#include "KelTestLists.h"

namespace {

const char* const kDelete = "KelAdpProtectedDeleteServices::DeleteReferences";

bool Exists(const std::string& name) {
    KelHost::ObjectInfo info;
    return KelHost::FindObject(name, info);
}

}  // namespace

class RetryLoop : public KelHostTest {};

TEST_F(RetryLoop, OneRefusalPerAttemptRunsEveryAttemptOnASmallStack) {
    // Thousands of locked parts ahead of two free ones: an adapter that stops at its first
    // refusal sets one part aside per attempt, and the last attempt deletes the free ones.
    constexpr int kLocked = 2000;
    std::vector<std::string> locked;
    std::vector<std::string> names;
    {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder builder;
        for (int i = 0; i < kLocked; ++i) {
            locked.push_back("Locked" + std::to_string(i));
            builder.Reference(locked.back()).LockedBy(locked.back(), "bob");
        }
        builder.Reference("Free0").Reference("Free1");
    }
    names = locked;
    names.push_back("Free0");
    names.push_back("Free1");
    KelHost::ReportOnlyFirstRefusal(true);

    long rc = 0;
    std::vector<std::string> cells;
    auto run = [&] {
        Components components;
        KelHost::AppendComponents(names, components);
        Monitor monitor;
        rc = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
        cells = monitor.CellObjects();
    };
    ASSERT_TRUE(KelRunOnSmallStack(256 * 1024, run));

    EXPECT_EQ(rc, KEL_S_DELETED_AFTER_RETRY);
    EXPECT_EQ(KelHost::CallCount(kDelete), kLocked + 1);
    EXPECT_EQ(cells, locked) << "one refusal per attempt, in attempt order";
    int kept = 0;
    for (const std::string& name : locked) kept += Exists(name) ? 1 : 0;
    EXPECT_EQ(kept, kLocked);
    EXPECT_FALSE(Exists("Free0"));
    EXPECT_FALSE(Exists("Free1"));
}

TEST_F(RetryLoop, TheFirstRefusalModeReportsOneObjectPerAttemptUntilANewSession) {
    KelHost::ProductBuilder()
        .Reference("A")
        .Reference("B")
        .Reference("C")
        .LockedBy("A", "bob")
        .LockedBy("B", "bob");
    KelHost::ReportOnlyFirstRefusal(true);
    {
        Components components{"A", "B", "C"};
        Monitor monitor;
        EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()),
                  KEL_S_DELETED_AFTER_RETRY);
        EXPECT_EQ(monitor.CellObjects(), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(KelHost::CallCount(kDelete), 3);
    }
    KelTestDatabase::OpenFresh();
    KelHost::ProductBuilder()
        .Reference("A")
        .Reference("B")
        .Reference("C")
        .LockedBy("A", "bob")
        .LockedBy("B", "bob");
    {
        Components components{"A", "B", "C"};
        Monitor monitor;
        EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, monitor.Pointer()),
                  KEL_S_DELETED_AFTER_RETRY);
        EXPECT_EQ(monitor.CellObjects(), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(KelHost::CallCount(kDelete), 2) << "a new session reports every refusal";
    }
}
