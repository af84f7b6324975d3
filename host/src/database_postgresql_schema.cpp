// SPDX-License-Identifier: Apache-2.0
// The protection of the product database on PostgreSQL (see PostgresqlSchema.h). The server is
// the boundary: an ordinary login, with psql as with the host, changes nothing but through the
// schema's functions, and they refuse what the host's rules refuse. The host keeps deciding and
// explaining; a refusal of the server is the second line.
//
// Every function runs as the owner role (SECURITY DEFINER) with its search path pinned to
// pg_catalog, the schema and pg_temp last, and names every table with its schema, so that no
// object of the caller's (a temporary table named users, say) is ever what it reads. What must
// hold at commit is in database_postgresql_checks.cpp.

#include "PostgresqlSchema.h"

#include <iterator>
#include <map>

#include "HostDatabase.h"

namespace kelhost::db {
namespace {

// @s the schema, @owner and @users the roles, as identifiers; @ls, @lowner, @lusers as literals.
std::string Substituted(std::string sql, const QuotedNames& names) {
    const std::pair<const char*, const std::string*> marks[] = {
        {"@lowner", &names.ownerLiteral}, {"@lusers", &names.usersLiteral},
        {"@ls", &names.schemaLiteral},    {"@owner", &names.owner},
        {"@users", &names.users},         {"@s", &names.schema},
    };
    for (const auto& [mark, value] : marks) {
        const std::string text = mark;
        for (std::size_t at = sql.find(text); at != std::string::npos;
             at = sql.find(text, at + value->size())) {
            sql.replace(at, text.size(), *value);
        }
    }
    return sql;
}

// The tables, as on SQLite; ids are always the server's own (GENERATED ALWAYS): only the undo's
// function puts a journaled row back under its old number.
constexpr const char* kTables =
    "CREATE TABLE @s.objects ("
    " seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " plm_id TEXT UNIQUE,"
    " kind INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " locked_by TEXT NOT NULL DEFAULT '',"
    " maturity TEXT NOT NULL DEFAULT 'IN_WORK',"
    " reusable INTEGER NOT NULL DEFAULT 0,"
    " mandatory INTEGER NOT NULL DEFAULT 0,"
    " parent TEXT NOT NULL DEFAULT '',"
    " instance_of TEXT NOT NULL DEFAULT '',"
    " owner TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX objects_parent ON @s.objects(parent);"
    "CREATE INDEX objects_instance_of ON @s.objects(instance_of);"
    "CREATE INDEX objects_name ON @s.objects(name);"
    "CREATE TABLE @s.deletions ("
    " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " at TEXT NOT NULL,"
    " \"user\" TEXT NOT NULL,"
    " login TEXT NOT NULL DEFAULT '',"
    " request TEXT NOT NULL,"
    " token TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE @s.deleted_objects ("
    " deletion BIGINT NOT NULL,"  // an entry of deletions (JournalKeysSql)
    " seq BIGINT NOT NULL,"
    " plm_id TEXT NOT NULL,"
    " kind INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " locked_by TEXT NOT NULL,"
    " maturity TEXT NOT NULL,"
    " reusable INTEGER NOT NULL,"
    " mandatory INTEGER NOT NULL,"
    " parent TEXT NOT NULL,"
    " instance_of TEXT NOT NULL,"
    " owner TEXT NOT NULL,"
    " PRIMARY KEY (deletion, seq));"
    "CREATE TABLE @s.undos ("
    " deletion BIGINT PRIMARY KEY REFERENCES @s.deletions(id),"
    " at TEXT NOT NULL,"
    " \"user\" TEXT NOT NULL,"
    " login TEXT NOT NULL DEFAULT '',"
    " token TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX deletions_token ON @s.deletions(token);"
    "CREATE INDEX undos_token ON @s.undos(token);"
    "CREATE INDEX deleted_objects_plm_id ON @s.deleted_objects(plm_id);"
    "CREATE TABLE @s.users ("
    " name TEXT PRIMARY KEY,"
    " role TEXT NOT NULL);"
    "CREATE TABLE @s.product_database ("
    " application_id BIGINT NOT NULL,"
    " schema_version INTEGER NOT NULL);";

const char* const kTableNames[] = {"objects", "deletions", "deleted_objects",
                                   "undos",   "users",     "product_database"};

#define KEL_COLUMNS \
    "plm_id, kind, type, name, locked_by, maturity, reusable, mandatory, parent, instance_of, owner"

// Who acts: the login's role (superusers and members of the owner role, the site's database
// administrators, count as administrators), and the acting user: the login itself, or for an
// administrator login the user the host names in kel.user.
constexpr const char* kWho =
    "CREATE FUNCTION @s.kel_users_role() RETURNS text LANGUAGE sql IMMUTABLE" KEL_PIN
    " AS $$ SELECT @lusers::text $$;"
    "CREATE FUNCTION @s.kel_login_role() RETURNS text LANGUAGE sql STABLE" KEL_PIN
    " AS $$ SELECT CASE WHEN (SELECT r.rolsuper FROM pg_catalog.pg_roles r"
    "   WHERE r.rolname = session_user) OR pg_catalog.pg_has_role(session_user, @lowner, 'MEMBER')"
    "  THEN 'administrator'"
    "  ELSE (SELECT u.role FROM @s.users u WHERE u.name = session_user) END $$;"
    "CREATE FUNCTION @s.kel_actor() RETURNS text LANGUAGE sql STABLE" KEL_PIN
    " AS $$ SELECT CASE WHEN @s.kel_login_role() = 'administrator'"
    "  THEN COALESCE(NULLIF(pg_catalog.current_setting('kel.user', true), ''), session_user::text)"
    "  ELSE session_user::text END $$;"
    // The acting user, after refusing a login that is no user, or no administrator where
    // `$1` asks for one (doing `$2`).
    "CREATE FUNCTION @s.kel_acting(boolean, text) RETURNS text LANGUAGE plpgsql STABLE" KEL_PIN
    // (What kel_actor says, without asking the role twice: it is asked for every change.)
    " AS $$ DECLARE r text := @s.kel_login_role(); BEGIN"
    "  IF r IS NULL THEN"
    "   RAISE EXCEPTION 'the login % is no user of this product database', session_user"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  IF r = 'administrator' THEN"
    "   RETURN COALESCE(NULLIF(pg_catalog.current_setting('kel.user', true), ''),"
    "    session_user::text);"
    "  END IF;"
    "  IF $1 THEN"
    "   RAISE EXCEPTION 'only an administrator %', $2 USING ERRCODE = '42501';"
    "  END IF;"
    "  RETURN session_user::text;"
    " END $$;";

// What administrators do through the host: add objects, set their columns, add users (who get
// the users role when they are logins).
constexpr const char* kAdministration =
    "CREATE FUNCTION @s.kel_add_object(bigint, text, text, text, text, bigint, bigint, text,"
    " text, text) RETURNS bigint LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE made bigint; BEGIN"
    "  PERFORM @s.kel_acting(true, 'adds objects');"
    "  INSERT INTO @s.objects (" KEL_COLUMNS ")"
    "   VALUES (NULL, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING seq INTO made;"
    "  RETURN made;"
    " END $$;"
    "CREATE FUNCTION @s.kel_name_object(text, bigint) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ BEGIN"
    "  PERFORM @s.kel_acting(true, 'names objects');"
    "  UPDATE @s.objects SET plm_id = $1 WHERE seq = $2;"
    " END $$;"
    "CREATE FUNCTION @s.kel_set_user(text, text) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ BEGIN"
    "  PERFORM @s.kel_acting(true, 'changes users');"
    "  INSERT INTO @s.users (name, role) VALUES ($1, $2)"
    "   ON CONFLICT (name) DO UPDATE SET role = excluded.role;"
    "  IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.rolname = $1 AND r.rolcanlogin)"
    "    AND NOT pg_catalog.pg_has_role($1, @lusers, 'MEMBER') THEN"
    "   EXECUTE pg_catalog.format('GRANT %I TO %I', @lusers, $1);"
    "  END IF;"
    " END $$;";

// One function a column the host sets: (value, plm_id).
std::string SetterSql(const char* column, const char* type) {
    return std::string("CREATE FUNCTION @s.kel_set_") + column + "(" + type +
           ", text) RETURNS void LANGUAGE plpgsql" KEL_PIN
           " AS $$ BEGIN"
           "  PERFORM @s.kel_acting(true, 'changes objects');"
           "  UPDATE @s.objects SET " +
           column +
           " = $1 WHERE plm_id = $2;"
           " END $$;";
}
const std::pair<const char*, const char*> kSetters[] = {
    {"locked_by", "text"},  {"owner", "text"},       {"maturity", "text"},
    {"reusable", "bigint"}, {"mandatory", "bigint"},
};

// A deletion: the journal entry in the acting user's name, the rows copied by the server from
// the objects themselves, and each removal checked as the host's rules check it.
constexpr const char* kDeletion =
    "CREATE FUNCTION @s.kel_journal_entry(text, text, text, text, text) RETURNS bigint"
    " LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); made bigint; BEGIN"
    "  IF $2 <> actor OR $3 <> session_user THEN"
    "   RAISE EXCEPTION 'the login % journals only as %', session_user, actor"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  INSERT INTO @s.deletions (at, \"user\", login, request, token)"
    "   VALUES ($1, $2, $3, $4, $5) RETURNING id INTO made;"
    "  RETURN made;"
    " END $$;"
    "CREATE FUNCTION @s.kel_journal_object(bigint, text) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM @s.deletions d WHERE d.id = $1 AND d.\"user\" = actor"
    "    AND d.login = session_user"
    "    AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = d.id)) THEN"
    "   RAISE EXCEPTION 'the login % journals only in its own deletions', session_user"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  INSERT INTO @s.deleted_objects (deletion, seq, " KEL_COLUMNS ")"
    "   SELECT $1, o.seq, o.plm_id, o.kind, o.type, o.name, o.locked_by, o.maturity, o.reusable,"
    "   o.mandatory, o.parent, o.instance_of, o.owner FROM @s.objects o WHERE o.plm_id = $2;"
    " END $$;"
    "CREATE FUNCTION @s.kel_remove(text) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, '');"
    "  administrator boolean := @s.kel_login_role() = 'administrator';"
    "  o @s.objects; assembly @s.objects; shown text; BEGIN"
    "  SELECT * INTO o FROM @s.objects x WHERE x.plm_id = $1;"
    "  IF NOT FOUND THEN RETURN; END IF;"
    "  shown := COALESCE(NULLIF(o.name, ''), o.plm_id);"
    "  IF o.locked_by <> '' AND o.locked_by <> actor THEN"
    "   RAISE EXCEPTION '% is locked by %', shown, o.locked_by USING ERRCODE = '42501';"
    "  END IF;"
    "  IF o.maturity = 'RELEASED' THEN"
    "   RAISE EXCEPTION '% is released and cannot be deleted', shown USING ERRCODE = '42501';"
    "  END IF;"
    "  IF NOT administrator AND o.owner <> '' AND o.owner <> actor THEN"
    "   RAISE EXCEPTION '% belongs to %', shown, o.owner USING ERRCODE = '42501';"
    "  END IF;"
    "  IF NOT EXISTS (SELECT 1 FROM @s.deleted_objects j JOIN @s.deletions d ON d.id = j.deletion"
    "    WHERE j.plm_id = o.plm_id AND j.seq = o.seq AND d.\"user\" = actor"
    "    AND d.login = session_user"
    "    AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = d.id)) THEN"
    "   RAISE EXCEPTION '% cannot be deleted without a journal entry of %', shown, actor"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    // An instance that goes changes its assembly, which may not be another's or released.
    "  IF o.kind IN (1, 3) THEN"
    "   SELECT * INTO assembly FROM @s.objects x WHERE x.plm_id = o.parent;"
    "   IF FOUND AND assembly.locked_by <> '' AND assembly.locked_by <> actor THEN"
    "    RAISE EXCEPTION '% cannot be removed: its assembly % is locked by %', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id), assembly.locked_by"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "   IF FOUND AND assembly.maturity = 'RELEASED' THEN"
    "    RAISE EXCEPTION '% cannot be removed: its assembly % is released', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id) USING ERRCODE = '42501';"
    "   END IF;"
    "  END IF;"
    "  DELETE FROM @s.objects x WHERE x.seq = o.seq;"
    " END $$;";

// The same two for many objects at once, as the host's deletion does (new in version 6; made
// anew in version 7, which reads each object's assembly once): the journal's
// rows of every object named, and their removal, refused for the first object (in the order
// named) that kel_remove would refuse, with its words.
constexpr const char* kDeletionOfMany =
    "CREATE OR REPLACE FUNCTION @s.kel_journal_objects(bigint, text[]) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM @s.deletions d WHERE d.id = $1 AND d.\"user\" = actor"
    "    AND d.login = session_user"
    "    AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = d.id)) THEN"
    "   RAISE EXCEPTION 'the login % journals only in its own deletions', session_user"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  INSERT INTO @s.deleted_objects (deletion, seq, " KEL_COLUMNS ")"
    "   SELECT $1, o.seq, o.plm_id, o.kind, o.type, o.name, o.locked_by, o.maturity, o.reusable,"
    "   o.mandatory, o.parent, o.instance_of, o.owner FROM @s.objects o"
    "   WHERE o.plm_id = ANY ($2);"
    " END $$;"
    "CREATE OR REPLACE FUNCTION @s.kel_remove_all(text[]) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, '');"
    "  administrator boolean := @s.kel_login_role() = 'administrator';"
    "  o @s.objects; assembly @s.objects; shown text; why integer; kept bigint; BEGIN"
    "  SELECT r.why, r.seq INTO why, kept FROM (SELECT g.n, x.seq, CASE"
    "    WHEN x.locked_by <> '' AND x.locked_by <> actor THEN 1"
    "    WHEN x.maturity = 'RELEASED' THEN 2"
    "    WHEN NOT administrator AND x.owner <> '' AND x.owner <> actor THEN 3"
    "    WHEN NOT EXISTS (SELECT 1 FROM @s.deleted_objects j"
    "     JOIN @s.deletions d ON d.id = j.deletion"
    "     WHERE j.plm_id = x.plm_id AND j.seq = x.seq AND d.\"user\" = actor"
    "     AND d.login = session_user"
    "     AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = d.id)) THEN 4"
    "    WHEN x.kind IN (1, 3) AND a.locked_by <> '' AND a.locked_by <> actor THEN 5"
    "    WHEN x.kind IN (1, 3) AND a.maturity = 'RELEASED' THEN 6 END AS why"
    "   FROM pg_catalog.unnest($1) WITH ORDINALITY AS g(plm_id, n)"
    "   JOIN @s.objects x ON x.plm_id = g.plm_id"
    "   LEFT JOIN @s.objects a ON a.plm_id = x.parent) r"
    "   WHERE r.why IS NOT NULL ORDER BY r.n LIMIT 1;"
    "  IF FOUND THEN"
    "   SELECT * INTO o FROM @s.objects x WHERE x.seq = kept;"
    "   shown := COALESCE(NULLIF(o.name, ''), o.plm_id);"
    "   IF why = 1 THEN"
    "    RAISE EXCEPTION '% is locked by %', shown, o.locked_by USING ERRCODE = '42501';"
    "   ELSIF why = 2 THEN"
    "    RAISE EXCEPTION '% is released and cannot be deleted', shown USING ERRCODE = '42501';"
    "   ELSIF why = 3 THEN"
    "    RAISE EXCEPTION '% belongs to %', shown, o.owner USING ERRCODE = '42501';"
    "   ELSIF why = 4 THEN"
    "    RAISE EXCEPTION '% cannot be deleted without a journal entry of %', shown, actor"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "   SELECT * INTO assembly FROM @s.objects x WHERE x.plm_id = o.parent;"
    "   IF why = 5 THEN"
    "    RAISE EXCEPTION '% cannot be removed: its assembly % is locked by %', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id), assembly.locked_by"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "   RAISE EXCEPTION '% cannot be removed: its assembly % is released', shown,"
    "    COALESCE(NULLIF(assembly.name, ''), assembly.plm_id) USING ERRCODE = '42501';"
    "  END IF;"
    "  DELETE FROM @s.objects x WHERE x.plm_id = ANY ($1);"
    " END $$;";

// An undo: each row goes back from the journal itself, only from a deletion not undone, by its
// deleter or an administrator, and not into an assembly of another user or a released one; the
// undo is recorded once every row is back, and only then may they stay.
constexpr const char* kUndo =
    "CREATE FUNCTION @s.kel_restore_object(bigint, text, bigint, text, text, text, text, bigint,"
    " bigint, text, text, text) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); j @s.deleted_objects;"
    "  d @s.deletions; assembly @s.objects; shown text; BEGIN"
    "  SELECT * INTO j FROM @s.deleted_objects x WHERE x.seq = $1 AND x.plm_id = $2"
    "   AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = x.deletion)"
    "   ORDER BY x.deletion DESC LIMIT 1;"
    "  IF NOT FOUND THEN"
    "   RAISE EXCEPTION 'only the undo of a deletion puts an object back (% is in no deletion"
    " left to undo)', $2 USING ERRCODE = '42501';"
    "  END IF;"
    "  SELECT * INTO d FROM @s.deletions x WHERE x.id = j.deletion;"
    "  IF d.\"user\" <> actor AND @s.kel_login_role() <> 'administrator' THEN"
    "   RAISE EXCEPTION 'only % or an administrator may undo deletion %', d.\"user\", d.id"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  shown := COALESCE(NULLIF(j.name, ''), j.plm_id);"
    "  IF j.kind IN (1, 3) AND NOT EXISTS (SELECT 1 FROM @s.deleted_objects x"
    "    WHERE x.deletion = j.deletion AND x.plm_id = j.parent) THEN"
    "   SELECT * INTO assembly FROM @s.objects x WHERE x.plm_id = j.parent;"
    "   IF FOUND AND assembly.locked_by <> '' AND assembly.locked_by <> actor THEN"
    "    RAISE EXCEPTION '% cannot go back: its assembly % is locked by %', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id), assembly.locked_by"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "   IF FOUND AND assembly.maturity = 'RELEASED' THEN"
    "    RAISE EXCEPTION '% cannot go back: its assembly % is released', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id) USING ERRCODE = '42501';"
    "   END IF;"
    "  END IF;"
    "  INSERT INTO @s.objects (seq, " KEL_COLUMNS ") OVERRIDING SYSTEM VALUE"
    "   VALUES (j.seq, j.plm_id, j.kind, j.type, j.name, j.locked_by, j.maturity, j.reusable,"
    "   j.mandatory, j.parent, j.instance_of, j.owner);"
    " END $$;"
    "CREATE FUNCTION @s.kel_record_undo(bigint, text, text, text, text) RETURNS void"
    " LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); d @s.deletions; shown text;"
    "  user_name text; BEGIN"
    "  IF $3 <> actor OR $4 <> session_user THEN"
    "   RAISE EXCEPTION 'the login % undoes only as %', session_user, actor"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  SELECT * INTO d FROM @s.deletions x WHERE x.id = $1;"
    "  IF NOT FOUND THEN"
    "   RAISE EXCEPTION 'no deletion % in the journal', $1 USING ERRCODE = '42501';"
    "  END IF;"
    "  IF EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = $1) THEN"
    "   RAISE EXCEPTION 'deletion % was undone already', $1 USING ERRCODE = '42501';"
    "  END IF;"
    "  IF d.\"user\" <> actor AND @s.kel_login_role() <> 'administrator' THEN"
    "   RAISE EXCEPTION 'only % or an administrator may undo deletion %', d.\"user\", d.id"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  SELECT COALESCE(NULLIF(j.name, ''), j.plm_id) INTO shown FROM @s.deleted_objects j"
    "   WHERE j.deletion = $1 AND NOT EXISTS (SELECT 1 FROM @s.objects o"
    "   WHERE o.plm_id = j.plm_id AND o.seq = j.seq) LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION 'deletion % is undone whole or not at all: % is not back', $1, shown"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    "  SELECT COALESCE(NULLIF(j.name, ''), j.plm_id) INTO shown FROM @s.deleted_objects j"
    "   WHERE j.deletion = $1 AND j.kind IN (1, 3)"
    "   AND (NOT EXISTS (SELECT 1 FROM @s.objects o WHERE o.plm_id = j.parent)"
    "   OR NOT EXISTS (SELECT 1 FROM @s.objects o WHERE o.plm_id = j.instance_of)) LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION '% cannot go back: its assembly or what it instantiates is gone', shown"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    // A reference's display name names one reference (kelplm's names would be ambiguous).
    "  SELECT j.name, o.plm_id INTO shown, user_name FROM @s.deleted_objects j"
    "   JOIN @s.objects o ON o.name = j.name AND o.kind IN (0, 2) AND o.plm_id <> j.plm_id"
    "   WHERE j.deletion = $1 AND j.kind IN (0, 2) AND j.name <> '' LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION 'the name % is taken by %', shown, user_name USING ERRCODE = '42501';"
    "  END IF;"
    "  INSERT INTO @s.undos (deletion, at, \"user\", login, token) VALUES ($1, $2, $3, $4, $5);"
    " END $$;";

// The undo's record checks join every row of the deletion with the objects. The statistics the
// planner has are the journal's before that deletion (autovacuum analyzes its rows only later),
// so it may take the deletion for a few rows and join them by a nested loop over a full scan of
// the objects: minutes at 100,000 objects. Without nested loops the joins are hashed or merged,
// whose cost does not hang on how many rows the planner expects.
constexpr const char* kUndoPlans =
    "ALTER FUNCTION @s.kel_record_undo(bigint, text, text, text, text)"
    " SET enable_nestloop = off;";

// The same for every row of a deletion at once, as the host's undo does (new in version 6): the
// checks in one statement each, the rows in one.
constexpr const char* kUndoOfMany =
    "CREATE FUNCTION @s.kel_restore_deletion(bigint) RETURNS void LANGUAGE plpgsql" KEL_PIN
    " AS $$ DECLARE actor text := @s.kel_acting(false, ''); j @s.deleted_objects;"
    "  d @s.deletions; assembly @s.objects; shown text; BEGIN"
    "  SELECT * INTO d FROM @s.deletions x WHERE x.id = $1"
    "   AND NOT EXISTS (SELECT 1 FROM @s.undos u WHERE u.deletion = x.id);"
    "  IF NOT FOUND THEN"
    "   RAISE EXCEPTION 'only the undo of a deletion puts an object back (% is no deletion left"
    " to undo)', $1 USING ERRCODE = '42501';"
    "  END IF;"
    "  IF d.\"user\" <> actor AND @s.kel_login_role() <> 'administrator' THEN"
    "   RAISE EXCEPTION 'only % or an administrator may undo deletion %', d.\"user\", d.id"
    "    USING ERRCODE = '42501';"
    "  END IF;"
    // The first instance, in the journal's order, that would go back into an assembly of
    // another user or a released one: of the few whose assembly is such, the first whose
    // assembly does not come back with it. (One statement that also asked which assemblies come
    // back searched the deletion's rows for each row, as planned on a journal grown since its
    // statistics: seconds at 10,000 objects.)
    "  FOR j IN SELECT x.* FROM @s.deleted_objects x JOIN @s.objects a ON a.plm_id = x.parent"
    "   WHERE x.deletion = $1 AND x.kind IN (1, 3)"
    "   AND ((a.locked_by <> '' AND a.locked_by <> actor) OR a.maturity = 'RELEASED')"
    "   ORDER BY x.seq LOOP"
    "   CONTINUE WHEN EXISTS (SELECT 1 FROM @s.deleted_objects y WHERE y.deletion = $1"
    "    AND y.plm_id = j.parent);"
    "   SELECT * INTO assembly FROM @s.objects x WHERE x.plm_id = j.parent;"
    "   shown := COALESCE(NULLIF(j.name, ''), j.plm_id);"
    "   IF assembly.locked_by <> '' AND assembly.locked_by <> actor THEN"
    "    RAISE EXCEPTION '% cannot go back: its assembly % is locked by %', shown,"
    "     COALESCE(NULLIF(assembly.name, ''), assembly.plm_id), assembly.locked_by"
    "     USING ERRCODE = '42501';"
    "   END IF;"
    "   RAISE EXCEPTION '% cannot go back: its assembly % is released', shown,"
    "    COALESCE(NULLIF(assembly.name, ''), assembly.plm_id) USING ERRCODE = '42501';"
    "  END LOOP;"
    "  INSERT INTO @s.objects (seq, " KEL_COLUMNS ") OVERRIDING SYSTEM VALUE"
    "   SELECT x.seq, x.plm_id, x.kind, x.type, x.name, x.locked_by, x.maturity, x.reusable,"
    "   x.mandatory, x.parent, x.instance_of, x.owner FROM @s.deleted_objects x"
    "   WHERE x.deletion = $1 ORDER BY x.seq;"
    " END $$;";

// The functions the protection consists of, with their argument types.
const std::pair<const char*, const char*> kFunctions[] = {
    {"kel_users_role", ""},
    {"kel_login_role", ""},
    {"kel_actor", ""},
    {"kel_acting", "boolean, text"},
    {"kel_add_object", "bigint, text, text, text, text, bigint, bigint, text, text, text"},
    {"kel_name_object", "text, bigint"},
    {"kel_set_user", "text, text"},
    {"kel_set_locked_by", "text, text"},
    {"kel_set_owner", "text, text"},
    {"kel_set_maturity", "text, text"},
    {"kel_set_reusable", "bigint, text"},
    {"kel_set_mandatory", "bigint, text"},
    {"kel_journal_entry", "text, text, text, text, text"},
    {"kel_journal_object", "bigint, text"},
    {"kel_remove", "text"},
    {"kel_journal_objects", "bigint, text[]"},
    {"kel_remove_all", "text[]"},
    {"kel_restore_object",
     "bigint, text, bigint, text, text, text, text, bigint, bigint, text, text, text"},
    {"kel_restore_deletion", "bigint"},
    {"kel_record_undo", "bigint, text, text, text, text"},
    {"kel_note_removed", ""},
    {"kel_note_put_back", ""},
    {"kel_note_journal_rows", ""},
    {"kel_note_entries", ""},
    {"kel_check_at_commit", ""},
    {"kel_rows_have_entries", ""},
    {"kel_entries_kept", ""},
};

// The guards: (table, trigger), those that note what each statement did and the one that checks
// it at commit.
const std::pair<const char*, const char*> kTriggers[] = {
    {"objects", "kel_removed"},          {"objects", "kel_put_back"},
    {"deleted_objects", "kel_journal_rows"}, {"deletions", "kel_entries"},
    {"commit_checks", "kel_at_commit"},
    {"deleted_objects", "kel_rows_have_entries"},
    {"deleted_objects", "kel_changed_rows_have_entries"},
    {"deletions", "kel_entries_kept"},
    {"deletions", "kel_changed_entries_kept"},
    {"deletions", "kel_entries_kept_whole"},
};

// The roles, made where missing (by a login that may): the owner logs in for nobody; it may
// grant the users role, as kel_set_user does.
constexpr const char* kRoles =
    "DO $$ BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = @lowner) THEN"
    "   BEGIN EXECUTE pg_catalog.format('CREATE ROLE %I NOLOGIN', @lowner);"
    "   EXCEPTION WHEN unique_violation OR duplicate_object THEN NULL; END;"
    "  END IF;"
    "  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = @lusers) THEN"
    "   BEGIN EXECUTE pg_catalog.format('CREATE ROLE %I NOLOGIN', @lusers);"
    "   EXCEPTION WHEN unique_violation OR duplicate_object THEN NULL; END;"
    "  END IF;"
    "  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m"
    "    WHERE m.roleid = (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = @lusers)"
    "    AND m.member = (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = @lowner)"
    "    AND m.admin_option) THEN"
    "   EXECUTE pg_catalog.format('GRANT %I TO %I WITH ADMIN OPTION', @lusers, @lowner);"
    "  END IF;"
    " END $$;";

// The function `name` (with its argument types) to the owner, to be run by the users role only.
std::string FunctionOwnershipAndGrants(const std::string& name, const std::string& arguments) {
    const std::string function = "@s." + name + "(" + arguments + ")";
    return "ALTER FUNCTION " + function + " OWNER TO @owner;" + "REVOKE ALL ON FUNCTION " +
           function + " FROM PUBLIC;" + "GRANT EXECUTE ON FUNCTION " + function + " TO @users;";
}

// The table of the checks at commit to the owner, for nobody else to read or write.
constexpr const char* kCommitChecksOwnership =
    "ALTER TABLE @s.commit_checks OWNER TO @owner;"
    "REVOKE ALL ON @s.commit_checks FROM PUBLIC;";

// Everything to the owner; to the users role reading the product tables and the functions; to
// PUBLIC nothing.
std::string OwnershipAndGrants() {
    std::string sql;
    for (const char* table : kTableNames) {
        sql += std::string("ALTER TABLE @s.") + table + " OWNER TO @owner;";
    }
    sql += kCommitChecksOwnership;
    for (const auto& [name, arguments] : kFunctions) {
        sql += FunctionOwnershipAndGrants(name, arguments);
    }
    sql += "REVOKE ALL ON ALL TABLES IN SCHEMA @s FROM PUBLIC;";
    sql += "REVOKE ALL ON ALL SEQUENCES IN SCHEMA @s FROM PUBLIC;";
    sql += "GRANT USAGE ON SCHEMA @s TO @users;";
    for (const char* table : kTableNames) {
        sql += std::string("GRANT SELECT ON @s.") + table + " TO @users;";
    }
    // The schema to the owner too, where the login may give it (it is kept otherwise): whoever
    // owns the schema may drop what is in it.
    sql +=
        "DO $$ BEGIN EXECUTE pg_catalog.format('ALTER SCHEMA %I OWNER TO %I', @ls, @lowner);"
        " EXCEPTION WHEN insufficient_privilege THEN NULL; END $$;";
    return sql;
}

}  // namespace

const std::vector<const char*>& ProductTableNames() {
    static const std::vector<const char*> names(std::begin(kTableNames), std::end(kTableNames));
    return names;
}

const std::vector<std::pair<const char*, const char*>>& ProtectionFunctions() {
    static const std::vector<std::pair<const char*, const char*>> functions(std::begin(kFunctions),
                                                                           std::end(kFunctions));
    return functions;
}

const std::vector<std::pair<const char*, const char*>>& ProtectionGuards() {
    static const std::vector<std::pair<const char*, const char*>> guards(std::begin(kTriggers),
                                                                        std::end(kTriggers));
    return guards;
}

ServerRoles& NewDatabaseRoles() {
    static ServerRoles roles;
    return roles;
}

namespace {

// The roles, the functions, the guards, the ownership and the grants, for the tables there.
std::string ProtectionSql() {
    std::string sql = kRoles;
    sql += kWho;
    sql += kAdministration;
    for (const auto& [column, type] : kSetters) sql += SetterSql(column, type);
    sql += kDeletion;
    sql += kDeletionOfMany;
    sql += kUndo;
    sql += kUndoPlans;
    sql += kUndoOfMany;
    sql += CommitChecksSql();
    sql += JournalKeysSql();
    sql += OwnershipAndGrants();
    return sql;
}

// Version 4 to this one: the triggers that guarded the tables written by every login go; ids are
// the server's own from now on (the sequences past any a client took); the protection of this
// version; the users that are logins get the users role, so that they work on as before.
constexpr const char* kFrom4 =
    "DROP TRIGGER IF EXISTS kel_guard ON @s.objects;"
    "DROP TRIGGER IF EXISTS kel_guard ON @s.users;"
    "DROP TRIGGER IF EXISTS kel_guard ON @s.deletions;"
    "DROP TRIGGER IF EXISTS kel_guard ON @s.undos;"
    "DROP TRIGGER IF EXISTS kel_guard ON @s.deleted_objects;"
    "DROP FUNCTION IF EXISTS @s.kel_guard();"
    "DROP FUNCTION IF EXISTS @s.kel_actor();"
    "DROP FUNCTION IF EXISTS @s.kel_login_role();"
    "ALTER TABLE @s.objects ALTER COLUMN seq SET GENERATED ALWAYS;"
    "ALTER TABLE @s.deletions ALTER COLUMN id SET GENERATED ALWAYS;"
    "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence("
    " pg_catalog.format('%I.objects', @ls), 'seq'),"
    " COALESCE((SELECT max(seq) FROM @s.objects), 0) + 1, false);"
    "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence("
    " pg_catalog.format('%I.deletions', @ls), 'id'),"
    " COALESCE((SELECT max(id) FROM @s.deletions), 0) + 1, false);";

constexpr const char* kLoginsToUsersRole =
    "DO $$ DECLARE r record; BEGIN"
    "  FOR r IN SELECT u.name FROM @s.users u JOIN pg_catalog.pg_roles p"
    "   ON p.rolname = u.name AND p.rolcanlogin LOOP"
    "   EXECUTE pg_catalog.format('GRANT %I TO %I', @lusers, r.name);"
    "  END LOOP;"
    " END $$;";

// The functions of `added` (their names), owned and granted as the others are.
std::string OwnershipAndGrantsOf(const std::vector<std::string>& added) {
    std::string sql;
    for (const auto& [name, arguments] : kFunctions) {
        for (const std::string& function : added) {
            if (function == name) sql += FunctionOwnershipAndGrants(name, arguments);
        }
    }
    return sql;
}

// Version 6 to 7: the checks at commit once a statement instead of once a row, and the journal's
// foreign key as such a check; the functions of a deletion of many objects anew; the undo's
// record checks without nested loops.
std::string From6() {
    return std::string(RowGuardsOf6Sql()) + kDeletionOfMany + kUndoPlans + CommitChecksSql() +
           JournalKeysSql() + kCommitChecksOwnership +
           OwnershipAndGrantsOf({"kel_note_removed", "kel_note_put_back", "kel_note_journal_rows",
                                 "kel_note_entries", "kel_check_at_commit",
                                 "kel_rows_have_entries", "kel_entries_kept"});
}

// Version 5 to 7: the functions of version 6 as well, owned and granted as the others are.
std::string From5() {
    return From6() + kUndoOfMany +
           OwnershipAndGrantsOf({"kel_journal_objects", "kel_remove_all", "kel_restore_deletion"});
}

}  // namespace

std::string ProtectedSchemaSql(const QuotedNames& names) {
    return Substituted(std::string(kTables) + ProtectionSql(), names);
}

std::string UpgradeSql(int from, const QuotedNames& names) {
    if (from == 4) {
        return Substituted(std::string(kFrom4) + ProtectionSql() + kLoginsToUsersRole, names);
    }
    if (from == 5) return Substituted(From5(), names);
    if (from == 6) return Substituted(From6(), names);
    return {};
}

std::string ServerCall(const char* sql, const std::string& quotedSchema) {
    // The host's write statements (session_database.cpp), each with the function that does it.
    static const std::map<std::string, std::string> calls = {
        {"INSERT INTO objects (plm_id, kind, type, name, locked_by, maturity, reusable, mandatory,"
         " parent, instance_of, owner) VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
         " RETURNING seq",
         "kel_add_object(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"},
        {"UPDATE objects SET plm_id = ?1 WHERE seq = ?2", "kel_name_object(?1, ?2)"},
        {"UPDATE objects SET locked_by = ?1 WHERE plm_id = ?2", "kel_set_locked_by(?1, ?2)"},
        {"UPDATE objects SET owner = ?1 WHERE plm_id = ?2", "kel_set_owner(?1, ?2)"},
        {"UPDATE objects SET maturity = ?1 WHERE plm_id = ?2", "kel_set_maturity(?1, ?2)"},
        {"UPDATE objects SET reusable = ?1 WHERE plm_id = ?2", "kel_set_reusable(?1, ?2)"},
        {"UPDATE objects SET mandatory = ?1 WHERE plm_id = ?2", "kel_set_mandatory(?1, ?2)"},
        {"INSERT INTO users (name, role) VALUES (?1, ?2)"
         " ON CONFLICT(name) DO UPDATE SET role = excluded.role",
         "kel_set_user(?1, ?2)"},
        {"DELETE FROM objects WHERE plm_id = ?1", "kel_remove(?1)"},
        {"INSERT INTO deletions (at, \"user\", login, request, token)"
         " VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id",
         "kel_journal_entry(?1, ?2, ?3, ?4, ?5)"},
        {"INSERT INTO deleted_objects (deletion, seq, " KEL_COLUMNS ") SELECT ?1, seq, " KEL_COLUMNS
         " FROM objects WHERE plm_id = ?2",
         "kel_journal_object(?1, ?2)"},
        {"INSERT INTO objects (seq, " KEL_COLUMNS
         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
         "kel_restore_object(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"},
        {"INSERT INTO undos (deletion, at, \"user\", login, token) VALUES (?1, ?2, ?3, ?4, ?5)",
         "kel_record_undo(?1, ?2, ?3, ?4, ?5)"},
    };
    const auto found = calls.find(sql);
    if (found != calls.end()) return "SELECT " + quotedSchema + "." + found->second;
    // The statements on many objects at once, one round trip and one function call for all: a
    // deletion's on the ids it binds as one text[] parameter (or on those of the connection's own
    // temporary table kel_ids, handed over as an array: the function runs as the owner, who may
    // not read the caller's table); an undo's on
    // every row of the deletion, in the order of the journal.
    static const std::map<std::string, std::string> batches = {
        {"DELETE FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)",
         "SELECT @s.kel_remove_all(ARRAY(SELECT plm_id FROM pg_temp.kel_ids))"},
        {"DELETE FROM objects WHERE plm_id = ANY(?1::text[])", "SELECT @s.kel_remove_all(?1)"},
        {"INSERT INTO deleted_objects (deletion, seq, " KEL_COLUMNS ") SELECT ?1, seq, " KEL_COLUMNS
         " FROM objects WHERE plm_id = ANY(?2::text[])",
         "SELECT @s.kel_journal_objects(?1, ?2)"},
        {"INSERT INTO deleted_objects (deletion, seq, " KEL_COLUMNS ") SELECT ?1, seq, " KEL_COLUMNS
         " FROM objects WHERE plm_id IN (SELECT plm_id FROM kel_ids)",
         "SELECT @s.kel_journal_objects(?1, ARRAY(SELECT plm_id FROM pg_temp.kel_ids))"},
        {"INSERT INTO objects (seq, " KEL_COLUMNS ") SELECT seq, " KEL_COLUMNS
         " FROM deleted_objects WHERE deletion = ?1 ORDER BY seq",
         "SELECT @s.kel_restore_deletion(?1)"},
    };
    const auto batch = batches.find(sql);
    if (batch != batches.end()) {
        std::string call = batch->second;
        for (std::size_t at = call.find("@s."); at != std::string::npos; at = call.find("@s.", at)) {
            call.replace(at, 2, quotedSchema);
            at += quotedSchema.size();
        }
        return call;
    }
    const std::string text = sql;
    // The connection's own temporary table of ids is written directly.
    if (text.rfind("INSERT INTO kel_ids ", 0) == 0 || text == "DELETE FROM kel_ids") return {};
    for (const char* write : {"INSERT", "UPDATE", "DELETE"}) {
        if (text.rfind(write, 0) == 0) {
            throw DatabaseError("the server has no function for the statement: " + text);
        }
    }
    return {};
}

}  // namespace kelhost::db
