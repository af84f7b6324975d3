// SPDX-License-Identifier: Apache-2.0
// The fault plan: each mode on representative operations, call numbers, the trace, and what
// injected cells, rows and records carry.

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>

#include "HostTestSupport.h"

namespace {

// An item whose Next or GetPLMID answers `code`.
KelHost::FaultItem Item(std::string object, std::vector<KelHost::FaultError> errors, long code,
                        bool emptyId = false) {
    KelHost::FaultItem item(std::move(object), std::move(errors));
    item.code = code;
    item.emptyId = emptyId;
    return item;
}

// Gives each test a Bike that holds one Wheel; the tests reach the instance between them as
// Wheel.1.
class Faults : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    }
};

// A name or call number that could never match throws when the fault is planned, so a misspelt
// plan does not pass as one that simply never fired.
TEST(FaultPlan, OnlyPlatformOperationsAndPositiveCallNumbersAreAccepted) {
    EXPECT_THROW(KelHost::Fault("KelIPLMComponent::GetAdpIdentifier"), std::invalid_argument);
    EXPECT_THROW(KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj"), std::invalid_argument)
        << "an operation with two forms needs its form";
    EXPECT_THROW(KelHost::Fault("KelIPLMComponent::GetAdpIdentificator").OnCall(0),
                 std::invalid_argument);
    for (const std::string& name : KelHost::OperationNames()) {
        // The braces matter: with parentheses this statement would declare a new variable called
        // name instead of using the loop's.
        EXPECT_NO_THROW(KelHost::Fault{name}) << name;
    }
}

// What the caller finds in its out-pointer afterwards: null, the very value it passed in, or a new
// object with a reference to give back.
enum class Out { Null, Untouched, Object };

// One row of the mode table. plan is a plain function pointer, so the lambdas in the table must
// not capture anything.
struct ModeCase {
    const char* name;
    void (*plan)(KelHost::Fault&);
    long result;
    Out out;
};

// The code and the out-pointer vary independently. Fail leaves null even with the success code
// S_FALSE, while Answer lets the operation make its object and changes only the code, so the
// caller has something to release although it got E_FAIL.
const ModeCase kModeCases[] = {
    {"Fail", [](KelHost::Fault& f) { f.Fail(E_INVALIDARG); }, E_INVALIDARG, Out::Null},
    {"FailWithASuccessCode", [](KelHost::Fault& f) { f.Fail(S_FALSE); }, S_FALSE, Out::Null},
    {"Answer", [](KelHost::Fault& f) { f.Answer(E_FAIL); }, E_FAIL, Out::Object},
    {"NullOut", [](KelHost::Fault& f) { f.NullOut(); }, S_OK, Out::Null},
    {"LeaveOut", [](KelHost::Fault& f) { f.LeaveOut(E_FAIL); }, E_FAIL, Out::Untouched},
    {"DeliverActsAsAnswerHere", [](KelHost::Fault& f) { f.Deliver({}, S_FALSE); }, S_FALSE,
     Out::Object},
};

class FaultModes : public Faults, public testing::WithParamInterface<ModeCase> {};

TEST_P(FaultModes, ShapeTheResultAndTheOutPointer) {
    Ref<KelIPLMComponent> wheel(KelHost::Component("Wheel"));
    Ref<KelIAdpPLMIdentificator> before(IdentificatorOf("Bike"));
    // Planned only after before is filled: IdentificatorOf makes the same platform call and would
    // meet the fault.
    KelHost::Fault fault("KelIPLMComponent::GetAdpIdentificator");
    GetParam().plan(fault);

    // Starts as a borrowed, non-null pointer to Bike's identificator, so that null, untouched and
    // new are three distinct outcomes. It is a copy: before keeps its reference whatever the call
    // writes here.
    KelIAdpPLMIdentificator* out = before.Get();
    EXPECT_EQ(wheel->GetAdpIdentificator(out), GetParam().result);
    switch (GetParam().out) {
        case Out::Null:
            EXPECT_EQ(out, nullptr);
            break;
        case Out::Untouched:
            EXPECT_EQ(out, before.Get());
            break;
        case Out::Object:
            ASSERT_NE(out, nullptr);
            ASSERT_NE(out, before.Get());
            EXPECT_EQ(KelHost::NameOf(out), "Wheel");
            EXPECT_EQ(KelHost::RefCount(out), 1);
            // Only a new object brings a reference. A release in the untouched case would take the
            // one that before owns.
            out->Release();
            break;
    }
    // The number in brackets is the reference count. wheel and before hold one each, so a leaked
    // identificator would add an entry and a reference kept on Wheel would raise its count.
    EXPECT_EQ(KelHost::AliveObjects(),
              (std::vector<std::string>{"component Wheel (1)", "identificator Bike (1)"}))
        << "nothing else is handed out or left behind";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FaultModes, testing::ValuesIn(kModeCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Faults, OnCallFiresOnThatCallOnlyAndTheFirstMatchingFaultWins) {
    // Faults are tried in the order they were planned. Call 2 matches all three and goes to this
    // one; calls 1 and 3 do not match it and fall to the second. The third is never reached, since
    // an earlier fault takes each call it could match.
    KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(2).Fail(E_INVALIDARG);
    KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").Fail(E_FAIL);
    KelHost::Fault("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)").OnCall(2).Answer(S_FALSE);
    const std::string id = KelHost::ProductBuilder().Id("Wheel");
    const KelPLMID wheel(id.data(), static_cast<int>(id.size()));

    std::vector<long> results;
    for (int call = 1; call <= 3; ++call) {
        KelIPLMComponent* component = nullptr;
        results.push_back(KelQORNavPLMServices::CreateSimpleObj(wheel, component));
        EXPECT_EQ(component, nullptr);
    }
    EXPECT_EQ(results, (std::vector<long>{E_FAIL, E_INVALIDARG, E_FAIL}));
    EXPECT_EQ(KelHost::CallCount("KelQORNavPLMServices::CreateSimpleObj(KelPLMID)"), 3);

    // With the plan empty the same call does its normal work again, which shows that the id itself
    // was good.
    KelHost::ClearFaults();
    Ref<KelIPLMComponent> component;
    EXPECT_EQ(KelQORNavPLMServices::CreateSimpleObj(wheel, component.Out()), S_OK);
    EXPECT_EQ(KelHost::NameOf(component.Get()), "Wheel");
}

TEST_F(Faults, NullOutGivesBackWhatTheOperationMade) {
    // NullOut keeps the S_OK, so a caller has to look at the pointer as well as at the code.
    KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").NullOut();
    KelHost::Fault("KelAdpProtectedDeleteServices::SimulateDeletion").NullOut();
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    KelListPtrKelBaseUnknown components;
    // The list only borrows the pointer: Bike's count is still 1 at the end of the test, and bike
    // gives that reference back.
    components.Append(bike.Get());
    unsigned char yes = 1;
    KelListValKelString types;
    KelIPLMCompRecordReadSet* records = nullptr;
    EXPECT_EQ(KelPLMMngtToolkitQueries::GetChildren(&components, yes, yes, types, -1, records),
              S_OK);
    EXPECT_EQ(records, nullptr);
    Identificators wheel{"Wheel"};
    KelAdpResultIterator* iterator = nullptr;
    EXPECT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(wheel, iterator), S_OK);
    EXPECT_EQ(iterator, nullptr);
    EXPECT_EQ(KelHost::AliveObjects(),
              (std::vector<std::string>{"component Bike (1)", "identificator Wheel (1)"}));
    // The result iterator is freed with delete and not with Release, hence the second check on
    // objects without a reference count.
    EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
}

TEST_F(Faults, DeliveredCellsReplaceTheDeletion) {
    KelHost::FaultError locked;
    locked.catalog = "KelPLMDeleteRules";
    locked.key = "ObjectLockedByOtherUser";
    locked.part3 = {"Wheel is locked by zoe"};
    // Three shapes of cell: a known object with an error, an unknown name without one, and an
    // error that belongs to no object. The cells need not have anything to do with the targets of
    // the call, here Bike.
    KelHost::Fault("KelAdpProtectedDeleteServices::DeleteReferences")
        .Deliver({{"Wheel", {locked}}, {"PLM-777777", {}}, {"", {locked}}}, E_FAIL);

    Identificators bike{"Bike"};
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(bike, monitor.Get()), E_FAIL);
    const std::vector<KelHost::CellInfo> cells = KelHost::Cells(monitor.Get());
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].object, "Wheel");
    EXPECT_EQ(cells[0].key, "ObjectLockedByOtherUser");
    EXPECT_EQ(cells[0].message, "Wheel is locked by zoe");
    EXPECT_EQ(cells[1].object, "PLM-777777") << "an unknown name is taken as a PLM id";
    EXPECT_FALSE(cells[1].hasError);
    EXPECT_EQ(cells[2].object, "");
    EXPECT_TRUE(cells[2].hasError);
    // Bike was the target, so its survival shows that the planned cells came instead of a deletion
    // and not on top of one.
    EXPECT_TRUE(KelHost::ObjectExists(KelHost::ProductBuilder().Id("Bike")));
}

