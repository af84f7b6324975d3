// SPDX-License-Identifier: Apache-2.0
// The rules that hold at commit as schema version 6 checked them on PostgreSQL, as its host made
// them: a deferred constraint trigger a row, with its function, on each table; and the foreign
// key of the journal's rows to its entries. For the tests that
// compare version 7's checks once a statement with them and that upgrade a database of version 6.
// "@s" is the schema; run by a member of its owner role, the functions then given to that role.
#pragma once

#include <string>

namespace version6 {

inline constexpr int kSchemaVersion = 6;

// Version 7's checks go first (run as the owner role, as are the guards made after them).
inline constexpr const char* kWithoutVersion7Checks =
    "DROP TRIGGER kel_removed ON @s.objects;"
    "DROP TRIGGER kel_put_back ON @s.objects;"
    "DROP TRIGGER kel_journal_rows ON @s.deleted_objects;"
    "DROP TRIGGER kel_entries ON @s.deletions;"
    "DROP TABLE @s.commit_checks;"
    "DROP FUNCTION @s.kel_note_removed();"
    "DROP FUNCTION @s.kel_note_put_back();"
    "DROP FUNCTION @s.kel_note_journal_rows();"
    "DROP FUNCTION @s.kel_note_entries();"
    "DROP FUNCTION @s.kel_check_at_commit();"
    // and the journal's key, a foreign key in version 6.
    "DROP TRIGGER kel_rows_have_entries ON @s.deleted_objects;"
    "DROP TRIGGER kel_changed_rows_have_entries ON @s.deleted_objects;"
    "DROP TRIGGER kel_entries_kept ON @s.deletions;"
    "DROP TRIGGER kel_changed_entries_kept ON @s.deletions;"
    "DROP TRIGGER kel_entries_kept_whole ON @s.deletions;"
    "DROP FUNCTION @s.kel_rows_have_entries();"
    "DROP FUNCTION @s.kel_entries_kept();"
    "ALTER TABLE @s.deleted_objects ADD CONSTRAINT deleted_objects_deletion_fkey"
    " FOREIGN KEY (deletion) REFERENCES @s.deletions(id);";

inline constexpr const char* kRowChecks =
    "CREATE FUNCTION @s.kel_kept_structure() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, @s, pg_temp"
    " AS $$ DECLARE user_name text; reused text; BEGIN"
    "  SELECT COALESCE(NULLIF(o.name, ''), o.plm_id) INTO user_name FROM @s.objects o"
    "   WHERE o.kind IN (1, 3) AND (o.parent = OLD.plm_id OR o.instance_of = OLD.plm_id) LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION '% cannot go: it is still used by %',"
    "    COALESCE(NULLIF(OLD.name, ''), OLD.plm_id), user_name USING ERRCODE = '42501';"
    "  END IF;"
    // A reusable part is not taken out of an assembly that stays while another assembly uses
    // it (the business logic's rule for reusable objects).
    "  IF OLD.kind IN (1, 3) AND EXISTS (SELECT 1 FROM @s.objects p"
    "    WHERE p.plm_id = OLD.parent) THEN"
    "   SELECT COALESCE(NULLIF(r.name, ''), r.plm_id),"
    "    COALESCE(NULLIF(a.name, ''), a.plm_id, j.parent) INTO reused, user_name"
    "    FROM @s.objects r JOIN @s.objects j ON j.instance_of = r.plm_id AND j.kind IN (1, 3)"
    "    AND j.parent <> OLD.parent AND j.parent <> ''"
    "    LEFT JOIN @s.objects a ON a.plm_id = j.parent"
    "    WHERE r.plm_id = OLD.instance_of AND r.reusable <> 0 ORDER BY j.seq LIMIT 1;"
    "   IF FOUND THEN"
    "    RAISE EXCEPTION '% cannot go: % is reused by %',"
    "     COALESCE(NULLIF(OLD.name, ''), OLD.plm_id), reused, user_name"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_journal_kept() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, @s, pg_temp"
    " AS $$ BEGIN"
    "  IF EXISTS (SELECT 1 FROM @s.objects o WHERE o.plm_id = NEW.plm_id)"
    "    AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = NEW.deletion) THEN"
    "   RAISE EXCEPTION '% is journaled but still in the database',"
    "    COALESCE(NULLIF(NEW.name, ''), NEW.plm_id) USING ERRCODE = '42501';"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_deletion_removes() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, @s, pg_temp"
    " AS $$ BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM @s.deleted_objects j WHERE j.deletion = NEW.id) THEN"
    "   RAISE EXCEPTION 'deletion % removes nothing', NEW.id USING ERRCODE = '42501';"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE FUNCTION @s.kel_back_with_undo() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, @s, pg_temp"
    " AS $$ BEGIN"
    "  IF EXISTS (SELECT 1 FROM @s.deleted_objects j WHERE j.plm_id = NEW.plm_id"
    "    AND j.seq = NEW.seq"
    "    AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = j.deletion)) THEN"
    "   RAISE EXCEPTION '% is back without the undo of its deletion',"
    "    COALESCE(NULLIF(NEW.name, ''), NEW.plm_id) USING ERRCODE = '42501';"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE CONSTRAINT TRIGGER kel_structure AFTER DELETE ON @s.objects"
    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION @s.kel_kept_structure();"
    "CREATE CONSTRAINT TRIGGER kel_restored AFTER INSERT ON @s.objects"
    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.plm_id IS NOT NULL)"
    " EXECUTE FUNCTION @s.kel_back_with_undo();"
    "CREATE CONSTRAINT TRIGGER kel_journaled AFTER INSERT ON @s.deleted_objects"
    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION @s.kel_journal_kept();"
    "CREATE CONSTRAINT TRIGGER kel_entry AFTER INSERT ON @s.deletions"
    " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION @s.kel_deletion_removes();";

// `sql` with "@s" replaced by `schema`, an identifier as SQL wants it.
inline std::string InSchema(std::string sql, const std::string& schema) {
    for (std::size_t at = sql.find("@s"); at != std::string::npos; at = sql.find("@s", at)) {
        sql.replace(at, 2, schema);
    }
    return sql;
}

}  // namespace version6
