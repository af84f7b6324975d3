// SPDX-License-Identifier: Apache-2.0
// The rules that must hold when a transaction commits, on PostgreSQL: since schema version 7 each
// statement notes its rows and one deferred check a statement reads them all. As an ordinary
// login with psql, a change of many rows that breaks a rule is refused with the words that the
// checks of version 6, a row at a time, gave (the first row that breaks it); savepoints, SET
// CONSTRAINTS and exception blocks change only when the checks run; concurrent transactions are
// judged on what holds at their commit; nobody reads, forges or skips the checks.

#include <nlohmann/json.hpp>

#include "KelplmServer.h"
#include "Version6Checks.h"

namespace {

struct Case {
    std::string what;
    std::string sql;      // as ann; "@s" is the schema, "@a" ann's name as a literal
    std::string message;  // a part of the refusal; "" for a transaction that commits
};

class KelplmCommitChecks : public KelplmServer {
protected:
    void SetUp() override {
        KelplmServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ann_ = NewLogin("ann", "designer");
    }
    void TearDown() override {
        for (const auto& [db, schema] : generated_) KelHost::DropScratchDatabase(db);
        KelplmServer::TearDown();
    }

    // A new product database of a generated structure of 300 objects, all ann's; with the checks
    // of version 6 instead of its own where `rowChecks`. Its URI for ann is Uri(ann_) of it.
    std::string Generated(bool rowChecks) {
        const std::string db = KelHost::NewScratchDatabase(KelTestDatabase::Server());
        const KelplmResult init = On(db, {"init", "--size", "300"});
        EXPECT_EQ(init.status, 0) << init.err;
        std::string schema = Psql(db, "SELECT current_schema()").out;
        while (!schema.empty() && schema.back() == '\n') schema.pop_back();
        generated_.emplace_back(db, schema);
        EXPECT_EQ(On(db, {"users", "add", ann_, "designer"}).status, 0);
        std::string sql = "UPDATE @s.objects SET owner = '" + ann_ + "';";
        if (rowChecks) {
            sql += std::string("SET ROLE kel_owner;") + version6::kWithoutVersion7Checks +
                   version6::kRowChecks;
        }
        const KelplmResult made = In(db, schema, sql);
        EXPECT_EQ(made.status, 0) << made.err;
        return db;
    }
    // psql on `uri`, "@s" being `schema`, "@a" ann's name as a literal.
    KelplmResult In(const std::string& uri, const std::string& schema, std::string sql) {
        for (std::size_t at = sql.find("@a"); at != std::string::npos; at = sql.find("@a", at)) {
            sql.replace(at, 2, "'" + ann_ + "'");
        }
        const std::string kept = schema_;
        schema_ = schema;
        KelplmResult result = Psql(uri, sql);
        schema_ = kept;
        return result;
    }
    // psql runs `first` on `uri` and, a moment later while it still runs, `second`; their results.
    std::pair<KelplmResult, KelplmResult> Together(const std::string& uri, const std::string& schema,
                                                   std::string first, std::string second) {
        for (std::string* sql : {&first, &second}) {
            for (const char* mark : {"@s", "@a"}) {
                const std::string value = *mark == '@' && mark[1] == 's' ? schema : "'" + ann_ + "'";
                for (std::size_t at = sql->find(mark); at != std::string::npos;
                     at = sql->find(mark, at + value.size())) {
                    sql->replace(at, 2, value);
                }
            }
        }
        const std::filesystem::path f = folder_ / ".first", s = folder_ / ".second";
        auto run = [&](const std::string& sql, const std::filesystem::path& to) {
            return "psql -X -q -tA -v ON_ERROR_STOP=1 " + ShellQuoted(uri) + " -c " +
                   ShellQuoted(sql) + " </dev/null >" + ShellQuoted(to.string() + ".out") +
                   " 2>" + ShellQuoted(to.string() + ".err") + "; echo $? >" +
                   ShellQuoted(to.string() + ".status");
        };
        const std::string both = "(" + run(first, f) + ") & sleep 0.3; " + run(second, s) + "; wait";
        EXPECT_EQ(std::system(both.c_str()), 0);
        auto result = [](const std::filesystem::path& from) {
            KelplmResult r;
            r.status = std::atoi(FileText(from.string() + ".status").c_str());
            r.out = FileText(from.string() + ".out");
            r.err = FileText(from.string() + ".err");
            return r;
        };
        return {result(f), result(s)};
    }
    std::string AsAnn(const std::string& db) const {
        std::string uri = db;
        uri.replace(uri.find("user=kel"), 8, "user=" + ann_);
        return uri;
    }
    // The server's words: the line of the error, without the function it came from.
    static std::string Refusal(const std::string& err) {
        const std::size_t at = err.find("ERROR:");
        if (at == std::string::npos) return "";
        return err.substr(at, err.find('\n', at) - at);
    }

