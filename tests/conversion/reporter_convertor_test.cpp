// SPDX-License-Identifier: Apache-2.0
// Every entry of a reporter copied into an error monitor, once per component that can be
// identified, with the last cell made handed to the caller.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ConversionTestSupport.h"
#include "KelHostTest.h"

namespace {

// Runs KelReporterToAdpErrorMonitorConvertor, which walks the components and, for each one it can
// identify, the entries of the reporter. A component goes to a PLMID and then to an identificator;
// an entry gives its error, which becomes a cell. A cell is given back before the next is made, so
// the caller is left with the last. The fixture owns the monitor, and a typical test fills a
// reporter, converts, compares cells written as "A:E1" and releases the cell it got. The tables
// and later tests fix the returned code and what a failed creation does to the caller's argument.
const char* const kCreateCell = "KelIAdpErrorMonitor::CreateErrorCell";
// This call and the identification run once per component, GetError once per entry that is not
// null. OnCall(2) therefore means the second component for the first two and, with a single
// component, the second entry for the last.
const char* const kGetPLMID = "KelQORNavPLMServices::GetPLMID";
const char* const kIdentify = "KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID";
const char* const kEntryError = "KelIReporterInfo::GetError";

// A reporter whose list is set by the test, null entries included; it owns nothing.
class ListReporter : public KelIReporter {
public:
    // Present because the interface demands it; tests fill the list directly.
    long AddInfo(KelIReporterInfo*&, const KelUnicodeString&, KelError*) override { return E_FAIL; }
    // Returns the member itself, so the service walks exactly the entries the test appended, in
    // that order.
    const KelListPtrKelIReporterInfo& GetInfos() override { return infos; }
    KelListPtrKelIReporterInfo infos;
};

class ReporterConvertor : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder().Reference("A").Reference("B");
        // Made here and not in the constructor, so that it comes after the base setup.
        monitor_.emplace();
    }
    void TearDown() override {
        // As a member the monitor would live until the fixture is destroyed, which is after
        // TearDown. Dropping it first means the base teardown no longer finds it or the cells it
        // holds.
        monitor_.reset();
        KelHostTest::TearDown();
    }

    // Turns the host's reporter into an interface pointer and forwards to the overload below. A
    // plain nullptr cannot bind to this reference, so Convert(nullptr, ...) picks the pointer
    // version.
    long Convert(KelHost::Reporter& reporter, Components& components, KelIAdpErrorCell*& cell) {
        KelIReporter* pointer = &reporter;
        return Convert(pointer, components, cell);
    }
    long Convert(KelIReporter* reporter, Components& components, KelIAdpErrorCell*& cell) {
        return KelPLMDeleteServices::KelReporterToAdpErrorMonitorConvertor(
            reporter, monitor_->Pointer(), components, cell);
    }

    // The key of the error of the cell handed to the caller; "" for none.
    static std::string KeyOf(KelIAdpErrorCell* cell) {
        if (!cell) return "";
        // Stays null if the cell gives no error, which the test two lines down turns into an empty
        // key.
        KelError* error = nullptr;
        cell->GetError(error);
        if (!error) return "";
        // The characters are copied into the string before the error is released, so the key does
        // not depend on the error staying alive.
        std::string key = error->GetMessageKey().CastToCharPtr();
        error->Release();
        return key;
    }
    // Accepts null and clears the caller's pointer, so a test may call it whether or not a cell
    // came back, and may use the same variable for the next conversion.
    static void Release(KelIAdpErrorCell*& cell) {
        if (cell) cell->Release();
        cell = nullptr;
    }

    // An optional, so that SetUp and TearDown decide how long the monitor lives, not the fixture's
    // constructor and destructor.
    std::optional<Monitor> monitor_;
};

