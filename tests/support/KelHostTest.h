// The base of every test that runs on the reference host.
//
// Each test gets a fresh in-memory product database and session. When it ends, the ledger must
// show that every reference handed out was given back exactly once and that every plain object
// was deleted: a test releases what it holds itself (and checks the counts the services promise)
// before it ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelHost/KelHost.h"

class KelHostTest : public testing::Test {
protected:
    void SetUp() override { KelHost::OpenSession(":memory:"); }

    void TearDown() override {
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
        KelHost::CloseSession();
    }

    // The display names of a list's entries, "<null>" for null ones.
    static std::vector<std::string> Names(const KelListPtrKelIPLMComponent& list) {
        std::vector<std::string> names;
        for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
        return names;
    }
    static std::vector<std::string> Names(const KelListPtrKelIAdpPLMIdentificator& list) {
        std::vector<std::string> names;
        for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
        return names;
    }
};
