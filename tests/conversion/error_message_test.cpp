// SPDX-License-Identifier: Apache-2.0
// One platform error recorded as a new cell of an error monitor, with its message parameters
// handed to the cell's error in four groups.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ConversionTestSupport.h"
#include "KelHostTest.h"
#include "KelRef.h"

namespace {

// Makes one platform error, passes it to GetMessageFromErrorToErrorMonitor and reads back the cell
// that appears in the monitor. The first table fixes how four counts cut one parameter array into
// groups. The second plans host faults before the call and fixes the result, the cells left behind
// and whether parameters arrived. The closing tests cover a null error, the exact order of host
// calls with the reference counts, and two calls on one monitor. Faults are planned after the
// error and monitor exist and lifted before the cells are read.
const char* const kCreateCell = "KelIAdpErrorMonitor::CreateErrorCell";

// The index is part of each element, so a wrong start position shows up in the compared values:
// Elements(3) gives e0, e1, e2. With n at 0 the loop does not run and the array is empty.
std::vector<std::string> Elements(int n) {
    std::vector<std::string> elements;
    for (int i = 0; i < n; ++i) elements.push_back("e" + std::to_string(i));
    return elements;
}

class ErrorMessage : public KelHostTest {
protected:
    // The override hides the base version, so the base setup has to be called by hand, and it
    // comes before the product is built.
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder().Reference("A");
    }
    // The identificator of A, one reference owned by the test.
    static KelIAdpPLMIdentificator* IdentificatorOfA() {
        KelPLMID id;
        KelRef<KelIPLMComponent> component;
        // The KelRef holds the component for the length of the lookup; what leaves this function
        // is the identificator alone.
        component.Receive() = KelHost::Component("A");
        KelQORNavPLMServices::GetPLMID(component.Get(), id, 1, 0);
        // Starts as null so that a lookup which leaves its out pointer alone gives the caller
        // null, not an undefined address.
        KelIAdpPLMIdentificator* identificator = nullptr;
        KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(id, identificator);
        return identificator;
    }
};

// ---- The parameter transfer -------------------------------------------------------------------

struct TransferCase {
    // Also used as the suffix of the GoogleTest name, so it must be unique in the table and free
    // of spaces and punctuation.
    const char* name;
    int elements;  // the array holds e0, e1, ...
    // In the order whole, part 1, part 2, part 3, the same order as the groups in the expected
    // value.
    Counts counts;
    Groups expected;  // an empty group: its setter is not called
};

// GoogleTest names a case by it; printing the struct's bytes would read its padding.
void PrintTo(const TransferCase& test, std::ostream* out) {
    *out << test.name;
}

// The whole group and part 1 both start at e0; part 2 starts after part 1's count, part 3 after
// the counts of parts 1 and 2. A group passes at most three elements. With {7, 2, 1, 4}, whole
// gets e0 to e2, part 1 gets e0 and e1, part 2 starts at 2 and gets e2, part 3 starts at 2 + 1 = 3
// and gets e3 to e5, and e6 is dropped. The whole count of 7 moves no start.
const TransferCase kTransferCases[] = {
    {"NoCountsCallNoSetter", 2, {0, 0, 0, 0}, {}},
    {"OneEach", 3, {1, 1, 1, 1}, {{"e0"}, {"e0"}, {"e1"}, {"e2"}}},
    {"TwoEach", 6, {2, 2, 2, 2}, {{"e0", "e1"}, {"e0", "e1"}, {"e2", "e3"}, {"e4", "e5"}}},
    {"ThreeEach",
     9,
     {3, 3, 3, 3},
     {{"e0", "e1", "e2"}, {"e0", "e1", "e2"}, {"e3", "e4", "e5"}, {"e6", "e7", "e8"}}},
    {"WholeCountFiveGivesTheFirstThree", 5, {5, 0, 0, 0}, {{"e0", "e1", "e2"}, {}, {}, {}}},
    {"WholeSevenPartsTwoOneFour",
     7,
     {7, 2, 1, 4},
     {{"e0", "e1", "e2"}, {"e0", "e1"}, {"e2"}, {"e3", "e4", "e5"}}},
    {"OnlyPartThreeStartsAtZero", 2, {2, 0, 0, 2}, {{"e0", "e1"}, {}, {}, {"e0", "e1"}}},
    // Parameters beyond the third still count for the start of the next part.
    {"LongPartOneMovesTheLaterStarts", 7, {0, 5, 1, 1}, {{}, {"e0", "e1", "e2"}, {"e5"}, {"e6"}}},
    {"PartTwoEmptyPartThreeFollowsPartOne", 4, {0, 2, 0, 2}, {{}, {"e0", "e1"}, {}, {"e2", "e3"}}},
    // Counts below 0 pass nothing and take no room: the later parts start as if they were 0.
    {"NegativePartOneCountsAsEmpty", 3, {-1, -2, 1, 2}, {{}, {}, {"e0"}, {"e1", "e2"}}},
    {"NegativePartTwoCountsAsEmpty", 2, {1, 1, -3, 1}, {{"e0"}, {"e0"}, {}, {"e1"}}},
    {"NegativeFirstPartsLeavePartThreeAtZero", 1, {0, -4, -4, 1}, {{}, {}, {}, {"e0"}}},
};

