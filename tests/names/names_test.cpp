// SPDX-License-Identifier: Apache-2.0
// Display names: one name per matching (row, identificator) pair, in the order of the rows.

#include <gtest/gtest.h>

#include <functional>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"
#include "KelTestValues.h"

namespace {

// Checks the lookup that turns a list of object identificators into display names, against a small
// product built for the test. The main test is a table: each case rebuilds the product, plans
// faults or rigged rows for the platform calls, runs the lookup, compares result code and names,
// and then checks that no object or row is left over. Two further tests pin the refusal of empty
// input and the number of platform calls. The call numbers used in the table rest on those counts.
const char* const kNameQuery = "KelAdpProtectedQueryServices::GetDisplayNameFromDataBase";

using NameList = std::vector<std::string>;

// Identificators of objects named by display name, one reference each for the test; "" gives a
// null entry.
class Identificators : public KelListPtrKelIAdpPLMIdentificator {
public:
    // The component reference is held for one pass of the loop only; the identificator's reference
    // stays with the list until the destructor gives it back.
    explicit Identificators(const NameList& names) {
        for (const auto& name : names) {
            KelIAdpPLMIdentificator* identificator = nullptr;
            if (!name.empty()) {
                KelRef<KelIPLMComponent> component;
                component.Receive() = KelHost::Component(name);
                component->GetAdpIdentificator(identificator);
            }
            Append(identificator);
        }
    }
    // Not copyable: the destructor gives back one reference per entry, so two lists sharing the
    // same entries would release them twice.
    Identificators(const Identificators&) = delete;
    Identificators& operator=(const Identificators&) = delete;
    ~Identificators() override { KelHost::ReleaseAll(*this); }
};

}  // namespace

class DisplayNames : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
    }
    // Separate from SetUp because each table case needs the product again after it has opened a
    // fresh database.
    static void Build() {
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Bell")
            .RepReference("Sketch")
            .Instance("Bike", "Wheel");
    }
};

