// SPDX-License-Identifier: Apache-2.0
// The base of every test that runs on the reference host.
//
// Each test gets a fresh product database and session: a private in-memory SQLite database, or,
// when the environment variable KEL_TEST_DATABASE names a PostgreSQL database (a postgresql://
// URI, as ctest sets it for the second run of the suites), a scratch schema of its own there. When
// it ends, the ledger must show that every reference handed out was given back exactly once and
// that every plain object was deleted: a test releases what it holds itself (and checks the counts
// the services promise) before it ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

// The database the tests run on.
namespace KelTestDatabase {

// The PostgreSQL database of KEL_TEST_DATABASE; "" when the tests run on SQLite.
inline std::string Server() {
    const char* name = std::getenv("KEL_TEST_DATABASE");
    return name ? name : "";
}
inline bool OnPostgresql() {
    return !Server().empty();
}

// The scratch database of the session OpenFresh opened last; "" when none.
inline std::string& Scratch() {
    static std::string uri;
    return uri;
}

// Ends the session, and drops its scratch database.
inline void Drop() {
    KelHost::CloseSession();
    if (Scratch().empty()) return;
    const std::string uri = Scratch();
    Scratch().clear();
    KelHost::DropScratchDatabase(uri);
}

// Opens a new session on a fresh, empty product database of the tests' backend.
inline void OpenFresh() {
    if (!OnPostgresql()) {
        KelHost::OpenSession(":memory:");
        return;
    }
    Drop();
    Scratch() = KelHost::NewScratchDatabase(Server());
    KelHost::OpenSession(Scratch());
}

}  // namespace KelTestDatabase

// A DumpDatabase text without the journal's tables (deletions, deleted_objects, undos, and the
// journal's sequence on SQLite): what an undo gives back is the product, while the journal keeps
// both the deletion and its undo.
inline std::string WithoutJournal(const std::string& dump) {
    std::string out;
    bool skipping = false;
    std::size_t start = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size() - 1;
        const std::string line = dump.substr(start, end + 1 - start);
        start = end + 1;
        if (line.rfind("table ", 0) == 0) {
            skipping = line == "table deletions\n" || line == "table deleted_objects\n" ||
                       line == "table undos\n";
        } else if (line.rfind("  deletions|", 0) == 0) {
            continue;  // the journal's row of sqlite_sequence
        }
        if (!skipping) out += line;
    }
    return out;
}

class KelHostTest : public testing::Test {
protected:
    void SetUp() override { KelTestDatabase::OpenFresh(); }

    void TearDown() override {
        EXPECT_EQ(KelHost::LedgerViolations(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AliveObjects(), std::vector<std::string>{});
        EXPECT_EQ(KelHost::AlivePlainObjects(), std::vector<std::string>{});
        KelTestDatabase::Drop();
    }

    // The display names of a list's entries, "<null>" for null ones.
    static std::vector<std::string> Names(const KelListPtrKelIPLMComponent& list) {
        std::vector<std::string> names;
        for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
        return names;
    }
    static std::vector<std::string> Names(const KelListPtrKelIAdpPLMIdentificator& list) {
        std::vector<std::string> names;
        for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
        return names;
    }
};
