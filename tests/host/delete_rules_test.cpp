// SPDX-License-Identifier: Apache-2.0
// The deletion rules of the adapter: which objects are refused and why, all or nothing, what is
// deleted along, and the simulation that reports the same findings without deleting.

#include <functional>
#include <map>
#include <ostream>

#include "HostTestSupport.h"

namespace {

// Runs deletions and simulated deletions on one small product of bikes and compares what the
// adapter reports with what is left in the database. A table of cases covers the rules: each one
// builds the product, adjusts owners, locks or releases, deletes a list of objects in one call and
// then checks result code, error cells and surviving objects. Separate tests on the same product
// look at the details of a cell, a missing monitor, a closed session and the simulation, whose
// iterator is walked row by row. Expected cells and rows are compared in order, so the order of
// the targets matters.
struct ExpectedCell {
    std::string object, key, message;
    bool operator==(const ExpectedCell&) const = default;
};

// Turns the monitor's cells into comparable values in the order they are held. Catalog and
// severity are checked here for each cell, so the expected values need not repeat them; a mismatch
// fails the running test but the cell is still returned.
std::vector<ExpectedCell> Refusals(KelIAdpErrorMonitor* monitor) {
    std::vector<ExpectedCell> cells;
    for (const KelHost::CellInfo& cell : KelHost::Cells(monitor)) {
        EXPECT_EQ(cell.catalog, "KelPLMDeleteRules");
        EXPECT_EQ(cell.severity, 2);
        cells.push_back({cell.object, cell.key, cell.message});
    }
    return cells;
}

// GoogleTest finds this overload by the argument's type and uses it to show readable cells when a
// comparison fails.
void PrintTo(const ExpectedCell& cell, std::ostream* out) {
    *out << "{" << cell.object << ", " << cell.key << ", " << cell.message << "}";
}

// One row of the table below. The cells must match completely and in order, while `gone` and
// `kept` may name just the objects that matter to the case.
struct RuleCase {
    const char* name;
    // May be empty, for a case that uses the product as built.
    std::function<void(KelHost::ProductBuilder&)> setup;
    std::vector<std::string> toDelete;  // "" gives a null entry
    long result;
    std::vector<ExpectedCell> cells;
    std::vector<std::string> gone;  // must no longer exist afterwards
    std::vector<std::string> kept;  // must still exist afterwards
};

// Bike has two wheels, a frame and a shape; Trike has one wheel; Saddle is used nowhere.
void BuildBikes(KelHost::ProductBuilder& b) {
    b.Reference("Bike").Reference("Trike").Reference("Wheel").Reference("Frame").Reference(
        "Saddle");
    b.RepReference("BikeShape");
    // Instances are numbered by the reference they place, across assemblies: Bike takes Wheel.1
    // and Wheel.2, and Trike, built after it, gets Wheel.3. The cases rely on these names, so the
    // order of these calls must stay.
    b.Instance("Bike", "Wheel").Instance("Bike", "Wheel").Instance("Bike", "Frame");
    b.RepInstance("Bike", "BikeShape");
    b.Instance("Trike", "Wheel");
}

// Everything BuildBikes makes: six references, counting BikeShape, and five instances, counting
// BikeShape.1. The size, 11, is also the expected object count after a refusal, so an object added
// there must be added here too.
const std::vector<std::string> kBikeObjects = {"Bike",      "Trike",       "Wheel",   "Frame",
                                               "Saddle",    "Wheel.1",     "Wheel.2", "Frame.1",
                                               "BikeShape", "BikeShape.1", "Wheel.3"};

const RuleCase kRuleCases[] = {
    {"UnusedReference", {}, {"Saddle"}, S_OK, {}, {"Saddle"}, {}},
    {"OwnedByOtherUser",
     [](auto& b) { b.OwnedBy("Saddle", "carol"); },
     {"Saddle"},
     E_FAIL,
     {{"Saddle", "ObjectOwnedByOtherUser", "Saddle belongs to carol"}},
     {},
     {"Saddle"}},
    {"OwnedByTheCurrentUser",
     [](auto& b) {
         b.OwnedBy("Saddle", "carol");
         // The owner is the same as in the case before; only the user who deletes differs.
         KelHost::SetCurrentUser("carol");
     },
     {"Saddle"},
     S_OK,
     {},
     {"Saddle"},
     {}},
    {"AnAdministratorDeletesWhatOthersOwn",
     [](auto& b) {
         b.OwnedBy("Saddle", "carol");
         // The role lifts the ownership rule for alice although Saddle still belongs to carol.
         KelHost::AddUser("alice", KelHost::kAdministratorRole);
     },
     {"Saddle"},
     S_OK,
     {},
     {"Saddle"},
     {}},
    {"AnotherRoleIsNoAdministrator",
     [](auto& b) {
         b.OwnedBy("Saddle", "carol");
         // Being a registered user with some role is not enough: the refusal is the same as
         // without one.
         KelHost::AddUser("alice", "designer");
     },
     {"Saddle"},
     E_FAIL,
     {{"Saddle", "ObjectOwnedByOtherUser", "Saddle belongs to carol"}},
     {},
     {"Saddle"}},
    {"InstanceOwnedByOtherUser",
     [](auto& b) { b.OwnedBy("Wheel.3", "carol"); },
     {"Trike"},
     E_FAIL,
     {{"Trike", "InstanceOwnedByOtherUser",
       "Trike cannot be deleted: its instance Wheel.3 belongs to carol"}},
     {},
     {"Trike", "Wheel.3"}},
    {"LockedByOtherUser",
     [](auto& b) { b.LockedBy("Saddle", "bob"); },
     {"Saddle"},
     E_FAIL,
     {{"Saddle", "ObjectLockedByOtherUser", "Saddle is locked by bob"}},
     {},
     {"Saddle"}},
    {"LockedByCurrentUser",
     [](auto& b) { b.LockedBy("Saddle", "alice"); },
     {"Saddle"},
     S_OK,
     {},
     {"Saddle"},
     {}},
    {"LockHolderIsTheCurrentUser",
     [](auto& b) {
         // Saddle is also given to bob so that the ownership rule cannot refuse it and the outcome
         // depends on the lock alone.
         b.LockedBy("Saddle", "bob").OwnedBy("Saddle", "bob");
         KelHost::SetCurrentUser("bob");
     },
     {"Saddle"},
     S_OK,
     {},
     {"Saddle"},
     {}},
    {"Released",
     [](auto& b) { b.Released("Frame"); },
     {"Frame", "Frame.1"},
     E_FAIL,
     {{"Frame", "ObjectReleased", "Frame is released and cannot be deleted"}},
     {},
     {"Frame", "Frame.1"}},
    {"StillUsedByKeptParents",
     {},
     {"Wheel"},
     E_FAIL,
     {{"Wheel", "ObjectStillUsed", "Wheel is still used by Bike, Trike"}},
     {},
     {"Wheel"}},
    {"StillUsedByTheParentThatStays",
     {},
     {"Wheel", "Bike"},
     E_FAIL,
     {{"Wheel", "ObjectStillUsed", "Wheel is still used by Trike"}},
     {},
     {"Bike", "Wheel.1"}},
    {"AllParentsDeletedToo",
     {},
     {"Wheel", "Bike", "Trike"},
     S_OK,
     {},
     {"Wheel", "Bike", "Trike", "Wheel.1", "Wheel.2", "Wheel.3"},
     {"Frame"}},
    {"InstanceDeletedAlongWithItsChildReference",
     {},
     {"Frame.1", "Frame"},
     S_OK,
     {},
     {"Frame", "Frame.1"},
     {"Bike"}},
    {"AggregatedInstancesGoChildReferencesStay",
     {},
     {"Bike"},
     S_OK,
     {},
     {"Bike", "Wheel.1", "Wheel.2", "Frame.1", "BikeShape.1"},
     {"Wheel", "Frame", "BikeShape", "Wheel.3"}},
    {"RefusalOfOneRollsBackAll",
     [](auto& b) { b.LockedBy("Frame", "carol"); },
     {"Saddle", "", "Frame", "Trike"},
     E_FAIL,
     {{"Frame", "ObjectLockedByOtherUser", "Frame is locked by carol"}},
     {},
     {"Saddle", "Trike", "Wheel.3", "Frame"}},
    // Deleting an instance changes the assembly that aggregates it.
    {"InstanceOfAnAssemblyLockedByOtherUser",
     [](auto& b) { b.LockedBy("Bike", "bob"); },
     {"Wheel.1"},
     E_FAIL,
     {{"Wheel.1", "AssemblyLockedByOtherUser",
       "Wheel.1 cannot be deleted: its assembly Bike is locked by bob"}},
     {},
     {"Wheel.1"}},
    {"InstanceOfAReleasedAssembly",
     [](auto& b) { b.Released("Bike"); },
     {"Saddle", "Frame.1"},
     E_FAIL,
     {{"Frame.1", "AssemblyReleased", "Frame.1 cannot be deleted: its assembly Bike is released"}},
     {},
     {"Saddle", "Frame.1"}},
    {"RepInstanceOfAnAssemblyLockedByOtherUser",
     [](auto& b) { b.LockedBy("Bike", "bob"); },
     {"BikeShape.1"},
     E_FAIL,
     {{"BikeShape.1", "AssemblyLockedByOtherUser",
       "BikeShape.1 cannot be deleted: its assembly Bike is locked by bob"}},
     {},
     {"BikeShape.1"}},
    {"InstanceOfAnAssemblyLockedByTheCurrentUser",
     [](auto& b) { b.LockedBy("Bike", "alice"); },
     {"Wheel.1"},
     S_OK,
     {},
     {"Wheel.1"},
     {"Bike", "Wheel.2"}},
    // An assembly is deleted together with the instances it aggregates.
    {"AssemblyWithAnInstanceLockedByOtherUser",
     [](auto& b) { b.LockedBy("Wheel.2", "bob"); },
     {"Bike"},
     E_FAIL,
     {{"Bike", "InstanceLockedByOtherUser",
       "Bike cannot be deleted: its instance Wheel.2 is locked by bob"}},
     {},
     {"Bike", "Wheel.1", "Wheel.2"}},
    {"AssemblyWithAReleasedRepInstance",
     [](auto& b) { b.Released("BikeShape.1"); },
     {"Bike"},
     E_FAIL,
     {{"Bike", "InstanceReleased", "Bike cannot be deleted: its instance BikeShape.1 is released"}},
     {},
     {"Bike", "BikeShape.1"}},
    {"AssemblyWithARepInstanceLockedByOtherUser",
     [](auto& b) { b.LockedBy("BikeShape.1", "carol"); },
     {"Trike", "Bike"},
     E_FAIL,
     {{"Bike", "InstanceLockedByOtherUser",
       "Bike cannot be deleted: its instance BikeShape.1 is locked by carol"}},
     {},
     {"Trike", "Bike", "BikeShape.1"}},
    {"EachRefusedObjectGivesOneCell",
     [](auto& b) { b.LockedBy("Wheel", "bob").Released("Wheel").Released("Saddle"); },
     {"Wheel", "Saddle", "Wheel"},
     E_FAIL,
     {{"Wheel", "ObjectLockedByOtherUser", "Wheel is locked by bob"},
      {"Saddle", "ObjectReleased", "Saddle is released and cannot be deleted"}},
     {},
     {"Wheel", "Saddle"}},
};

// Prints the name alone, since the setup function has no useful text form.
void PrintTo(const RuleCase& rule, std::ostream* out) {
    *out << rule.name;
}

class DeletionRules : public KelHostTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(DeletionRules, RefusesOrDeletesAsTheRulesSay) {
    const RuleCase& rule = GetParam();
    KelHost::ProductBuilder builder;
    BuildBikes(builder);
    // Calling an empty std::function would throw, so cases without a setup are passed over.
    if (rule.setup) rule.setup(builder);
    std::map<std::string, std::string> ids;
    // The ids are taken while all objects exist, because the checks after the deletion look
    // objects up by id.
    for (const std::string& name : kBikeObjects) ids[name] = builder.Id(name);