TEST_F(Faults, DeliveredRowsCarryTheirObjectsErrorsAndCodes) {
    KelHost::FaultError first, second;
    first.key = "First";
    second.key = "Second";
    KelHost::Fault("KelAdpProtectedDeleteServices::SimulateDeletion")
        .Deliver({Item("Bike", {first, second}, S_OK), Item("", {}, E_INVALIDARG)}, S_FALSE);

    // No targets are passed, so whatever the iterator yields comes from the plan.
    Identificators none{};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(none, iterator), S_FALSE);
    ASSERT_NE(iterator, nullptr);
    // Carries the place from one Next to the following one, so the same variable goes into all
    // three calls.
    int position = 0;
    KelIAdpPLMIdentificator* identificator = nullptr;
    Owned<KelListPtrKelError> errors;
    EXPECT_EQ(iterator->Next(position, identificator, errors), S_OK);
    EXPECT_EQ(KelHost::NameOf(identificator), "Bike");
    ASSERT_EQ(errors.Size(), 2);
    EXPECT_EQ(errors[2]->GetMessageKey(), "Second");
    // Given back before the next call, which overwrites the pointer with null.
    identificator->Release();
    EXPECT_EQ(iterator->Next(position, identificator, errors), E_INVALIDARG);
    EXPECT_EQ(identificator, nullptr);
    // The failed row is passed over and not met again: the call after it reaches the end, which
    // answers 1.
    EXPECT_EQ(iterator->Next(position, identificator, errors), 1);
    // Still the two errors of the first row: neither the row without errors nor the end of the
    // rows adds to the list or empties it.
    EXPECT_EQ(errors.Size(), 2);
    delete iterator;
}

