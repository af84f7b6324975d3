// SPDX-License-Identifier: Apache-2.0
// The deletion journal of the product database: a committed deletion's entry with the rows it
// removed, the journal read back, and an undo, which puts the rows back as the journal holds
// them once nothing in the database stands in their way.

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DatabaseBackend.h"
#include "DatabaseSession.h"
#include "HostDatabase.h"

namespace kelhost::db {

namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool IsReferenceKind(KelHost::Kind kind) {
    return kind == KelHost::Kind::Reference || kind == KelHost::Kind::RepReference;
}

std::string Described(const KelHost::ObjectInfo& object) {
    return object.name.empty() ? object.plmId : object.name + " (" + object.plmId + ")";
}

// The rows of a deletion in the order of the journal: each row's number and its object.
struct JournalRows {
    std::vector<std::int64_t> seqs;
    std::vector<KelHost::ObjectInfo> objects;
};

// What the database holds now that stands in the way of the rows of deletion `id` going back,
// read in a few statements for all its rows at once, whatever their number.
struct Obstacles {
    std::map<std::string, KelHost::ObjectInfo> idTaken;  // a row's PLM id: the object holding it
    std::map<std::int64_t, std::string> rowTaken;        // a row's number: the PLM id holding it
    std::map<std::string, std::string> nameTaken;        // a reference's name: who holds it
    std::set<std::string> missing;  // parents and instantiated objects the database lacks
};

// The rows of deletion `id`, read with the objects that hold their PLM ids or their row numbers
// now (`obstacles`), in one statement.
JournalRows EntryRows(std::int64_t id, Obstacles& obstacles) {
    JournalRows result;
    {
        Statement count("SELECT count(*) FROM deleted_objects WHERE deletion = ?1");
        count.Bind(1, id);
        const std::size_t rows = count.Step() ? static_cast<std::size_t>(count.Int(0)) : 0;
        result.seqs.reserve(rows);
        result.objects.reserve(rows);
    }
    Statement rows("SELECT d.seq, d.plm_id, d.kind, d.type, d.name, d.locked_by, d.maturity,"
                   " d.reusable, d.mandatory, d.parent, d.instance_of, d.owner,"
                   " o.seq, o.plm_id, o.kind, o.type, o.name, o.locked_by, o.maturity,"
                   " o.reusable, o.mandatory, o.parent, o.instance_of, o.owner, s.seq, s.plm_id"
                   " FROM deleted_objects d LEFT JOIN objects o ON o.plm_id = d.plm_id"
                   " LEFT JOIN objects s ON s.seq = d.seq WHERE d.deletion = ?1 ORDER BY d.seq");
    rows.Bind(1, id);
    while (rows.Step()) {
        // The object's columns follow the row number, then those of the object holding its id,
        // then the row number and id of the object holding its row.
        const std::int64_t seq = result.seqs.emplace_back(rows.Int(0));
        const KelHost::ObjectInfo& object = result.objects.emplace_back(ReadObject(rows, 1));
        if (!rows.IsNull(12)) obstacles.idTaken.emplace(object.plmId, ReadObject(rows, 13));
        if (!rows.IsNull(24)) obstacles.rowTaken.emplace(seq, rows.Text(25));
    }
    return result;
}

// The PLM ids an undo puts back.
using Restored = std::unordered_set<std::string_view>;

// The parents and instantiated objects of the rows that the undo does not put back itself, each
// once: only those can be gone.
std::vector<std::string> Outside(const JournalRows& rows, const Restored& restored) {
    std::vector<std::string> outside;
    std::unordered_set<std::string_view> listed;
    for (const KelHost::ObjectInfo& object : rows.objects) {
        for (const std::string* used : {&object.parent, &object.instanceOf}) {
            if (!used->empty() && restored.count(*used) == 0 && listed.insert(*used).second) {
                outside.push_back(*used);
            }
        }
    }
    return outside;
}

// Adds the names taken and the parents gone (of those `outside`) to `found`.
void MoreObstacles(std::int64_t id, const std::vector<std::string>& outside, Obstacles& found) {
    {
        // The first holder of each name, in the order added.
        Statement names(
            "SELECT o.name, o.plm_id FROM objects o WHERE o.kind IN (0, 2) AND o.name IN"
            " (SELECT d.name FROM deleted_objects d WHERE d.deletion = ?1 AND d.kind IN (0, 2)"
            " AND d.name <> '') ORDER BY o.seq");
        names.Bind(1, id);
        while (names.Step()) found.nameTaken.emplace(names.Text(0), names.Text(1));
    }
    if (!outside.empty()) {
        StageIds(outside);
        Statement gone(
            "SELECT k.plm_id FROM kel_ids k"
            " WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = k.plm_id)");
        while (gone.Step()) found.missing.insert(gone.Text(0));
    }
}

// Why `row` cannot go back into the database as it is now; "" when it can. `restored` holds the
// PLM ids the same undo puts back.
std::string Conflict(std::int64_t seq, const KelHost::ObjectInfo& object, const Restored& restored,
                     const Obstacles& obstacles) {
    if (const auto taken = obstacles.idTaken.find(object.plmId); taken != obstacles.idTaken.end()) {
        return "the id " + object.plmId + " is taken by " + Described(taken->second);
    }
    if (const auto taken = obstacles.rowTaken.find(seq); taken != obstacles.rowTaken.end()) {
        return "the row of " + Described(object) + " is taken by " + taken->second;
    }
    if (IsReferenceKind(object.kind) && !object.name.empty()) {
        const auto taken = obstacles.nameTaken.find(object.name);
        if (taken != obstacles.nameTaken.end()) {
            return "the name " + object.name + " is taken by " + taken->second;
        }
    }
    auto gone = [&](const std::string& plmId) {
        return !plmId.empty() && restored.count(plmId) == 0 && obstacles.missing.count(plmId) != 0;
    };
    if (gone(object.parent)) {
        return "the parent " + object.parent + " of " + Described(object) + " is gone";
    }
    if (gone(object.instanceOf)) {
        return object.instanceOf + ", which " + Described(object) + " instantiates, is gone";
    }
    return {};
}

}  // namespace

