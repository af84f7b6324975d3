// SPDX-License-Identifier: Apache-2.0
// The checks of the product database (Check): its tables and columns, the structure of its
// objects and the journal of deletions, each finding a line that names what is wrong.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DatabaseBackend.h"
#include "DatabaseSession.h"
#include "HostDatabase.h"

namespace kelhost::db {

namespace {

// The tables of the product database and the columns its statements read.
struct TableColumns {
    const char* table;
    std::vector<const char*> columns;
};
const std::vector<TableColumns>& ProductTables() {
    static const std::vector<TableColumns> tables = {
        {"objects",
         {"seq", "plm_id", "kind", "type", "name", "locked_by", "maturity", "reusable", "mandatory",
          "parent", "instance_of", "owner"}},
        {"deletions", {"id", "at", "\"user\"", "login", "request", "token"}},
        {"deleted_objects",
         {"deletion", "seq", "plm_id", "kind", "type", "name", "locked_by", "maturity", "reusable",
          "mandatory", "parent", "instance_of", "owner"}},
        {"undos", {"deletion", "at", "\"user\"", "login", "token"}},
        {"users", {"name", "role"}},
    };
    return tables;
}

// Whether `column` of `table` can be read. What keeps the statement from running but a missing
// column is no answer: a lock another session holds on the table is said after the one wait for
// it, and a lost connection as it is.
bool Readable(const char* table, const char* column) {
    try {
        std::unique_ptr<Query> query = Connection().PrepareOnce(std::string("SELECT ") + column +
                                                                " FROM " + table + " LIMIT 0");
        query->Step();
        return true;
    } catch (const BusyError&) {
        throw BusyError(std::string("busy: another session holds the table ") + table +
                        "; try again");
    } catch (const ConflictError&) {
        throw;
    } catch (const ConnectionLostError&) {
        throw;
    } catch (const DatabaseError&) {
        return false;
    }
}

void CheckTables(std::vector<std::string>& problems) {
    const std::vector<std::string> present = Connection().Tables();
    for (const TableColumns& wanted : ProductTables()) {
        if (std::find(present.begin(), present.end(), wanted.table) == present.end()) {
            problems.push_back(std::string("the table ") + wanted.table + " is missing");
            continue;
        }
        for (const char* column : wanted.columns) {
            if (!Readable(wanted.table, column)) {
                std::string shown = column;
                shown.erase(std::remove(shown.begin(), shown.end(), '"'), shown.end());
                problems.push_back(std::string("the table ") + wanted.table + " has no column " +
                                   shown);
            }
        }
    }
}

std::string Named(const std::string& name, const std::string& plmId) {
    return name.empty() ? plmId : name + " (" + plmId + ")";
}

// The graph of the structure's walk (assembly -> instantiated reference) over the PLM ids the
// instances name, each id once as a number: the walk follows numbers, not strings.
struct Edges {
    std::unordered_map<std::string, std::uint32_t> numbers;
    std::vector<const std::string*> ids;            // by number
    std::vector<std::vector<std::uint32_t>> below;  // by number, in the order the table holds them

    std::uint32_t Number(std::string id) {
        const auto [entry, fresh] =
            numbers.try_emplace(std::move(id), static_cast<std::uint32_t>(ids.size()));
        if (fresh) {
            ids.push_back(&entry->first);
            below.emplace_back();
        }
        return entry->second;
    }
    void Add(std::string assembly, std::string reference) {
        const std::uint32_t from = Number(std::move(assembly));
        const std::uint32_t to = Number(std::move(reference));
        below[from].push_back(to);
    }
};

// Each cycle of the walk, as the ids along it up to the one that closes it: every assembly in the
// order of its id, then depth first, without recursion, so that any depth is seen.
std::vector<std::vector<std::uint32_t>> Cycles(const Edges& edges) {
    std::vector<std::uint32_t> starts;
    for (std::uint32_t node = 0; node < edges.below.size(); ++node) {
        if (!edges.below[node].empty()) starts.push_back(node);
    }
    std::sort(starts.begin(), starts.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *edges.ids[a] < *edges.ids[b]; });
    enum class Seen : unsigned char { Not, OnPath, Done };
    std::vector<Seen> seen(edges.ids.size(), Seen::Not);
    std::vector<std::vector<std::uint32_t>> cycles;
    for (const std::uint32_t start : starts) {
        if (seen[start] != Seen::Not) continue;
        std::vector<std::pair<std::uint32_t, std::size_t>> path{{start, 0}};
        seen[start] = Seen::OnPath;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const std::vector<std::uint32_t>& children = edges.below[node];
            if (next >= children.size()) {
                seen[node] = Seen::Done;
                path.pop_back();
                continue;
            }
            const std::uint32_t child = children[next++];
            Seen& state = seen[child];
            if (state == Seen::OnPath) {
                std::vector<std::uint32_t> cycle;
                bool on = false;
                for (const auto& [step, unusedNext] : path) {
                    static_cast<void>(unusedNext);
                    if (step == child) on = true;
                    if (on) cycle.push_back(step);
                }
                cycle.push_back(child);
                cycles.push_back(std::move(cycle));
            } else if (state == Seen::Not) {
                state = Seen::OnPath;
                path.emplace_back(child, 0);
            }
        }
    }
    return cycles;
}