TEST_F(Faults, DeliveredRecordsCarryTheirIdsAndCodes) {
    // Both records stand for Wheel, but the last argument makes the second one's id read as empty.
    // Its E_FAIL comes out of GetPLMID, while GetChildren itself answers S_OK.
    KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren")
        .Deliver({Item("Wheel", {}, S_OK), Item("Wheel", {}, E_FAIL, true)}, S_OK);
    KelListPtrKelBaseUnknown nothing;
    unsigned char yes = 1;
    KelListValKelString types;
    Ref<KelIPLMCompRecordReadSet> records;
    ASSERT_EQ(KelPLMMngtToolkitQueries::GetChildren(&nothing, yes, yes, types, -1, records.Out()),
              S_OK);
    std::vector<std::pair<std::string, long>> read;
    // The end is a null record, not a code. The holder lives inside the loop, so each record is
    // given back before the next is fetched.
    for (;;) {
        Ref<KelIPLMCompRecordRead> record;
        records->Next(record.Out());
        if (!record.Get()) break;
        KelPLMID id;
        const long rc = record->GetPLMID(id);
        read.emplace_back(id.ToString(), rc);
    }
    EXPECT_EQ(read, (std::vector<std::pair<std::string, long>>{
                        {KelHost::ProductBuilder().Id("Wheel"), S_OK}, {"", E_FAIL}}));
}

// Splits the operations by ListFillingOperationNames: the two fill modes are accepted for the
// names in it and throw for the rest, so an operation missing from that list shows up here only
// through its planning, not through its results.
TEST(FaultPlan, FillsArePlannedOnlyOnOperationsThatFillAList) {
    const std::vector<std::string> all = KelHost::OperationNames();
    const std::vector<std::string> filling = KelHost::ListFillingOperationNames();
    // With an empty list each name would take the throwing branch and the accepting one would go
    // unchecked.
    EXPECT_FALSE(filling.empty());
    for (const std::string& name : all) {
        const bool fills = std::find(filling.begin(), filling.end(), name) != filling.end();
        if (fills) {
            EXPECT_NO_THROW(KelHost::Fault(name).FillEmpty()) << name;
            EXPECT_NO_THROW(KelHost::Fault(name).FillTwice()) << name;
        } else {
            EXPECT_THROW(KelHost::Fault(name).FillEmpty(), std::invalid_argument) << name;
            EXPECT_THROW(KelHost::Fault(name).FillTwice(), std::invalid_argument) << name;
        }
    }
    // The accepted faults are now really planned, and a plain TEST has no tear-down of its own to
    // remove them.
    KelHost::ClearFaults();
}

// The names of the components of a pointer list, "<null>" for null entries.
std::vector<std::string> NamesOf(const KelListPtrKelIPLMComponent& list) {
    std::vector<std::string> names;
    for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
    return names;
}

TEST_F(Faults, FillEmptyAppendsNothingAndGivesBackWhatTheOperationFound) {
    // GetContext fills two lists, contexts and owners, and this one fault keeps both empty. For
    // GetChildren the thing filled is the read set.
    KelHost::Fault("KelPLMGenericServices::GetContext").FillEmpty();
    KelHost::Fault("KelPLMMngtToolkitQueries::GetChildren").FillEmpty();
    Owned<KelListPtrKelIPLMComponent> wheel, contexts, owners;
    KelHost::AppendComponents({"Wheel.1"}, wheel);
    EXPECT_EQ(KelPLMGenericServices::GetContext(wheel, contexts, owners), S_OK);
    EXPECT_EQ(contexts.Size(), 0);
    EXPECT_EQ(owners.Size(), 0);

    KelListPtrKelBaseUnknown bike;
    Ref<KelIPLMComponent> bikeComponent(KelHost::Component("Bike"));
    bike.Append(bikeComponent.Get());
    unsigned char yes = 1;
    KelListValKelString types;
    Ref<KelIPLMCompRecordReadSet> records;
    ASSERT_EQ(KelPLMMngtToolkitQueries::GetChildren(&bike, yes, yes, types, -1, records.Out()),
              S_OK);
    Ref<KelIPLMCompRecordRead> record;
    // The read set is still handed out and can be asked; only the first record is null. This
    // differs from NullOut, where the read set itself is null.
    records->Next(record.Out());
    EXPECT_EQ(record.Get(), nullptr) << "an empty read set";
}

TEST_F(Faults, FillTwiceAppendsEachEntryAgainWithAReferenceOfItsOwn) {
    KelHost::Fault("KelPLMGenericServices::GetContext").FillTwice();
    KelHost::Fault("KelPLMMngtToolkitQueries::WhereUsed").FillTwice();
    KelHost::Fault("KelAdpProtectedQueryServices::GetDisplayNameFromDataBase").FillTwice();
    // Owned gives back one reference per entry. Bike ends up in contexts twice, so without a
    // second reference the holder would release once too often.
    Owned<KelListPtrKelIPLMComponent> wheelInstance, contexts, owners;
    KelHost::AppendComponents({"Wheel.1"}, wheelInstance);
    EXPECT_EQ(KelPLMGenericServices::GetContext(wheelInstance, contexts, owners), S_OK);
    EXPECT_EQ(NamesOf(contexts), (std::vector<std::string>{"Bike", "Bike"}));
    // A null entry is doubled like any other, so owners stays as long as contexts and the indexes
    // still match.
    EXPECT_EQ(NamesOf(owners), (std::vector<std::string>{"<null>", "<null>"}));

    Owned<KelListPtrKelIPLMComponent> wheel;
    KelHost::AppendComponents({"Wheel"}, wheel);
    KelListPtrKelIPLMComponent instances, roots, parents;  // borrowed entries
    EXPECT_EQ(KelPLMMngtToolkitQueries::WhereUsed(wheel, instances, roots, parents, 1), S_OK);
    EXPECT_EQ(NamesOf(instances), (std::vector<std::string>{"Wheel.1", "Wheel.1"}));
    EXPECT_EQ(NamesOf(parents), (std::vector<std::string>{"Bike", "Bike"}));

    Identificators ids{"Wheel"};
    KelListPtrKelAdpQueryResult rows;
    EXPECT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(ids, rows, nullptr), S_OK);
    ASSERT_EQ(rows.Size(), 2);
    EXPECT_NE(rows[1], rows[2]) << "a second row of its own, deleted on its own";
    // Each row is deleted on its own, so the same pointer in both places would be freed twice.
    for (int i = 1; i <= rows.Size(); ++i) delete rows[i];
}

