// SPDX-License-Identifier: Apache-2.0
// Delete authorization through a reporter, all or nothing, and the deletion that follows it.

#include <gtest/gtest.h>

#include <functional>

#include "AuthorizationFixture.h"

namespace {

// Drives IsDeleteAuthorized and RunDelete in their reporter form against a simulated host, mostly
// through tables of cases. In the tables each case reopens the host and runs its plan, which sets
// faults or object states, before the call is made and its return code, authorized list, reporter
// entries and call counts are compared. Check holds the comparison for the authorization table,
// and the fixture's ledger is examined once its locals are gone. The remaining tests cover single
// points: the display name of a blocked object, a repeated check, a null reporter and what stays
// in the database after a refusal.
KelHost::FaultError ErrorKeyed(const char* key) {
    KelHost::FaultError error;
    error.key = key;
    return error;
}

// "name:key" of each reporter entry.
NameList Entries(const KelHost::Reporter& reporter) {
    NameList entries;
    // An entry without a name still keeps the colon, so a nameless "Anonymous" error reads
    // ":Anonymous" in the expected lists.
    for (const auto& entry : reporter.Entries()) entries.push_back(entry.name + ":" + entry.key);
    return entries;
}

// A reporter reference whose address is null, as a caller holding a null pointer would pass it.
// Forming it is what the check guards against; it is made opaquely so that neither the compiler
// nor the sanitizers act on it in the test itself.
#if defined(__GNUC__)
__attribute__((no_sanitize("undefined")))
#endif
KelIReporter&
NullReporter() {
    // The volatile pointer has to be read at run time, so the compiler cannot assume that the
    // returned reference is valid or fold the null into the callers. Only the address of the
    // result may be used.
    KelIReporter* volatile none = nullptr;
    return *none;
}

struct ReporterCase {
    const char* name;
    NameList components;  // "" gives a null entry
    // Runs after Reopen and before Check creates the components, so a fault or changed object
    // state is in place for the whole check.
    std::function<void()> plan;
    long result;
    bool allAuthorized;  // else `authorized` is empty
    NameList entries;    // "name:key"
    // The counts fit two walks over the rows: a complete one takes a step per row plus the one
    // that finds the end, and the second stops at the first blocked row. Three unblocked rows give
    // 4 + 4 = 8. With Bell, Mirror and Saddle the second walk ends at Mirror, the second row,
    // which gives 4 + 2 = 6. A change in how the rows are walked changes these numbers even if the
    // outcome stays the same.
    int nextCalls;       // calls of the iterator's Next
};

}  // namespace

class ReporterForm : public AuthorizationTest {
protected:
    // Runs the check and expects the outcome of the case; the ledger is checked afterwards.
    static void Check(const ReporterCase& c) {
        Components components;
        components.AddOrNull(c.components);
        std::vector<int> before;
        for (int i = 1; i <= components.Size(); ++i) {
            // A null component gets a placeholder of 0, which keeps the two sequences aligned: the
            // platform's list counts from 1 and the vector from 0, so component i belongs to
            // before[i - 1].
            before.push_back(components[i] ? KelHost::RefCount(components[i]) : 0);
        }
        KelHost::Reporter reporter;
        Received<KelListPtrKelIPLMComponent> authorized;
        const Sentinel sentinel("Garage");
        // The output list starts with an object that no case asks for. As it is never part of the
        // expected list, the call has to empty the list even when it refuses the input, as with no
        // component and E_INVALIDARG.
        authorized.Append(sentinel.Get());

        EXPECT_EQ(KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, reporter),
                  c.result);

