// SPDX-License-Identifier: Apache-2.0
// Statements a PostgreSQL test runs beside the host, on a connection of its own: triggers that
// make the server misbehave as a concurrent transaction or a slow commit would.
#pragma once

#ifdef KEL_HOST_WITH_POSTGRESQL

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

// Runs `sql` on the database `uri` names (the test's scratch schema), through a connection of
// its own.
inline void ExecuteOnServer(const std::string& uri, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection.get());
}

#endif