    Identificators targets{};
    for (const std::string& name : rule.toDelete) {
        // An empty name becomes a null entry. The case with "Saddle", "", "Frame", "Trike" shows
        // that such an entry gives no cell and does not stop the objects behind it from being
        // examined.
        targets.Append(name.empty() ? nullptr : IdentificatorOf(name));
    }
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());

    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(targets, monitor.Get()), rule.result);
    EXPECT_EQ(Refusals(monitor.Get()), rule.cells);
    for (const std::string& name : rule.gone)
        EXPECT_FALSE(KelHost::ObjectExists(ids[name])) << name;
    for (const std::string& name : rule.kept) EXPECT_TRUE(KelHost::ObjectExists(ids[name])) << name;
    if (rule.result != S_OK) {
        // The full count also catches the loss of an object that the case does not list in `kept`.
        EXPECT_EQ(KelHost::AllObjects().size(), kBikeObjects.size()) << "nothing is deleted";
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, DeletionRules, testing::ValuesIn(kRuleCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Gives each test a fresh product and keeps its builder, through which the test can still set
// locks and ask for ids.
class Deletion : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        BuildBikes(builder);
    }
    KelHost::ProductBuilder builder;
};

TEST_F(Deletion, AnObjectThatNoLongerExistsIsRefusedByItsPLMId) {
    Identificators saddle{"Saddle"};
    // Read before the deletion, since the expected message is built from the id and not from the
    // name.
    const std::string id = builder.Id("Saddle");
    ASSERT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(saddle, nullptr), S_OK);

    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(saddle, monitor.Get()), E_FAIL);
    EXPECT_EQ(Refusals(monitor.Get()),
              (std::vector<ExpectedCell>{{"Saddle", "ObjectNotFound", id + " does not exist"}}))
        << "the identificator still names the object it was made for";
}

