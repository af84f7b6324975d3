// SPDX-License-Identifier: Apache-2.0
// Errors and their NLS parameter arrays, monitors, cells and cell iterators.

#include <functional>
#include <optional>

#include "HostTestSupport.h"

namespace {

// Fixture for the tests below. Its one addition to KelHostTest is a helper that takes an error
// from planned data to a usable object, by way of a monitor and its cell.
class Errors : public KelHostTest {
protected:
    // A new error of a new cell, made with the planned error through an injected deletion.
    static KelError* MakeError(const KelHost::FaultError& planned,
                               Ref<KelIAdpErrorMonitor>& monitor) {
        // The item has an empty object name and one error, so the deletion call below fills the
        // monitor with a single cell that names no object.
        KelHost::Fault("KelAdpProtectedDeleteServices::DeleteReferences")
            .Deliver({{"", {planned}}}, E_FAIL);
        // The monitor goes into the caller's Ref and so outlives this function, while the iterator
        // and cell references taken below end with it.
        monitor.Out() = KelHost::NewMonitor();
        // An empty target list is enough, because the delivered cells take the place of the
        // deletion.
        KelListPtrKelIAdpPLMIdentificator none;
        KelAdpProtectedDeleteServices::DeleteReferences(none, monitor.Get());
        // Without this the plan would still hold for later DeleteReferences calls of the same
        // test.
        KelHost::ClearFaults();
        Ref<KelIAdpErrorCellIterator> cells;
        monitor->GetErrorCellIterator(cells.Out(), 0);
        Ref<KelIAdpErrorCell> cell;
        cells->Next(cell.Out());
        // The reference written by GetError passes to the caller, which must wrap the returned
        // pointer in a Ref. It stays null if no error is written, so callers check it before use.
        KelError* error = nullptr;
        cell->GetError(error);
        return error;
    }
};

// One row gives the planned error, the group asked for and the expected outputs. The count and the
// array are kept apart because they may disagree: WholeCountAsPlanned expects two strings with a
// count of 1.
struct ArrayCase {
    const char* name;
    KelHost::FaultError error;
    KelErrorNLSMsgSpecifier kind;
    std::vector<std::string> array;  // empty: a null array
    // For a single part this is the number of its strings; for all parts it is the whole-message
    // count, which can be planned to be smaller or larger than the number of strings, or negative.
    int count;
    std::vector<int> parts;  // kind 0: the three part counts written
};

// With `whole` unset the count comes out as the sum of the parts, 1 + 1 + 2 = 4 in
// AllPartsInOrder. With `none` set the strings given here are not handed out at all.
KelHost::FaultError Parts(std::vector<std::string> p1, std::vector<std::string> p2,
                          std::vector<std::string> p3, std::optional<int> whole = std::nullopt,
                          bool none = false) {
    // Catalog and key keep their defaults, which show up as KelHostTest/Injected in the list of
    // living arrays further down.
    KelHost::FaultError error;
    error.part1 = std::move(p1);
    error.part2 = std::move(p2);
    error.part3 = std::move(p3);
    error.wholeCount = whole;
    error.noParameters = none;
    return error;
}

// An error whose kind-0 counts are planned: whole-message and parts 1 to 3.
KelHost::FaultError Counted(std::vector<std::string> p1, std::vector<std::string> p2,
                            std::vector<std::string> p3, int whole, int c1, int c2, int c3) {
    // Parts sets the strings and the whole count first; the part counts are then planned on their
    // own and need not match the sizes of the vectors.
    KelHost::FaultError error = Parts(std::move(p1), std::move(p2), std::move(p3), whole);
    error.part1Count = c1;
    error.part2Count = c2;
    error.part3Count = c3;
    return error;
}

// The padded rows worked through: one string with part counts 1 + 0 + 2 needs three entries, so
// two empty strings follow "a"; two strings with a whole count of 4 also get two empty ones. With
// -1, -2, 2 and 1 the three strings are already enough and nothing is added.
const ArrayCase kArrayCases[] = {
    {"PartThree", Parts({"a"}, {}, {"b", "c"}), KelErrorNLSPart3, {"b", "c"}, 2, {}},
    {"PartOne", Parts({"a"}, {}, {"b", "c"}), KelErrorNLSPart1, {"a"}, 1, {}},
    {"EmptyPartGivesNullArray", Parts({"a"}, {}, {"b", "c"}), KelErrorNLSPart2, {}, 0, {}},
    {"AllPartsInOrder",
     Parts({"a"}, {"m"}, {"b", "c"}),
     KelErrorNLSAllParts,
     {"a", "m", "b", "c"},
     4,
     {1, 1, 2}},
    {"WholeCountAsPlanned",
     Parts({"a"}, {}, {"b"}, 1),
     KelErrorNLSAllParts,
     {"a", "b"},
     1,
     {1, 0, 1}},
    {"NoParametersAtAll",
     Parts({"a"}, {}, {"b"}, std::nullopt, true),
     KelErrorNLSAllParts,
     {},
     0,
     {0, 0, 0}},
    {"NoParametersForAPart",
     Parts({"a"}, {}, {"b"}, std::nullopt, true),
     KelErrorNLSPart3,
     {},
     0,
     {}},
    // Planned counts are handed out as they are; the array is padded to cover them.
    {"PlannedNegativeCounts",
     Counted({"a", "b"}, {}, {"c"}, -1, -2, 2, 1),
     KelErrorNLSAllParts,
     {"a", "b", "c"},
     -1,
     {-2, 2, 1}},
    {"ArrayPaddedToTheWholeCount",
     Parts({"a"}, {}, {"b"}, 4),
     KelErrorNLSAllParts,
     {"a", "b", "", ""},
     4,
     {1, 0, 1}},
    {"ArrayPaddedToThePartCounts",
     Counted({"a"}, {}, {}, 1, 1, 0, 2),
     KelErrorNLSAllParts,
     {"a", "", ""},
     1,
     {1, 0, 2}},
};

// Inherits from Errors to reach MakeError. Each row of the table runs as a test of its own with a
// new fixture object.
class ParameterArrays : public Errors, public testing::WithParamInterface<ArrayCase> {};

TEST_P(ParameterArrays, HaveTheShapeAsked) {
    const ArrayCase& shape = GetParam();
    // Declared before the error, so that the error's Ref is destroyed first when the test ends.
    Ref<KelIAdpErrorMonitor> monitor;
    Ref<KelError> error(MakeError(shape.error, monitor));
    ASSERT_NE(error.Get(), nullptr);

    // The pointer starts out non-null, so a null array in the rows without parameters must have
    // been written by the call.
    KelUnicodeString sentinel;
    KelUnicodeString* array = &sentinel;
    int count = -1;
    int parts[3] = {-1, -1, -1};
    ASSERT_EQ(
        error->GetNLSParametersArray(array, count, shape.kind, &parts[0], &parts[1], &parts[2]),
        S_OK);
    // An empty expectation stands for a null pointer, not for an allocated array of length zero.
    EXPECT_EQ(array == nullptr, shape.array.empty());
    // The length comes from the expected strings and not from `count`, which is 1 for two strings
    // in one row and negative in another.
    EXPECT_EQ(Texts(array, static_cast<int>(shape.array.size())), shape.array);
    EXPECT_EQ(count, shape.count);
    // Rows that ask for a single part leave `parts` empty, so the three part outputs are not
    // compared for them.
    if (!shape.parts.empty()) {
        EXPECT_EQ(std::vector<int>(parts, parts + 3), shape.parts);
    }
    // The caller owns the array. Deleting a null pointer does nothing, so the rows without one
    // need no branch.
    delete[] array;
}

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ParameterArrays, testing::ValuesIn(kArrayCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Errors, SettersStoreCopiesOfAtMostThreeParameters) {
    Ref<KelIAdpErrorMonitor> monitor;
    // Part 3 starts with "old", so the first setter call has to replace what is there rather than
    // add to it.
    Ref<KelError> error(MakeError(Parts({}, {}, {"old"}), monitor));
    {
        // The strings live only inside this block. The reads after it would go through dangling
        // pointers if the error had kept the addresses it was given.
        KelUnicodeString x("x"), y("y"), z("z");
        ASSERT_EQ(error->SetNLSPart3Parameters(3, &x, &y, &z), S_OK);
        ASSERT_EQ(error->SetNLSPart1Parameters(1, &z), S_OK);
        ASSERT_EQ(error->SetNLSParameters(2, &x, &y), S_OK);
        // Four and zero lie just outside the accepted range of one to three parameters.
        EXPECT_EQ(error->SetNLSPart2Parameters(4, &x, &y, &z, &x), E_INVALIDARG);
        EXPECT_EQ(error->SetNLSPart2Parameters(0), E_INVALIDARG);
        x = KelUnicodeString("changed");  // the error kept copies
    }
    KelUnicodeString* array = nullptr;
    int count = 0;
    error->GetNLSParametersArray(array, count, KelErrorNLSPart3);
    EXPECT_EQ(Texts(array, count), (std::vector<std::string>{"x", "y", "z"}));
    delete[] array;
    // The part counts are optional outputs: the call above leaves them off, and the next one
    // passes null for part 2.
    int part1 = 0, part3 = 0;
    error->GetNLSParametersArray(array, count, KelErrorNLSAllParts, &part1, nullptr, &part3);
    // Part 1 gives one string and part 3 gives three, so four are read. The two strings of
    // SetNLSParameters are not in the array and show only in `count`.
    EXPECT_EQ(Texts(array, part1 + part3), (std::vector<std::string>{"z", "x", "y", "z"}));
    EXPECT_EQ(count, 2) << "the whole-message count is that of SetNLSParameters";
    delete[] array;
}

TEST_F(Errors, AParameterArrayIsAwaitedUntilItIsFreed) {
    // No monitor or cell takes part here, so the planned error is made directly and not through
    // MakeError.
    Ref<KelError> error(KelHost::NewPlannedError(Parts({"a"}, {"b"}, {})));
    KelUnicodeString* array = nullptr;
    int count = 0, part1 = 0;
    error->GetNLSParametersArray(array, count, KelErrorNLSAllParts, &part1);
    ASSERT_NE(array, nullptr);
    // The 2 in the text is the length of the array: one string from part 1 and one from part 2.
    EXPECT_EQ(KelHost::AlivePlainObjects(),
              std::vector<std::string>{"NLS parameter array (2) of error KelHostTest/Injected"});
    KelUnicodeString copy = array[0];  // other strings come and go unnoticed
    delete[] array;
    EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
    // The copy was taken from an element of the freed array, so it must own its text.
    EXPECT_EQ(copy.ConvertToUtf8(), "a");
}

TEST_F(Errors, CellsReadBackTheParametersOfEachGroup) {
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    Ref<KelIAdpErrorCell> cell;
    // The 4 is the severity read back at the end, and the null pointer leaves the cell without an
    // object.
    ASSERT_EQ(monitor->CreateErrorCell("Cat", "Key", 4, nullptr, cell.Out()), S_OK);
    Ref<KelError> error;
    cell->GetError(error.Out());
    KelUnicodeString sentinel;
    KelUnicodeString* array = &sentinel;
    int count = -1;
    error->GetNLSParametersArray(array, count, KelErrorNLSAllParts);
    EXPECT_EQ(array, nullptr) << "a new cell's error has no parameters";
    EXPECT_EQ(count, 0);
    {
        // The setters work on the error from GetError, while the result is read through the
        // monitor. This passes only if the cell hands out its own error and not a copy. Parts 1
        // and 3 are left alone and must stay empty.
        KelUnicodeString w("w"), x("x"), y("y");
        error->SetNLSParameters(1, &w);
        error->SetNLSPart2Parameters(2, &x, &y);
    }
    const std::vector<KelHost::CellInfo> cells = KelHost::Cells(monitor.Get());
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].whole, std::vector<std::string>{"w"});
    EXPECT_EQ(cells[0].part1, std::vector<std::string>{});
    EXPECT_EQ(cells[0].part2, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(cells[0].part3, std::vector<std::string>{});
    EXPECT_EQ(cells[0].severity, 4);
}