void CheckStructure(std::vector<std::string>& problems) {
    {
        Statement unknown("SELECT name, plm_id, kind FROM objects WHERE kind NOT IN (0, 1, 2, 3)");
        while (unknown.Step()) {
            problems.push_back("object " + Named(unknown.Text(0), unknown.Text(1)) +
                               " is of unknown kind " + unknown.Text(2));
        }
    }
    // Every instance with its assembly and what it instantiates, in one pass (in the order the
    // table holds them): an instance always has both, and neither is an instance, which no walk
    // of the structure reaches or deletes. The edges of the walk below come with them.
    std::vector<std::string> lost, nested, instantiating;
    Edges edges;
    {
        Statement instances(
            "SELECT o.name, o.plm_id, o.parent, o.instance_of,"
            " CASE WHEN p.plm_id IS NULL THEN 0 ELSE 1 END, COALESCE(p.kind, -1),"
            " COALESCE(p.name, ''), COALESCE(p.plm_id, ''),"
            " CASE WHEN r.plm_id IS NULL THEN 0 ELSE 1 END, COALESCE(r.kind, -1),"
            " COALESCE(r.name, ''), COALESCE(r.plm_id, '') FROM objects o"
            " LEFT JOIN objects p ON p.plm_id = o.parent"
            " LEFT JOIN objects r ON r.plm_id = o.instance_of WHERE o.kind IN (1, 3)");
        auto isInstance = [](std::int64_t kind) { return kind == 1 || kind == 3; };
        while (instances.Step()) {
            const bool hasParent = instances.Int(4) != 0;
            const bool hasReference = instances.Int(8) != 0;
            if (!hasParent || !hasReference) {
                lost.push_back("instance " + instances.Text(0) + " (" + instances.Text(1) +
                               ") has lost its assembly or what it instantiates");
            }
            if (hasParent && isInstance(instances.Int(5))) {
                nested.push_back("instance " + Named(instances.Text(0), instances.Text(1)) +
                                 " has for its assembly the instance " +
                                 Named(instances.Text(6), instances.Text(7)));
            }
            if (hasReference && isInstance(instances.Int(9))) {
                instantiating.push_back("instance " + Named(instances.Text(0), instances.Text(1)) +
                                        " has for what it instantiates the instance " +
                                        Named(instances.Text(10), instances.Text(11)));
            }
            edges.Add(instances.Text(2), instances.Text(3));
        }
    }
    for (std::vector<std::string>* found : {&lost, &nested, &instantiating}) {
        problems.insert(problems.end(), found->begin(), found->end());
    }
    // A reference that contains itself, through the instances it aggregates. The names of the
    // references are read for the message only, when there is a cycle to tell.
    const std::vector<std::vector<std::uint32_t>> cycles = Cycles(edges);
    if (cycles.empty()) return;
    std::unordered_map<std::string, std::string> names;
    {
        Statement all("SELECT plm_id, name FROM objects WHERE kind IN (0, 2)");
        while (all.Step()) names[all.Text(0)] = all.Text(1);
    }
    for (const std::vector<std::uint32_t>& cycle : cycles) {
        std::string text;
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const std::string& id = *edges.ids[cycle[i]];
            text += Named(names[id], id) + (i + 1 < cycle.size() ? " > " : "");
        }
        problems.push_back("a cycle: " + text);
    }
}

