// SPDX-License-Identifier: Apache-2.0
// The connection's lists of a deletion's rows, that a statement then works on as a whole: the
// PLM ids (kel_ids), or on SQLite, when every object was read at once, the row numbers of those
// ids (kel_rows); and the removal of a deletion's rows through them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseBackend.h"
#include "DatabaseSession.h"
#include "HostDatabase.h"
#include "PlmIdIndex.h"

namespace kelhost::db {

namespace {

// How many PLM ids one statement puts in the connection's list of ids.
constexpr int kIdsAStatement = 100;

// "INSERT INTO kel_ids (plm_id) VALUES (?1), (?2), ... ON CONFLICT DO NOTHING" (`into`: the
// table and its column): fixed, so prepared once.
std::string StageText(const char* into) {
    std::string text = std::string("INSERT INTO ") + into + " VALUES ";
    for (int i = 1; i <= kIdsAStatement; ++i) {
        text += (i == 1 ? "(?" : ", (?") + std::to_string(i) + ")";
    }
    return text + " ON CONFLICT DO NOTHING";
}
const char* StageStatement() {
    static const std::string sql = StageText("kel_ids (plm_id)");
    return sql.c_str();
}
const char* StageRowsStatement() {
    static const std::string sql = StageText("kel_rows (seq)");
    return sql.c_str();
}

}  // namespace

// Makes `plmIds` (each once) the connection's list of ids, the temporary table kel_ids, that a
// statement then works on as a whole: on a server that takes a list as a parameter one statement
// for them all, else a statement for a hundred ids, not one an id.
void StageIds(const std::vector<std::string>& plmIds) {
    Database& db = Db();
    if (!plmIds.empty() && !db.stagedRows && db.staged == plmIds && Connection().InTransaction()) {
        return;
    }
    Unstage();
    Statement("CREATE TEMP TABLE IF NOT EXISTS kel_ids (plm_id TEXT PRIMARY KEY)").Run();
    Statement("DELETE FROM kel_ids").Run();
    if (Connection().BindsTextLists()) {
        if (!plmIds.empty()) {
            Statement("INSERT INTO kel_ids (plm_id) SELECT unnest(?1::text[]) ON CONFLICT DO NOTHING")
                .BindTexts(1, plmIds)
                .Run();
        }
    } else {
        for (std::size_t first = 0; first < plmIds.size(); first += kIdsAStatement) {
            Statement stage(StageStatement());
            // The last statement repeats the last id in the places it has no other for.
            for (int i = 0; i < kIdsAStatement; ++i) {
                const std::size_t at =
                    std::min(first + static_cast<std::size_t>(i), plmIds.size() - 1);
                stage.Bind(i + 1, plmIds[at]);
            }
            stage.Run();
        }
    }
    if (Connection().InTransaction()) db.staged = plmIds;
}

// In a transaction, the row numbers of `plmIds` (to `seqs`) when each is that of a row read all
// at once and numbered (Database::allSeqs): what the session read then is what the database
// holds, and those numbers name the same rows as the ids.
bool RowsOf(const std::vector<std::string>& plmIds, std::vector<std::int64_t>& seqs) {
    Database& db = Db();
    if (plmIds.empty() || !db.allKnown || !db.known.empty() || db.allSeqs.empty() ||
        Connection().BindsTextLists() || !Connection().InTransaction()) {
        return false;
    }
    seqs.clear();
    seqs.reserve(plmIds.size());
    for (const std::string& plmId : plmIds) {
        const std::size_t at = db.allIndex.Find(*db.allRows, plmId);
        if (at == PlmIdIndex::kNone) return false;
        seqs.push_back(db.allSeqs[at]);
    }
    return true;
}

// Makes the row numbers `seqs` of `plmIds` the connection's list of rows, the temporary table
// kel_rows, as StageIds does the ids: a statement then finds each row by its number, not by its
// id first.
void StageRows(const std::vector<std::int64_t>& seqs, const std::vector<std::string>& plmIds) {
    Database& db = Db();
    Unstage();
    Statement("CREATE TEMP TABLE IF NOT EXISTS kel_rows (seq INTEGER PRIMARY KEY)").Run();
    Statement("DELETE FROM kel_rows").Run();
    for (std::size_t first = 0; first < seqs.size(); first += kIdsAStatement) {
        Statement stage(StageRowsStatement());
        // The last statement repeats the last row in the places it has no other for.
        for (int i = 0; i < kIdsAStatement; ++i) {
            stage.Bind(i + 1, seqs[std::min(first + static_cast<std::size_t>(i), seqs.size() - 1)]);
        }
        stage.Run();
    }
    db.staged = plmIds;
    db.stagedRows = true;
}

void RemoveAll(const std::vector<std::string>& plmIds) {
    if (plmIds.empty()) return;
    // The rows the journal just staged for these ids, no row changed since (a change forgets
    // them): removed by their numbers.
    const bool staged = Db().stagedRows && Db().staged == plmIds && Connection().InTransaction();
    ForgetObjects();
    if (staged) {
        Statement("DELETE FROM objects WHERE seq IN (SELECT seq FROM kel_rows)").Run();
        return;
    }
    // A server that takes the ids as one parameter needs no list of them of its own.
    if (Connection().BindsTextLists()) {
        Statement("DELETE FROM objects WHERE plm_id = ANY(?1::text[])").BindTexts(1, plmIds).Run();
        return;
    }
    StageIds(plmIds);
    Statement("DELETE FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)").Run();
}

}  // namespace kelhost::db