TEST_F(Faults, TheTraceNamesEveryCallInOrderAndFixturesAreNotCalls) {
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    KelHost::Cells(monitor.Get());
    // Making a monitor, finding a component and reading cells go through the host's helpers, none
    // of which leaves an entry.
    EXPECT_EQ(KelHost::CallTrace(), std::vector<std::string>{});
    {
        // The guards sit in a scope so that their destructors run, and are traced, before the
        // trace is read. The two holders declared later are destroyed first, and their Release
        // calls do not appear in the trace.
        KelPLMExtendedNavigationUnlocker guard(KelPLMExtendedNavigationUnlockAll);
        KelPLMExtendedNavigationUnlocker inner(KelPLMExtendedNavigationUnlockAll);
        EXPECT_EQ(KelHost::OpenNavigationGuards(), 2);
        Ref<KelIAdpPLMIdentificator> identificator;
        KelQORNavPLMServices::GetAdpID(bike.Get(), identificator.Out());
        Ref<KelIPLMComponentType> type;
        bike->GetComponentType(type.Out());
        int kind = -1;
        type->GetKind(kind);
        EXPECT_EQ(kind, 0);
    }
    EXPECT_EQ(KelHost::OpenNavigationGuards(), 0);
    const std::vector<std::string> trace = KelHost::CallTrace();
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker",
                         "KelPLMExtendedNavigationUnlocker::KelPLMExtendedNavigationUnlocker",
                         "KelQORNavPLMServices::GetAdpID", "KelIPLMComponent::GetComponentType",
                         "KelIPLMComponentType::GetKind",
                         "KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker",
                         "KelPLMExtendedNavigationUnlocker::~KelPLMExtendedNavigationUnlocker"}));

    KelHost::Fault("KelIPLMComponentType::GetKind").Fail(E_FAIL);
    // A fresh session drops the trace and the counts together; GetKind had been called once before
    // it.
    KelTestDatabase::OpenFresh();
    EXPECT_EQ(KelHost::CallTrace(), std::vector<std::string>{});
    EXPECT_EQ(KelHost::CallCount("KelIPLMComponentType::GetKind"), 0);
    // Both pointers belong to the session just replaced, so they are dropped here; otherwise the
    // holders' destructors would call Release on them.
    bike.Forget();
    monitor.Forget();
}

// The count of calls a progress bar reads from a thread of its own while the session works:
// every call, as the trace and the counts have them, and never falling.
TEST_F(Faults, PlatformCallsSoFarCountsEveryCallAndMayBeReadFromAnotherThread) {
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    EXPECT_EQ(KelHost::PlatformCallsSoFar(), 0u) << "fixtures are not calls";
    constexpr int kCalls = 20000;
    std::atomic<bool> done{false};
    // Written by the reader alone and looked at only after join, so it needs no lock. What the two
    // threads share while both run is the atomic flag and the host's counter.
    std::vector<std::uint64_t> seen;
    std::thread reader([&] {
        while (!done.load()) seen.push_back(KelHost::PlatformCallsSoFar());
    });
    for (int i = 0; i < kCalls; ++i) {
        // Declared inside the loop so that each turn gives its type back; the total below stays at
        // kCalls, so those releases are not counted.
        Ref<KelIPLMComponentType> type;
        bike->GetComponentType(type.Out());
    }
    done = true;
    reader.join();
    EXPECT_EQ(KelHost::PlatformCallsSoFar(), static_cast<std::uint64_t>(kCalls));
    EXPECT_EQ(KelHost::CallCount("KelIPLMComponent::GetComponentType"), kCalls);
    // Equal neighbours are fine, as the reader may look several times between two calls. An empty
    // vector counts as sorted, so the check does not depend on when the reader gets to run.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Walks from the factory through a deletion, its monitor, cell and error to the query rows and id
// conversions, then looks up each traced name in OperationNames, the list that faults are planned
// from. An operation traced under another spelling could not be given a fault.
TEST_F(Faults, EveryOperationTracedIsOneThatFaultsAccept) {
    Identificators targets{"Wheel"};
    Ref<KelIAdpErrorMonitor> monitor;
    KelUuid id;
    KelAdpErrorMonitorFactory::CreateErrorMonitor(id, monitor.Out());
    // The result is not looked at: the call is made for the cell it leaves in monitor, which the
    // lines below open down to its error.
    KelAdpProtectedDeleteServices::DeleteReferences(targets, monitor.Get());
    Ref<KelIAdpErrorCellIterator> cells;
    monitor->GetErrorCellIterator(cells.Out(), 0);
    Ref<KelIAdpErrorCell> cell;
    cells->Next(cell.Out());
    Ref<KelError> error;
    cell->GetError(error.Out());
    error->GetSeverity();
    KelUnicodeString* parameters = nullptr;
    int count = 0;
    error->GetNLSParametersArray(parameters, count, KelErrorNLSAllParts);
    // The array passes to the caller, who frees it with delete[]; the error keeps no claim on it.
    delete[] parameters;
    KelListPtrKelAdpQueryResult rows;
    KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(targets, rows, nullptr);
    KelAdpAttributeSet attributes;
    rows[1]->GetAttributeSet(attributes);
    KelPLMID plmId;
    KelPLMID::GetPLMIDFromAdpIdentificator(targets[1], plmId);
    EXPECT_EQ(KelSysCheckFailure("expected", "by this test", nullptr, nullptr, __FILE__, __LINE__),
              1)
        << "the count of the session's check failures";

    const std::vector<std::string> names = KelHost::OperationNames();
    const std::vector<std::string> trace = KelHost::CallTrace();
    // A lower bound, because the loop below would pass without checking anything on an empty
    // trace.
    EXPECT_GE(trace.size(), 12u);
    for (const std::string& call : trace) {
        EXPECT_NE(std::find(names.begin(), names.end(), call), names.end()) << call;
    }
    for (int i = 1; i <= rows.Size(); ++i) delete rows[i];
}

}  // namespace