// The fixture comes from ErrorMessage, so WithParamInterface is added beside it to supply
// GetParam().
class ParameterTransfer : public ErrorMessage, public testing::WithParamInterface<TransferCase> {};

TEST_P(ParameterTransfer, HandsEachGroupItsElements) {
    const TransferCase& shape = GetParam();
    TestError error(PlannedError("Transfer", Elements(shape.elements), shape.counts));
    Monitor monitor;
    KelRef<KelIAdpPLMIdentificator> a;
    // The reference handed out by IdentificatorOfA passes to this KelRef, so the test has no
    // release to write.
    a.Receive() = IdentificatorOfA();

    EXPECT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(error.Get(), a.Get(),
                                                                      monitor.Pointer()),
              S_OK);
    const auto cells = monitor.Cells();
    // An assertion that stops the test, since cells[0] is read right after it.
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].object, "A");
    EXPECT_EQ(GroupsOf(cells[0]), shape.expected);
    const Groups& want = shape.expected;
    // The groups show what arrived; these counts show that a filled group's setter ran once and an
    // empty group's was skipped. The bools become 0 or 1: counts of {2, 0, 0, 2} must give {1, 0,
    // 0, 1}.
    EXPECT_EQ(SetterCalls(), (std::vector<long long>{!want.whole.empty(), !want.part1.empty(),
                                                     !want.part2.empty(), !want.part3.empty()}));
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterTransfer, testing::ValuesIn(kTransferCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Results and what remains -----------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Held as a function because a fault planned while the table is being built would come long
    // before the test that needs it.
    std::function<void()> plan;  // faults to plan before the call
    bool noParameters;
    bool nullMonitor;
    long result;
    // Counted in the monitor itself, apart from the result: a failing call can still leave a cell.
    int cellsLeft;
    bool parametersSet;
};

// The handed-out pointer decides whether a cell is used, not the creation's code: a cell that
// comes with E_FAIL is filled and the result is S_OK, while a success with a null pointer gives
// E_FAIL. A missing parameter array does not stop the creation, so those rows expect E_FAIL and
// still one bare cell. A cell that gives no error also stays bare, yet the result there is S_OK.
const FailureCase kFailureCases[] = {
    {"MonitorPointerNull", [] {}, false, true, E_FAIL, 0, false},
    {"CreationFails", [] { KelHost::Fault(kCreateCell).Fail(E_FAIL); }, false, false, E_FAIL, 0,
     false},
    {"CreationLeavesTheOutPointer", [] { KelHost::Fault(kCreateCell).LeaveOut(E_FAIL); }, false,
     false, E_FAIL, 0, false},
    // The host made the cell but handed out none: it stays in the monitor, untouched.
    {"CreationNullsTheOutPointer", [] { KelHost::Fault(kCreateCell).NullOut(); }, false, false,
     E_FAIL, 1, false},
    {"CellHandedOutWithAFailureIsUsed", [] { KelHost::Fault(kCreateCell).Answer(E_FAIL); }, false,
     false, S_OK, 1, true},
    {"ErrorWithoutParameters", [] {}, true, false, E_FAIL, 1, false},
    {"ParameterArrayRefused",
     [] { KelHost::Fault("KelError::GetNLSParametersArray").Fail(E_FAIL); }, false, false, E_FAIL,
     1, false},
    {"CellGivesNoError", [] { KelHost::Fault("KelIAdpErrorCell::GetError").Fail(E_FAIL); }, false,
     false, S_OK, 1, false},
    {"SettersFailUnnoticed", [] { KelHost::Fault("KelError::SetNLSPart1Parameters").Fail(E_FAIL); },
     false, false, S_OK, 1, true},
    {"EveryStepDone", [] {}, false, false, S_OK, 1, true},
};

void PrintTo(const FailureCase& test, std::ostream* out) {
    *out << test.name;
}

class MessageOutcome : public ErrorMessage, public testing::WithParamInterface<FailureCase> {};

