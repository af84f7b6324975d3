// SPDX-License-Identifier: Apache-2.0
// The base of the tests on delete-object records: the components a test works on, one reference
// each held for the whole test, and the records it makes of them. Both are given back before the
// ledger check of KelHostTest, so that it sees only what the services got wrong.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "KelHostTest.h"
#include "KelTestLists.h"
#include "KelTestRecords.h"

class KelRecordsTest : public KelHostTest {
protected:
    void TearDown() override {
        owned_.FreeAll();
        all_.reset();
        KelHostTest::TearDown();
    }

    // Takes one reference on each named component of the session, for the rest of the test.
    void Hold(std::initializer_list<std::string> names) {
        all_ = std::make_unique<Components>(names);
    }
    // The held component named `name`; null for "" and for names not held.
    KelIPLMComponent* Get(const std::string& name) const { return all_->Named(name); }

    std::unique_ptr<Components> all_;  // what Hold took, in its order
    OwnedRecords owned_;               // the records the test made, freed at its end
};