        KelListPtrKelIPLMComponent expected;
        if (c.allAuthorized) {
            for (int i = 1; i <= components.Size(); ++i) {
                // Null entries are left out of the expected list: Bell, null, Horn must come back
                // as Bell and Horn, with size 2 and not 3.
                if (components[i]) expected.Append(components[i]);
            }
        }
        EXPECT_EQ(authorized.Size(), expected.Size());
        EXPECT_FALSE(authorized != expected) << "the caller's own components, in order";
        for (int i = 1; i <= components.Size(); ++i) {
            if (!components[i]) continue;
            // The authorized list accounts for one reference per component, and a refusal must
            // leave the counts as they were. The comparison has to happen while that list still
            // holds its entries.
            const int gained = c.allAuthorized ? 1 : 0;
            EXPECT_EQ(KelHost::RefCount(components[i]), before[i - 1] + gained);
        }
        EXPECT_EQ(Entries(reporter), c.entries);
        // The count is compared as an absolute number, so it relies on Reopen having started it
        // afresh for the case.
        EXPECT_EQ(KelHost::CallCount(kNext), c.nextCalls);
        sentinel.ExpectUntouched();
    }
};

TEST_F(ReporterForm, OutcomesAreAllOrNothing) {
    // The value does not fit a signed 32-bit int as a positive number. Going through int first
    // makes it negative, -2147024891, and a 64-bit long keeps that sign. A direct cast to such a
    // long would give 2147942405, which no longer counts as a failure code.
    const long kDenied = static_cast<long>(static_cast<int>(0x80070005u));
    const std::vector<ReporterCase> cases = {
        {"nothing blocked", {"Bell", "Horn", "Lamp"}, [] {}, S_OK, true, {}, 8},
        {"null entries are skipped", {"Bell", "", "Horn"}, [] {}, S_OK, true, {}, 6},
        {"only the first blocked object is reported, under its name",
         {"Bell", "Mirror", "Saddle"},
         [] {},
         E_FAIL,
         false,
         {"Mirror:ObjectLockedByOtherUser"},
         6},
        {"an object with two errors gives two entries with one name",
         {"Bell", "Mirror"},
         [] { KelHost::ProductBuilder().Released("Mirror"); },
         E_FAIL,
         false,
         {"Mirror:ObjectLockedByOtherUser", "Mirror:ObjectReleased"},
         5},
        {"no component", {}, [] {}, E_INVALIDARG, false, {}, 0},
        {"only null entries", {"", ""}, [] {}, E_INVALIDARG, false, {}, 0},
        {"the simulation fails",
         {"Bell"},
         [=] { KelHost::Fault(kSimulate).Answer(kDenied); },
         kDenied,
         false,
         {},
         0},
        {"the simulation's S_FALSE authorizes all without a walk",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kSimulate).Answer(S_FALSE); },
         S_FALSE,
         true,
         {},
         0},
        {"the simulation gives no rows to walk",
         {"Mirror"},
         [] { KelHost::Fault(kSimulate).NullOut(); },
         S_OK,
         true,
         {},
         0},
        {"the simulation has no rows",
         {"Bell"},
         [] { KelHost::Fault(kSimulate).Deliver({}, S_OK); },
         E_FAIL,
         false,
         {},
         1},
        {"the names cannot be read",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kNameQuery).Fail(E_FAIL); },
         E_FAIL,
         false,
         {},
         3},
        {"the name lookup's S_FALSE is no authorization",
         {"Bell", "Horn"},
         [] { KelHost::Fault("KelAdpQueryResult::GetAttributeSet").OnCall(4).Answer(S_FALSE); },
         E_FAIL,
         false,
         {},
         6},
        {"a step of the second walk fails before any blocked row",
         {"Bell", "Horn", "Mirror"},
         [] { KelHost::Fault(kNext).OnCall(6).Fail(E_FAIL); },
         E_FAIL,
         false,
         {},
         6},
        {"a row delivered with a failure code carries errors",
         {"Bell", "Horn"},
         [] {
             KelHost::FaultItem failing{"Horn", {ErrorKeyed("Late")}};
             // The failure code sits on the row alone while the simulation as a whole answers
             // S_OK. The expected 4 steps fit two walks that both end at this row, 2 + 2, instead
             // of a first walk that goes on to the end. The row's error must be reported all the
             // same.
             failing.code = E_FAIL;
             KelHost::Fault(kSimulate).Deliver({{"Bell"}, failing}, S_OK);
         },
         E_FAIL,
         false,
         {"Horn:Late"},
         4},
        {"a missing name row of another object does not take the blocked object's name",
         {"Bell", "Mirror", "Horn"},
         [] {
             // There are three rows but only two name rows, as Bell's is absent. Taking the name
             // by position would give Mirror, the second row, the second name, which is Horn.
             KelHost::Fault(kNameQuery).Deliver({{"Mirror"}, {"Horn"}}, S_OK);
         },
         E_FAIL,
         false,
         {"Mirror:ObjectLockedByOtherUser"},
         6},
        {"a first row without object does not take the blocked object's name",
         {"Bell", "Mirror"},
         [] {
             // The leading row has no object to name, so Mirror is the third row but only the
             // second object with a name. Both walks pass the empty row: 4 steps for the first and
             // 3 up to Mirror give 7.
             KelHost::Fault(kSimulate).Deliver({{}, {"Bell"}, {"Mirror", {ErrorKeyed("Refused")}}},
                                               S_OK);
         },
         E_FAIL,
         false,
         {"Mirror:Refused"},
         7},
        // The names follow the database's name rows, one per distinct object; the rows follow
        // the input, one per entry. Neither duplicates nor another order lend a name.
        {"an object listed twice, apart, does not lend its name to the blocked one between",
         {"Bell", "Mirror", "Bell"},
         [] {},
         E_FAIL,
         false,
         {"Mirror:ObjectLockedByOtherUser"},
         6},
        {"an object listed twice before the blocked one does not lend its name either",
         {"Horn", "Bell", "Saddle", "Bell"},
         [] {},
         E_FAIL,
         false,
         {"Saddle:ObjectReleased"},
         8},
        {"name rows in another order than the rows",
         {"Bell", "Mirror"},
         [] {
             // Only the first name query is answered in swapped order, where the second name would
             // be Bell for the second row, Mirror. A later query gets its normal answer. The cases
             // below that disturb the second query end without a name, so the reported name
             // depends on that query.
             KelHost::Fault(kNameQuery).OnCall(1).Deliver({{"Mirror"}, {"Bell"}}, S_OK);
         },
         E_FAIL,
         false,
         {"Mirror:ObjectLockedByOtherUser"},
         5},
        {"the blocked object's own name cannot be read: the entry gets none",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kNameQuery).OnCall(2).Fail(E_FAIL); },
         E_FAIL,
         false,
         {":ObjectLockedByOtherUser"},
         5},
        {"the database has no name row for the blocked object: the entry gets none",
         {"Bell", "Mirror"},
         [] { KelHost::Fault(kNameQuery).OnCall(2).Deliver({{"Bell"}}, S_OK); },
         E_FAIL,
         false,
         {":ObjectLockedByOtherUser"},
         5},
        {"names that line up with the rows name the row's object",
         {"Bell", "Mirror"},
         [] {
             // The rows begin with Horn, which was not among the components, so Mirror is third in
             // the rows and second in the input. The name has to follow the row's object and not
             // the input's position.
             KelHost::Fault(kSimulate).Deliver(
                 {{"Horn"}, {"Bell"}, {"Mirror", {ErrorKeyed("Refused")}}}, S_OK);
         },
         E_FAIL,
         false,
         {"Mirror:Refused"},
         7},
        {"a blocked row without object is reported without a name",
         {"Bell"},
         [] {
             // The blocked row has no object to look up, yet its error must still reach the
             // reporter and refuse the deletion. Bell, which is not blocked, must not lend its
             // name.
             KelHost::Fault(kSimulate).Deliver({{"Bell"}, {"", {ErrorKeyed("Anonymous")}}}, S_OK);
         },
         E_FAIL,
         false,
         {":Anonymous"},
         5},
    };
    for (const ReporterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopen comes before the plan so that faults, object states and call counts of one case
        // do not reach the next. The ledger is examined only after Check has returned, when its
        // components, reporter and lists have been destroyed.
        Reopen();
        c.plan();
        Check(c);
        ExpectLedgerBalanced();
    }
}