namespace {

// Adds nothing to Faults but a suite name for the tests of how calls are recorded: their order,
// their counts and the limit of the trace.
class CallRecords : public Faults {};

TEST_F(CallRecords, TheTraceKeepsOnlyTheMostRecentCallsWhileCountsKeepEveryCall) {
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    Ref<KelIPLMComponentType> type;
    ASSERT_EQ(bike->GetComponentType(type.Out()), S_OK);
    // With the one call before and the one after, this makes limit + 1002 calls. The trace drops
    // the oldest 1002, that is GetComponentType and 1001 of the GetKind calls, while the counts
    // lose nothing.
    const long long kinds = static_cast<long long>(KelHost::kCallTraceLimit) + 1000;
    int kind = -1;
    for (long long i = 0; i < kinds; ++i) type->GetKind(kind);
    Ref<KelIAdpPLMIdentificator> identificator;
    bike->GetAdpIdentificator(identificator.Out());

    const std::vector<std::string> trace = KelHost::CallTrace();
    ASSERT_EQ(trace.size(), KelHost::kCallTraceLimit);
    EXPECT_EQ(trace.front(), "KelIPLMComponentType::GetKind") << "the oldest calls are dropped";
    EXPECT_EQ(trace.back(), "KelIPLMComponent::GetAdpIdentificator");
    EXPECT_EQ(KelHost::CallCount("KelIPLMComponentType::GetKind"), kinds);
    EXPECT_EQ(KelHost::CallCount("KelIPLMComponent::GetComponentType"), 1);
}

// Identificator comparisons in a row are recorded together, when the next other call is made or
// the records are read; they must still come out as if each had been recorded when it was made.
TEST_F(CallRecords, ComparisonsKeepTheirPlaceAndTheirCountAmongOtherCalls) {
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    Ref<KelIPLMComponent> wheel(KelHost::Component("Wheel"));
    Ref<KelIAdpPLMIdentificator> first;
    Ref<KelIAdpPLMIdentificator> second;
    ASSERT_EQ(bike->GetAdpIdentificator(first.Out()), S_OK);
    ASSERT_EQ(wheel->GetAdpIdentificator(second.Out()), S_OK);
    Ref<KelIPLMComponentType> type;
    ASSERT_EQ(bike->GetComponentType(type.Out()), S_OK);
    const std::string compare = "KelIAdpPLMIdentificator::IsEqual";
    const std::string getKind = "KelIPLMComponentType::GetKind";
    unsigned char equal = 0;
    int kind = -1;

    for (int i = 0; i < 3; ++i) ASSERT_EQ(first->IsEqual(second.Get(), equal), S_OK);
    type->GetKind(kind);
    ASSERT_EQ(second->IsEqual(first.Get(), equal), S_OK);
    // Reading a count ends the holding back: 3 + 1 = 4, with the latest comparison included. The
    // next comparison must still follow directly in the trace.
    EXPECT_EQ(KelHost::CallCount(compare), 4);
    ASSERT_EQ(first->IsEqual(first.Get(), equal), S_OK);
    std::vector<std::string> trace = KelHost::CallTrace();
    ASSERT_GE(trace.size(), 6u);
    // Only the last six are compared, since the trace also holds the calls that fetched the
    // identificators and the type.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 6, trace.end()),
              (std::vector<std::string>{compare, compare, compare, getKind, compare, compare}));
    EXPECT_EQ(KelHost::CallCount(compare), 5);

    // A fault planned on a later comparison fires on that one, counted across the quick ones,
    // also when it is planned in the middle of a run.
    for (int i = 0; i < 2; ++i) first->IsEqual(second.Get(), equal);
    // Five comparisons were counted above and two more were just made, so the next is call 8,
    // which succeeds, and the one after it is call 9.
    KelHost::Fault(compare).OnCall(9).Fail(E_FAIL);
    equal = 1;
    EXPECT_EQ(first->IsEqual(first.Get(), equal), S_OK);
    EXPECT_EQ(equal, 1);
    EXPECT_EQ(first->IsEqual(first.Get(), equal), E_FAIL) << "call 9";
    // The flag was 1 from call 8 and the same object is compared again, so the 0 was written by
    // the failed call.
    EXPECT_EQ(equal, 0);
    KelHost::ClearFaults();
    EXPECT_EQ(first->IsEqual(first.Get(), equal), S_OK);
    EXPECT_EQ(equal, 1);
    // The failed call counts too: 7 before the fault was met, then calls 8, 9 and 10.
    EXPECT_EQ(KelHost::CallCount(compare), 10);