std::int64_t Journal(const std::vector<std::string>& plmIds, const JournalAuthor& author) {
    // The rows of the ids by their numbers, while what was read is still known.
    std::vector<std::int64_t> seqs;
    const bool byRow = RowsOf(plmIds, seqs);
    ForgetObjects();
    std::int64_t id = 0;
    {
        // The id comes from the table's own sequence: never given out twice, and concurrent
        // deletions do not wait for each other to learn the next one.
        Statement entry(
            "INSERT INTO deletions (at, \"user\", login, request, token)"
            " VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
        entry.Bind(1, UtcNow())
            .Bind(2, author.user)
            .Bind(3, author.login)
            .Bind(4, ValidUtf8(WithoutSecrets(author.request)))
            .Bind(5, author.token);
        if (!entry.Step()) throw DatabaseError("journal: no entry id returned");
        id = entry.Int(0);
        entry.Run();
    }
    if (plmIds.empty()) return id;
    if (Connection().BindsTextLists()) {
        Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                       ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                       " FROM objects WHERE plm_id = ANY(?2::text[])");
        copy.Bind(1, id).BindTexts(2, plmIds).Run();
        return id;
    }
    if (byRow) {
        StageRows(seqs, plmIds);
        Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                       ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                       " FROM objects WHERE seq IN (SELECT seq FROM kel_rows)");
        copy.Bind(1, id).Run();
        return id;
    }
    StageIds(plmIds);
    Statement copy("INSERT INTO deleted_objects (deletion, seq, " KEL_OBJECT_COLUMNS
                   ") SELECT ?1, seq, " KEL_OBJECT_COLUMNS
                   " FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)");
    copy.Bind(1, id).Run();
    return id;
}

namespace {

// The entry columns every journal read begins with: the deletion, then its undo (empty texts
// when it has none).
#define KEL_ENTRY_COLUMNS                                                                        \
    "d.id, d.at, d.\"user\", d.login, d.request, COALESCE(u.at, ''), COALESCE(u.\"user\", ''), " \
    "COALESCE(u.login, ''), d.token, COALESCE(u.token, '')"

// The entry of `row`: its id in column 0, the other columns of KEL_ENTRY_COLUMNS from column
// `first` on.
KelHost::JournalEntry ReadEntry(const Statement& row, int first = 1) {
    KelHost::JournalEntry entry;
    entry.id = row.Int(0);
    entry.at = row.Text(first);
    entry.user = row.Text(first + 1);
    entry.login = row.Text(first + 2);
    entry.request = row.Text(first + 3);
    entry.undoneAt = row.Text(first + 4);
    entry.undoneBy = row.Text(first + 5);
    entry.undoneByLogin = row.Text(first + 6);
    entry.token = row.Text(first + 7);
    entry.undoToken = row.Text(first + 8);
    return entry;
}

}  // namespace