TEST_F(ReporterForm, EachBlockedObjectIsReportedByItsDisplayName) {
    const std::vector<std::pair<std::string, std::string>> blocked = {
        {"Mirror", "ObjectLockedByOtherUser"},
        {"Saddle", "ObjectReleased"},
        {"Wheel", "ObjectStillUsed"}};
    for (const auto& [object, key] : blocked) {
        SCOPED_TRACE(object);
        // The blocked object stands between two that are free, so a name taken from the first or
        // the last component would show up as Bell or Horn.
        Components components{"Bell", object, "Horn"};
        KelHost::Reporter reporter;
        Received<KelListPtrKelIPLMComponent> authorized;
        EXPECT_EQ(KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, reporter),
                  E_FAIL);
        EXPECT_EQ(Entries(reporter), NameList{object + ":" + key});
        EXPECT_EQ(authorized.Size(), 0);
    }
}

TEST_F(ReporterForm, TwoChecksInARowGiveTheSameAnswer) {
    // The entries are copied out as strings because the reporter and both lists end with the
    // lambda. The second check therefore starts with new objects but in the same session, and
    // anything the first one left behind there would change its answer.
    auto check = [](NameList& entries) {
        Components components{"Bell", "Saddle", "Mirror"};
        KelHost::Reporter reporter;
        Received<KelListPtrKelIPLMComponent> authorized;
        const long result =
            KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, reporter);
        entries = Entries(reporter);
        return result;
    };
    NameList first, second;
    EXPECT_EQ(check(first), E_FAIL);
    EXPECT_EQ(check(second), E_FAIL);
    // Mirror is blocked too, but Saddle comes first in the input and only the first blocked object
    // is reported.
    EXPECT_EQ(first, NameList{"Saddle:ObjectReleased"});
    EXPECT_EQ(second, first);
}