// CreateErrorCell always writes its out-pointer; the fault plan gives the two other shapes of a
// failed creation, which tests of the services need.
TEST_F(Errors, CreateErrorCellWritesItsOutPointerUnlessPlannedOtherwise) {
    // `written` tells whether the out-pointer changed at all, `cellOut` whether it now holds a new
    // cell, and `cellsInMonitor` how many cells the second creation added.
    struct Case {
        std::function<void()> plan;
        bool written, cellOut;
        std::size_t cellsInMonitor;
    };
    // The modes differ in what stays behind: Fail and LeaveOut add no cell, while NullOut writes
    // null although the new cell is in the monitor.
    const Case cases[] = {
        {[] {}, true, true, 1},
        {[] { KelHost::Fault("KelIAdpErrorMonitor::CreateErrorCell").Fail(E_FAIL); }, true, false,
         0},
        {[] { KelHost::Fault("KelIAdpErrorMonitor::CreateErrorCell").LeaveOut(E_FAIL); }, false,
         false, 0},
        {[] { KelHost::Fault("KelIAdpErrorMonitor::CreateErrorCell").NullOut(); }, true, false, 1},
    };
    for (const Case& shape : cases) {
        Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
        Ref<KelIAdpErrorCell> mine;
        // Made before the fault is planned, so it succeeds in every round. Its address is the
        // starting value of the out-pointer, which tells "untouched" from "null".
        monitor->CreateErrorCell("Cat", "Mine", 1, nullptr, mine.Out());
        shape.plan();
        KelIAdpErrorCell* cell = mine.Get();
        monitor->CreateErrorCell("Cat", "New", 1, nullptr, cell);
        // Ends this round's plan, so that the next round can create its first cell.
        KelHost::ClearFaults();
        EXPECT_EQ(cell != mine.Get(), shape.written);
        EXPECT_EQ(cell != nullptr && cell != mine.Get(), shape.cellOut);
        // The extra 1 is the cell "Mine".
        EXPECT_EQ(KelHost::Cells(monitor.Get()).size(), 1 + shape.cellsInMonitor);
        if (shape.cellOut) {
            EXPECT_EQ(KelHost::RefCount(cell), 2) << "the monitor's and the caller's";
            // This pointer is held by no Ref, so its reference is given back by hand. When the
            // pointer was left untouched it is still `mine`, whose Ref does that.
            cell->Release();
        }
        // Still the monitor's and the Ref's: the call must not release the pointer it finds in its
        // out-argument.
        EXPECT_EQ(KelHost::RefCount(mine.Get()), 2);
    }
}