namespace {

// The journal as one statement, so one snapshot: each entry's row (part 0: the deletion, its undo
// and its request, once), then the rows it removed (part 1), entry after entry. KEL_ENTRY_WHERE and
// KEL_ROWS_WHERE narrow it to some entries.
#define KEL_JOURNAL_SELECT(KEL_ENTRY_WHERE, KEL_ROWS_WHERE)                                       \
    "SELECT d.id, 0, d.at, d.\"user\", d.login, d.request, COALESCE(u.at, ''),"                   \
    " COALESCE(u.\"user\", ''), COALESCE(u.login, ''), d.token, COALESCE(u.token, ''),"           \
    " 0, '', 0, '', '', '', '', 0, 0, '', '', ''"                                             \
    " FROM deletions d LEFT JOIN undos u ON u.deletion = d.id " KEL_ENTRY_WHERE                   \
    " UNION ALL"                                                                                  \
    " SELECT o.deletion, 1, '', '', '', '', '', '', '', '', '', o.seq, " KEL_OBJECT_COLUMNS          \
    " FROM deleted_objects o " KEL_ROWS_WHERE " ORDER BY 1, 2, 12"

// Reads the rows of a KEL_JOURNAL_SELECT into entries, oldest first.
std::vector<KelHost::JournalEntry> ReadJournal(Statement& rows) {
    std::vector<KelHost::JournalEntry> entries;
    while (rows.Step()) {
        if (rows.Int(1) == 0) {
            // Column 1 is the part: the entry's texts begin at column 2.
            entries.push_back(ReadEntry(rows, 2));
            continue;
        }
        // A row of an entry read just before it (rows without an entry are the opening check's
        // to report, not the reader's).
        if (entries.empty() || entries.back().id != rows.Int(0)) continue;
        entries.back().objects.push_back(ReadObject(rows, 12));
    }
    return entries;
}

}  // namespace

std::vector<KelHost::JournalEntry> JournalEntries() {
    Statement all(KEL_JOURNAL_SELECT("", ""));
    return ReadJournal(all);
}

