// SPDX-License-Identifier: Apache-2.0
// The reference-count ledger and the session's component cache: counts read as what callers
// hold, mistakes are reported instead of crashing, and internal references never show as leaks.

#include "HostTestSupport.h"

namespace {

class Ledger : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    }
    // Starts a fresh session once a test has made (and checked) violations on purpose.
    static void Restart() { KelTestDatabase::OpenFresh(); }
};

TEST_F(Ledger, TheSessionGivesOneComponentPerObjectAndTheCacheHoldsNoReference) {
    Ref<KelIPLMComponent> first(KelHost::Component("Bike"));
    KelPLMID id;
    ASSERT_EQ(KelQORNavPLMServices::GetPLMID(first.Get(), id, 1, 0), S_OK);
    Ref<KelIPLMComponent> second;
    ASSERT_EQ(KelQORNavPLMServices::CreateSimpleObj(id, second.Out()), S_OK);

    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(KelHost::RefCount(first.Get()), 2);
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{"component Bike (2)"});

    second.Reset();
    first.Reset();
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    Ref<KelIPLMComponent> again(KelHost::Component("Bike"));
    EXPECT_EQ(KelHost::RefCount(again.Get()), 1) << "a released component left the cache";
}

TEST_F(Ledger, ReleaseBelowZeroIsRecordedNamingTheObject) {
    KelIAdpPLMIdentificator* wheel = IdentificatorOf("Wheel");
    EXPECT_EQ(wheel->Release(), 0u);
    EXPECT_EQ(KelHost::RefCount(wheel), 0);
    EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
    wheel->Release();
    EXPECT_EQ(KelHost::LedgerViolations(),
              std::vector<std::string>{"release below zero: identificator Wheel"});
    Restart();
}

TEST_F(Ledger, CallsOnAReleasedObjectFailAndAreRecorded) {
    KelIPLMComponent* bike = KelHost::Component("Bike");
    KelIAdpPLMIdentificator* wheel = IdentificatorOf("Wheel");
    bike->Release();
    wheel->Release();

    KelIAdpPLMIdentificator* out = wheel;
    EXPECT_EQ(bike->GetAdpIdentificator(out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    unsigned char equal = 1;
    EXPECT_EQ(wheel->IsEqual(wheel, equal), E_FAIL);
    EXPECT_EQ(equal, 0);
    wheel->AddRef();
    EXPECT_EQ(KelHost::LedgerViolations(),
              (std::vector<std::string>{"use after release: component Bike",
                                        "use after release: identificator Wheel",
                                        "use after release: identificator Wheel"}));
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{}) << "AddRef does not revive";
    Restart();
}

// An identificator the host did not make: the host's own compare it with nothing.
class ForeignIdentificator final : public KelIAdpPLMIdentificator {
public:
    long QueryInterface(const char*, void** object) override {
        if (object) *object = nullptr;
        return E_FAIL;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    long IsEqual(KelIAdpPLMIdentificator*, unsigned char& equal) override {
        equal = 0;
        return S_OK;
    }
};

TEST_F(Ledger, AnIdentificatorEqualsOnlyLiveOnesOfItsSessionNamingTheSameObject) {
    Ref<KelIAdpPLMIdentificator> wheel(IdentificatorOf("Wheel"));
    Ref<KelIAdpPLMIdentificator> sameWheel(IdentificatorOf("Wheel"));
    Ref<KelIAdpPLMIdentificator> bike(IdentificatorOf("Bike"));
    ForeignIdentificator foreign;
    KelIAdpPLMIdentificator* released = IdentificatorOf("Wheel");
    released->Release();
    const struct {
        const char* what;
        KelIAdpPLMIdentificator* other;
        unsigned char equal;
    } cases[] = {
        {"another identificator of the object", sameWheel.Get(), 1},
        {"itself", wheel.Get(), 1},
        {"another object", bike.Get(), 0},
        {"a foreign identificator", &foreign, 0},
        {"a null one", nullptr, 0},
        {"a released one", released, 0},
    };
    for (const auto& c : cases) {
        unsigned char equal = 2;
        EXPECT_EQ(wheel->IsEqual(c.other, equal), S_OK) << c.what;
        EXPECT_EQ(equal, c.equal) << c.what;
    }
    EXPECT_EQ(KelHost::LedgerViolations(),
              std::vector<std::string>{"use after release: identificator Wheel"});
    EXPECT_EQ(KelHost::CallCount("KelIAdpPLMIdentificator::IsEqual"), 6);
    wheel.Reset();
    sameWheel.Reset();
    bike.Reset();
    Restart();
}

TEST_F(Ledger, AnIdentificatorOfAnEndedSessionEqualsNoneOfTheNextOne) {
    KelIAdpPLMIdentificator* old = IdentificatorOf("Wheel");
    KelHost::OpenSession(":memory:");
    KelHost::ProductBuilder().Reference("Wheel");
    Ref<KelIAdpPLMIdentificator> wheel(IdentificatorOf("Wheel"));
    unsigned char equal = 2;
    EXPECT_EQ(wheel->IsEqual(old, equal), S_OK);
    EXPECT_EQ(equal, 0) << "the same PLM id, but not an object of this session";
    EXPECT_EQ(KelHost::RefCount(old), 0);
    wheel.Reset();
    old->Release();
    EXPECT_EQ(KelHost::LedgerViolations(),
              std::vector<std::string>{"release after its session ended: identificator Wheel"});
    Restart();
}

TEST_F(Ledger, AMonitorGivesBackItsCellsAndTheirObjectsWhenReleased) {
    Ref<KelIAdpPLMIdentificator> wheel(IdentificatorOf("Wheel"));
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    ASSERT_EQ(
        monitor->AddErrorCell("KelHostTest", "First", KelUnicodeString("one"), 2, wheel.Get()),
        S_OK);
    KelIAdpErrorCell* cell = nullptr;
    ASSERT_EQ(monitor->CreateErrorCell("KelHostTest", "Second", 1, wheel.Get(), cell), S_OK);
    EXPECT_EQ(KelHost::RefCount(cell), 2) << "the monitor's and the caller's";
    EXPECT_EQ(KelHost::RefCount(wheel.Get()), 3) << "each cell holds the identificator";

    monitor->Release();
    EXPECT_EQ(KelHost::AliveObjects(),
              (std::vector<std::string>{"identificator Wheel (2)", "error KelHostTest/Second (1)",
                                        "error cell Wheel (1)"}));
    cell->Release();
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{"identificator Wheel (1)"});
}

TEST_F(Ledger, PlainObjectsAreListedUntilDeleted) {
    Identificators wheel{"Wheel"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(wheel, iterator), S_OK);
    ASSERT_EQ(KelHost::AlivePlainObjects().size(), 1u);
    EXPECT_EQ(KelHost::AliveObjects().size(), 3u) << "the caller's identificator, and the row's "
                                                     "identificator and error";
    delete iterator;
    EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{"identificator Wheel (1)"});
}

