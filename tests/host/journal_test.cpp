// SPDX-License-Identifier: Apache-2.0
// The deletion journal: what a committed deletion writes, and undo putting it back exactly or
// refusing with nothing changed.

#include <functional>
#include <stdexcept>

#include "HostTestSupport.h"

namespace {

class Journal : public KelHostTest {
protected:
    // Bike aggregates two wheels; Wheel is drawn by a representation.
    void SetUp() override {
        KelHostTest::SetUp();
        KelHost::ProductBuilder()
            .Reference("Bike")
            .Reference("Wheel")
            .Reference("Spare")
            .RepReference("Shape")
            .Instance("Bike", "Wheel")
            .Instance("Bike", "Wheel")
            .RepInstance("Wheel", "Shape")
            .LockedBy("Spare", "bob");
    }

    static long Delete(const std::vector<std::string>& names) {
        Owned<KelListPtrKelIAdpPLMIdentificator> targets;
        for (const std::string& name : names) targets.Append(IdentificatorOf(name));
        return KelAdpProtectedDeleteServices::DeleteReferences(targets, nullptr);
    }

    static std::vector<std::string> ObjectNames(const KelHost::JournalEntry& entry) {
        std::vector<std::string> names;
        for (const KelHost::ObjectInfo& object : entry.objects) names.push_back(object.name);
        return names;
    }
};

TEST_F(Journal, ACommittedDeletionIsJournaledAndUndoGivesTheDatabaseBack) {
    // carol deletes what alice made: she may as an administrator.
    KelHost::AddUser("carol", KelHost::kAdministratorRole);
    const std::string before = KelHost::DumpDatabase();
    KelHost::ObjectInfo wheel;
    ASSERT_TRUE(KelHost::FindObject("Wheel", wheel));
    KelHost::SetCurrentUser("carol");
    KelHost::SetJournalRequest("delete Wheel.1 Wheel.2 Wheel");

    ASSERT_EQ(Delete({"Wheel.1", "Wheel.2", "Wheel"}), S_OK);

    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].id, 1);
    EXPECT_EQ(journal[0].user, "carol");
    EXPECT_EQ(journal[0].request, "delete Wheel.1 Wheel.2 Wheel");
    EXPECT_EQ(journal[0].at.size(), 20u) << journal[0].at;
    // Wheel goes with the representation instance it aggregates; rows in the order added.
    EXPECT_EQ(ObjectNames(journal[0]),
              (std::vector<std::string>{"Wheel", "Wheel.1", "Wheel.2", "Shape.1"}));
    EXPECT_EQ(journal[0].objects[0].plmId, wheel.plmId);
    EXPECT_FALSE(KelHost::FindObject("Wheel", wheel));

    const KelHost::JournalEntry undone = KelHost::Undo();
    EXPECT_EQ(undone.id, 1);
    EXPECT_EQ(undone.undoneBy, "carol");
    EXPECT_EQ(WithoutJournal(KelHost::DumpDatabase()), WithoutJournal(before))
        << "every table of the product as it was";
    ASSERT_EQ(KelHost::Journal().size(), 1u) << "the deletion stays journaled, with its undo";
    EXPECT_EQ(KelHost::Journal()[0].undoneBy, "carol");
    EXPECT_THROW(KelHost::Undo(), std::invalid_argument) << "nothing left to undo";
}

TEST_F(Journal, ARefusedDeletionWritesNothing) {
    const std::string before = KelHost::DumpDatabase();
    EXPECT_EQ(Delete({"Spare", "Bike"}), E_FAIL);
    EXPECT_TRUE(KelHost::Journal().empty());
    EXPECT_EQ(KelHost::DumpDatabase(), before);
}

TEST_F(Journal, UndoOfAnEarlierDeletionLeavesTheLaterOnesJournaled) {
    ASSERT_EQ(Delete({"Spare"}), E_FAIL);
    ASSERT_EQ(Delete({"Wheel.1"}), S_OK);
    ASSERT_EQ(Delete({"Shape.1"}), S_OK);
    ASSERT_EQ(KelHost::Journal().size(), 2u);

    EXPECT_EQ(ObjectNames(KelHost::Undo(1)), std::vector<std::string>{"Wheel.1"});
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].undoneBy, "alice");
    EXPECT_EQ(journal[1].id, 2);
    EXPECT_EQ(journal[1].undoneAt, "") << "the later one is not undone";
    KelHost::ObjectInfo restored;
    EXPECT_TRUE(KelHost::FindObject("Wheel.1", restored));
    EXPECT_THROW(KelHost::Undo(1), std::runtime_error) << "already undone";
    EXPECT_THROW(KelHost::Undo(7), std::invalid_argument);
}