TEST_F(ReporterForm, ANullReporterIsAFailedCheckForEachErrorAndGetsNoEntry) {
    // Mirror is already locked by another user; releasing it as well gives its row two errors, and
    // hence the two failed checks expected below.
    KelHost::ProductBuilder().Released("Mirror");
    Components components{"Bell", "Mirror"};
    Received<KelListPtrKelIPLMComponent> authorized;
    EXPECT_EQ(KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, NullReporter()),
              E_FAIL);
    const auto checks = KelHost::CheckFailures();
    ASSERT_EQ(checks.size(), 2u) << "one failed check per error of the blocked row";
    for (const auto& check : checks) {
        EXPECT_EQ(check.expression, "ExpressionCheck:&ioReporter");
        EXPECT_TRUE(check.detailNull[0] && check.detailNull[1] && check.detailNull[2]);
        EXPECT_EQ(check.file, "KelDeleteAuthorization.cpp") << "the source's name, not a path";
        EXPECT_GT(check.line, 0);
    }
    EXPECT_EQ(KelHost::CallCount("KelIReporter::AddInfo"), 0);
    // Without a reporter the errors cannot be delivered, but handling them must not stop at the
    // failed check: the two errors of the row account for two calls.
    EXPECT_EQ(KelHost::SetLastErrorCalls().size(), 2u) << "the errors are still cleared";
    EXPECT_EQ(authorized.Size(), 0);
}

TEST_F(ReporterForm, ANullReporterIsNotLookedAtWhenNothingIsBlocked) {
    Components components{"Bell", "Horn"};
    Received<KelListPtrKelIPLMComponent> authorized;
    // The reporter's address matters only once there is an error to hand over, so a null one must
    // neither fail a check nor change the S_OK result here.
    EXPECT_EQ(KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, NullReporter()),
              S_OK);
    EXPECT_EQ(KelHost::CheckFailures().size(), 0u);
    EXPECT_EQ(Names(authorized), (NameList{"Bell", "Horn"}));
}

class ReporterDelete : public AuthorizationTest {};