TEST_F(ReporterConvertor, OneComponentGetsACellPerEntryAndTheCallerTheLast) {
    KelHost::Reporter reporter;
    // The third error has parameters of its own, so a mix-up with the first entry's groups would
    // show in the checks on cells[2].
    AddEntries(reporter, {SimpleError("E1"), SimpleError("E2"),
                          PlannedError("E3", {"x", "y", "z"}, {1, 1, 1, 1})});
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    EXPECT_EQ(CellKeys(*monitor_), (std::vector<std::string>{"A:E1", "A:E2", "A:E3"}));
    const auto cells = monitor_->Cells();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(GroupsOf(cells[0]), (Groups{{"E1.1", "E1.2", "E1.3"}, {"E1.1"}, {"E1.2"}, {"E1.3"}}));
    EXPECT_EQ(GroupsOf(cells[2]), (Groups{{"x"}, {"x"}, {"y"}, {"z"}}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(KeyOf(cell), "E3");
    // Two is the exact number: one would mean the caller got a pointer without a reference, three
    // that the service kept one.
    EXPECT_EQ(KelHost::RefCount(cell), 2) << "the monitor's reference and the caller's";
    // The list is fetched once per component, not once per entry; three entries under one
    // component still make one call.
    EXPECT_EQ(KelHost::CallCount("KelIReporter::GetInfos"), 1);
    Release(cell);
    // The ledger check at the end shows that the service kept no reference to the first two.
}

TEST_F(ReporterConvertor, EachEntryIsConvertedOncePerComponent) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1"), SimpleError("E2")});
    Components components{"A", "B"};
    KelIAdpErrorCell* cell = nullptr;

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    // Components form the outer loop: both entries are finished for A before B begins. The last
    // cell is thus B:E2, which the checks on the key and on the object pin down together.
    EXPECT_EQ(CellKeys(*monitor_), (std::vector<std::string>{"A:E1", "A:E2", "B:E1", "B:E2"}));
    EXPECT_EQ(KelHost::CallCount("KelIReporter::GetInfos"), 2);
    EXPECT_EQ(KeyOf(cell), "E2");
    EXPECT_EQ(monitor_->Cells().back().object, "B");
    Release(cell);
    EXPECT_EQ(reporter.Entries().size(), 2u) << "the reporter keeps its entries";
}

TEST_F(ReporterConvertor, NullEntriesAndEntriesWithoutErrorAreSkipped) {
    // Holds the real entries; the ListReporter below borrows them, which is why source is declared
    // first and outlives it.
    KelHost::Reporter source;
    AddEntries(source, {SimpleError("E1")});
    AddEntryWithoutError(source);
    ListReporter reporter;
    reporter.infos.Append(nullptr);
    // These lists count from 1. The finished list reads null, E1, the entry without error, null.
    for (int i = 1; i <= 2; ++i) reporter.infos.Append(source.GetInfos()[i]);
    // A null at the end shows that a skipped entry does not touch the result: the code of the
    // entry before it must survive.
    reporter.infos.Append(nullptr);
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;

    // The entry without error was the last whose GetError was called: its S_FALSE is the result.
    EXPECT_EQ(Convert(&reporter, components, cell), S_FALSE);
    EXPECT_EQ(CellKeys(*monitor_), (std::vector<std::string>{"A:E1"}));
    // Four entries, two of them null, leave two calls.
    EXPECT_EQ(KelHost::CallCount(kEntryError), 2) << "no call on a null entry";
    EXPECT_EQ(KeyOf(cell), "E1");
    Release(cell);
}

TEST_F(ReporterConvertor, AnErrorWithoutParametersLeavesItsCellBareAndTheWorkGoesOn) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1"), ErrorWithoutParameters("Bare")});
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;

    // The bare entry's transfer fails on its own, but that code is not passed on: the result stays
    // that of the entry's GetError.
    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    const auto cells = monitor_->Cells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].key, "Bare");
    EXPECT_EQ(GroupsOf(cells[1]), Groups{});
    EXPECT_EQ(KeyOf(cell), "Bare") << "the bare cell is the one handed over";
    Release(cell);

    // And the work goes on after it, for the next component.
    Components both{"A", "B"};
    EXPECT_EQ(Convert(reporter, both, cell), S_OK);
    // Two cells from the first conversion plus two entries for each of two components: 2 + 4 = 6.
    // The same monitor is used, so cells add up.
    EXPECT_EQ(monitor_->Cells().size(), 6u);
    // Index 4 is B:E1: 0 and 1 are from the first conversion, 2 and 3 are A:E1 and A:Bare. Its
    // filled groups show that the bare cell before it did no harm.
    EXPECT_EQ(GroupsOf(monitor_->Cells()[4]).part3, (std::vector<std::string>{"E1.3"}));
    Release(cell);
}

