// SPDX-License-Identifier: Apache-2.0
// The product structure and helpers shared by the delete-authorization tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

inline const char* const kSimulate = "KelAdpProtectedDeleteServices::SimulateDeletion";
inline const char* const kDelete = "KelAdpProtectedDeleteServices::DeleteReferences";
inline const char* const kNext = "KelAdpResultIterator::Next";
inline const char* const kNameQuery = "KelAdpProtectedQueryServices::GetDisplayNameFromDataBase";

using NameList = std::vector<std::string>;

// A component the test holds one reference on, put into an output list before a call to show
// that the service drops it without giving that reference back.
class Sentinel {
public:
    explicit Sentinel(const std::string& name) : component_(KelHost::Component(name)) {}
    ~Sentinel() {
        if (component_) component_->Release();
    }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;

    KelIPLMComponent* Get() const { return component_; }
    void ExpectUntouched() const { EXPECT_EQ(KelHost::RefCount(component_), 1); }

private:
    KelIPLMComponent* component_;
};

class AuthorizationTest : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
    }

    // Garage aggregates Bike, Bike two Wheels, each Wheel a Hub. Bell, Horn, Lamp, Mirror (locked
    // by bob) and Saddle (released) stand alone.
    static void Build() {
        KelHost::ProductBuilder()
            .Reference("Garage")
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Hub")
            .Reference("Bell")
            .Reference("Horn")
            .Reference("Lamp")
            .Reference("Mirror")
            .Reference("Saddle")
            .Instance("Garage", "Bike")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .Instance("Wheel", "Hub")
            .LockedBy("Mirror", "bob")
            .Released("Saddle");
    }

    // A fresh database for each case of a table.
    static void Reopen() {
        KelTestDatabase::OpenFresh();
        Build();
    }

    static bool Exists(const NameList& names) {
        for (const auto& name : names) {
            KelHost::ObjectInfo object;
            if (!KelHost::FindObject(name, object)) return false;
        }
        return true;
    }
    static bool NoneExists(const NameList& names) {
        for (const auto& name : names) {
            KelHost::ObjectInfo object;
            if (KelHost::FindObject(name, object)) return false;
        }
        return true;
    }

    // Everything handed out during a case has been given back exactly once, and every iterator
    // and row deleted.
    static void ExpectLedgerBalanced() {
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
    }
};
