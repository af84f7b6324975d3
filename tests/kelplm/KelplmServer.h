// SPDX-License-Identifier: Apache-2.0
// A product database on the test server (KEL_TEST_DATABASE) made by `kelplm init` as kel, with
// server logins of the test's own, and psql to act as one of them behind the host's back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelplmRun.h"

class KelplmServer : public KelHostTest {
protected:
    void SetUp() override {
        KelHostTest::SetUp();
        if (!KelTestDatabase::OnPostgresql()) GTEST_SKIP() << "KEL_TEST_DATABASE names no server";
        folder_ = std::filesystem::temp_directory_path() /
                  ("kelplm_server_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        db_ = KelHost::NewScratchDatabase(KelTestDatabase::Server());
        const KelplmResult init = On(db_, {"init"});
        ASSERT_EQ(init.status, 0) << init.err;
        schema_ = Psql(db_, "SELECT current_schema()").out;
        while (!schema_.empty() && schema_.back() == '\n') schema_.pop_back();
        ASSERT_FALSE(schema_.empty());
    }
    void TearDown() override {
        KelHostTest::TearDown();
        if (!db_.empty()) KelHost::DropScratchDatabase(db_);
        for (const std::string& login : logins_) {
            Psql(KelTestDatabase::Server(), "DROP ROLE IF EXISTS " + login);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    KelplmResult On(const std::string& db, std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db});
        return RunKelplm(folder_, args);
    }
    KelplmResult As(const std::string& login, std::vector<std::string> args) {
        return On(Uri(login), std::move(args));
    }
    static std::string Dump(const std::string& db) {
        KelHost::OpenSession(db, KelHost::OpenMode::ExistingOnly);
        const std::string dump = KelHost::DumpDatabase();
        KelHost::CloseSession();
        return dump;
    }

    // The URI of the test's database for another server login.
    std::string Uri(const std::string& login) const {
        std::string uri = db_;
        const std::size_t user = uri.find("user=kel");
        EXPECT_NE(user, std::string::npos) << uri;
        if (user != std::string::npos) uri.replace(user, 8, "user=" + login);
        return uri;
    }
    // A server login of this test's own, "<name>_<pid>", dropped when the test ends; made a user
    // of the product database in `role` unless that is "".
    std::string NewLogin(const std::string& name, const std::string& role) {
        const std::string login = name + "_" + std::to_string(::getpid());
        const KelplmResult made =
            Psql(KelTestDatabase::Server(),
                 "DROP ROLE IF EXISTS " + login + "; CREATE ROLE " + login + " LOGIN");
        EXPECT_EQ(made.status, 0) << made.err;
        logins_.push_back(login);
        if (!role.empty()) {
            const KelplmResult added = On(db_, {"users", "add", login, role});
            EXPECT_EQ(added.status, 0) << added.err;
        }
        return login;
    }
    // Runs `sql` with psql on `uri` (values unaligned, without headers), stopping at the first
    // error; "@s" in `sql` stands for the product database's schema. Several statements in one
    // -c are one transaction.
    KelplmResult Psql(const std::string& uri, std::string sql) {
        for (std::size_t at = sql.find("@s"); at != std::string::npos; at = sql.find("@s", at)) {
            sql.replace(at, 2, schema_);
        }
        const std::filesystem::path out = folder_ / ".psql-out", err = folder_ / ".psql-err";
        const std::string command = "psql -X -q -tA -v ON_ERROR_STOP=1 " + ShellQuoted(uri) +
                                    " -c " + ShellQuoted(sql) + " </dev/null >" +
                                    ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string());
        const int raw = std::system(command.c_str());
        KelplmResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = FileText(out);
        result.err = FileText(err);
        return result;
    }
    // The PLM id of the object of that display name.
    std::string Id(const std::string& name) {
        KelplmResult found =
            Psql(db_, "SELECT plm_id FROM objects WHERE name = '" + name + "' ORDER BY seq LIMIT 1");
        while (!found.out.empty() && found.out.back() == '\n') found.out.pop_back();
        EXPECT_FALSE(found.out.empty()) << name << ": " << found.err;
        return found.out;
    }
    // Makes `user` the owner of the objects of these display names, through the host as kel.
    void GiveTo(const std::string& user, const std::vector<std::string>& names) {
        KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
        for (const std::string& name : names) {
            KelHost::ObjectInfo object;
            ASSERT_TRUE(KelHost::FindObject(name, object)) << name;
            KelHost::SetOwner(object.plmId, user);
        }
        KelHost::CloseSession();
    }

    std::filesystem::path folder_;
    std::string db_;      // the product database, for kel (its administrator)
    std::string schema_;  // its schema
    std::vector<std::string> logins_;
};