TEST_F(ReporterConvertor, NegativeCountsMoveNoStartBeforeTheArray) {
    KelHost::Reporter reporter;
    // With -5 taken as 0, part 2 starts at 0 and gets "p", and part 3 starts at 0 + 1 = 1 and gets
    // "q" and "r". Added as it stands, -5 would put part 2's start five places before the array.
    AddEntries(reporter, {PlannedError("Negative", {"p", "q", "r"}, {0, -5, 1, 2})});
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    ASSERT_EQ(monitor_->Cells().size(), 1u);
    EXPECT_EQ(GroupsOf(monitor_->Cells()[0]), (Groups{{}, {}, {"p"}, {"q", "r"}}));
    Release(cell);
}

// ---- The running result -------------------------------------------------------------------

struct ResultCase {
    const char* name;
    std::vector<std::string> components;  // "" for a null entry
    std::function<void()> plan;
    // The code of the last counted call: the PLMID, the identification or an entry's GetError,
    // each overwriting the one before. For {"", "A"} the null component sets E_FAIL, then A's last
    // entry sets S_OK. For {"A", "B"} with the second PLMID refused, A's S_OK gives way to
    // E_INVALIDARG although two cells were made.
    long result;
    // In "component:entry key" form and in order of creation. An empty list also means that the
    // caller's cell must stay null.
    std::vector<std::string> cells;
};

// Two entries, E1 and E2, unless the case plans otherwise.
const ResultCase kResultCases[] = {
    {"LastEntryDecides", {"A", "B"}, [] {}, S_OK, {"A:E1", "A:E2", "B:E1", "B:E2"}},
    {"LastComponentFailsItsPLMID",
     {"A", "B"},
     [] { KelHost::Fault(kGetPLMID).OnCall(2).Fail(E_INVALIDARG); },
     E_INVALIDARG,
     {"A:E1", "A:E2"}},
    {"OnlyANullComponent", {""}, [] {}, E_FAIL, {}},
    {"EmptyPLMIdGivesItsSuccessCode",
     {"A"},
     [] { KelHost::Fault(kGetPLMID).LeaveOut(S_FALSE); },
     S_FALSE,
     {}},
    {"LaterSuccessOverwritesAnEarlierFailure", {"", "A"}, [] {}, S_OK, {"A:E1", "A:E2"}},
    {"LastComponentNotIdentified",
     {"A", "B"},
     [] { KelHost::Fault(kIdentify).OnCall(2).Fail(E_INVALIDARG); },
     E_INVALIDARG,
     {"A:E1", "A:E2"}},
    {"IdentificatorHandedOutWithAFailureIsNotUsed",
     {"A"},
     [] { KelHost::Fault(kIdentify).Answer(E_FAIL); },
     E_FAIL,
     {}},
    {"NoIdentificatorWithSuccess", {"A"}, [] { KelHost::Fault(kIdentify).NullOut(); }, S_OK, {}},
    {"LastEntryFailsItsError",
     {"A"},
     [] { KelHost::Fault(kEntryError).OnCall(2).Fail(E_INVALIDARG); },
     E_INVALIDARG,
     {"A:E1"}},
    {"ErrorHandedOutWithAFailureIsNotUsed",
     {"A"},
     [] { KelHost::Fault(kEntryError).OnCall(1).Answer(E_FAIL); },
     S_OK,
     {"A:E2"}},
    // What happens at the monitor never changes the result.
    {"CreationFailuresDoNotCount",
     {"A"},
     [] { KelHost::Fault(kCreateCell).Fail(E_INVALIDARG); },
     S_OK,
     {}},
    {"NoParameterArrayDoesNotCount",
     {"A"},
     [] { KelHost::Fault("KelError::GetNLSParametersArray").Fail(E_INVALIDARG); },
     S_OK,
     {"A:E1", "A:E2"}},
};

