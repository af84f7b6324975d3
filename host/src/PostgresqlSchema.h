// SPDX-License-Identifier: Apache-2.0
// The product database's protection on PostgreSQL (database_postgresql_schema.cpp): the tables
// belong to an owner role that logs in for nobody; the product's users (a group role) may read
// them and run the schema's functions, which make every change after checking the acting user,
// ownership, locks, maturity and the structure, and write the journal themselves. The backend
// turns each fixed write statement of session_database.cpp into a call of its function.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelhost::db {

// The names of the roles a new product database is made for (KelHost::SetServerRoles).
struct ServerRoles {
    std::string owner = "kel_owner";  // owns the schema, its tables and functions; NOLOGIN
    std::string users = "kel_users";  // the product's users: read, and run the functions
};
ServerRoles& NewDatabaseRoles();

// What every function of the protection declares: it runs as the owner, its search path pinned to
// pg_catalog, the schema and pg_temp last, so that no object of the caller's is what it reads.
#define KEL_PIN " SECURITY DEFINER SET search_path = pg_catalog, @s, pg_temp"

// The parts of the protection that hold at commit (database_postgresql_checks.cpp), in the
// notation of the schema's statements ("@s" the schema): the rules checked once a statement with
// their table; the journal rows' entries kept; what version 6 had in their place, to go on
// upgrade.
const char* CommitChecksSql();
const char* JournalKeysSql();
const char* RowGuardsOf6Sql();

// Identifiers and literals as the server wants them, quoted by the caller (libpq).
struct QuotedNames {
    std::string schema, schemaLiteral;
    std::string owner, ownerLiteral;
    std::string users, usersLiteral;
};

// The statements that make the product schema with its protection in the current schema, run
// by a login that may create roles (or finds them made) and is a member of the owner role.
std::string ProtectedSchemaSql(const QuotedNames& names);
// The statements that take a product database of schema version `from` in the current schema to
// this version: 4 gets the whole protection of `names`' roles; 5 the functions added since and
// 6 the checks at commit of this version, for the roles it has (the caller names them); "" for
// a version they do not start from.
std::string UpgradeSql(int from, const QuotedNames& names);

// The schema function that does what the host's write statement `sql` does, called with the
// same parameters, in the schema of `quotedSchema`; "" for a statement that only reads. Throws
// DatabaseError for a write statement the server has no function for.
std::string ServerCall(const char* sql, const std::string& quotedSchema);

// The product tables (those the users role reads); the functions of the protection (name,
// argument types); its guards (table, trigger): those that note what each statement changed and
// the one that checks it at commit.
const std::vector<const char*>& ProductTableNames();
const std::vector<std::pair<const char*, const char*>>& ProtectionFunctions();
const std::vector<std::pair<const char*, const char*>>& ProtectionGuards();

// A query run on the server: each row as its columns' texts ("" for NULL).
using Rows = std::function<std::vector<std::vector<std::string>>(const std::string& sql)>;
// What is wrong with the protection of the product database in the current schema: a guard
// missing or disabled, a function that runs as the caller or does not pin its search path,
// grants beyond those the setup makes, ids that clients may choose, no administrator.
std::vector<std::string> ProtectionFindings(const Rows& rows);

// The setup a site's database administrator reads and runs (with psql, as a superuser or a
// login with CREATEROLE) before `kelplm init`: the roles, and the recommended server settings.
std::string ServerSetupScript(const ServerRoles& roles, const std::string& initLogin);

}  // namespace kelhost::db