TEST_F(Errors, PLMIdsAndIdentificatorsAnswerAsTheContractSays) {
    KelHost::ProductBuilder builder;
    builder.Reference("A");
    Ref<KelIPLMComponent> a(KelHost::Component("A"));
    KelPLMID id;
    EXPECT_EQ(KelQORNavPLMServices::GetPLMID(a.Get(), id, 1, 0), S_OK);
    EXPECT_EQ(id.ToString(), builder.Id("A"));
    KelPLMID none;
    // Only a negative result is asked for, not a particular code. `none` stays empty and serves
    // below as the id that names nothing.
    EXPECT_LT(KelQORNavPLMServices::GetPLMID(nullptr, none, 1, 0), 0) << "a null component";
    EXPECT_EQ(none.Size(), 0);

    Ref<KelIAdpPLMIdentificator> identificator;
    EXPECT_EQ(KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(id, identificator.Out()), S_OK);
    EXPECT_EQ(KelHost::NameOf(identificator.Get()), "A");
    // Borrowed from the Ref, which keeps the reference, so nothing is lost when the call
    // overwrites it with null.
    KelIAdpPLMIdentificator* missing = identificator.Get();
    EXPECT_LT(KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(none, missing), 0);
    EXPECT_EQ(missing, nullptr) << "an empty id names nothing";
    const KelPLMID unknown("no such object", 14);
    // Set again because the call before wrote null; otherwise the check below would pass without a
    // write.
    missing = identificator.Get();
    EXPECT_LT(KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(unknown, missing), 0);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(Errors, ANewMonitorIsEmptyAndAFailedOneIsNull) {
    KelUuid id;
    Ref<KelIAdpErrorMonitor> monitor;
    EXPECT_EQ(KelAdpErrorMonitorFactory::CreateErrorMonitor(id, monitor.Out()), 0);
    ASSERT_NE(monitor.Get(), nullptr);
    EXPECT_EQ(KelHost::Cells(monitor.Get()).size(), 0u);

    KelHost::Fault("KelAdpErrorMonitorFactory::CreateErrorMonitor").Fail(E_FAIL);
    // Starts at the living monitor, so the null checked below is the work of the failed call. The
    // Ref still holds the monitor's reference.
    KelIAdpErrorMonitor* failed = monitor.Get();
    EXPECT_NE(KelAdpErrorMonitorFactory::CreateErrorMonitor(id, failed), 0);
    EXPECT_EQ(failed, nullptr);
}

TEST_F(Errors, AnIteratorWalksTheCellsInOrderAndKeepsItsMonitorAlive) {
    KelHost::ProductBuilder().Reference("A").Reference("B");
    Ref<KelIAdpPLMIdentificator> a(IdentificatorOf("A")), b(IdentificatorOf("B"));
    // A raw pointer, because the test gives up its reference halfway while the iterator is still
    // in use.
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    monitor->AddErrorCell("Cat", "One", KelUnicodeString("first"), 2, a.Get());
    Ref<KelIAdpErrorCell> made;
    monitor->CreateErrorCell("Cat", "Two", 1, b.Get(), made.Out());
    monitor->AddErrorCell("Cat", "Three", KelUnicodeString("third"), 2, nullptr);

    Ref<KelIAdpErrorCellIterator> cells;
    ASSERT_EQ(monitor->GetErrorCellIterator(cells.Out(), 0), S_OK);
    // From here on the iterator must keep the monitor and the cells alive; the test itself holds
    // only the cell "Two".
    monitor->Release();
    std::vector<std::string> walked;
    for (;;) {
        Ref<KelIAdpErrorCell> cell;
        cells->Next(cell.Out());
        if (!cell.Get()) break;
        // Two references are the monitor's and the one from Next; the cell "Two" has a third, held
        // by `made`.
        EXPECT_EQ(KelHost::RefCount(cell.Get()), cell.Get() == made.Get() ? 3 : 2);
        Ref<KelError> error;
        cell->GetError(error.Out());
        Ref<KelIAdpPLMIdentificator> identificator;
        cell->GetIdentificator(identificator.Out());
        walked.push_back(std::string(error->GetMessageKey().CastToCharPtr()) + " " +
                         (identificator.Get() ? KelHost::NameOf(identificator.Get()) : "-"));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"One A", "Two B", "Three -"}));
    // A living cell as the starting value shows that a call past the end writes null again,
    // besides answering S_FALSE.
    KelIAdpErrorCell* after = made.Get();
    EXPECT_EQ(cells->Next(after), S_FALSE);
    EXPECT_EQ(after, nullptr) << "the end stays the end";
}

