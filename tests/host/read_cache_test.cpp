// SPDX-License-Identifier: Apache-2.0
// What the session keeps of the objects it read: a deletion judges what the database holds when
// its transaction begins, also when the session read the same objects just before and another
// connection changed them in between.

#include <sqlite3.h>

#include <filesystem>
#include <random>

#include "HostTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The objects the simulation of deleting `targets` gives errors for.
std::vector<std::string> Blocked(const KelListPtrKelIAdpPLMIdentificator& targets) {
    KelAdpResultIterator* iterator = nullptr;
    EXPECT_EQ(KelAdpProtectedDeleteServices::SimulateDeletion(targets, iterator), S_OK);
    std::vector<std::string> blocked;
    int position = 0;
    while (iterator) {
        Ref<KelIAdpPLMIdentificator> identificator;
        Owned<KelListPtrKelError> errors;
        if (iterator->Next(position, identificator.Out(), errors) == 1) break;
        if (errors.Size() != 0) blocked.push_back(KelHost::NameOf(identificator.Get()));
    }
    delete iterator;
    return blocked;
}

class ReadCache : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "a file that another connection writes";
        // Another connection writes the file behind the session's back. A name of its own for
        // each test process: the tests of the suite run side by side, and under a sanitizer
        // their fixtures may sit at the same address.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        file_ = fs::temp_directory_path() / ("kel_read_cache_" + test + "_" +
                                             std::to_string(std::random_device{}()) + ".db");
        Remove();
        KelHost::OpenSession(file_.string());
    }
    void TearDown() override {
        if (!file_.empty()) KelHost::OpenSession(":memory:");
        KelHostTest::TearDown();
        if (!file_.empty()) Remove();
    }
    void Remove() {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix, ignored);
    }
    // Runs `sql` on the file through a connection of its own.
    void Behind(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.string().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    fs::path file_;
};

TEST_F(ReadCache, ADeletionJudgesWhatTheDatabaseHoldsWhenItBegins) {
    KelHost::ProductBuilder().Reference("Saddle").Reference("Bell");
    const Identificators asked{"Saddle", "Bell"};
    EXPECT_EQ(Blocked(asked), std::vector<std::string>{}) << "nothing blocks them yet";
    Behind("UPDATE objects SET locked_by = 'bob' WHERE name = 'Saddle'");
    Behind("DELETE FROM objects WHERE name = 'Bell'");

    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(asked, monitor.Get()), E_FAIL);
    std::vector<std::string> keys;
    for (const KelHost::CellInfo& cell : KelHost::Cells(monitor.Get())) keys.push_back(cell.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ObjectLockedByOtherUser", "ObjectNotFound"}));
    KelHost::ObjectInfo saddle;
    ASSERT_TRUE(KelHost::FindObject("Saddle", saddle));
    EXPECT_EQ(saddle.lockedBy, "bob") << "read again after the deletion's transaction";
}

// What the session read at once outlives a deletion that was refused (it wrote nothing), but not
// another connection's change after it: the next attempt judges that change.
TEST_F(ReadCache, ADeletionAfterARefusedOneSeesAChangeMadeInBetween) {
    KelHost::ProductBuilder().Reference("Saddle").Reference("Bell").Reference("Pump");
    Behind("UPDATE objects SET locked_by = 'bob' WHERE name = 'Pump'");
    EXPECT_EQ(KelHost::AllObjects().size(), 3u);
    auto refused = [](const Identificators& asked) {
        Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(asked, monitor.Get()), E_FAIL);
        std::vector<std::string> names;
        for (const KelHost::CellInfo& cell : KelHost::Cells(monitor.Get())) {
            names.push_back(cell.object + " " + cell.key);
        }
        return names;
    };
    EXPECT_EQ(refused({"Saddle", "Pump"}),
              std::vector<std::string>{"Pump ObjectLockedByOtherUser"});
    Behind("UPDATE objects SET maturity = 'RELEASED' WHERE name = 'Saddle'");
    EXPECT_EQ(refused({"Saddle", "Pump"}),
              (std::vector<std::string>{"Saddle ObjectReleased", "Pump ObjectLockedByOtherUser"}));
    Behind("UPDATE objects SET maturity = 'IN_WORK', locked_by = '' WHERE name IN ('Saddle', 'Pump')");
    Ref<KelIAdpErrorMonitor> monitor(KelHost::NewMonitor());
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(Identificators{"Saddle", "Pump"},
                                                              monitor.Get()),
              S_OK);
    KelHost::ObjectInfo left;
    EXPECT_FALSE(KelHost::FindObject("Saddle", left));
    EXPECT_TRUE(KelHost::FindObject("Bell", left));
}

