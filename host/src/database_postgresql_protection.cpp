// SPDX-License-Identifier: Apache-2.0
// What verify asks of a PostgreSQL product database's protection (see PostgresqlSchema.h), and
// the setup script a site's database administrator runs before init: both read the server's
// catalog or write SQL only, and depend on no client library.

#include <map>
#include <set>

#include "PostgresqlSchema.h"

namespace kelhost::db {

// Reads the catalog through the caller's query function and returns one sentence per breach; an
// empty list means that no check found one. The first query fixes the schema's oid and the owner
// of objects, and the later checks compare against these: first the functions, then the triggers,
// the table grants, the identity columns and last the data itself. Findings add up, so one run
// shows several breaches; only a missing objects table ends it early.
std::vector<std::string> ProtectionFindings(const Rows& rows) {
    std::vector<std::string> findings;
    // One row at most, since a relation's name is unique in its schema. Its columns are the
    // schema's oid, the owner of objects, whether that role can log in, the schema's owner and
    // whether PUBLIC may create there. Booleans are cast to text, so they compare with "true".
    const auto schema = rows(
        "SELECT n.oid::text, pg_catalog.pg_get_userbyid(c.relowner), r.rolcanlogin::text,"
        " pg_catalog.pg_get_userbyid(n.nspowner),"
        " pg_catalog.has_schema_privilege('public', n.oid, 'CREATE')::text"
        " FROM pg_catalog.pg_namespace n JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid"
        " JOIN pg_catalog.pg_roles r ON r.oid = c.relowner"
        " WHERE n.nspname = current_schema() AND c.relname = 'objects'");
    // Without this row there is neither an oid nor an owner to hold the rest against, so nothing
    // more is asked.
    if (schema.empty()) return {"the table objects is missing"};
    const std::string oid = schema[0][0], owner = schema[0][1];
    // A table's owner needs no grant to write to it and may disable its triggers, so a login with
    // this role would not be bound to the schema's functions.
    if (schema[0][2] == "true") {
        findings.push_back("the tables belong to " + owner + ", a role that can log in");
    }
    // Whoever owns the schema may drop what is in it; whoever may create in it may add objects.
    if (schema[0][3] != owner) {
        findings.push_back("the schema belongs to " + schema[0][3] + ", not to " + owner);
    }
    if (schema[0][4] == "true") findings.push_back("PUBLIC may create objects in the schema");
    std::string usersRole;
    std::map<std::string, std::vector<std::string>> functions;
    // Each row is kept whole under the function's name: 1 whether it runs as its owner, 2 its
    // settings joined by semicolons, 3 its owner, 4 whether PUBLIC may run it.
    for (auto& row : rows("SELECT p.proname, p.prosecdef::text,"
                          " COALESCE(pg_catalog.array_to_string(p.proconfig, ';'), ''),"
                          " pg_catalog.pg_get_userbyid(p.proowner),"
                          " pg_catalog.has_function_privilege('public', p.oid, 'EXECUTE')::text"
                          " FROM pg_catalog.pg_proc p WHERE p.pronamespace = " +
                          oid + "::oid")) {
        functions[row[0]] = row;
    }
    for (const auto& [name, arguments] : ProtectionFunctions()) {
        // Functions are looked up by name alone; the argument types in the list serve the grants
        // when the schema is made.
        static_cast<void>(arguments);
        const auto found = functions.find(name);
        if (found == functions.end()) {
            findings.push_back(std::string("the server's function ") + name + " is missing");
            continue;
        }
        const std::vector<std::string>& f = found->second;
        // The users role is granted only SELECT on the tables, so a function that ran as its
        // caller could not write for an ordinary login.
        if (f[1] != "true") findings.push_back(std::string(name) + " runs as its caller");
        // The search path may be one of several settings: kel_record_undo also turns
        // enable_nestloop off. From "search_path=pg_catalog, s, pg_temp;enable_nestloop=off" the
        // part before the semicolon is cut out, and its last 9 characters must be ", pg_temp".
        // Were pg_temp not named, PostgreSQL would search it first for tables. With no semicolon,
        // substr runs to the end of the text.
        const std::size_t path = f[2].find("search_path=pg_catalog, ");
        const std::size_t end = path == std::string::npos ? path : f[2].find(';', path);
        const std::string pinned = path == std::string::npos ? "" : f[2].substr(path, end - path);
        if (pinned.size() < 9 || pinned.compare(pinned.size() - 9, 9, ", pg_temp") != 0) {
            findings.push_back(std::string(name) + " does not pin its search path");
        }
        // The function acts with the rights of whoever owns it, so another owner means other
        // rights on the tables.
        if (f[3] != owner) {
            findings.push_back(std::string(name) + " belongs to " + f[3] + ", not to " + owner);
        }
        // PostgreSQL lets PUBLIC run a new function by default; a function dropped and created
        // again without the REVOKE shows up here.
        if (f[4] == "true") findings.push_back(std::string("PUBLIC may run ") + name);
    }
    // The role's name is a literal in the function's body, so the database itself tells which role
    // it was made for. It is asked only when the function is there, as calling a missing one is an
    // error on the server.
    if (functions.count("kel_users_role")) {
        // Named with its schema: a schema of the login's own earlier in its search path could
        // hold a function of that name.
        const auto quoted = rows("SELECT pg_catalog.quote_ident(current_schema())");
        const auto role = rows("SELECT " + quoted[0][0] + ".kel_users_role()");
        if (!role.empty()) usersRole = role[0][0];
    }
    std::set<std::pair<std::string, std::string>> triggers;
    for (auto& row : rows("SELECT c.relname, t.tgname, t.tgenabled::text"
                          " FROM pg_catalog.pg_trigger t"
                          " JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid"
                          " WHERE c.relnamespace = " +
                          oid + "::oid AND NOT t.tgisinternal")) {
        // A disabled trigger is entered too, so it is reported as disabled and not as missing as
        // well.
        triggers.insert({row[0], row[1]});
        if (row[2] == "D") {
            findings.push_back("the guard " + row[1] + " on " + row[0] + " is disabled");
        }
    }
    // The table is part of the key: a trigger of the right name on another table does not count.
    for (const auto& [table, trigger] : ProtectionGuards()) {
        if (!triggers.count({table, trigger})) {
            findings.push_back(std::string("the guard ") + trigger + " on " + table +
                               " is missing");
        }
    }
    // The users role reads the product tables; the table of the checks at commit nobody.
    const std::set<std::string> products(ProductTableNames().begin(), ProductTableNames().end());
    std::set<std::string> readable;
    for (auto& row : rows("SELECT c.relname, CASE WHEN a.grantee = 0 THEN 'PUBLIC'"
                          " ELSE pg_catalog.pg_get_userbyid(a.grantee) END, a.privilege_type"
                          " FROM pg_catalog.pg_class c, pg_catalog.aclexplode(c.relacl) a"
                          " WHERE c.relnamespace = " +
                          oid +
                          "::oid AND c.relkind = 'r' AND a.grantee <> c.relowner"
                          " ORDER BY 1, 2, 3")) {
        // The one grant expected is SELECT for the users role on a product table. Everything else
        // granted to a role other than the table's owner is a finding, such as INSERT on objects
        // or any right on commit_checks, which is not among the product tables.
        if (row[1] == usersRole && row[2] == "SELECT" && products.count(row[0])) {
            readable.insert(row[0]);
        } else {
            findings.push_back(row[1] + " may " + row[2] + " on " + row[0]);
        }
    }
    // The other direction: a product table whose SELECT grant did not turn up above.
    for (const char* table : ProductTableNames()) {
        if (!readable.count(table)) {
            findings.push_back("the users role " + usersRole + " may not read " + table);
        }
    }
    for (auto& row : rows("SELECT c.relname || '.' || a.attname FROM pg_catalog.pg_attribute a"
                          " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
                          " WHERE c.relnamespace = " +
                          oid +
                          "::oid AND ((c.relname = 'objects' AND a.attname = 'seq') OR"
                          " (c.relname = 'deletions' AND a.attname = 'id'))"
                          " AND a.attidentity <> 'a'")) {
        // Only GENERATED ALWAYS (attidentity 'a') refuses a number given in a plain INSERT; the
        // undo's functions get past it with OVERRIDING SYSTEM VALUE. The checks match journal rows
        // to objects by seq, and to their deletion by id.
        findings.push_back(row[0] + " takes numbers that clients choose");
    }
    // Journal rows of an entry that is not there (the guards keep them out, unless turned off).
    for (auto& row : rows("SELECT DISTINCT j.deletion::text FROM deleted_objects j"
                          " WHERE NOT EXISTS (SELECT 1 FROM deletions d WHERE d.id = j.deletion)"
                          " ORDER BY 1 LIMIT 10")) {
        // At most ten are named, in the order of their text: 10 comes before 9.
        findings.push_back("journal rows of deletion " + row[0] + ", which is not in the journal");
    }
    // (A database without users at all is no complete product database; kelplm says so.)
    if (!rows("SELECT 1 FROM users LIMIT 1").empty() &&
        rows("SELECT 1 FROM users WHERE role = 'administrator' LIMIT 1").empty()) {
        findings.push_back("the database has no administrator: nobody may add users");
    }
    return findings;
}

namespace {

// A role's name as an SQL identifier: as it is when plain, else in double quotes.
std::string Identifier(const std::string& name) {
    // Capitals count as not plain, because PostgreSQL folds an unquoted name to lower case:
    // Kel_Admin stays itself only in quotes. A leading digit needs them too, as in 2plm.
    const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
                           std::string::npos;
    if (plain) return name;
    std::string quoted = "\"";
    // A quote inside the name is doubled, so a"b becomes "a""b" and does not end the identifier
    // early.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

// Only builds the text; nothing is sent to a server. Once the script has run, the role block of
// the schema's SQL finds both roles and the grant between them, and creates nothing.
std::string ServerSetupScript(const ServerRoles& roles, const std::string& initLogin) {
    const std::string owner = Identifier(roles.owner), users = Identifier(roles.users);
    // An empty login name stands for kel_admin.
    const std::string login = Identifier(initLogin.empty() ? std::string("kel_admin") : initLogin);
    // The order matters: the roles come before the grants and the schema's new owner. The owner
    // gets the users role WITH ADMIN OPTION because kel_set_user, which runs as the owner, grants
    // it to logins. ALTER DATABASE takes a name and no expression, hence the DO block that formats
    // current_database() into it.
    return "-- The roles of a product database of KelPLMDeleteServices on PostgreSQL.\n"
           "-- Read it, then run it once per cluster with psql as a superuser (or a login\n"
           "-- with CREATEROLE):  psql -v ON_ERROR_STOP=1 -d DATABASE -f setup.sql\n"
           "\n"
           "-- The owner of the schema, its tables and functions: it logs in for nobody.\n"
           "CREATE ROLE " + owner + " NOLOGIN;\n"
           "-- The product's users: `kelplm users add LOGIN ROLE` grants it to a login.\n"
           "CREATE ROLE " + users + " NOLOGIN;\n"
           "GRANT " + users + " TO " + owner + " WITH ADMIN OPTION;\n"
           "\n"
           "-- The login that runs `kelplm init` and then administers the product database\n"
           "-- (it becomes its first administrator). As a member of the owner role it may\n"
           "-- change the schema: keep it to the site's database administrators.\n"
           "CREATE ROLE " + login + " LOGIN PASSWORD NULL;  -- set one with \\password " + login +
           "\n"
           "GRANT " + owner + " TO " + login + ";\n"
           "\n"
           "-- The schema the product database lives in (public here; a login's URI may name\n"
           "-- another with options=-csearch_path%3DSCHEMA), owned by the owner role, with\n"
           "-- nothing for PUBLIC.\n"
           "ALTER SCHEMA public OWNER TO " + owner + ";\n"
           "REVOKE ALL ON SCHEMA public FROM PUBLIC;\n"
           "\n"
           "-- Recommended settings for the database: a client that stalls inside a\n"
           "-- transaction is ended, and no statement runs for ever. (Settings of a group\n"
           "-- role do not reach its members: these are the database's.)\n"
           "DO $$ BEGIN\n"
           "  EXECUTE format('ALTER DATABASE %I SET idle_in_transaction_session_timeout = %L',\n"
           "                 current_database(), '5min');\n"
           "  EXECUTE format('ALTER DATABASE %I SET statement_timeout = %L',\n"
           "                 current_database(), '5min');\n"
           "END $$;\n"
           "\n"
           "-- Connections from other hosts: require TLS in pg_hba.conf (hostssl ... scram-sha-256)\n"
           "-- and connect with sslmode=verify-full (see the README: service files, PGPASSFILE).\n";
}

}  // namespace kelhost::db