    std::string ann_;
    std::vector<std::pair<std::string, std::string>> generated_;  // (URI, schema)
};

// Journals the objects of `ids` (a query of PLM ids) in a new entry of ann's; removes them.
std::string Journal(const std::string& ids) {
    return "SELECT @s.kel_journal_objects(@s.kel_journal_entry('now', @a, @a, 'psql', ''),"
           " ARRAY(" + ids + "));";
}
std::string Remove(const std::string& ids) {
    return "SELECT @s.kel_remove_all(ARRAY(" + ids + "));";
}
// Sets of objects of the generated structure: the instances of representations that nothing uses
// (in parts neither locked nor released), the last of them, the others; the representations.
const std::string kFree =
    " FROM @s.objects s JOIN @s.objects p ON p.plm_id = s.parent WHERE s.kind = 3"
    " AND p.maturity <> 'RELEASED' AND p.locked_by = ''";
const std::string kShapes = "SELECT s.plm_id" + kFree + " ORDER BY s.seq";
const std::string kLastShape = "SELECT s.plm_id" + kFree + " ORDER BY s.seq DESC LIMIT 1";
const std::string kShapesButLast =
    "SELECT s.plm_id" + kFree + " AND s.seq < (SELECT max(s.seq)" + kFree + ") ORDER BY s.seq";
const std::string kRepresentations = "SELECT plm_id FROM @s.objects WHERE kind = 2 ORDER BY seq";

// Each transaction, through psql as ann, gives the same outcome and words on a database with the
// checks of version 6, one a row, as on one with those of this version; a refused one changes
// nothing, and nothing of the checks is left behind.
TEST_F(KelplmCommitChecks, ManyRowsAreJudgedAtCommitAsOneRowAtATime) {
    const std::string db6 = Generated(true), db7 = Generated(false);
    ASSERT_FALSE(HasFailure());
    const std::string reusedOut = "SELECT plm_id FROM @s.objects WHERE name = 'Std-2.1'";
    const std::string inLocked = "SELECT plm_id FROM @s.objects WHERE name = 'Part-100-Shape.1'";
    const std::string inReleased = "SELECT plm_id FROM @s.objects WHERE name = 'Part-65-Shape.1'";
    const std::string exception =
        "DO $$ BEGIN SET CONSTRAINTS ALL IMMEDIATE;"
        " EXCEPTION WHEN insufficient_privilege THEN RAISE NOTICE 'caught'; END $$;";
    const Case cases[] = {
        {"many rows journaled, the last kept", Journal(kShapes) + Remove(kShapesButLast),
         "is journaled but still in the database"},
        {"many journaled, none removed", Journal(kShapes), "is journaled but still in the database"},
        {"representations removed that their instances use",
         Journal(kShapesButLast + ") || ARRAY(" + kRepresentations) + Remove(kShapesButLast) +
             Remove(kRepresentations),
         "cannot go: it is still used by"},
        {"a reusable part taken out of its assembly among many",
         Journal(kShapes + ") || ARRAY(" + reusedOut) + Remove(kShapes) + Remove(reusedOut),
         "Std-2.1 cannot go: Std-2 is reused by"},
        {"an instance out of an assembly locked by another, then one out of a released one",
         Journal(kShapes + ") || ARRAY(" + inLocked + ") || ARRAY(" + inReleased) +
             Remove(kShapes + ") || ARRAY(" + inLocked + ") || ARRAY(" + inReleased),
         "Part-100-Shape.1 cannot be removed: its assembly Part-100 is locked by bob"},
        {"the same the other way round",
         Journal(kShapes + ") || ARRAY(" + inReleased + ") || ARRAY(" + inLocked) +
             Remove(kShapes + ") || ARRAY(" + inReleased + ") || ARRAY(" + inLocked),
         "Part-65-Shape.1 cannot be removed: its assembly Part-65 is released"},
        {"entries that remove nothing",
         "SELECT @s.kel_journal_entry('now', @a, @a, 'psql', '');"
         "SELECT @s.kel_journal_entry('now', @a, @a, 'psql', '');",
         "removes nothing"},
        {"checked part-way: refused at SET CONSTRAINTS",
         Journal(kShapes) + "SET CONSTRAINTS ALL IMMEDIATE;" + Remove(kShapes),
         "is journaled but still in the database"},
        {"checked, then aborted",
         Journal(kShapes) + Remove(kShapes) + "SET CONSTRAINTS ALL IMMEDIATE; SELECT 1/0;",
         "division by zero"},
        {"a refusal caught in an exception block is refused again at commit",
         Journal(kShapes) + Remove(kShapesButLast) + exception,
         "is journaled but still in the database"},
        {"checked part-way, then rolled back to a savepoint before the last removal",
         Journal(kShapes) + Remove(kShapesButLast) + "SAVEPOINT a;" + Remove(kLastShape) +
             "SET CONSTRAINTS ALL IMMEDIATE; ROLLBACK TO a; SET CONSTRAINTS ALL DEFERRED;",
         "is journaled but still in the database"},
        {"the breach rolled back to a savepoint",
         Journal(kShapes) + Remove(kShapesButLast) + "SAVEPOINT a;" + Remove(kLastShape) +
             Journal(kRepresentations) + Remove(kRepresentations) + "ROLLBACK TO a;" +
             Remove(kLastShape),
         ""},
        {"put back without its undo",
         "SELECT @s.kel_restore_deletion((SELECT max(id) FROM @s.deletions));",
         "is back without the undo of its deletion"},
        {"put back with its undo",
         "SELECT @s.kel_restore_deletion((SELECT max(id) FROM @s.deletions));"
         "SELECT @s.kel_record_undo((SELECT max(id) FROM @s.deletions), 'now', @a, @a, '');",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string words[2];
        for (int version = 0; version < 2; ++version) {
            const auto& [db, schema] = generated_[version];
            const std::string before = Dump(db);
            const KelplmResult result = In(AsAnn(db), schema, "BEGIN;" + c.sql + "COMMIT;");
            words[version] = Refusal(result.err);
            if (c.message.empty()) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_TRUE(Dump(db) != before);
            } else {
                EXPECT_NE(result.status, 0) << result.out;
                EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
                EXPECT_TRUE(Dump(db) == before) << "the database changed";
            }
        }
        EXPECT_EQ(words[1], words[0]) << "version 6 said " << words[0];
    }
    const KelplmResult left = In(db7, generated_[1].second, "SELECT count(*) FROM @s.commit_checks");
    EXPECT_EQ(left.out, "0\n") << left.err;
    for (const std::string& db : {db6, db7}) {
        EXPECT_EQ(On(AsAnn(db), {"delete", "Plant"}).status, 0);
        EXPECT_EQ(On(AsAnn(db), {"undo"}).status, 0);
    }
}

// The checks are the server's own: an ordinary login may not read, forge or delete what they
// check, turn them off or call them, nor shadow their tables with its own; SET CONSTRAINTS only
// moves them.
TEST_F(KelplmCommitChecks, NobodyReadsForgesOrSkipsTheChecks) {
    const std::string dora = NewLogin("dora", "designer");
    const std::string d = "'" + dora + "'";
    const std::string entry = "SELECT @s.kel_journal_entry('now', " + d + ", " + d + ", 'psql', '');";
    const struct {
        const char* what;
        std::string sql;
        const char* message;
    } attacks[] = {
        {"read them", "SELECT count(*) FROM @s.commit_checks", "permission denied"},
        {"forge one", "INSERT INTO @s.commit_checks (what, deletions) VALUES (4, '{1}')",
         "permission denied"},
        {"delete them", entry + "DELETE FROM @s.commit_checks", "permission denied"},
        {"empty them", entry + "TRUNCATE @s.commit_checks", "permission denied"},
        {"turn off the check", "ALTER TABLE @s.commit_checks DISABLE TRIGGER kel_at_commit",
         "must be owner"},
        {"turn off the notes", "ALTER TABLE @s.deletions DISABLE TRIGGER kel_entries",
         "must be owner"},
        {"turn off every trigger", "SET session_replication_role = replica; " + entry,
         "permission denied to set parameter"},
        {"defer them all", "SET CONSTRAINTS ALL DEFERRED; " + entry, "removes nothing"},
        {"defer the check by name", "SET CONSTRAINTS @s.kel_at_commit DEFERRED; " + entry,
         "removes nothing"},
        {"call the check", "SELECT @s.kel_check_at_commit()", "can only be called as triggers"},
        {"call a note", "SELECT @s.kel_note_entries()", "can only be called as triggers"},
        {"a table of its own named like the checks",
         "CREATE TEMP TABLE commit_checks (what integer, deletions bigint[]); " + entry,
         "removes nothing"},
        {"a table of its own named like the rows noted",
         "CREATE TEMP TABLE came (id bigint); " + entry, "removes nothing"},
    };
    const std::string before = Dump(db_);
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.what);
        const KelplmResult result = Psql(Uri(dora), "BEGIN;" + attack.sql + ";COMMIT;");
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find(attack.message), std::string::npos) << result.err;
        EXPECT_TRUE(Dump(db_) == before) << "the database changed";
    }
    const KelplmResult verify = On(db_, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    // verify finds the checks turned off, or readable by the users role.
    ASSERT_EQ(Psql(db_, "ALTER TABLE @s.commit_checks DISABLE TRIGGER kel_at_commit").status, 0);
    EXPECT_NE(On(db_, {"verify"}).out.find("the guard kel_at_commit on commit_checks is disabled"),
              std::string::npos);
    ASSERT_EQ(Psql(db_, "ALTER TABLE @s.commit_checks ENABLE TRIGGER kel_at_commit;"
                        "GRANT SELECT ON @s.commit_checks TO kel_users").status,
              0);
    EXPECT_NE(On(db_, {"verify"}).out.find("kel_users may SELECT on commit_checks"),
              std::string::npos);
}