void PrintTo(const ResultCase& test, std::ostream* out) {
    *out << test.name;
}

class RunningResult : public ReporterConvertor, public testing::WithParamInterface<ResultCase> {};

TEST_P(RunningResult, IsThatOfTheLastCountedCall) {
    const ResultCase& shape = GetParam();
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1"), SimpleError("E2")});
    Components components;
    components.AddOrNull(shape.components);
    KelIAdpErrorCell* cell = nullptr;
    // Planned after the entries were added, so the call numbers given to OnCall meet the service's
    // calls.
    shape.plan();

    EXPECT_EQ(Convert(reporter, components, cell), shape.result);
    KelHost::ClearFaults();
    EXPECT_EQ(CellKeys(*monitor_), shape.cells);
    // A cell already made stays with the caller even when a later component or entry fails, so
    // this depends on the cells alone and not on the result.
    EXPECT_EQ(cell != nullptr, !shape.cells.empty());
    Release(cell);
}

INSTANTIATE_TEST_SUITE_P(Table, RunningResult, testing::ValuesIn(kResultCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ReporterConvertor, AnEmptyComponentListFailsAndCallsNothing) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1")});
    Components components;
    KelIAdpErrorCell* cell = nullptr;
    // The trace must not grow: an empty list is refused before the first host call.
    const std::size_t calls = KelHost::CallTrace().size();
    EXPECT_EQ(Convert(reporter, components, cell), E_FAIL);
    EXPECT_EQ(KelHost::CallTrace().size(), calls);
    EXPECT_EQ(cell, nullptr);
}

TEST_F(ReporterConvertor, ANullReporterMakesNoCellButEachIdentificatorIsGivenBack) {
    Components components{"A", "B"};
    KelIAdpErrorCell* cell = nullptr;
    // The result is that of B's identification, the last counted call, since there are no entries
    // to overwrite it.
    EXPECT_EQ(Convert(nullptr, components, cell), S_OK);
    EXPECT_TRUE(monitor_->Cells().empty());
    // The identification still takes place for both components, so there are two identificators to
    // give back.
    EXPECT_EQ(KelHost::CallCount(kIdentify), 2);
    EXPECT_EQ(cell, nullptr);
    // Each identificator's release is shown by the ledger check at the end.
}

TEST_F(ReporterConvertor, ANullMonitorMakesNoCellAndLeavesTheArgument) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1")});
    Components components{"A"};
    // A second monitor supplies a real cell for the caller's argument; a null argument could not
    // show whether the service had cleared it.
    Monitor own;
    KelIAdpErrorCell* mine = nullptr;
    own.Pointer()->CreateErrorCell("Mine", "Mine", 1, nullptr, mine);
    KelIAdpErrorCell* cell = mine;
    KelIReporter* pointer = &reporter;
    KelIAdpErrorMonitor* none = nullptr;

    // Called directly, because Convert passes the fixture's monitor. The entries are still read,
    // so their success is the result.
    EXPECT_EQ(KelPLMDeleteServices::KelReporterToAdpErrorMonitorConvertor(pointer, none, components,
                                                                          cell),
              S_OK);
    EXPECT_EQ(cell, mine);
    // One reference for the monitor named own and one for mine: the service neither took one nor
    // gave one back.
    EXPECT_EQ(KelHost::RefCount(mine), 2);
    EXPECT_EQ(KelHost::CallCount(kCreateCell), 1) << "only the test's own creation";
    mine->Release();
}

// ---- Failed creations: the argument never names a cell the caller does not own -------------

enum class Shape { LeaveOut, NullOut };

const char* ShapeName(Shape shape) {
    return shape == Shape::LeaveOut ? "LeaveOut" : "NullOut";
}

void PrintTo(Shape shape, std::ostream* out) {
    *out << ShapeName(shape);
}