// The entries and the rows of the journal agree: every undo and every row is of a deletion it
// lists, and every deletion it lists has rows.
void CheckEntries(std::vector<std::string>& problems) {
    {
        Statement orphans(
            "SELECT deletion FROM undos u"
            " WHERE NOT EXISTS (SELECT 1 FROM deletions e WHERE e.id = u.deletion)"
            " ORDER BY deletion");
        while (orphans.Step()) {
            problems.push_back("the journal holds an undo of deletion " + orphans.Text(0) +
                               ", which it does not list");
        }
    }
    {
        // Each deletion the rows name, found by stepping from one to the next in the rows'
        // index rather than by reading every row.
        Statement orphans(
            "WITH RECURSIVE named(deletion) AS (SELECT min(deletion) FROM deleted_objects"
            " UNION ALL SELECT (SELECT min(d.deletion) FROM deleted_objects d"
            "  WHERE d.deletion > named.deletion) FROM named WHERE named.deletion IS NOT NULL)"
            " SELECT deletion FROM named WHERE deletion IS NOT NULL"
            " AND NOT EXISTS (SELECT 1 FROM deletions e WHERE e.id = named.deletion)"
            " ORDER BY deletion");
        while (orphans.Step()) {
            problems.push_back("the journal holds rows of deletion " + orphans.Text(0) +
                               ", which it does not list");
        }
    }
    {
        Statement empty(
            "SELECT id FROM deletions e"
            " WHERE NOT EXISTS (SELECT 1 FROM deleted_objects d WHERE d.deletion = e.id)"
            " ORDER BY id");
        while (empty.Step()) {
            problems.push_back("the journal lists deletion " + empty.Text(0) +
                               " without the objects it removed");
        }
    }
}

// No row of a deletion not undone is back in the database.
void CheckDeletedStayGone(std::vector<std::string>& problems) {
    // A row of a deletion not undone is one that is gone: the same id back in the database means
    // the journal and the objects disagree (an undo would clash with it). Only the rows of those
    // deletions are read: a journal of undone deletions costs nothing here.
    Statement back(
        "SELECT d.deletion, d.plm_id FROM deleted_objects d"
        " WHERE d.deletion IN (SELECT e.id FROM deletions e"
        "  WHERE NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = e.id))"
        " AND EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
        " ORDER BY d.deletion, d.seq");
    while (back.Step()) {
        problems.push_back("deletion " + back.Text(0) + " journals " + back.Text(1) +
                           ", which the database holds");
    }
}

// The newest deletion undone; 0 when none is.
std::int64_t NewestUndone() {
    Statement undos("SELECT COALESCE(max(deletion), 0) FROM undos");
    return undos.Step() ? undos.Int(0) : 0;
}

// The oldest deletion in force (not undone); 0 when none is.
std::int64_t OldestInForce() {
    Statement oldest(
        "SELECT COALESCE(min(e.id), 0) FROM deletions e"
        " WHERE NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = e.id)");
    return oldest.Step() ? oldest.Int(0) : 0;
}

// Whether any PLM id the journal holds is not in the database. Where the engine merges ordered
// differences, the journal's index of ids and the objects' are read in order and merged: no row
// of the journal itself is read.
bool AnyGone() {
    Statement gone(
        Connection().MergesOrderedDifferences()
            ? "SELECT plm_id FROM deleted_objects EXCEPT SELECT plm_id FROM objects"
              " ORDER BY 1 LIMIT 1"
            : "SELECT 1 FROM deleted_objects d"
              " WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id) LIMIT 1");
    return gone.Step();
}

// Whether every PLM id the journal holds that is not in the database is in a deletion in force
// later than `after`: as AnyGone, with the ids of those deletions' rows besides.
bool GoneTakenAfter(std::int64_t after) {
    Statement notTaken(
        Connection().MergesOrderedDifferences()
            ? "SELECT plm_id FROM deleted_objects EXCEPT SELECT plm_id FROM objects"
              " EXCEPT SELECT d.plm_id FROM deleted_objects d WHERE d.deletion IN (SELECT e.id"
              " FROM deletions e WHERE e.id > ?1"
              " AND NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = e.id))"
              " ORDER BY 1 LIMIT 1"
            : "SELECT 1 FROM deleted_objects d"
              " WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
              " AND NOT EXISTS (SELECT 1 FROM deleted_objects h WHERE h.plm_id = d.plm_id"
              "  AND h.deletion IN (SELECT e.id FROM deletions e WHERE e.id > ?1"
              "  AND NOT EXISTS (SELECT 1 FROM undos u WHERE u.deletion = e.id))) LIMIT 1");
    notTaken.Bind(1, after);
    return !notTaken.Step();
}