std::vector<KelHost::JournalEntry> JournalEntries(const std::vector<std::int64_t>& ids) {
    std::vector<KelHost::JournalEntry> entries;
    for (std::int64_t id : std::set<std::int64_t>(ids.begin(), ids.end())) {
        Statement one(KEL_JOURNAL_SELECT("WHERE d.id = ?1", "WHERE o.deletion = ?1"));
        one.Bind(1, id);
        for (KelHost::JournalEntry& entry : ReadJournal(one)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<KelHost::JournalRemoval> JournalRemovals(const std::vector<std::int64_t>& ids) {
    std::vector<KelHost::JournalRemoval> removals;
    for (std::int64_t id : std::set<std::int64_t>(ids.begin(), ids.end())) {
        // The entry with its rows in one statement: an entry without rows reads one row, its
        // PLM id NULL.
        Statement one(
            "SELECT d.id, o.plm_id FROM deletions d LEFT JOIN deleted_objects o"
            " ON o.deletion = d.id WHERE d.id = ?1 ORDER BY o.seq");
        one.Bind(1, id);
        while (one.Step()) {
            if (removals.empty() || removals.back().id != one.Int(0)) {
                removals.push_back({one.Int(0), {}});
            }
            if (!one.IsNull(1)) removals.back().plmIds.push_back(one.Text(1));
        }
    }
    return removals;
}

std::int64_t NewestUndoable(const std::string& user) {
    Statement newest(
        "SELECT d.id FROM deletions d WHERE d.\"user\" = ?1"
        " AND NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = d.id)"
        " ORDER BY d.id DESC LIMIT 1");
    newest.Bind(1, user);
    return newest.Step() ? newest.Int(0) : 0;
}

std::string OutcomeOf(const std::string& token, std::int64_t& id) {
    {
        Statement deletion("SELECT id FROM deletions WHERE token = ?1");
        deletion.Bind(1, token);
        if (deletion.Step()) {
            id = deletion.Int(0);
            return "deletion";
        }
    }
    Statement undo("SELECT deletion FROM undos WHERE token = ?1");
    undo.Bind(1, token);
    if (undo.Step()) {
        id = undo.Int(0);
        return "undo";
    }
    return {};
}

namespace {

bool LockedByOther(const KelHost::ObjectInfo& object, const std::string& user) {
    return !object.lockedBy.empty() && object.lockedBy != user;
}

// An instance that goes back changes its assembly, as deleting it did: the assembly may not be
// locked by another user or released, whoever undoes.
void RefuseLockedAssemblies(const JournalRows& rows, const Restored& restored,
                            const std::string& user, const std::string& refused) {
    for (const KelHost::ObjectInfo& object : rows.objects) {
        if (IsReferenceKind(object.kind) || restored.count(object.parent) != 0) continue;
        KelHost::ObjectInfo assembly;
        if (!Find(object.parent, assembly)) continue;
        const std::string name = object.name.empty() ? object.plmId : object.name;
        const std::string assemblyName = assembly.name.empty() ? assembly.plmId : assembly.name;
        if (LockedByOther(assembly, user)) {
            throw JournalConflict(refused + name + " cannot go back: its assembly " + assemblyName +
                                  " is locked by " + assembly.lockedBy);
        }
        if (assembly.maturity == "RELEASED") {
            throw JournalConflict(refused + name + " cannot go back: its assembly " + assemblyName +
                                  " is released");
        }
    }
}

KelHost::JournalEntry RestoreOnce(std::int64_t id, const JournalAuthor& author,
                                  bool administrator) {
    Transaction transaction;
    KelHost::JournalEntry entry;
    {
        Statement find("SELECT " KEL_ENTRY_COLUMNS
                       " FROM deletions d LEFT JOIN undos u ON u.deletion = d.id"
                       " WHERE d.id = ?1");
        find.Bind(1, id);
        if (!find.Step()) {
            throw std::invalid_argument("no deletion " + std::to_string(id) + " in the journal");
        }
        entry = ReadEntry(find);
    }
    const std::string refused = "cannot undo deletion " + std::to_string(id) + ": ";
    if (!entry.undoneAt.empty()) {
        throw JournalConflict(refused + "it was undone at " + entry.undoneAt + " by " +
                              entry.undoneBy);
    }
    // Only who deleted, or an administrator, gives a deletion back.
    if (entry.user != author.user && !administrator) {
        throw JournalConflict(refused + "only " + entry.user +
                              " or an administrator may undo deletion " + std::to_string(id));
    }
    Obstacles obstacles;
    JournalRows rows = EntryRows(id, obstacles);
    Restored restored(rows.objects.size());
    for (const KelHost::ObjectInfo& object : rows.objects) restored.insert(object.plmId);
    MoreObstacles(id, Outside(rows, restored), obstacles);
    for (std::size_t row = 0; row < rows.objects.size(); ++row) {
        const std::string conflict = Conflict(rows.seqs[row], rows.objects[row], restored, obstacles);
        if (!conflict.empty()) throw JournalConflict(refused + conflict);
    }
    RefuseLockedAssemblies(rows, restored, author.user, refused);
    // The rows go back as the journal holds them, in one statement.
    ForgetObjects();
    {
        Statement restore("INSERT INTO objects (seq, " KEL_OBJECT_COLUMNS ") SELECT seq, "
                          KEL_OBJECT_COLUMNS " FROM deleted_objects WHERE deletion = ?1"
                          " ORDER BY seq");
        restore.Bind(1, id).Run();
    }
    entry.objects = std::move(rows.objects);
    // The deletion stays journaled; the undo is recorded beside it.
    entry.undoneAt = UtcNow();
    entry.undoneBy = author.user;
    entry.undoneByLogin = author.login;
    {
        Statement undo(
            "INSERT INTO undos (deletion, at, \"user\", login, token)"
            " VALUES (?1, ?2, ?3, ?4, ?5)");
        undo.Bind(1, id)
            .Bind(2, entry.undoneAt)
            .Bind(3, author.user)
            .Bind(4, author.login)
            .Bind(5, author.token)
            .Run();
    }
    entry.undoToken = author.token;
    CommitRecorded(transaction, author.token);
    return entry;
}

}  // namespace

// Conflicts with concurrent transactions are retried: an undo, like a deletion, goes in whole.
KelHost::JournalEntry Restore(std::int64_t id, const JournalAuthor& author, bool administrator) {
    return RetryOnConflict([&] { return RestoreOnce(id, author, administrator); });
}

}  // namespace kelhost::db