// The session's removals name, entry by entry, the rows its journal entries hold, in their order.
TEST_F(Journal, TheSessionsRemovalsAreTheRowsOfItsEntries) {
    EXPECT_TRUE(KelHost::SessionRemovals().empty());
    ASSERT_EQ(Delete({"Wheel.1", "Wheel.2", "Wheel"}), S_OK);
    ASSERT_EQ(Delete({"Spare"}), E_FAIL);
    ASSERT_EQ(Delete({"Bike"}), S_OK);
    const std::vector<KelHost::JournalEntry> entries = KelHost::SessionJournal();
    const std::vector<KelHost::JournalRemoval> removals = KelHost::SessionRemovals();
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(removals.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(removals[i].id, entries[i].id);
        std::vector<std::string> ids;
        for (const KelHost::ObjectInfo& object : entries[i].objects) ids.push_back(object.plmId);
        EXPECT_EQ(removals[i].plmIds, ids);
    }
    EXPECT_EQ(removals[0].plmIds.size(), 4u) << "Wheel with its instances and Shape.1";
    EXPECT_EQ(removals[1].plmIds.size(), 1u) << "Bike, which no longer aggregates anything";
}

// A deletion hands its ids to the database as a whole (a list on a server): ids spelled with
// what a list's own syntax uses (quotes, backslashes, braces, commas, NULL) are journaled and
// removed as themselves, and undo puts them back.
TEST_F(Journal, IdsOfAnySpellingAreJournaledAndRemovedAsThemselves) {
    const std::vector<std::string> ids = {"quo\"ted", "back\\slash", "{braced}", "a,b",
                                          "NULL",      " spaced ",     "\\\""};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        KelHost::ObjectInfo object;
        object.plmId = ids[i];
        object.name = "Odd" + std::to_string(i);
        KelHost::AddObject(object);
        names.push_back(object.name);
    }
    const std::string before = KelHost::DumpDatabase();
    ASSERT_EQ(Delete(names), S_OK);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    ASSERT_EQ(journal.size(), 1u);
    std::vector<std::string> journaled;
    for (const KelHost::ObjectInfo& object : journal[0].objects) journaled.push_back(object.plmId);
    EXPECT_EQ(journaled, ids);
    for (const std::string& name : names) {
        KelHost::ObjectInfo gone;
        EXPECT_FALSE(KelHost::FindObject(name, gone)) << name;
    }
    KelHost::Undo();
    EXPECT_EQ(WithoutJournal(KelHost::DumpDatabase()), WithoutJournal(before));
}

// Each case deletes, changes the database so that the deleted rows no longer fit, and undoes:
// the undo is refused with a message naming the conflict, and nothing changes.
TEST_F(Journal, UndoRefusesWhatNoLongerFitsAndChangesNothing) {
    struct Conflict {
        const char* what;
        std::function<void()> deleteAndChange;
        const char* message;
    };
    const std::vector<Conflict> conflicts = {
        {"an id taken since",
         [] {
             KelHost::ObjectInfo shape;
             ASSERT_TRUE(KelHost::FindObject("Shape", shape));
             ASSERT_EQ(Delete({"Shape.1", "Shape"}), S_OK);
             KelHost::ObjectInfo other;
             other.plmId = shape.plmId;
             other.name = "Impostor";
             KelHost::AddObject(other);
         },
         "is taken by Impostor"},
        {"a name taken since",
         [] {
             ASSERT_EQ(Delete({"Shape.1", "Shape"}), S_OK);
             KelHost::ProductBuilder().Reference("Shape");
         },
         "the name Shape is taken by"},
        {"a parent gone",
         [] {
             ASSERT_EQ(Delete({"Wheel.1"}), S_OK);
             ASSERT_EQ(Delete({"Bike"}), S_OK);
             // Deletion 1 (Wheel.1) would go back under a Bike that is gone.
         },
         "is gone"},
        {"an instantiated reference gone",
         [] {
             ASSERT_EQ(Delete({"Shape.1"}), S_OK);
             ASSERT_EQ(Delete({"Shape"}), S_OK);
         },
         "which Shape.1"},
    };
    for (const Conflict& conflict : conflicts) {
        SCOPED_TRACE(conflict.what);
        SetUp();
        conflict.deleteAndChange();
        const std::string before = KelHost::DumpDatabase();
        try {
            KelHost::Undo(1);
            ADD_FAILURE() << "undo went through";
        } catch (const std::invalid_argument& e) {
            ADD_FAILURE() << "not a conflict: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(conflict.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("cannot undo deletion 1"), std::string::npos);
        }
        EXPECT_EQ(KelHost::DumpDatabase(), before);
    }
}

}  // namespace
