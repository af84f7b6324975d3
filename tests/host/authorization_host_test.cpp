// SPDX-License-Identifier: Apache-2.0
// What delete authorization relies on from the host: the simulation promises what the deletion
// does, monitors take a result iterator without spoiling later walks, name and parent rows name
// each object once, and the session records last-error calls and failed checks.

#include <set>

#include "HostTestSupport.h"

namespace {

// Bike aggregates two Wheels; Trike aggregates a third Wheel; Garage aggregates the Bike. Bell is
// locked by bob, Lamp is released, Horn stands alone; Shape is a representation of Bike that
// Bike instantiates twice.
void Build() {
    // Runs in the fixture's set-up and again after a test opens a fresh database, which needs the
    // structure built anew.
    KelHost::ProductBuilder()
        .Reference("Garage")
        .Reference("Bike")
        .Reference("Trike")
        .Reference("Wheel")
        .Reference("Bell")
        .Reference("Lamp")
        .Reference("Horn")
        .RepReference("Shape")
        .Instance("Garage", "Bike")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Wheel")
        .Instance("Trike", "Wheel")
        .RepInstance("Bike", "Shape")
        .RepInstance("Bike", "Shape")
        .LockedBy("Bell", "bob")
        .Released("Lamp");
}

class HostForAuthorization : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        Build();
    }

    // The objects the simulation gives errors for, and every row's object in order.
    static std::set<std::string> Blocked(const KelListPtrKelIAdpPLMIdentificator& targets,
                                         std::vector<std::string>* rowsSeen = nullptr) {
        KelAdpResultIterator* iterator = nullptr;
        EXPECT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
        std::set<std::string> blocked;
        // The loop never changes position itself: Next moves it on and returns 1 once no row is
        // left.
        int position = 0;
        for (;;) {
            // Both holders are made anew in each turn, so a row's identificator and errors are
            // given back before the next row is read, and also when the loop breaks.
            Ref<KelIAdpPLMIdentificator> identificator;
            Owned<KelListPtrKelError> errors;
            if (iterator->Next(position, identificator.Out(), errors) == 1) break;
            if (rowsSeen) rowsSeen->push_back(KelHost::NameOf(identificator.Get()));
            if (errors.Size() != 0) blocked.insert(KelHost::NameOf(identificator.Get()));
        }
        // The iterator handed out by SimulateDeletion belongs to the caller and is deleted, not
        // released.
        delete iterator;
        return blocked;
    }
};