TEST_F(Ledger, TheSessionsLastErrorIsNoLeak) {
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    Ref<KelIAdpErrorCell> cell;
    monitor->CreateErrorCell("KelHostTest", "Last", 2, nullptr, cell.Out());
    Ref<KelError> error;
    cell->GetError(error.Out());
    EXPECT_EQ(error->KelSetLastError(error.Get()), S_OK);
    EXPECT_EQ(KelHost::LastError(), "KelHostTest/Last");
    EXPECT_EQ(KelHost::RefCount(error.Get()), 2) << "the cell's and the test's";
    monitor.Reset();
    cell.Reset();
    error.Reset();
    EXPECT_EQ(KelHost::LastError(), "KelHostTest/Last") << "the session keeps it";
}

TEST_F(Ledger, ObjectsStillHeldWhenTheirSessionEndsStayUnusableAndSafe) {
    KelIPLMComponent* bike = KelHost::Component("Bike");
    KelIAdpPLMIdentificator* wheel = IdentificatorOf("Wheel");
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    monitor->AddErrorCell("KelHostTest", "Held", KelUnicodeString("held"), 2, wheel);
    KelTestDatabase::OpenFresh();
    KelHost::ProductBuilder().Reference("Bike");
    // Another session later, the objects of the first are still there to answer.
    KelTestDatabase::OpenFresh();

    KelIAdpPLMIdentificator* out = wheel;
    EXPECT_EQ(bike->GetAdpIdentificator(out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    unsigned char equal = 1;
    EXPECT_EQ(wheel->IsEqual(wheel, equal), E_FAIL);
    EXPECT_EQ(equal, 0);
    KelIAdpErrorCellIterator* cells = nullptr;
    EXPECT_LT(monitor->GetErrorCellIterator(cells, 0), 0);
    EXPECT_EQ(cells, nullptr);
    void* asked = nullptr;
    EXPECT_LT(bike->QueryInterface("KelIPLMComponent", &asked), 0);
    EXPECT_EQ(asked, nullptr);
    bike->Release();
    monitor->Release();
    wheel->Release();
    EXPECT_EQ(KelHost::LedgerViolations(),
              (std::vector<std::string>{"use after its session ended: component Bike",
                                        "use after its session ended: identificator Wheel",
                                        "use after its session ended: error monitor",
                                        "use after its session ended: component Bike",
                                        "release after its session ended: component Bike",
                                        "release after its session ended: error monitor",
                                        "release after its session ended: identificator Wheel"}));
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    Restart();
}

// The host keeps its identificators and components together in blocks of its own: a block that
// still holds an object someone kept past its session stays, while the later sessions make and
// free many blocks around it.
TEST_F(Ledger, ManyObjectsHeldPastTheirSessionStaySafeWhileLaterSessionsMakeAndFreeMany) {
    constexpr int kHeld = 2000;
    KelIPLMComponent* wheel = KelHost::Component("Wheel");
    std::vector<KelIAdpPLMIdentificator*> held;
    for (int i = 0; i < kHeld; ++i) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        ASSERT_EQ(wheel->GetAdpIdentificator(identificator), S_OK);
        held.push_back(identificator);
    }
    for (int session = 0; session < 3; ++session) {
        KelTestDatabase::OpenFresh();
        KelHost::ProductBuilder().Reference("Wheel");
        Ref<KelIPLMComponent> again(KelHost::Component("Wheel"));
        std::vector<KelIAdpPLMIdentificator*> made(5000, nullptr);
        for (KelIAdpPLMIdentificator*& identificator : made) {
            ASSERT_EQ(again->GetAdpIdentificator(identificator), S_OK);
        }
        for (KelIAdpPLMIdentificator* identificator : made) identificator->Release();
    }

    unsigned char equal = 1;
    EXPECT_EQ(held.front()->IsEqual(held.back(), equal), E_FAIL);
    EXPECT_EQ(equal, 0);
    for (KelIAdpPLMIdentificator* identificator : held) identificator->Release();
    wheel->Release();
    const std::vector<std::string> violations = KelHost::LedgerViolations();
    ASSERT_EQ(violations.size(), static_cast<std::size_t>(kHeld + 2));
    EXPECT_EQ(violations.front(), "use after its session ended: identificator Wheel");
    EXPECT_EQ(violations[kHeld], "release after its session ended: identificator Wheel");
    EXPECT_EQ(violations.back(), "release after its session ended: component Wheel");
    EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
    Restart();
}

}  // namespace