// Rows form the outer loop and identificators the inner one, which is how a fault's call number
// finds its pair. With two asked objects, call 3 is row 2 against identificator 1; with three,
// call 5 is row 2 against identificator 2. The first failure ends the lookup, so names found
// before it stay and later ones are missing.
TEST_F(DisplayNames, OutcomesFollowTheRowsAndTheFirstFailure) {
    struct Case {
        const char* name;
        NameList asked;
        std::function<void()> plan;
        long result;
        NameList names;  // what `names` holds afterwards; it holds "stale" on entry
    };
    // Fail returns a code and hands out nothing, Answer hands out the object but changes the code,
    // and Deliver replaces the rows. S_FALSE is not treated alike everywhere: from the monitor
    // factory or the first attribute it ends in E_FAIL, while from GetAttributeSet the lookup goes
    // on and the code can become the result.
    const std::vector<Case> cases = {
        {"one name per object, in the order asked",
         {"Bike", "Sketch", "Bell"},
         [] {},
         S_OK,
         {"Bike", "Sketch", "Bell"}},
        {"names come in the order of the rows",
         {"Bike", "Bell"},
         [] {
             // The Bell row comes first although Bike was asked first, so a lookup that looped
             // over the input would give the wrong order here.
             KelHost::Fault(kNameQuery).Deliver({{"Bell"}, {"Bike"}}, S_OK);
         },
         S_OK,
         {"Bell", "Bike"}},
        {"an object asked twice with one row gives its name twice",
         {"Wheel", "Wheel"},
         [] {},
         S_OK,
         {"Wheel", "Wheel"}},
        {"an object without a row has no name and leaves no gap",
         {"Bike", "Bell"},
         [] { KelHost::Fault(kNameQuery).Deliver({{"Bell"}}, S_OK); },
         S_OK,
         {"Bell"}},
        {"null row entries and null identificators are passed over",
         {"", "Bell"},
         [] {
             // Each {} is a null row, so only the middle row is compared, and only with the second
             // identificator, as the first one is null.
             KelHost::Fault(kNameQuery).Deliver({{}, {"Bell"}, {}}, S_OK);
         },
         S_OK,
         {"Bell"}},
        {"no rows: the query's own code",
         {"Bell"},
         [] { KelHost::Fault(kNameQuery).Deliver({}, S_FALSE); },
         S_FALSE,
         {}},
        {"the last attribute-set code is the result",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpQueryResult::GetAttributeSet").OnCall(4).Answer(S_FALSE); },
         S_FALSE,
         {"Bike", "Bell"}},
        {"no monitor for the query",
         {"Bike"},
         [] { KelHost::Fault("KelAdpErrorMonitorFactory::CreateErrorMonitor").Fail(E_FAIL); },
         E_FAIL,
         {}},
        {"a monitor handed out with a code other than 0 is given back",
         {"Bike"},
         [] { KelHost::Fault("KelAdpErrorMonitorFactory::CreateErrorMonitor").Answer(S_FALSE); },
         E_FAIL,
         {}},
        {"the query fails",
         {"Bike"},
         [] { KelHost::Fault(kNameQuery).Fail(E_INVALIDARG); },
         E_FAIL,
         {}},
        {"the query fails after handing out rows, which are deleted",
         {"Bike"},
         [] { KelHost::Fault(kNameQuery).Answer(E_FAIL); },
         E_FAIL,
         {}},
        {"an unreadable row fails the lookup; earlier names stay",
         {"Bike", "Bell", "Wheel"},
         [] { KelHost::Fault("KelAdpQueryResult::GetIdentificator").OnCall(5).Fail(E_FAIL); },
         E_FAIL,
         {"Bike"}},
        {"a row that fails to read matches nothing and still fails",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpQueryResult::GetIdentificator").OnCall(3).Fail(E_FAIL); },
         E_FAIL,
         {"Bike"}},
        {"a row without identificator fails the lookup",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpQueryResult::GetIdentificator").OnCall(3).NullOut(); },
         E_FAIL,
         {"Bike"}},
        {"an unreadable attribute set fails the lookup",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpQueryResult::GetAttributeSet").OnCall(1).Fail(E_FAIL); },
         E_FAIL,
         {}},
        {"a first attribute that is not the display name fails the lookup",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpAttributeSet::NextAttribute").OnCall(2).NullOut(); },
         E_FAIL,
         {"Bike"}},
        {"an unreadable first attribute fails the lookup",
         {"Bike", "Bell"},
         [] { KelHost::Fault("KelAdpAttributeSet::NextAttribute").OnCall(1).Fail(S_FALSE); },
         E_FAIL,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the fresh database needs its product, and the plan must be in place
        // before the lookup makes its first platform call.
        KelTestDatabase::OpenFresh();
        Build();
        c.plan();
        {
            // The inner scope ends the test's own hold on the identificators; otherwise they would
            // show up as alive in the checks below.
            Identificators asked(c.asked);
            KelListValKelUnicodeString names;
            // No case expects this entry back, so the output must be emptied even when the lookup
            // fails as early as the monitor.
            names.Append(KelUnicodeString("stale"));
            EXPECT_EQ(KelPLMDeleteServices::GetObjectNames(asked, names), c.result);
            EXPECT_EQ(Texts(names), c.names);
            EXPECT_EQ(asked.Size(), static_cast<int>(c.asked.size()));
        }
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{})
            << "the private monitor and every row identificator are given back";
        EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{})
            << "every row is deleted";
    }
}

// The size check comes before the output is cleared: "kept" survives here, while the failing cases
// of the table lose their earlier entry.
TEST_F(DisplayNames, EmptyInputIsRefusedBeforeAnythingElse) {
    Identificators none({});
    KelListValKelUnicodeString names;
    names.Append(KelUnicodeString("kept"));
    EXPECT_EQ(KelPLMDeleteServices::GetObjectNames(none, names), E_INVALIDARG);
    EXPECT_EQ(Texts(names), NameList{"kept"});
    EXPECT_EQ(KelHost::CallCount("KelAdpErrorMonitorFactory::CreateErrorMonitor"), 0);
    EXPECT_EQ(KelHost::CallCount(kNameQuery), 0);
}

// Three rows against three identificators make 9 reads of each kind: a match does not end the
// search, which is why an object asked twice gets its name twice.
TEST_F(DisplayNames, EveryRowIsReadForEveryIdentificator) {
    Identificators asked({"Bike", "Bell", "Sketch"});
    KelListValKelUnicodeString names;
    EXPECT_EQ(KelPLMDeleteServices::GetObjectNames(asked, names), S_OK);
    EXPECT_EQ(KelHost::CallCount("KelAdpQueryResult::GetAttributeSet"), 9);
    EXPECT_EQ(KelHost::CallCount("KelAdpQueryResult::GetIdentificator"), 9);
    // Only the matching pairs read the first attribute.
    EXPECT_EQ(KelHost::CallCount("KelAdpAttributeSet::NextAttribute"), 3);
}