// Two ways for a creation to give nothing: LeaveOut returns E_FAIL and does not write the out
// pointer, so it keeps its earlier value; NullOut writes null to it. The call number counts
// creations since the host's count began, the test's own included.
void PlanFailedCreation(Shape shape, int call) {
    if (shape == Shape::LeaveOut) {
        KelHost::Fault(kCreateCell).OnCall(call).LeaveOut(E_FAIL);
    } else {
        KelHost::Fault(kCreateCell).OnCall(call).NullOut();
    }
}

class FailedCreation : public ReporterConvertor, public testing::WithParamInterface<Shape> {};

// The first entry's cell is given back before the second is made; when that creation gives
// nothing, the argument must not go on naming the cell given back.
TEST_P(FailedCreation, AfterAnEarlierCellTheArgumentIsCleared) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1"), SimpleError("E2")});
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;
    // Entry E1 takes the first creation, E2 the second, so the failure meets an argument that
    // already held a cell.
    PlanFailedCreation(GetParam(), 2);

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    EXPECT_EQ(cell, nullptr);
    // With LeaveOut the pointer could still name E1's cell when E2's creation fails. A second call
    // here would mean that E2's parameters had gone into that cell.
    EXPECT_EQ(KelHost::CallCount("KelError::SetNLSParameters"), 1) << "only E1's cell is filled";
    EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
    Release(cell);
}

TEST_P(FailedCreation, ALaterCellStillReachesTheCaller) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1"), SimpleError("E2"), SimpleError("E3")});
    Components components{"A"};
    KelIAdpErrorCell* cell = nullptr;
    // The failure sits in the middle: E1 has its cell, E2 has none, and E3 must start afresh from
    // the cleared argument.
    PlanFailedCreation(GetParam(), 2);

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    EXPECT_EQ(KeyOf(cell), "E3");
    EXPECT_EQ(KelHost::RefCount(cell), 2);
    Release(cell);
}

// The caller's own value in the argument is never taken for a cell of the service's making: it
// is left alone when no cell comes back, and overwritten, not released, when one does.
TEST_P(FailedCreation, TheCallersValueIsNeverTakenForACellOfOurs) {
    KelHost::Reporter reporter;
    AddEntries(reporter, {SimpleError("E1")});
    Components components{"A"};
    Monitor own;
    KelIAdpErrorCell* mine = nullptr;
    own.Pointer()->CreateErrorCell("Mine", "Mine", 1, nullptr, mine);
    // The argument starts as a copy of mine, so the original pointer is still there for the checks
    // and the final release after the argument is overwritten.
    KelIAdpErrorCell* cell = mine;
    // The test's own creation was the first, so the service's first one is call 2. Reading the
    // count avoids tying the plan to that number.
    PlanFailedCreation(GetParam(), KelHost::CallCount(kCreateCell) + 1);

    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    EXPECT_EQ(cell, mine) << "no cell was made: the argument is as it was";
    EXPECT_EQ(KelHost::RefCount(mine), 2) << "the caller's reference and its monitor's";
    EXPECT_EQ(GroupsOf(own.Cells()[0]), Groups{}) << "no parameters were written onto it";

    // With a second entry whose cell is made, the caller's value is overwritten, not released.
    KelHost::ClearFaults();
    // The reporter keeps E1, so the second conversion sees E1 and then E2.
    AddEntries(reporter, {SimpleError("E2")});
    // Hits the next creation again: E1's gives nothing and E2's succeeds.
    PlanFailedCreation(GetParam(), KelHost::CallCount(kCreateCell) + 1);
    EXPECT_EQ(Convert(reporter, components, cell), S_OK);
    EXPECT_EQ(KeyOf(cell), "E2");
    // A count of 1 would mean the service had released a reference that belongs to the caller.
    EXPECT_EQ(KelHost::RefCount(mine), 2);
    EXPECT_EQ(GroupsOf(own.Cells()[0]), Groups{});
    Release(cell);
    mine->Release();
}

// Each test of this fixture runs once with each shape, so both ways of failing must end in the
// same state.
INSTANTIATE_TEST_SUITE_P(Shapes, FailedCreation, testing::Values(Shape::LeaveOut, Shape::NullOut),
                         [](const auto& test) { return std::string(ShapeName(test.param)); });

}  // namespace