TEST_F(Errors, CellsFromAResultIteratorLeaveTheCallersWalkAlone) {
    KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    KelHost::ProductBuilder().LockedBy("Bike", "bob");
    // Wheel comes first, so one row has been read and the row with Bike's lock is still to come
    // when the errors are copied.
    Identificators targets{"Wheel", "Bike"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);

    int position = 0;
    Ref<KelIAdpPLMIdentificator> first;
    Owned<KelListPtrKelError> errors;
    ASSERT_EQ(iterator->Next(position, first.Out(), errors), S_OK);
    // Taken after the caller's own first step. The same number after the copying shows that it
    // adds no traced Next call.
    const int calls = KelHost::CallCount("KelAdpResultIterator::Next");

    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(monitor->AddErrorsFromResultIterator(iterator), S_OK);
    const std::vector<KelHost::CellInfo> cells = KelHost::Cells(monitor.Get());
    // Wheel has no error and gets no cell; the lock on Bike gives the only one.
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].object, "Bike");
    EXPECT_EQ(cells[0].message, "Bike is locked by bob");
    EXPECT_EQ(KelHost::CallCount("KelAdpResultIterator::Next"), calls);

    Ref<KelIAdpPLMIdentificator> second;
    EXPECT_EQ(iterator->Next(position, second.Out(), errors), S_OK);
    EXPECT_EQ(KelHost::NameOf(second.Get()), "Bike") << "the caller's walk goes on where it was";
    // The result iterator belongs to the caller and ends with delete, unlike the monitors and
    // cells, which are released.
    delete iterator;
}

}  // namespace