TEST_F(ReporterDelete, DeletesOnlyAfterTheCheckPassedExactly) {
    struct Case {
        const char* name;
        NameList components;
        std::function<void()> plan;
        long result;
        bool deleted;        // the components are gone from the database
        // Being authorized is not being deleted: S_FALSE and the code 2 fill the list with both
        // components, yet RunDelete answers E_FAIL and makes no deletion call, because only S_OK
        // lets it go on.
        int authorizedSize;  // what `authorized` holds afterwards
        // Counts attempts, not successes: a deletion that fails itself still counts as 1, while
        // every refusal before it counts as 0.
        int deletions;       // calls of DeleteReferences
    };
    const std::vector<Case> cases = {
        {"nothing blocked: everything asked goes, with what it aggregates",
         {"Garage", "Bike", "Wheel", "Hub", "Bell"},
         [] {},
         S_OK,
         true,
         5,
         1},
        {"a blocked part keeps everything",
         {"Bell", "Mirror", "Saddle", "Wheel"},
         [] {},
         E_FAIL,
         false,
         0,
         0},
        {"the simulation's S_FALSE deletes nothing",
         {"Bell", "Horn"},
         [] { KelHost::Fault(kSimulate).Answer(S_FALSE); },
         E_FAIL,
         false,
         2,
         0},
        {"another positive code of the simulation deletes nothing",
         {"Bell", "Horn"},
         [] { KelHost::Fault(kSimulate).Answer(2); },
         E_FAIL,
         false,
         2,
         0},
        {"a failed check's code is handed on",
         {"Bell"},
         [] { KelHost::Fault(kSimulate).Fail(E_INVALIDARG); },
         E_INVALIDARG,
         false,
         0,
         0},
        {"the deletion's own code is handed on",
         {"Bell"},
         [] { KelHost::Fault(kDelete).Fail(static_cast<long>(static_cast<int>(0x80070005u))); },
         static_cast<long>(static_cast<int>(0x80070005u)),
         false,
         1,
         1},
        {"no component", {}, [] {}, E_INVALIDARG, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        c.plan();
        {
            // The inner block ends the lifetime of the components, the reporter and the authorized
            // list before the ledger is examined; without it their references would still be open
            // at that point.
            Components components(c.components);
            KelHost::Reporter reporter;
            Received<KelListPtrKelIPLMComponent> authorized;
            EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, authorized, reporter), c.result);
            EXPECT_EQ(authorized.Size(), c.authorizedSize);
            EXPECT_EQ(KelHost::CallCount(kDelete), c.deletions);
            if (c.deleted) {
                EXPECT_TRUE(NoneExists(c.components));
                // These instance names fit the only case with `deleted` set, which removes Garage,
                // Bike, Wheel and Hub together. A further deleting case with other components
                // would need its own list.
                EXPECT_TRUE(NoneExists({"Bike.1", "Wheel.1", "Wheel.2", "Hub.1"}));
            } else {
                EXPECT_TRUE(Exists(c.components));
            }
        }
        ExpectLedgerBalanced();
    }
}

TEST_F(ReporterDelete, ABlockedPartIsReportedAndNothingIsDeleted) {
    // Wheel can go in the table above, where Garage and Bike are deleted along with it. Asked for
    // without them it is still in use, and that refusal also keeps Bell and Horn, which nothing
    // blocks.
    Components components{"Bell", "Wheel", "Horn"};
    KelHost::Reporter reporter;
    Received<KelListPtrKelIPLMComponent> authorized;
    EXPECT_EQ(KelPLMDeleteServices::RunDelete(components, authorized, reporter), E_FAIL);
    EXPECT_EQ(Entries(reporter), NameList{"Wheel:ObjectStillUsed"});
    // Hub and its instance were not asked for; they are looked up to show that nothing beneath
    // Wheel was removed before the refusal.
    EXPECT_TRUE(Exists({"Bell", "Wheel", "Horn", "Hub", "Hub.1"}));
}
