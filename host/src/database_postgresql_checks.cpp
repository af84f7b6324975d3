// SPDX-License-Identifier: Apache-2.0
// The part of the product database's protection on PostgreSQL that holds at commit (see
// PostgresqlSchema.h; the rest is in database_postgresql_schema.cpp): the rules checked once a
// statement, and the entries of the journal's rows. As there, every function runs as the owner
// with its search path pinned and names every table with its schema.

#include "PostgresqlSchema.h"

namespace kelhost::db {
namespace {

// What must hold when a transaction commits, whatever it did on the way: nothing gone that a
// staying object uses, no journal row of an object still there, no deletion that removes nothing,
// no object back without the undo of its deletion. Each statement that removes objects, puts
// them back, journals rows or makes journal entries notes its rows (in their order) in one row of
// commit_checks, a table of the owner's that no user may read or write; that row's deferred
// constraint trigger checks them all at commit in a few statements (SET CONSTRAINTS only moves it
// earlier), with the words and the order of the checks one row at a time: the first row that
// breaks a rule, of the first statement, is the one named. The row itself goes again at once
// (the deferred trigger still sees it): nothing is left to read, and concurrent transactions
// share no rows to conflict on.
constexpr const char* kAtCommit =
    "CREATE TABLE @s.commit_checks ("
    " what INTEGER NOT NULL,"  // 1 objects removed, 2 put back, 3 journal rows, 4 journal entries
    " plm_ids TEXT[], names TEXT[], kinds INTEGER[], parents TEXT[], instance_ofs TEXT[],"
    " seqs BIGINT[], deletions BIGINT[]);"
    // (Kept as they are: compressing a row that goes again at once costs more than it saves.)
    "ALTER TABLE @s.commit_checks ALTER plm_ids SET STORAGE EXTERNAL,"
    " ALTER names SET STORAGE EXTERNAL, ALTER kinds SET STORAGE EXTERNAL,"
    " ALTER parents SET STORAGE EXTERNAL, ALTER instance_ofs SET STORAGE EXTERNAL,"
    " ALTER seqs SET STORAGE EXTERNAL, ALTER deletions SET STORAGE EXTERNAL;"
    "CREATE FUNCTION @s.kel_note_removed() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE t tid; BEGIN"
    "  INSERT INTO @s.commit_checks (what, plm_ids, names, kinds, parents, instance_ofs)"
    "   SELECT 1, array_agg(g.plm_id), array_agg(g.name), array_agg(g.kind), array_agg(g.parent),"
    "   array_agg(g.instance_of) FROM gone g HAVING count(*) > 0 RETURNING ctid INTO t;"
    "  DELETE FROM @s.commit_checks c WHERE c.ctid = t;"
    "  RETURN NULL;"
    " END $$;"
    // (Objects made anew have no PLM id yet.)
    "CREATE FUNCTION @s.kel_note_put_back() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE t tid; BEGIN"
    "  INSERT INTO @s.commit_checks (what, plm_ids, names, seqs)"
    "   SELECT 2, array_agg(g.plm_id), array_agg(g.name), array_agg(g.seq) FROM came g"
    "   WHERE g.plm_id IS NOT NULL HAVING count(*) > 0 RETURNING ctid INTO t;"
    "  DELETE FROM @s.commit_checks c WHERE c.ctid = t;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_note_journal_rows() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE t tid; BEGIN"
    "  INSERT INTO @s.commit_checks (what, plm_ids, names, deletions)"
    "   SELECT 3, array_agg(g.plm_id), array_agg(g.name), array_agg(g.deletion) FROM came g"
    "   HAVING count(*) > 0 RETURNING ctid INTO t;"
    "  DELETE FROM @s.commit_checks c WHERE c.ctid = t;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_note_entries() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE t tid; BEGIN"
    "  INSERT INTO @s.commit_checks (what, deletions)"
    "   SELECT 4, array_agg(g.id) FROM came g HAVING count(*) > 0 RETURNING ctid INTO t;"
    "  DELETE FROM @s.commit_checks c WHERE c.ctid = t;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_check_at_commit() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE g record; user_name text; reused text; BEGIN"
    "  IF NEW.what = 1 THEN"
    // The first object removed that a staying instance uses, or a reusable part taken out of
    // an assembly that stays while another assembly uses it (the business logic's rule for
    // reusable objects); then the words, as for that object alone.
    "   SELECT x.* INTO g FROM (SELECT r.*, CASE"
    "     WHEN EXISTS (SELECT 1 FROM @s.objects o WHERE o.kind IN (1, 3) AND o.parent = r.plm_id)"
    "      OR EXISTS (SELECT 1 FROM @s.objects o WHERE o.kind IN (1, 3)"
    "      AND o.instance_of = r.plm_id) THEN 1"
    "     WHEN r.kind IN (1, 3) AND EXISTS (SELECT 1 FROM @s.objects p WHERE p.plm_id = r.parent)"
    "      AND EXISTS (SELECT 1 FROM @s.objects u JOIN @s.objects j ON j.instance_of = u.plm_id"
    "      AND j.kind IN (1, 3) AND j.parent <> r.parent AND j.parent <> ''"
    "      WHERE u.plm_id = r.instance_of AND u.reusable <> 0) THEN 2 END AS why"
    "    FROM ROWS FROM (pg_catalog.unnest(NEW.plm_ids), pg_catalog.unnest(NEW.names),"
    "     pg_catalog.unnest(NEW.kinds), pg_catalog.unnest(NEW.parents),"
    "     pg_catalog.unnest(NEW.instance_ofs))"
    "    WITH ORDINALITY AS r(plm_id, name, kind, parent, instance_of, n)) x"
    "    WHERE x.why IS NOT NULL ORDER BY x.n LIMIT 1;"
    "   IF NOT FOUND THEN RETURN NULL; END IF;"
    "   IF g.why = 1 THEN"
    "    SELECT COALESCE(NULLIF(o.name, ''), o.plm_id) INTO user_name FROM @s.objects o"
    "     WHERE o.kind IN (1, 3) AND (o.parent = g.plm_id OR o.instance_of = g.plm_id) LIMIT 1;"
    "    RAISE EXCEPTION '% cannot go: it is still used by %',"
    "     COALESCE(NULLIF(g.name, ''), g.plm_id), user_name USING ERRCODE = '42501';"
    "   END IF;"
    "   SELECT COALESCE(NULLIF(r.name, ''), r.plm_id),"
    "    COALESCE(NULLIF(a.name, ''), a.plm_id, j.parent) INTO reused, user_name"
    "    FROM @s.objects r JOIN @s.objects j ON j.instance_of = r.plm_id AND j.kind IN (1, 3)"
    "    AND j.parent <> g.parent AND j.parent <> ''"
    "    LEFT JOIN @s.objects a ON a.plm_id = j.parent"
    "    WHERE r.plm_id = g.instance_of AND r.reusable <> 0 ORDER BY j.seq LIMIT 1;"
    "   RAISE EXCEPTION '% cannot go: % is reused by %',"
    "    COALESCE(NULLIF(g.name, ''), g.plm_id), reused, user_name USING ERRCODE = '42501';"
    "  ELSIF NEW.what = 2 THEN"
    "   SELECT r.* INTO g FROM ROWS FROM (pg_catalog.unnest(NEW.plm_ids),"
    "    pg_catalog.unnest(NEW.names), pg_catalog.unnest(NEW.seqs))"
    "    WITH ORDINALITY AS r(plm_id, name, seq, n)"
    "    WHERE EXISTS (SELECT 1 FROM @s.deleted_objects j WHERE j.plm_id = r.plm_id"
    "     AND j.seq = r.seq"
    "     AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = j.deletion))"
    "    ORDER BY r.n LIMIT 1;"
    "   IF FOUND THEN"
    "    RAISE EXCEPTION '% is back without the undo of its deletion',"
    "     COALESCE(NULLIF(g.name, ''), g.plm_id) USING ERRCODE = '42501';"
    "   END IF;"
    "  ELSIF NEW.what = 3 THEN"
    "   SELECT r.* INTO g FROM ROWS FROM (pg_catalog.unnest(NEW.plm_ids),"
    "    pg_catalog.unnest(NEW.names), pg_catalog.unnest(NEW.deletions))"
    "    WITH ORDINALITY AS r(plm_id, name, deletion, n)"
    "    WHERE EXISTS (SELECT 1 FROM @s.objects o WHERE o.plm_id = r.plm_id)"
    "     AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = r.deletion)"
    "    ORDER BY r.n LIMIT 1;"
    "   IF FOUND THEN"
    "    RAISE EXCEPTION '% is journaled but still in the database',"
    "     COALESCE(NULLIF(g.name, ''), g.plm_id) USING ERRCODE = '42501';"
    "   END IF;"
    "  ELSE"
    "   SELECT r.* INTO g FROM pg_catalog.unnest(NEW.deletions) WITH ORDINALITY AS r(id, n)"
    "    WHERE NOT EXISTS (SELECT 1 FROM @s.deleted_objects j WHERE j.deletion = r.id)"
    "    ORDER BY r.n LIMIT 1;"
    "   IF FOUND THEN"
    "    RAISE EXCEPTION 'deletion % removes nothing', g.id USING ERRCODE = '42501';"
    "   END IF;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER kel_removed AFTER DELETE ON @s.objects REFERENCING OLD TABLE AS gone"
    " FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_note_removed();"
    "CREATE TRIGGER kel_put_back AFTER INSERT ON @s.objects REFERENCING NEW TABLE AS came"
    " FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_note_put_back();"
    "CREATE TRIGGER kel_journal_rows AFTER INSERT ON @s.deleted_objects"
    " REFERENCING NEW TABLE AS came FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_note_journal_rows();"
    "CREATE TRIGGER kel_entries AFTER INSERT ON @s.deletions REFERENCING NEW TABLE AS came"
    " FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_note_entries();"
    "CREATE CONSTRAINT TRIGGER kel_at_commit AFTER INSERT ON @s.commit_checks"
    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION @s.kel_check_at_commit();";

// Every journal row belongs to an entry of the journal, as a foreign key would keep it (version 6
// had one): checked once a statement, for the entries the statement's rows name, which are locked
// as a foreign key locks them. (A foreign key checked each of a deletion's rows by itself: half of
// the time the journal's rows took.) Entries do not go while rows of theirs stay.
constexpr const char* kJournalKeys =
    "ALTER TABLE @s.deleted_objects DROP CONSTRAINT IF EXISTS deleted_objects_deletion_fkey;"
    "CREATE FUNCTION @s.kel_rows_have_entries() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE missing bigint; BEGIN"
    "  PERFORM 1 FROM @s.deletions d WHERE d.id IN (SELECT g.deletion FROM came g)"
    "   FOR KEY SHARE OF d;"
    "  SELECT c.deletion INTO missing FROM (SELECT DISTINCT g.deletion FROM came g) c"
    "   WHERE NOT EXISTS (SELECT 1 FROM @s.deletions d WHERE d.id = c.deletion) LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION 'journal rows of deletion %, which is not in the journal', missing"
    "    USING ERRCODE = '23503';"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_entries_kept() RETURNS trigger LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE kept bigint; BEGIN"
    "  IF TG_OP = 'TRUNCATE' THEN"
    "   SELECT j.deletion INTO kept FROM @s.deleted_objects j LIMIT 1;"
    "  ELSE"
    "   SELECT j.deletion INTO kept FROM @s.deleted_objects j"
    "    WHERE j.deletion IN (SELECT g.id FROM gone g)"
    "    AND NOT EXISTS (SELECT 1 FROM @s.deletions d WHERE d.id = j.deletion) LIMIT 1;"
    "  END IF;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION 'deletion % cannot go: its journal rows stay', kept USING ERRCODE = '23503';"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER kel_rows_have_entries AFTER INSERT ON @s.deleted_objects"
    " REFERENCING NEW TABLE AS came FOR EACH STATEMENT"
    " EXECUTE FUNCTION @s.kel_rows_have_entries();"
    "CREATE TRIGGER kel_changed_rows_have_entries AFTER UPDATE ON @s.deleted_objects"
    " REFERENCING NEW TABLE AS came FOR EACH STATEMENT"
    " EXECUTE FUNCTION @s.kel_rows_have_entries();"
    "CREATE TRIGGER kel_entries_kept AFTER DELETE ON @s.deletions"
    " REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_entries_kept();"
    "CREATE TRIGGER kel_changed_entries_kept AFTER UPDATE ON @s.deletions"
    " REFERENCING OLD TABLE AS gone FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_entries_kept();"
    "CREATE TRIGGER kel_entries_kept_whole AFTER TRUNCATE ON @s.deletions"
    " FOR EACH STATEMENT EXECUTE FUNCTION @s.kel_entries_kept();";

// Version 6 checked the same one row at a time: its guards and their functions go on upgrade.
constexpr const char* kRowGuardsOf6 =
    "DROP TRIGGER IF EXISTS kel_structure ON @s.objects;"
    "DROP TRIGGER IF EXISTS kel_restored ON @s.objects;"
    "DROP TRIGGER IF EXISTS kel_journaled ON @s.deleted_objects;"
    "DROP TRIGGER IF EXISTS kel_entry ON @s.deletions;"
    "DROP FUNCTION IF EXISTS @s.kel_kept_structure();"
    "DROP FUNCTION IF EXISTS @s.kel_journal_kept();"
    "DROP FUNCTION IF EXISTS @s.kel_deletion_removes();"
    "DROP FUNCTION IF EXISTS @s.kel_back_with_undo();";

}  // namespace

const char* CommitChecksSql() {
    return kAtCommit;
}

const char* JournalKeysSql() {
    return kJournalKeys;
}

const char* RowGuardsOf6Sql() {
    return kRowGuardsOf6;
}

}  // namespace kelhost::db