    // More comparisons than the trace keeps, then another call: only the last ones are kept.
    const long long many = static_cast<long long>(KelHost::kCallTraceLimit) + 5;
    for (long long i = 0; i < many; ++i) first->IsEqual(second.Get(), equal);
    type->GetKind(kind);
    trace = KelHost::CallTrace();
    ASSERT_EQ(trace.size(), KelHost::kCallTraceLimit);
    // GetKind takes one place, which leaves limit - 1 for comparisons although limit + 5 were made
    // in this run.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), compare),
              static_cast<long>(KelHost::kCallTraceLimit) - 1);
    EXPECT_EQ(trace.back(), getKind);
    EXPECT_EQ(KelHost::CallCount(compare), 10 + many);
    EXPECT_EQ(KelHost::CallCount(getKind), 2);

    // A new session starts its records afresh, without comparisons of the old one.
    for (int i = 0; i < 3; ++i) first->IsEqual(second.Get(), equal);
    // The holders are emptied before the session is replaced, while their objects still belong to
    // the open one. The three comparisons just made are possibly still held back at that point and
    // must not turn up in the new records.
    first.Reset();
    second.Reset();
    type.Reset();
    bike.Reset();
    wheel.Reset();
    KelTestDatabase::OpenFresh();
    EXPECT_EQ(KelHost::CallCount(compare), 0);
    EXPECT_EQ(KelHost::CallTrace(), std::vector<std::string>{});
}

// The display-name lookup's pairs of calls (a row's identificator, its attribute set, the
// comparison of the identificator) are recorded together, pair after pair, until another call is
// made or the records are read; each call must still come out in its place and count.
class NamingPairs : public CallRecords {
protected:
    void SetUp() override {
        CallRecords::SetUp();
        // asked is a plain list that releases nothing by itself, so TearDown gives these two
        // references back with ReleaseAll.
        asked.Append(IdentificatorOf("Bike"));
        asked.Append(IdentificatorOf("Wheel"));
        // Out() yields the empty slot, which takes over the reference that Component returns.
        bike.Out() = KelHost::Component("Bike");
        ASSERT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(asked, rows, nullptr),
                  S_OK);
        ASSERT_EQ(rows.Size(), 2);
        ASSERT_EQ(bike->GetComponentType(type.Out()), S_OK);
        // The set-up makes platform calls of its own, for example through IdentificatorOf.
        // Starting from a copy of the trace lets the tests compare all of it and not just its end.
        expected = KelHost::CallTrace();
    }
    void TearDown() override {
        for (int r = 1; r <= rows.Size(); ++r) delete rows[r];
        // Reset here and not left to the members' destructors, which run only after TearDown and
        // so after the base class has finished.
        type.Reset();
        bike.Reset();
        KelHost::ReleaseAll(asked);
        CallRecords::TearDown();
    }

    // The first `calls` calls of a pair, as the lookup makes them, noted in `expected`; the
    // comparison's flag.
    unsigned char Pair(int row, int other, int calls = 3) {
        KelIAdpPLMIdentificator* identificator = nullptr;
        EXPECT_EQ(rows[row]->GetIdentificator(identificator), S_OK);
        // Each call is noted right after it is made, so expected stays in step even when a pair is
        // broken off.
        expected.push_back(kGetIdentificator);
        KelAdpAttributeSet attributes;
        if (calls >= 2) {
            EXPECT_EQ(rows[row]->GetAttributeSet(attributes), S_OK);
            expected.push_back(kGetAttributeSet);
        }
        // Stays 0 if the pair ends before its comparison, so the result has a meaning only with
        // calls at 3.
        unsigned char equal = 0;
        if (calls >= 3) {
            EXPECT_EQ(identificator->IsEqual(asked[other], equal), S_OK);
            expected.push_back(kCompare);
        }
        // Given back however many calls were asked for. It gets no entry in expected, because
        // Release is not traced.
        identificator->Release();
        return equal;
    }
    // Another call.
    void Other() {
        int kind = -1;
        EXPECT_EQ(type->GetKind(kind), S_OK);
        expected.push_back(kGetKind);
    }
    // How often the operation should have been counted by now, with the calls of the set-up
    // included.
    long long Noted(const std::string& operation) const {
        return std::count(expected.begin(), expected.end(), operation);
    }

    const std::string kGetIdentificator = "KelAdpQueryResult::GetIdentificator";
    const std::string kGetAttributeSet = "KelAdpQueryResult::GetAttributeSet";
    const std::string kCompare = "KelIAdpPLMIdentificator::IsEqual";
    const std::string kGetKind = "KelIPLMComponentType::GetKind";
    KelListPtrKelIAdpPLMIdentificator asked;
    KelListPtrKelAdpQueryResult rows;
    Ref<KelIPLMComponent> bike;
    Ref<KelIPLMComponentType> type;
    std::vector<std::string> expected;
};