// Whether a row of a deletion undone later than `after` is not in the database and in no later
// deletion: what CheckUndoneAreBack reports, read row by row.
bool LostAfter(std::int64_t after) {
    Statement lost(
        "SELECT 1 FROM deleted_objects d"
        " WHERE d.deletion IN (SELECT u.deletion FROM undos u WHERE u.deletion > ?1)"
        " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.seq = d.seq AND o.plm_id = d.plm_id)"
        " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
        " AND NOT EXISTS (SELECT 1 FROM deleted_objects l"
        "  WHERE l.plm_id = d.plm_id AND l.deletion > d.deletion) LIMIT 1");
    lost.Bind(1, after);
    return lost.Step();
}

// Whether any row of an undone deletion is missing from the database: false when none can be,
// true when one may be (CheckUndoneAreBack then says which, unless a later deletion took it).
// The rows of the undone deletions grow with every deletion undone: they are read only when the
// indexes of ids cannot tell. When every id the journal holds is in the database, every row is
// back. When every id that is not is in a deletion in force later than the newest undone one,
// that deletion or a later one is the newest of each such id, and every undone row of it was
// taken again. When every such id is in some deletion in force, only a row of a deletion undone
// after the oldest in force can be the newest of its id.
bool UndoneMayBeMissing() {
    const std::int64_t newestUndone = NewestUndone();
    if (newestUndone == 0 || !AnyGone() || GoneTakenAfter(newestUndone)) return false;
    if (GoneTakenAfter(0)) return LostAfter(OldestInForce());
    Statement any(
        "SELECT 1 FROM deleted_objects d WHERE d.deletion IN (SELECT u.deletion FROM undos u)"
        " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.seq = d.seq AND o.plm_id = d.plm_id)"
        " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id) LIMIT 1");
    return any.Step();
}

// No row of an undone deletion is missing from the database, unless a later deletion took it.
// Where many are missing, a later deletion took most, and each id's newest deletion, found once
// for all ids, is cheaper than a search of later rows for each.
void CheckUndoneAreBack(std::vector<std::string>& problems) {
    if (!UndoneMayBeMissing()) return;
    Statement lost(
        "WITH newest AS MATERIALIZED (SELECT plm_id, max(deletion) AS deletion"
        " FROM deleted_objects GROUP BY plm_id)"
        " SELECT d.deletion, d.name, d.plm_id FROM deleted_objects d"
        " JOIN newest n ON n.plm_id = d.plm_id AND n.deletion = d.deletion"
        " WHERE d.deletion IN (SELECT u.deletion FROM undos u)"
        " AND NOT EXISTS (SELECT 1 FROM objects o WHERE o.plm_id = d.plm_id)"
        " ORDER BY d.deletion, d.seq");
    while (lost.Step()) {
        problems.push_back("deletion " + lost.Text(0) + " was undone, but " +
                           Named(lost.Text(1), lost.Text(2)) + " is not in the database");
    }
}

void CheckJournal(std::vector<std::string>& problems) {
    CheckEntries(problems);
    CheckDeletedStayGone(problems);
    CheckUndoneAreBack(problems);
}

}  // namespace

std::vector<std::string> Check(unsigned parts) {
    std::vector<std::string> problems;
    if (parts & KelHost::kCheckStorage) problems = Connection().StorageFindings();
    std::vector<std::string> tables;
    CheckTables(tables);
    if (parts & KelHost::kCheckTables)
        problems.insert(problems.end(), tables.begin(), tables.end());
    // What reads a missing table or column would fail: those checks wait for the tables.
    if (!tables.empty()) return problems;
    if (parts & KelHost::kCheckStructure) CheckStructure(problems);
    if (parts & KelHost::kCheckJournal) CheckJournal(problems);
    return problems;
}

}  // namespace kelhost::db
