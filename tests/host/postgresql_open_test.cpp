// SPDX-License-Identifier: Apache-2.0
// Opening PostgreSQL databases (KEL_TEST_DATABASE names the server): an empty schema gets the
// product schema only when asked, a product database is refused where a new one is asked for,
// a schema of other tables or none at all is refused, and no message shows a password.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "KelHostTest.h"

namespace {

class PostgresqlOpen : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
        empty_ = KelHost::NewScratchDatabase(KelTestDatabase::Server());
    }
    void TearDown() override {
        KelHostTest::TearDown();
        if (!empty_.empty()) KelHost::DropScratchDatabase(empty_);
    }

    // The message OpenSession throws for `name` in `mode`; "" when it opens.
    static std::string Refusal(const std::string& name, KelHost::OpenMode mode) {
        try {
            KelHost::OpenSession(name, mode);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(KelHost::SessionOpen());
            return error.what();
        }
        KelHost::CloseSession();
        return {};
    }
    static std::string WithOption(const std::string& uri, const std::string& option) {
        return uri + (uri.find('?') == std::string::npos ? "?" : "&") + option;
    }

    std::string empty_;
};

TEST_F(PostgresqlOpen, AnEmptySchemaBecomesAProductDatabaseOnlyWhenAsked) {
    EXPECT_NE(Refusal(empty_, KelHost::OpenMode::ExistingOnly)
                  .find("an empty database, not a product database"),
              std::string::npos);
    // Still empty: a new product database can be made there, and then not again.
    EXPECT_EQ(Refusal(empty_, KelHost::OpenMode::NewOnly), "");
    KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
    KelHost::ProductBuilder().Reference("Bike");
    const std::string made = KelHost::DumpDatabase();
    const std::string identity = "table product_database\n  1262832720|" +
                                 std::to_string(KelHost::kDatabaseSchemaVersion) + "\n";
    EXPECT_NE(made.find(identity), std::string::npos) << made;
    EXPECT_NE(Refusal(empty_, KelHost::OpenMode::NewOnly).find("not empty"), std::string::npos);
    EXPECT_EQ(Refusal(empty_, KelHost::OpenMode::CreateWhenEmpty), "");
    KelHost::OpenSession(empty_, KelHost::OpenMode::ExistingOnly);
    EXPECT_EQ(KelHost::DumpDatabase(), made);
}

TEST_F(PostgresqlOpen, OtherSchemasAreRefused) {
    const std::string server = KelTestDatabase::Server();
    struct Case {
        const char* name;
        std::string database;
        const char* reason;
    };
    const Case cases[] = {
        {"a schema of other tables", WithOption(server, "options=-csearch_path%3Dpg_catalog"),
         "not a product database (a PostgreSQL schema without product_database table)"},
        {"no schema at all", WithOption(server, "options=-csearch_path%3Dkel_no_such_schema"),
         "names no existing schema"},
        {"no such database", "postgresql:///kel_no_such_database?host=/nonexistent", "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (KelHost::OpenMode mode :
             {KelHost::OpenMode::CreateWhenEmpty, KelHost::OpenMode::ExistingOnly}) {
            const std::string refusal = Refusal(c.database, mode);
            EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        }
    }
}

TEST_F(PostgresqlOpen, MessagesNameTheDatabaseWithoutItsPassword) {
    // The server trusts local connections and takes no password; the schema that is not there
    // makes the open fail.
    const std::string server = KelTestDatabase::Server();
    const std::string inUserInfo =
        "postgresql://kel:s3cret@" + server.substr(std::string("postgresql://").size());
    for (const std::string& uri : {inUserInfo, WithOption(server, "password=s3cret")}) {
        const std::string refusal =
            Refusal(WithOption(uri, "options=-csearch_path%3Dkel_no_such_schema"),
                    KelHost::OpenMode::ExistingOnly);
        EXPECT_NE(refusal.find("cannot open postgresql://"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("s3cret"), std::string::npos) << refusal;
    }
    // A name libpq cannot read: nothing of it is shown, not even in libpq's reason, which quotes
    // the part it stumbled on.
    for (const std::string& unreadable :
         {WithOption(server, "password=s3cret%zz"), WithOption(inUserInfo, "no_such_option=1"),
          "postgresql://kel:s3cret%zz@" + server.substr(std::string("postgresql://").size())}) {
        const std::string refusal = Refusal(unreadable, KelHost::OpenMode::ExistingOnly);
        EXPECT_NE(refusal.find("cannot read it as a connection string"), std::string::npos)
            << refusal;
        EXPECT_EQ(refusal.find("s3cret"), std::string::npos) << refusal;
    }
}

}  // namespace