TEST_F(Deletion, RefusalCellsNameTheCallersObjectAndCarryTheBlockersAsSecondParameter) {
    builder.LockedBy("Saddle", "bob");
    Identificators targets{"Wheel", "Saddle"};
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    ASSERT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(targets, monitor.Get()), E_FAIL);

    Ref<KelIAdpErrorCellIterator> cells;
    ASSERT_EQ(monitor->GetErrorCellIterator(cells.Out(), 0), S_OK);
    // For each target the whole message comes first and then the blockers alone, so a caller can
    // use them without taking the text apart.
    const std::vector<std::vector<std::string>> expected = {
        {"Wheel is still used by Bike, Trike", "Bike, Trike"}, {"Saddle is locked by bob", "bob"}};
    // Targets count from 1 and the expected vector from 0, hence the `i - 1` below.
    for (int i = 1; i <= 2; ++i) {
        Ref<KelIAdpErrorCell> cell;
        ASSERT_EQ(cells->Next(cell.Out()), S_OK);
        Ref<KelIAdpPLMIdentificator> identificator;
        cell->GetIdentificator(identificator.Out());
        // Compares pointers: an identificator with equal content would not do.
        EXPECT_EQ(identificator.Get(), targets[i]) << "the cell holds the caller's identificator";
        Ref<KelError> error;
        cell->GetError(error.Out());
        ASSERT_NE(error.Get(), nullptr);
        KelUnicodeString* parameters = nullptr;
        int count = 0;
        error->GetNLSParametersArray(parameters, count, KelErrorNLSPart3);
        EXPECT_EQ(Texts(parameters, count), expected[static_cast<std::size_t>(i - 1)]);
        // The array is handed over to the caller, who frees it; if none was delivered the pointer
        // is still null and the delete does nothing.
        delete[] parameters;
    }
}