// A damaged table whose PLM ids or row numbers are not unique (made again without its
// constraints): deleting an id takes every row of that id and no other, journaling each, also
// after the session read every object at once.
class DamagedReadCache : public ReadCache {
protected:
    // Saddle, Bell, Pump and `extra`'s row, in a table without constraints; then the deletion
    // of Bell: what it journaled and what is left, by name.
    std::pair<std::vector<std::string>, std::vector<std::string>> DeleteBell(
        const std::string& damage) {
        KelHost::ProductBuilder().Reference("Saddle").Reference("Bell").Reference("Pump");
        Behind("CREATE TABLE copy AS SELECT * FROM objects; DROP TABLE objects;"
               " CREATE TABLE objects AS SELECT * FROM copy; DROP TABLE copy; " +
               damage);
        EXPECT_EQ(KelHost::AllObjects().size(), 4u);
        EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(Identificators{"Bell"}, nullptr),
                  S_OK);
        const std::vector<KelHost::JournalEntry> journal = KelHost::SessionJournal();
        std::vector<std::string> journaled, left;
        if (journal.size() == 1) {
            for (const KelHost::ObjectInfo& object : journal[0].objects) {
                journaled.push_back(object.name);
            }
        }
        for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) left.push_back(object.name);
        return {journaled, left};
    }
    // A copy of Bell's row named `name`, with the id and row number given as SQL.
    static std::string Copy(const std::string& name, const std::string& id,
                            const std::string& seq) {
        return "INSERT INTO objects (seq, plm_id, kind, type, name, locked_by, maturity, "
               "reusable, mandatory, parent, instance_of, owner) SELECT " +
               seq + ", " + id + ", kind, type, '" + name +
               "', locked_by, maturity, reusable, mandatory, parent, instance_of, owner FROM "
               "objects WHERE name = 'Bell'";
    }
};

TEST_F(DamagedReadCache, ADeletionTakesEveryRowOfAnIdThatTwoRowsHold) {
    const auto [journaled, left] = DeleteBell(Copy("Bell again", "plm_id", "10"));
    EXPECT_EQ(journaled, (std::vector<std::string>{"Bell", "Bell again"}));
    EXPECT_EQ(left, (std::vector<std::string>{"Saddle", "Pump"}));
}

TEST_F(DamagedReadCache, ADeletionTakesOnlyItsRowOfANumberThatTwoRowsHold) {
    const auto [journaled, left] = DeleteBell(Copy("Horn", "'PLM-horn'", "seq"));
    EXPECT_EQ(journaled, (std::vector<std::string>{"Bell"}));
    EXPECT_EQ(left, (std::vector<std::string>{"Saddle", "Horn", "Pump"}));
}

}  // namespace

// After the session read every object at once, the lookups answer from what it read as the
// database would: a name is the first reference's that has it, else the first object's; an id or
// name the database does not hold is not found; the instance queries keep the order added.
TEST_F(KelHostTest, LookupsAfterReadingEveryObjectAnswerAsTheDatabase) {
    KelHost::ProductBuilder b;
    b.Reference("Bike").Reference("Wheel").Reference("Frame");
    b.Instance("Bike", "Wheel", "Spare").Instance("Bike", "Frame").Instance("Bike", "Wheel");
    b.Reference("Spare");  // added after the instance of that name
    auto lookups = [] {
        std::vector<std::string> seen;
        for (const char* name : {"Spare", "Frame.1", "Wheel.2", "Nothing", "PLM-999999"}) {
            KelHost::ObjectInfo object;
            seen.push_back(KelHost::FindObject(name, object)
                               ? object.name + " " + std::to_string(static_cast<int>(object.kind))
                               : "-");
        }
        return seen;
    };
    const std::vector<std::string> fromTheDatabase = lookups();
    EXPECT_EQ(fromTheDatabase,
              (std::vector<std::string>{"Spare 0", "Frame.1 1", "Wheel.2 1", "-", "-"}));
    const std::size_t objects = KelHost::AllObjects().size();
    EXPECT_EQ(objects, 7u);
    EXPECT_EQ(lookups(), fromTheDatabase);
}

// The objects shared at once are those AllObjects reads, in the session's own block: a deletion
// afterwards leaves the block as it was for whoever holds it, while the session reads the
// database again.
TEST_F(KelHostTest, SharedObjectsStayAsReadWhileTheSessionMovesOn) {
    KelHost::ProductBuilder().Reference("Saddle").Reference("Bell").Reference("Pump");
    auto names = [](const std::vector<KelHost::ObjectInfo>& objects) {
        std::vector<std::string> found;
        for (const KelHost::ObjectInfo& object : objects) found.push_back(object.name);
        return found;
    };
    const std::shared_ptr<const std::vector<KelHost::ObjectInfo>> shared = KelHost::SharedObjects();
    ASSERT_TRUE(shared);
    EXPECT_EQ(names(*shared), names(KelHost::AllObjects()));
    EXPECT_EQ(names(*shared), (std::vector<std::string>{"Saddle", "Bell", "Pump"}));
    EXPECT_EQ(KelAdpProtectedDeleteServices::DeleteReferences(Identificators{"Bell"}, nullptr),
              S_OK);
    EXPECT_EQ(names(*shared), (std::vector<std::string>{"Saddle", "Bell", "Pump"}))
        << "the block held is the one read";
    KelHost::ObjectInfo bell;
    EXPECT_FALSE(KelHost::FindObject("Bell", bell)) << "the session let go of the block";
    EXPECT_EQ(names(*KelHost::SharedObjects()), (std::vector<std::string>{"Saddle", "Pump"}));
}
