// SPDX-License-Identifier: Apache-2.0
// The objects of the product database: a new object, the objects read (by id, by name, all at
// once, an assembly's instances and a reference's) and what the session keeps of them until the
// next write or transaction boundary, and the writes that change them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DatabaseBackend.h"
#include "DatabaseSession.h"
#include "HostDatabase.h"
#include "PlmIdIndex.h"

namespace kelhost::db {

namespace {

std::vector<KelHost::ObjectInfo> ReadAll(Statement& statement) {
    std::vector<KelHost::ObjectInfo> objects;
    while (statement.Step()) objects.push_back(ReadObject(statement));
    return objects;
}

std::string GeneratedId(std::int64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "PLM-" + digits;
}

}  // namespace

std::string DefaultType(KelHost::Kind kind) {
    switch (kind) {
        case KelHost::Kind::Reference:
            return "QORReference";
        case KelHost::Kind::Instance:
            return "QORInstance";
        case KelHost::Kind::RepReference:
            return "QORRepReference";
        case KelHost::Kind::RepInstance:
            return "QORRepInstance";
    }
    return "QORReference";
}

std::string Insert(const KelHost::ObjectInfo& object) {
    return RetryOnConflict([&] {
        // One transaction, or a savepoint of the one open: the row and its id go in together.
        Transaction write;
        ForgetObjects();
        std::int64_t seq = 0;
        {
            Statement insert(
                "INSERT INTO objects (plm_id, kind, type, name, locked_by, maturity,"
                " reusable, mandatory, parent, instance_of, owner)"
                " VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) RETURNING seq");
            insert.Bind(1, static_cast<std::int64_t>(object.kind))
                .Bind(2, object.type.empty() ? DefaultType(object.kind) : object.type)
                .Bind(3, object.name)
                .Bind(4, object.lockedBy)
                .Bind(5, object.maturity.empty() ? std::string("IN_WORK") : object.maturity)
                .Bind(6, std::int64_t{object.reusable ? 1 : 0})
                .Bind(7, std::int64_t{object.mandatory ? 1 : 0})
                .Bind(8, object.parent)
                .Bind(9, object.instanceOf)
                .Bind(10, object.owner);
            if (!insert.Step()) throw DatabaseError("insert: no row number returned");
            seq = insert.Int(0);
            insert.Run();
        }
        std::string id = object.plmId;
        if (id.empty()) {
            // Generated ids follow the row number; skip any taken by an id given explicitly.
            KelHost::ObjectInfo existing;
            for (std::int64_t n = seq;; ++n) {
                id = GeneratedId(n);
                if (!Find(id, existing)) break;
            }
        }
        Statement name("UPDATE objects SET plm_id = ?1 WHERE seq = ?2");
        name.Bind(1, id).Bind(2, seq).Run();
        ForgetObjects();
        write.Commit();
        return id;
    });
}

namespace {

// Keeps a row read by itself among the objects known: over the row of that id when one is kept
// already, so that what points to it stays valid.
const KelHost::ObjectInfo* Keep(KelHost::ObjectInfo object) {
    Database& db = Db();
    KelHost::ObjectInfo*& kept = db.known[object.plmId];
    if (kept) {
        *kept = std::move(object);
    } else {
        db.rows.push_back(std::make_unique<KelHost::ObjectInfo>(std::move(object)));
        kept = db.rows.back().get();
    }
    return kept;
}

}  // namespace

namespace {

void KeepAll(Statement& all, std::int64_t count, std::vector<KelHost::ObjectInfo>* objects);

// The statement that reads every object (KeepAll): the row number and whether the row and its
// PLM id are stored as a number and a text first (SQLite; PostgreSQL names a deletion's rows by
// their ids), then KEL_OBJECT_COLUMNS, in the order added.
const char* EveryObject() {
    return Connection().BindsTextLists()
               ? "SELECT seq, 0, " KEL_OBJECT_COLUMNS " FROM objects ORDER BY seq"
               : "SELECT seq, typeof(plm_id) = 'text' AND typeof(seq) = 'integer', "
                 KEL_OBJECT_COLUMNS " FROM objects ORDER BY seq";
}

// Outside a transaction, once one that read every object has ended (Database::
// readAllAgain): reads every object again, before the first is looked up.
void ReadAllAgainWhenDue() {
    if (!Db().readAllAgain || Connection().InTransaction()) return;
    // What the transaction read is what the database holds while no transaction has ended
    // since: the same snapshot sees the same rows.
    Database& db = Db();
    if (db.allKnown && db.allKnownSnapshot && Connection().Snapshot() == db.allKnownSnapshot) {
        db.allKnownSnapshot.reset();
        db.readAllAgain = false;
        return;
    }
    Statement all(EveryObject());
    KeepAll(all, 0, nullptr);
}

}  // namespace

const KelHost::ObjectInfo* Kept(const std::string& plmId) {
    ReadAllAgainWhenDue();
    Database& db = Db();
    if (db.allKnown && db.known.empty()) {
        const std::size_t at = db.allIndex.Find(*db.allRows, plmId);
        return at == PlmIdIndex::kNone ? nullptr : &(*db.allRows)[at];
    }
    auto& known = db.known;
    if (const auto found = known.find(plmId); found != known.end()) return found->second;
    if (db.allKnown) return nullptr;
    Statement find("SELECT " KEL_OBJECT_COLUMNS " FROM objects WHERE plm_id = ?1");
    find.Bind(1, plmId);
    if (!find.Step()) {
        known.emplace(plmId, nullptr);
        return nullptr;
    }
    return Keep(ReadObject(find));
}

bool Find(const std::string& plmId, KelHost::ObjectInfo& object) {
    const KelHost::ObjectInfo* kept = Kept(plmId);
    if (!kept) return false;
    object = *kept;
    return true;
}

namespace {

// The names of every object read at once (Database::byName), made from the rows in the order
// added: a name is the first reference's that has it, else the first object's.
void KnowNames() {
    Database& db = Db();
    if (!db.byName.empty() || !db.allRows || db.allRows->empty()) return;
    db.byName.reserve(db.allRows->size());
    for (const KelHost::ObjectInfo& object : *db.allRows) {
        const bool reference =
            object.kind == KelHost::Kind::Reference || object.kind == KelHost::Kind::RepReference;
        const auto [named, first] = db.byName.try_emplace(object.name, &object, reference);
        if (!first && reference && !named->second.second) named->second = {&object, true};
    }
}

}  // namespace

bool FindByName(const std::string& name, KelHost::ObjectInfo& object) {
    ReadAllAgainWhenDue();
    if (Db().allKnown) {
        KnowNames();
        const auto found = Db().byName.find(name);
        if (found == Db().byName.end()) return false;
        object = *found->second.first;
        return true;
    }
    Statement find("SELECT " KEL_OBJECT_COLUMNS
                   " FROM objects WHERE name = ?1"
                   " ORDER BY CASE WHEN kind IN (0, 2) THEN 0 ELSE 1 END, seq LIMIT 1");
    find.Bind(1, name);
    if (!find.Step()) return false;
    object = ReadObject(find);
    return true;
}

namespace {

std::int64_t ObjectCount() {
    Statement objects("SELECT count(*) FROM objects");
    return objects.Step() ? objects.Int(0) : 0;
}

bool IsInstance(const KelHost::ObjectInfo& object) {
    return object.kind == KelHost::Kind::Instance || object.kind == KelHost::Kind::RepInstance;
}

// The answers of Aggregated (`key`: the parent) or InstancesOf (the instantiated object) for the
// rows read all at once and indexed: by the position of the object each instance names, in
// `at`, else (an id no row has) by that id in `elsewhere`.
void LayOut(const std::vector<KelHost::ObjectInfo>& rows, std::string KelHost::ObjectInfo::*key,
            InstancesAt& at,
            std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>>& elsewhere) {
    const PlmIdIndex& index = Db().allIndex;
    std::vector<std::size_t> named(rows.size(), PlmIdIndex::kNone);
    at.first.assign(rows.size() + 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KelHost::ObjectInfo& object = rows[i];
        if (!IsInstance(object)) continue;
        named[i] = index.Find(rows, object.*key);
        if (named[i] == PlmIdIndex::kNone) {
            elsewhere[object.*key].push_back(&object);
        } else {
            ++at.first[named[i] + 1];
        }
    }
    for (std::size_t p = 1; p < at.first.size(); ++p) at.first[p] += at.first[p - 1];
    at.instances.assign(at.first.back(), nullptr);
    std::vector<std::size_t> next(at.first.begin(), at.first.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (named[i] != PlmIdIndex::kNone) at.instances[next[named[i]]++] = &rows[i];
    }
}

// Reads every object with `all` (in the order added), about `count` of them (room is made for
// that many; 0: not counted), and keeps them all, with the answers of Aggregated and InstancesOf
// made from them (those of FindByName once it asks); the objects go to `objects` too when given.
void KeepAll(Statement& all, std::int64_t count, std::vector<KelHost::ObjectInfo>* objects) {
    ForgetObjects();
    Database& db = Db();
    // Taken before the rows are read: a change committed meanwhile moves the version past it.
    const std::optional<std::int64_t> version = Connection().DataVersion();
    // In a transaction the snapshot is the one its every statement sees (the backend's are
    // serializable); outside one each statement takes its own, and none is noted.
    std::optional<std::string> snapshot;
    if (!version && Connection().InTransaction()) snapshot = Connection().Snapshot();
    db.allRows = std::make_shared<std::vector<KelHost::ObjectInfo>>();
    std::vector<KelHost::ObjectInfo>& rows = *db.allRows;
    rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::vector<std::int64_t> seqs;
    seqs.reserve(rows.capacity());
    // Whether every row's number can stand for its id (kept in allSeqs): each row plainly
    // numbered, no number held twice (they come in order), each id plainly a text.
    bool numbered = true;
    while (all.Step()) {
        rows.push_back(ReadObject(all, 2));
        const std::int64_t seq = all.Int(0);
        numbered = numbered && all.Int(1) != 0 && !rows.back().plmId.empty() &&
                   (seqs.empty() || seq > seqs.back());
        seqs.push_back(seq);
    }
    // The block is whole: what points into it stays valid from here on.
    const bool indexed = PlmIdIndex::Fits(rows.size());
    if (indexed) {
        // Row numbers stand for ids only where no id is held twice.
        if (db.allIndex.Build(rows) && numbered) db.allSeqs = std::move(seqs);
    } else {
        db.known.reserve(rows.size());
    }
    if (indexed) {
        LayOut(rows, &KelHost::ObjectInfo::parent, db.aggregatedAt, db.aggregated);
        LayOut(rows, &KelHost::ObjectInfo::instanceOf, db.instancesOfAt, db.instancesOf);
    } else {
        for (KelHost::ObjectInfo& object : rows) {
            // The instances fill the answers of their assembly and of what they instantiate, in
            // the order added; an object without any has none (Remembered answers it empty).
            if (IsInstance(object)) {
                db.aggregated[object.parent].push_back(&object);
                db.instancesOf[object.instanceOf].push_back(&object);
            }
            db.known.insert_or_assign(object.plmId, &object);
        }
    }
    if (objects) *objects = rows;
    db.allKnown = true;
    db.allKnownVersion = version;
    db.allKnownSnapshot = std::move(snapshot);
    ++db.allReads;
}

}  // namespace

namespace {

// Reads every object and keeps them all (KeepAll), with room made for as many as the last row
// number says; the objects go to `objects` too when given.
void ReadEveryObject(std::vector<KelHost::ObjectInfo>* objects) {
    // The last row number bounds how many rows there are (removed ones leave gaps), read from
    // the table alone, as the rows are.
    std::int64_t last = 0;
    {
        Statement rows("SELECT COALESCE(max(seq), 0) FROM objects");
        if (rows.Step()) last = rows.Int(0);
    }
    Statement all(EveryObject());
    KeepAll(all, last, objects);
}

}  // namespace

std::vector<KelHost::ObjectInfo> All() {
    std::vector<KelHost::ObjectInfo> objects;
    ReadEveryObject(&objects);
    return objects;
}

std::shared_ptr<const std::vector<KelHost::ObjectInfo>> AllShared() {
    ReadEveryObject(nullptr);
    return Db().allRows;
}

namespace {

std::vector<KelHost::ObjectInfo> Copies(KeptObjects kept) {
    std::vector<KelHost::ObjectInfo> objects;
    objects.reserve(kept.size());
    for (const KelHost::ObjectInfo* object : kept) objects.push_back(*object);
    return objects;
}

// The rows `sql` reads for `plmId`, kept in `answers` (and each row among the objects known)
// until the next write or transaction boundary; by position in `at` for the rows read all at once
// and indexed.
KeptObjects Remembered(
    std::unordered_map<std::string, std::vector<const KelHost::ObjectInfo*>>& answers,
    const InstancesAt& at, const std::string& plmId, const char* sql) {
    ReadAllAgainWhenDue();
    Database& db = Db();
    if (db.allKnown && db.known.empty()) {
        if (const std::size_t row = db.allIndex.Find(*db.allRows, plmId);
            row != PlmIdIndex::kNone) {
            return at.Of(row);
        }
    }
    if (const auto found = answers.find(plmId); found != answers.end()) return found->second;
    if (db.allKnown) return {};
    Statement rows(sql);
    rows.Bind(1, plmId);
    std::vector<KelHost::ObjectInfo> read = ReadAll(rows);
    std::vector<const KelHost::ObjectInfo*> kept;
    kept.reserve(read.size());
    for (KelHost::ObjectInfo& object : read) kept.push_back(Keep(std::move(object)));
    return answers.emplace(plmId, std::move(kept)).first->second;
}

}  // namespace

void ReadAllWhenMany(std::size_t asked) {
    if (Db().allKnown) return;
    const std::int64_t count = ObjectCount();
    if (static_cast<std::int64_t>(asked) * 32 < count) return;
    Statement all(EveryObject());
    KeepAll(all, count, nullptr);
}

KeptObjects KeptAggregated(const std::string& plmId) {
    return Remembered(Db().aggregated, Db().aggregatedAt, plmId,
                      "SELECT " KEL_OBJECT_COLUMNS
                      " FROM objects WHERE parent = ?1 AND kind IN (1, 3) ORDER BY seq");
}

KeptObjects KeptInstancesOf(const std::string& plmId) {
    return Remembered(Db().instancesOf, Db().instancesOfAt, plmId,
                      "SELECT " KEL_OBJECT_COLUMNS
                      " FROM objects WHERE instance_of = ?1 AND kind IN (1, 3) ORDER BY seq");
}

std::vector<KelHost::ObjectInfo> Aggregated(const std::string& plmId) {
    return Copies(KeptAggregated(plmId));
}

std::vector<KelHost::ObjectInfo> InstancesOf(const std::string& plmId) {
    return Copies(KeptInstancesOf(plmId));
}

void SetLock(const std::string& plmId, const std::string& user) {
    ForgetObjects();
    Statement update("UPDATE objects SET locked_by = ?1 WHERE plm_id = ?2");
    update.Bind(1, user).Bind(2, plmId).Run();
}

void SetOwner(const std::string& plmId, const std::string& user) {
    ForgetObjects();
    Statement update("UPDATE objects SET owner = ?1 WHERE plm_id = ?2");
    update.Bind(1, user).Bind(2, plmId).Run();
}

void SetUser(const std::string& name, const std::string& role) {
    Statement upsert(
        "INSERT INTO users (name, role) VALUES (?1, ?2)"
        " ON CONFLICT(name) DO UPDATE SET role = excluded.role");
    upsert.Bind(1, name).Bind(2, role).Run();
}

std::vector<KelHost::UserInfo> Users() {
    Statement all("SELECT name, role FROM users ORDER BY name");
    std::vector<KelHost::UserInfo> users;
    while (all.Step()) users.push_back({all.Text(0), all.Text(1)});
    return users;
}

std::string RoleOf(const std::string& name) {
    Statement find("SELECT role FROM users WHERE name = ?1");
    find.Bind(1, name);
    return find.Step() ? find.Text(0) : std::string();
}

void SetMaturity(const std::string& plmId, const std::string& maturity) {
    ForgetObjects();
    Statement update("UPDATE objects SET maturity = ?1 WHERE plm_id = ?2");
    update.Bind(1, maturity).Bind(2, plmId).Run();
}

void SetReusable(const std::string& plmId, bool reusable) {
    ForgetObjects();
    Statement update("UPDATE objects SET reusable = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{reusable ? 1 : 0}).Bind(2, plmId).Run();
}

void SetMandatory(const std::string& plmId, bool mandatory) {
    ForgetObjects();
    Statement update("UPDATE objects SET mandatory = ?1 WHERE plm_id = ?2");
    update.Bind(1, std::int64_t{mandatory ? 1 : 0}).Bind(2, plmId).Run();
}

void Remove(const std::string& plmId) {
    ForgetObjects();
    Statement remove("DELETE FROM objects WHERE plm_id = ?1");
    remove.Bind(1, plmId).Run();
}

}  // namespace kelhost::db