TEST_F(NamingPairs, KeepTheirPlaceAndTheirCountAmongOtherCalls) {
    for (int r = 1; r <= 2; ++r) {
        // Row r belongs to asked[r], so the flag is 1 for (1, 1) and (2, 2) and 0 for the other
        // two pairs.
        for (int j = 1; j <= 2; ++j) EXPECT_EQ(Pair(r, j), r == j ? 1 : 0);
    }
    EXPECT_EQ(KelHost::CallTrace(), expected);
    EXPECT_EQ(KelHost::PlatformCallsSoFar(), expected.size());
    // Two rows times two identificators. The set-up adds none, since its identificators come from
    // components and not from rows.
    EXPECT_EQ(KelHost::CallCount(kGetIdentificator), 4);
    EXPECT_EQ(KelHost::CallCount(kCompare), 4);

    // Pairs broken off after their first or second call, another call between pairs, a count
    // read in the middle of a pair, and the name read after a match.
    Pair(1, 1, 1);
    Pair(1, 2, 2);
    Pair(2, 1);
    Other();
    Pair(2, 1, 1);
    Pair(2, 2);
    // Written out instead of calling Pair, because a count is read between its calls and the
    // attribute set is still needed after the comparison.
    KelIAdpPLMIdentificator* identificator = nullptr;
    ASSERT_EQ(rows[2]->GetIdentificator(identificator), S_OK);
    expected.push_back(kGetIdentificator);
    // This read comes after one call of three, so the unfinished pair has to be recorded now; the
    // two calls that follow must neither be lost nor counted twice.
    EXPECT_EQ(KelHost::CallCount(kGetIdentificator), Noted(kGetIdentificator));
    KelAdpAttributeSet attributes;
    ASSERT_EQ(rows[2]->GetAttributeSet(attributes), S_OK);
    expected.push_back(kGetAttributeSet);
    unsigned char equal = 0;
    ASSERT_EQ(identificator->IsEqual(asked[2], equal), S_OK);
    expected.push_back(kCompare);
    EXPECT_EQ(equal, 1);
    int position = 0;
    KelString name;
    KelUnicodeString value;
    EXPECT_EQ(attributes.NextAttribute(position, name, value), 0);
    expected.push_back("KelAdpAttributeSet::NextAttribute");
    identificator->Release();
    Pair(1, 1);
    Pair(1, 2);
    for (int j = 1; j <= 2; ++j) {
        unsigned char same = 0;
        ASSERT_EQ(asked[j]->IsEqual(asked[1], same), S_OK) << "comparisons after a pair";
        expected.push_back(kCompare);
    }
    Pair(2, 2);
    EXPECT_EQ(KelHost::CallTrace(), expected);
    EXPECT_EQ(KelHost::PlatformCallsSoFar(), expected.size());
    // The counts are checked last, after the trace, so they also show that reading the trace did
    // not record anything a second time.
    for (const std::string& operation : {kGetIdentificator, kGetAttributeSet, kCompare, kGetKind}) {
        EXPECT_EQ(KelHost::CallCount(operation), Noted(operation)) << operation;
    }
}

TEST_F(NamingPairs, AFaultPlannedAmongThemFiresOnItsCall) {
    for (int i = 0; i < 5; ++i) Pair(1, 2);
    // Five pairs have made five such calls, so next is 6. The pair below uses up call 6 untouched,
    // and the fault waits for call 7.
    const long long next = Noted(kGetAttributeSet) + 1;
    KelHost::Fault(kGetAttributeSet).OnCall(next + 1).Fail(E_FAIL);
    Pair(2, 1);
    KelIAdpPLMIdentificator* identificator = nullptr;
    ASSERT_EQ(rows[2]->GetIdentificator(identificator), S_OK);
    KelAdpAttributeSet attributes;
    EXPECT_EQ(rows[2]->GetAttributeSet(attributes), E_FAIL) << "call " << next + 1;
    identificator->Release();
    // The failed call stands in the trace like a successful one, so both calls of this broken pair
    // are noted.
    expected.push_back(kGetIdentificator);
    expected.push_back(kGetAttributeSet);
    KelHost::ClearFaults();
    for (int i = 0; i < 3; ++i) Pair(2, 2);
    EXPECT_EQ(KelHost::CallTrace(), expected);
    EXPECT_EQ(KelHost::CallCount(kGetAttributeSet), Noted(kGetAttributeSet));
}

TEST_F(NamingPairs, BeyondWhatTheTraceKeepsOnlyTheLastCallsAreKept) {
    // Runs of pairs shorter and longer than the trace, each ended by another call, and more of
    // them than the host holds back before writing them to the trace.
    const long long limit = static_cast<long long>(KelHost::kCallTraceLimit);
    // A pair is three calls. limit / 3 + 7 pairs make at least limit + 19 calls, slightly more
    // than the trace holds, and limit + 1 pairs make more than three times what it holds.
    std::vector<long long> runs{1, 2, 100, limit / 3 + 7, 5, limit + 1, 3};
    runs.insert(runs.end(), 70, 10);
    // At most limit - 6 calls. With the closing GetKind and the two calls of the broken pair
    // below, they leave room for 3 to 5 earlier calls, so the trace begins inside the run before
    // this one.
    runs.push_back(limit / 3 - 2);
    for (long long run : runs) {
        for (long long i = 0; i < run; ++i) Pair(1 + static_cast<int>(i % 2), 1);
        Other();
    }
    Pair(1, 1, 2);
    const std::vector<std::string> trace = KelHost::CallTrace();
    ASSERT_EQ(trace.size(), KelHost::kCallTraceLimit);
    // expected keeps each call ever made, so its last limit entries must equal the trace in
    // content and in order.
    EXPECT_TRUE(std::equal(trace.begin(), trace.end(), expected.end() - limit));
    EXPECT_EQ(KelHost::PlatformCallsSoFar(), expected.size());
    for (const std::string& operation : {kGetIdentificator, kGetAttributeSet, kCompare, kGetKind}) {
        EXPECT_EQ(KelHost::CallCount(operation), Noted(operation)) << operation;
    }
}