// Runs the simulation and then the real deletion on the same targets, and requires both to name
// the same blocked objects. The expected sets also show that a deletion is all or nothing.
TEST_F(HostForAuthorization, SimulationPromisesWhatTheDeletionThenDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> toDelete;
        std::set<std::string> blocked;
    };
    // A use blocks an object only when the user stays. In the second case Wheel is used by Bike
    // and Trike, which go too, so it is free, while Bike is still used by Garage, which is not in
    // the list. In the third case Garage goes as well and nothing is blocked.
    const std::vector<Case> cases = {
        {"locked by another user, released, and still used by an assembly that stays",
         {"Bell", "Lamp", "Wheel", "Horn"},
         {"Bell", "Lamp", "Wheel"}},
        {"a use inside the deleted assemblies blocks nothing",
         {"Wheel", "Bike", "Trike"},
         {"Bike"}},
        {"the whole structure", {"Garage", "Bike", "Wheel", "Trike", "Shape"}, {}},
        {"nothing blocked", {"Horn"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own database, since a case without blocked objects really deletes
        // its targets. The identificators are made after this call because they belong to the
        // session, and the holders give them back at the end of the turn, before the next session
        // opens.
        KelTestDatabase::OpenFresh();
        Build();
        // The empty braces pick the initializer_list constructor with no names; the class has no
        // default constructor.
        Identificators targets{};
        for (const auto& name : c.toDelete) targets.Append(IdentificatorOf(name));

        std::vector<std::string> rows;
        EXPECT_EQ(Blocked(targets, &rows), c.blocked);
        EXPECT_EQ(rows, c.toDelete) << "one row per object, in the order asked";

        Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
        const long deleted =
            KelAdpProtectedDeleteServices::DeleteReferences(targets, monitor.Get());
        std::set<std::string> refused;
        // A set, because an object with several errors has one cell for each of them and should
        // count once.
        for (const auto& cell : KelHost::Cells(monitor.Get())) refused.insert(cell.object);
        EXPECT_EQ(refused, c.blocked) << "the deletion refuses exactly what the simulation blocked";
        EXPECT_EQ(deleted, c.blocked.empty() ? S_OK : E_FAIL);
        for (const auto& name : c.toDelete) {
            KelHost::ObjectInfo object;
            // One blocked object keeps all targets: in the first case Horn has no error of its own
            // but must still be found, because Bell, Lamp and Wheel were refused.
            EXPECT_EQ(KelHost::FindObject(name, object), !c.blocked.empty()) << name;
        }
    }
}

TEST_F(HostForAuthorization, AMonitorTakesOneCellPerErrorAndLaterWalksStillSeeEveryRow) {
    // Adds a lock to the Lamp that is already released, so that one row carries two errors. Horn
    // gives none, Lamp two and Bell one, which makes three cells.
    KelHost::ProductBuilder().LockedBy("Lamp", "bob");  // Lamp: locked and released
    Identificators targets{"Horn", "Lamp", "Bell"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(monitor->AddErrorsFromResultIterator(iterator), S_OK);

    std::vector<std::string> cells;
    for (const auto& cell : KelHost::Cells(monitor.Get()))
        cells.push_back(cell.object + ":" + cell.key);
    EXPECT_EQ(cells,
              (std::vector<std::string>{"Lamp:ObjectLockedByOtherUser", "Lamp:ObjectReleased",
                                        "Bell:ObjectLockedByOtherUser"}));
    // Has to be checked before the loops below, which call Next themselves and would raise the
    // count.
    EXPECT_EQ(KelHost::CallCount("KelAdpResultIterator::Next"), 0) << "the monitor walks privately";

    for (int walk = 1; walk <= 2; ++walk) {
        SCOPED_TRACE(walk);
        std::vector<std::string> rows;
        // Starting again from 0 restarts the walk, since the place is kept by the caller. The
        // second walk must therefore give the same three rows as the first.
        int position = 0;
        for (;;) {
            Ref<KelIAdpPLMIdentificator> identificator;
            Owned<KelListPtrKelError> errors;
            if (iterator->Next(position, identificator.Out(), errors) == 1) break;
            rows.push_back(KelHost::NameOf(identificator.Get()) + "/" +
                           std::to_string(errors.Size()));
        }
        EXPECT_EQ(rows, (std::vector<std::string>{"Horn/0", "Lamp/2", "Bell/1"}));
    }
    delete iterator;
}

TEST_F(HostForAuthorization, NameAndParentRowsNameEachObjectOnce) {
    // The empty name becomes a null entry. Of the five entries, the null and the second Horn and
    // Bell give no row, which leaves two rows in the order of first appearance.
    Identificators asked{"Horn", "Bell", "Horn", "", "Bell"};
    KelListPtrKelAdpQueryResult rows;
    ASSERT_EQ(KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(asked, rows, nullptr), S_OK);
    std::vector<std::string> names;
    for (int i = 1; i <= rows.Size(); ++i) {
        Ref<KelIAdpPLMIdentificator> identificator;
        rows[i]->GetIdentificator(identificator.Out());
        names.push_back(KelHost::NameOf(identificator.Get()));
        // The list holds plain pointers to rows that the caller owns, so each row is deleted once
        // its name has been taken.
        delete rows[i];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Horn", "Bell"}));

    KelListPtrKelAdpQueryResult above;
    Ref<KelIAdpPLMIdentificator> shape(IdentificatorOf("Shape"));
    KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef(shape.Get(), above, "", "");
    std::vector<std::string> objects;
    for (int i = 1; i <= above.Size(); ++i) {
        Ref<KelIAdpPLMIdentificator> identificator;
        above[i]->GetIdentificator(identificator.Out());
        objects.push_back(KelHost::NameOf(identificator.Get()));
        delete above[i];
    }
    // Shape.1 is followed by its parent Bike; Shape.2 has the same parent, which is not given a
    // second row.
    EXPECT_EQ(objects, (std::vector<std::string>{"Shape.1", "Bike", "Shape.2"}))
        << "the reference aggregating both instances is named once";
}

TEST_F(HostForAuthorization, LastErrorCallsAndFailedChecksAreRecorded) {
    Identificators targets{"Bell"};
    KelAdpResultIterator* iterator = nullptr;
    ASSERT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    int position = 0;
    Ref<KelIAdpPLMIdentificator> identificator;
    Owned<KelListPtrKelError> errors;
    iterator->Next(position, identificator.Out(), errors);
    ASSERT_EQ(errors.Size(), 1);
    // The error is both the object called and the argument, so the record below shows the same
    // text as error and as value.
    errors[1]->KelSetLastError(errors[1]);
    EXPECT_EQ(KelHost::LastError(), "KelPLMDeleteRules/ObjectLockedByOtherUser");
    // A null argument clears the last error but is still recorded as a call, with an empty value,
    // hence two calls.
    errors[1]->KelSetLastError(nullptr);
    EXPECT_EQ(KelHost::LastError(), "");
    const auto calls = KelHost::SetLastErrorCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].error, "KelPLMDeleteRules/ObjectLockedByOtherUser");
    EXPECT_EQ(calls[0].value, "KelPLMDeleteRules/ObjectLockedByOtherUser");
    EXPECT_EQ(calls[1].value, "");
    delete iterator;

    // The middle detail is an empty string between two nulls, so the record has to keep null and
    // empty apart.
    KelSysCheckFailure("ExpressionCheck:x", nullptr, "", nullptr, "here.cpp", 12);
    const auto checks = KelHost::CheckFailures();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].expression, "ExpressionCheck:x");
    EXPECT_TRUE(checks[0].detailNull[0]);
    EXPECT_FALSE(checks[0].detailNull[1]);
    EXPECT_TRUE(checks[0].detailNull[2]);
    EXPECT_EQ(checks[0].file, "here.cpp");
    EXPECT_EQ(checks[0].line, 12);

    // What the test holds goes back before the session ends: objects of an ended session stay
    // unusable, and a late release is a ledger violation.
    identificator.Reset();
    // The destructors of both lists call ReleaseAll again when the test ends, after the new
    // session has opened, so nothing may be left in them by then.
    KelHost::ReleaseAll(errors);
    KelHost::ReleaseAll(targets);
    KelTestDatabase::OpenFresh();
    EXPECT_EQ(KelHost::CheckFailures().size(), 0u) << "a new session starts without records";
    EXPECT_EQ(KelHost::SetLastErrorCalls().size(), 0u);
}

}  // namespace