TEST_F(Deletion, WithoutAMonitorTheResultStillTells) {
    Identificators wheel{"Wheel"};
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(wheel, nullptr), E_FAIL);
    EXPECT_TRUE(KelHost::ObjectExists(builder.Id("Wheel")));
}

TEST_F(Deletion, ADatabaseFailureIsAnotherNegativeCode) {
    // The cast through int keeps the sign where long has 64 bits: 0x8000FFFF becomes -2147418113,
    // while a direct cast would give the positive 2147549183.
    const long unexpected = static_cast<long>(static_cast<int>(0x8000FFFFu));
    {
        // The identificator is made while the session is open, and the inner scope ends its life
        // before a new database is opened.
        Identificators saddle{"Saddle"};
        KelHost::CloseSession();
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(saddle, nullptr), unexpected);
    }
    KelTestDatabase::OpenFresh();
}

class Simulation : public Deletion {
protected:
    struct Row {
        std::string object;
        std::vector<std::string> keys;
        bool operator==(const Row&) const = default;
        friend void PrintTo(const Row& row, std::ostream* out) {
            *out << row.object << testing::PrintToString(row.keys);
        }
    };
    // Walks the iterator from the start, giving back what each row delivers.
    static std::vector<Row> Walk(KelAdpResultIterator* iterator) {
        std::vector<Row> rows;
        // Next moves this forward itself; the loop only passes it back in.
        int position = 0;
        for (;;) {
            KelIAdpPLMIdentificator* identificator = nullptr;
            Owned<KelListPtrKelError> errors;
            const long rc = iterator->Next(position, identificator, errors);
            // A return of 1 marks the end, and that call must deliver neither an identificator nor
            // errors.
            if (rc == 1) {
                EXPECT_EQ(identificator, nullptr);
                EXPECT_EQ(errors.Size(), 0);
                break;
            }
            EXPECT_EQ(rc, S_OK);
            Row row{KelHost::NameOf(identificator), {}};
            for (int i = 1; i <= errors.Size(); ++i) {
                row.keys.push_back(errors[i]->GetMessageKey().CastToCharPtr());
            }
            rows.push_back(row);
            // Each row hands over a reference that must be given back, here after the name has
            // been read.
            if (identificator) identificator->Release();
            // The position equals the number of rows delivered so far, 1 after the first.
            EXPECT_EQ(position, static_cast<int>(rows.size()));
        }
        return rows;
    }
};