// Two transactions of ann's at once on each database: the first waits a second before its
// commit, the second runs and commits meanwhile. Both are judged as the checks a row at a time
// judged them, on what holds when each commits: on READ COMMITTED disjoint deletions both
// commit, and a representation may go whose instance a concurrent deletion removed meanwhile; on
// the host's SERIALIZABLE the first is the one to retry (the host does) in both cases.
TEST_F(KelplmCommitChecks, ConcurrentTransactionsAreJudgedAtTheirCommit) {
    const std::string half = "SELECT s.plm_id" + kFree + " AND s.seq % 2 = @half ORDER BY s.seq";
    auto halfOf = [&](const char* which) {
        std::string sql = half;
        sql.replace(sql.find("@half"), 5, which);
        return sql;
    };
    // Part-45-Shape and its instance.
    const std::string shape = "SELECT plm_id FROM @s.objects WHERE name = 'Part-45-Shape'";
    const std::string instance = "SELECT plm_id FROM @s.objects WHERE name = 'Part-45-Shape.1'";
    const char* const kConflict = "could not serialize access";
    const struct {
        const char* what;
        const char* isolation;
        std::string first, second;
        const char* refusal;  // of the first; "" where it commits
    } cases[] = {
        {"disjoint deletions", "READ COMMITTED", Journal(halfOf("0")) + Remove(halfOf("0")),
         Journal(halfOf("1")) + Remove(halfOf("1")), ""},
        // (As the server had it a row at a time: the first's reads of the tables the second
        // wrote make it the one to retry, as the host does.)
        {"disjoint deletions", "SERIALIZABLE", Journal(halfOf("0")) + Remove(halfOf("0")),
         Journal(halfOf("1")) + Remove(halfOf("1")), kConflict},
        {"the user gone meanwhile", "READ COMMITTED", Journal(shape) + Remove(shape),
         Journal(instance) + Remove(instance), ""},
        {"the user gone meanwhile", "SERIALIZABLE", Journal(shape) + Remove(shape),
         Journal(instance) + Remove(instance), kConflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.isolation);
        for (const bool rowChecks : {true, false}) {
            SCOPED_TRACE(rowChecks ? "version 6" : "this version");
            const std::string db = Generated(rowChecks);
            const std::string schema = generated_.back().second;
            const std::string begin = std::string("BEGIN ISOLATION LEVEL ") + c.isolation + ";";
            const std::string before = Dump(db);
            const auto [first, second] =
                Together(AsAnn(db), schema, begin + c.first + "SELECT pg_sleep(1); COMMIT;",
                         begin + c.second + "COMMIT;");
            EXPECT_EQ(second.status, 0) << second.err;
            if (*c.refusal) {
                EXPECT_NE(first.status, 0);
                EXPECT_NE(first.err.find(c.refusal), std::string::npos) << first.err;
            } else {
                EXPECT_EQ(first.status, 0) << first.err;
            }
            const nlohmann::json history =
                nlohmann::json::parse(On(db, {"history", "--json"}).out);
            EXPECT_EQ(history["deletions"].size(), first.status == 0 ? 2u : 1u);
            EXPECT_TRUE(Dump(db) != before);
        }
    }
}