TEST_P(MessageOutcome, GivesItsResultAndLeavesItsCell) {
    const FailureCase& shape = GetParam();
    TestError error(shape.noParameters ? ErrorWithoutParameters("Case") : SimpleError("Case"));
    Monitor monitor;
    KelIAdpErrorMonitor* none = nullptr;
    // Both operands are variables of the same type, so target is bound to the real pointer and not
    // to a copy. A write by the service to its monitor argument would therefore be seen in the
    // comparison with before.
    KelIAdpErrorMonitor*& target = shape.nullMonitor ? none : monitor.Pointer();
    KelIAdpErrorMonitor* const before = target;
    // Planned once the error and the monitor stand, so that building them cannot use up or run
    // into the fault.
    shape.plan();

    EXPECT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(error.Get(), nullptr, target),
              shape.result);
    // Lifted before the checks, which would otherwise call into a host that still has a failure
    // planned.
    KelHost::ClearFaults();
    EXPECT_EQ(target, before) << "the caller's monitor pointer is never changed";
    EXPECT_EQ(KelHost::RefCount(error.Get()), 1) << "the error is borrowed";
    const auto cells = monitor.Cells();
    ASSERT_EQ(static_cast<int>(cells.size()), shape.cellsLeft);
    if (shape.cellsLeft == 1) {
        EXPECT_EQ(cells[0].object, "") << "a null identificator is passed on as null";
        // Catalog, key and severity come from the source error and are expected on a bare cell
        // too, even when the call returned E_FAIL.
        EXPECT_EQ(cells[0].catalog + "/" + cells[0].key, "KelConversionTest/Case");
        EXPECT_EQ(cells[0].severity, 3);
        // Whole and part 3 are looked at because one row makes the part 1 setter fail: the groups
        // before and after it must still arrive.
        EXPECT_EQ(!cells[0].whole.empty(), shape.parametersSet);
        EXPECT_EQ(!cells[0].part3.empty(), shape.parametersSet);
    }
    // The parameter array, when one was handed out, is freed: the ledger checks it at the end.
}

INSTANTIATE_TEST_SUITE_P(Table, MessageOutcome, testing::ValuesIn(kFailureCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ErrorMessage, ANullErrorCallsNothing) {
    Monitor monitor;
    // Taken after the monitor is made, so that calls made while building it are not charged to the
    // service.
    const std::size_t calls = KelHost::CallTrace().size();
    EXPECT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(nullptr, nullptr,
                                                                      monitor.Pointer()),
              E_FAIL);
    EXPECT_EQ(KelHost::CallTrace().size(), calls);
    EXPECT_TRUE(monitor.Cells().empty());
}

TEST_F(ErrorMessage, ReadsTheErrorThenFillsTheNewCellInOrder) {
    // Four elements with counts {1, 1, 1, 2} fill each group: e0, e0, e1, then e2 and e3. That way
    // the trace must show all four setters.
    TestError error(PlannedError("Order", Elements(4), {1, 1, 1, 2}));
    Monitor monitor;
    KelRef<KelIAdpPLMIdentificator> a;
    a.Receive() = IdentificatorOfA();
    // Read after the test took its own reference, so the cell's reference must show as exactly one
    // more.
    const int identificatorRefs = KelHost::RefCount(a.Get());
    // Marks where the service's calls begin; what the setup above traced lies before this index
    // and is cut off.
    const std::size_t start = KelHost::CallTrace().size();

    ASSERT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(error.Get(), a.Get(),
                                                                      monitor.Pointer()),
              S_OK);
    // A copy, so both iterators below belong to the same vector and later host calls cannot change
    // it.
    const std::vector<std::string> trace = KelHost::CallTrace();
    EXPECT_EQ(
        std::vector<std::string>(trace.begin() + static_cast<std::ptrdiff_t>(start), trace.end()),
        (std::vector<std::string>{
            "KelError::GetSeverity", "KelError::GetCatalogName", "KelError::GetMessageKey",
            "KelError::GetNLSParametersArray", kCreateCell, "KelIAdpErrorCell::GetError",
            "KelError::SetNLSParameters", "KelError::SetNLSPart1Parameters",
            "KelError::SetNLSPart2Parameters", "KelError::SetNLSPart3Parameters"}));
    // The cell holds a reference of its own on the identificator; the caller's is untouched.
    EXPECT_EQ(KelHost::RefCount(a.Get()), identificatorRefs + 1);
    EXPECT_EQ(KelHost::RefCount(error.Get()), 1);
    // With the test's reference gone, the name read next can come only through the one the cell
    // holds.
    a.Reset();
    EXPECT_EQ(monitor.CellObjects(), (std::vector<std::string>{"A"}));
}

TEST_F(ErrorMessage, EachCallAddsItsOwnCell) {
    TestError first(SimpleError("First"));
    // Parts 1 and 2 are empty, so part 3 starts at 0 and takes the same "s" that the whole group
    // gets.
    TestError second(PlannedError("Second", {"s"}, {1, 0, 0, 1}));
    Monitor monitor;
    EXPECT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(first.Get(), nullptr,
                                                                      monitor.Pointer()),
              S_OK);
    EXPECT_EQ(KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(second.Get(), nullptr,
                                                                      monitor.Pointer()),
              S_OK);
    const auto cells = monitor.Cells();
    ASSERT_EQ(cells.size(), 2u);
    // The first cell is read after the second call, which shows that the later error did not write
    // over it.
    EXPECT_EQ(cells[0].part3, (std::vector<std::string>{"First.3"}));
    EXPECT_EQ(cells[1].part3, (std::vector<std::string>{"s"}));
    EXPECT_EQ(cells[1].message, "s");
}

}  // namespace