// Four targets give three rows, as the null entry has none. Wheel is locked, released and used by
// Bike, which is not a target, and all three reasons appear, whereas a real deletion reports one
// cell for a refused object.
TEST_F(Simulation, GivesOneRowPerObjectWithEveryReasonAndDeletesNothing) {
    builder.LockedBy("Wheel", "bob").Released("Wheel");
    Identificators targets{"Saddle", "", "Wheel", "Trike"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    ASSERT_NE(iterator, nullptr);

    const std::vector<Row> expected = {
        {"Saddle", {}},
        {"Wheel", {"ObjectLockedByOtherUser", "ObjectReleased", "ObjectStillUsed"}},
        {"Trike", {}}};
    EXPECT_EQ(Walk(iterator), expected);
    EXPECT_EQ(Walk(iterator), expected) << "a walk from position 0 starts over";
    EXPECT_EQ(KelHost::AllObjects().size(), kBikeObjects.size());
    EXPECT_EQ(KelHost::AlivePlainObjects().size(), 1u);
    // The iterator belongs to the caller and is freed with a plain delete.
    delete iterator;
}

// Blocking works in both directions: Bike's lock and release stop its instances Wheel.1 and
// BikeShape.1, and the lock on Wheel.3 stops Trike, which has no lock of its own.
TEST_F(Simulation, FindsWhatLocksAndReleasesBlockThroughInstances) {
    builder.LockedBy("Bike", "bob").Released("Bike").LockedBy("Wheel.3", "bob");
    Identificators targets{"Wheel.1", "Trike", "BikeShape.1"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    EXPECT_EQ(
        Walk(iterator),
        (std::vector<Row>{{"Wheel.1", {"AssemblyLockedByOtherUser", "AssemblyReleased"}},
                          {"Trike", {"InstanceLockedByOtherUser"}},
                          {"BikeShape.1", {"AssemblyLockedByOtherUser", "AssemblyReleased"}}}));
    delete iterator;
}

TEST_F(Deletion, TheFirstRefusalModeReportsOnlyTheFirstRefusedObject) {
    builder.LockedBy("Saddle", "bob").LockedBy("Frame", "bob");
    KelHost::ReportOnlyFirstRefusal(true);
    // Frame comes before Saddle here, so it is the one reported, although Saddle was locked first.
    Identificators targets{"Trike", "Frame", "Saddle"};
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(targets, monitor.Get()), E_FAIL);
    EXPECT_EQ(Refusals(monitor.Get()),
              (std::vector<ExpectedCell>{
                  {"Frame", "ObjectLockedByOtherUser", "Frame is locked by bob"}}));
    // Trike could be deleted and comes before the refused object, yet it must survive.
    EXPECT_TRUE(KelHost::ObjectExists(builder.Id("Trike")));
}

// Alone, Wheel would be refused for its use in Bike and Trike. With both in the same call it has
// no reason against it, even though it is listed before them.
TEST_F(Simulation, ObjectsSimulatedTogetherDoNotBlockEachOther) {
    Identificators targets{"Wheel", "Bike", "Trike"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    EXPECT_EQ(Walk(iterator), (std::vector<Row>{{"Wheel", {}}, {"Bike", {}}, {"Trike", {}}}));
    delete iterator;
}

}  // namespace