// The three comparisons the services make in long loops (of identificators, of PLM ids, of the
// PLM ids of two components) are each recorded in runs: runs of different comparisons that meet
// must come out in their order, and a fault planned on one comparison while a run of another is
// on must still fire on its call.
TEST_F(CallRecords, RunsOfDifferentComparisonsKeepTheirOrderAndTheirFaults) {
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    Ref<KelIPLMComponent> wheel(KelHost::Component("Wheel"));
    Ref<KelIAdpPLMIdentificator> first;
    Ref<KelIAdpPLMIdentificator> second;
    ASSERT_EQ(bike->GetAdpIdentificator(first.Out()), S_OK);
    ASSERT_EQ(wheel->GetAdpIdentificator(second.Out()), S_OK);
    Ref<KelIPLMComponentType> type;
    ASSERT_EQ(bike->GetComponentType(type.Out()), S_OK);
    // The comparison works on the values alone, so these ids need no object behind them.
    const KelPLMID bikeId("PLM-B", 5);
    const KelPLMID wheelId("PLM-W", 5);
    const std::string identificators = "KelIAdpPLMIdentificator::IsEqual";
    // Close in name but recorded apart: IsEqual takes two PLM ids and answers S_FALSE when they
    // differ, IsEqualPLMId takes two components.
    const std::string ids = "KelQORNavPLMServices::IsEqual";
    const std::string components = "KelQORNavPLMServices::IsEqualPLMId";
    const std::string getKind = "KelIPLMComponentType::GetKind";
    unsigned char equal = 0;
    int kind = -1;
    auto compareIdentificators = [&](int times) {
        // A failed ASSERT leaves only the lambda, not the test, so the checks after it still run.
        for (int i = 0; i < times; ++i) ASSERT_EQ(first->IsEqual(second.Get(), equal), S_OK);
    };
    auto compareIds = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(KelQORNavPLMServices::IsEqual(bikeId, wheelId), S_FALSE);
        }
    };
    auto compareComponents = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(KelQORNavPLMServices::IsEqualPLMId(bike.Get(), bike.Get(), 0), S_OK);
        }
    };

    // ids and identificators each come back after other runs, so merging runs by name would give
    // the right counts but the wrong order.
    compareIdentificators(3);
    compareIds(3);
    compareComponents(4);
    compareIds(1);
    compareIdentificators(2);
    type->GetKind(kind);
    compareComponents(2);
    std::vector<std::string> trace = KelHost::CallTrace();
    std::vector<std::string> expected;
    for (const auto& [name, times] : std::vector<std::pair<std::string, int>>{{identificators, 3},
                                                                              {ids, 3},
                                                                              {components, 4},
                                                                              {ids, 1},
                                                                              {identificators, 2},
                                                                              {getKind, 1},
                                                                              {components, 2}}) {
        expected.insert(expected.end(), static_cast<std::size_t>(times), name);
    }
    ASSERT_GE(trace.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(trace.end() - static_cast<long>(expected.size()), trace.end()),
        expected);
    // 3 + 2, then 3 + 1 and 4 + 2. The faults planned below therefore name the very next
    // identificator comparison, call 6, and the very next id comparison, call 5.
    EXPECT_EQ(KelHost::CallCount(identificators), 5);
    EXPECT_EQ(KelHost::CallCount(ids), 4);
    EXPECT_EQ(KelHost::CallCount(components), 6);

    // Faults planned on two comparisons, each fired while a run of another is on or has just
    // ended.
    KelHost::Fault(identificators).OnCall(6).Fail(E_FAIL);
    KelHost::Fault(ids).OnCall(5).Answer(S_OK);
    compareComponents(2);
    type->GetKind(kind);
    // Set to 1 so that the 0 found afterwards must have been written by the failed call.
    equal = 1;
    EXPECT_EQ(first->IsEqual(second.Get(), equal), E_FAIL) << "identificators, call 6";
    EXPECT_EQ(equal, 0);
    // The ids still differ; Answer only turns the S_FALSE into S_OK.
    EXPECT_EQ(KelQORNavPLMServices::IsEqual(bikeId, wheelId), S_OK) << "ids, call 5";
    KelHost::ClearFaults();
    compareComponents(3);
    compareIds(2);
    // Calls that met a fault are counted as well: 5 + 1 here, then 4 + 1 + 2 and 6 + 2 + 3.
    EXPECT_EQ(KelHost::CallCount(identificators), 6);
    EXPECT_EQ(KelHost::CallCount(ids), 7);
    EXPECT_EQ(KelHost::CallCount(components), 11);

    // A component given back in the middle of a run is a use after release, recorded as such on
    // its own call; the run's earlier comparisons keep their place before it.
    KelIPLMComponent* gone = KelHost::Component("Wheel");
    ASSERT_NE(gone, nullptr);
    compareComponents(2);
    ASSERT_EQ(KelQORNavPLMServices::IsEqualPLMId(gone, gone, 0), S_OK);
    wheel.Reset();
    // gone and wheel held one reference each on the same component. wheel's went first, so this is
    // the last one, and gone is kept only to be misused on the next line.
    gone->Release();
    EXPECT_EQ(KelQORNavPLMServices::IsEqualPLMId(bike.Get(), gone, 0), E_FAIL);
    EXPECT_EQ(KelHost::LedgerViolations(),
              std::vector<std::string>{"use after release: component Wheel"});
    type->GetKind(kind);
    trace = KelHost::CallTrace();
    // Two comparisons of the run, one with gone still alive, one after its release, then GetKind.
    // The failed one is recorded too, which also takes the count from 11 to 15.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()),
              (std::vector<std::string>{components, components, components, components, getKind}));
    EXPECT_EQ(KelHost::CallCount(components), 15);
    first.Reset();
    second.Reset();
    type.Reset();
    bike.Reset();
    KelTestDatabase::OpenFresh();
}

TEST_F(CallRecords, CallsAreCountedIn64Bits) {
    // decltype does not evaluate its operand, so no call is made and the type is settled at
    // compile time.
    static_assert(std::is_same_v<decltype(KelHost::CallCount("")), long long>);
    // A call number past 2^31 is one a long session reaches; it does not fire on an early call.
    EXPECT_NO_THROW(
        KelHost::Fault("KelIPLMComponentType::GetKind").OnCall(3'000'000'000LL).Fail(E_FAIL));
    Ref<KelIPLMComponent> bike(KelHost::Component("Bike"));
    Ref<KelIPLMComponentType> type;
    ASSERT_EQ(bike->GetComponentType(type.Out()), S_OK);
    int kind = -1;
    // This is call 1, so the fault must stay quiet. Cut to 32 bits, 3000000000 would become
    // -1294967296, which is not a valid call number.
    EXPECT_EQ(type->GetKind(kind), S_OK);
}

}  // namespace