// A database of version 6 checks the rules at commit a row at a time (made here by init, with
// those checks instead of this version's, at version 6): commands refuse it and point to upgrade,
// which puts this version's checks in their place, owned by the database's owner role; the users
// work on, and the rules hold as before.
TEST_F(KelplmCommitChecks, UpgradeFrom6ChecksOnceAStatement) {
    const std::string dora = NewLogin("dora", "designer");
    GiveTo(dora, {"Press-Logic", "Press-Function"});
    ASSERT_EQ(As(dora, {"delete", "Press-Logic"}).status, 0);
    const KelplmResult earlier =
        Psql(db_, std::string("SET ROLE kel_owner;") + version6::kWithoutVersion7Checks +
                      version6::kRowChecks + "UPDATE @s.product_database SET schema_version = 6");
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const KelplmResult before = As(dora, {"tree"});
    EXPECT_EQ(before.status, 2);
    EXPECT_NE(before.err.find("schema version 6; this host reads version 7 (kelplm upgrade takes "
                              "it to version 7)"),
              std::string::npos)
        << before.err;

    const KelplmResult upgraded = On(db_, {"upgrade"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    EXPECT_EQ(upgraded.out, "upgraded the PostgreSQL database from schema version 6 to 7\n");
    const KelplmResult verify = On(db_, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("no problems found"), std::string::npos) << verify.out;
    const KelplmResult left = Psql(
        db_, "SELECT count(*) FROM pg_proc WHERE pronamespace = to_regnamespace(current_schema())"
             " AND proname IN ('kel_kept_structure', 'kel_journal_kept', 'kel_deletion_removes',"
             " 'kel_back_with_undo');"
             "SELECT pg_get_userbyid(relowner) FROM pg_class WHERE relname = 'commit_checks'"
             " AND relnamespace = to_regnamespace(current_schema());"
             "SELECT count(*) FROM pg_constraint WHERE conname = 'deleted_objects_deletion_fkey'"
             " AND connamespace = to_regnamespace(current_schema())");
    EXPECT_EQ(left.out, "0\nkel_owner\n0\n") << left.err;

    const std::string d = "'" + dora + "'";
    const std::string dump = Dump(db_);
    for (const std::string& sql :
         {"SELECT @s.kel_journal_entry('now', " + d + ", " + d + ", 'psql', '')",
          std::string("SELECT count(*) FROM @s.commit_checks")}) {
        const KelplmResult refused = Psql(Uri(dora), sql);
        EXPECT_NE(refused.status, 0) << sql;
        EXPECT_TRUE(refused.err.find("removes nothing") != std::string::npos ||
                    refused.err.find("permission denied") != std::string::npos)
            << refused.err;
    }
    EXPECT_TRUE(Dump(db_) == dump);
    const KelplmResult undo = As(dora, {"undo"});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    const KelplmResult deletion = As(dora, {"delete", "Press-Function"});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
}

// Every journal row belongs to an entry of the journal (a foreign key until version 6): not even
// an administrator writing the tables directly adds rows of an entry that is not there, moves
// rows to one, or takes away, renumbers or empties entries whose rows stay; verify finds such
// rows where the guards were turned off.
TEST_F(KelplmCommitChecks, EveryJournalRowKeepsItsEntry) {
    ASSERT_EQ(On(db_, {"delete", "Press-Logic"}).status, 0);
    const nlohmann::json history = nlohmann::json::parse(On(db_, {"history", "--json"}).out);
    const std::string id = std::to_string(history["deletions"].back()["id"].get<long long>());
    const std::string copy = "INSERT INTO @s.deleted_objects SELECT 999, seq, plm_id, kind, type,"
                             " name, locked_by, maturity, reusable, mandatory, parent, instance_of,"
                             " owner FROM @s.deleted_objects WHERE deletion = " + id;
    const std::string missing = "journal rows of deletion 999, which is not in the journal";
    const std::string kept = "deletion " + id + " cannot go: its journal rows stay";
    const struct {
        const char* what;
        std::string sql;  // as kel, an administrator and superuser
        std::string message;
    } cases[] = {
        {"rows of no entry", copy, missing},
        {"rows moved to no entry",
         "UPDATE @s.deleted_objects SET deletion = 999 WHERE deletion = " + id, missing},
        {"the entry taken away", "DELETE FROM @s.deletions WHERE id = " + id, kept},
        {"the entry renumbered", "UPDATE @s.deletions SET id = DEFAULT WHERE id = " + id, kept},
        {"the entries emptied", "TRUNCATE @s.deletions, @s.undos", "cannot go: its journal rows"},
        {"the entries emptied with what refers to them", "TRUNCATE @s.deletions CASCADE",
         "cannot go: its journal rows"},
    };
    const std::string before = Dump(db_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KelplmResult result = Psql(db_, c.sql);
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(Dump(db_) == before) << "the database changed";
    }
    ASSERT_EQ(Psql(db_, "ALTER TABLE @s.deleted_objects DISABLE TRIGGER kel_rows_have_entries;" +
                            copy +
                            ";ALTER TABLE @s.deleted_objects ENABLE TRIGGER kel_rows_have_entries")
                  .status,
              0);
    const KelplmResult verify = On(db_, {"verify"});
    EXPECT_EQ(verify.status, 1) << verify.out;
    EXPECT_NE(verify.out.find(missing), std::string::npos) << verify.out;
}

}  // namespace
