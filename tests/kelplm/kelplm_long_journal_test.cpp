// SPDX-License-Identifier: Apache-2.0
// kelplm delete on a database whose journal is long, with a long request: what the command reads
// back of the journal is its own entry, with the request once, so that its memory stays that of
// a fresh deletion. Built into the SQLite and the PostgreSQL test executables: on the database
// of KEL_TEST_DATABASE when it is set, else on a file.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KelHostTest.h"
#include "KelplmRun.h"

namespace {

namespace fs = std::filesystem;

struct Measured {
    int status = -1;
    long peakKiB = 0;  // the program's peak resident memory
    std::string out;
};

// Runs kelplm with `args` in `folder` as a child of its own (no shell: the argument list is
// longer than one shell word may be), and reads its peak resident memory from wait4.
Measured RunMeasured(const fs::path& folder, const std::vector<std::string>& args) {
    const std::string program = KelplmProgram();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const fs::path out = folder / ".kelplm-out";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("USER", "alice", 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || to < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(to, 1);
        ::dup2(to, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    Measured measured;
    int raw = 0;
    rusage usage{};
    if (child > 0 && ::wait4(child, &raw, 0, &usage) == child) {
        measured.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        measured.peakKiB = usage.ru_maxrss;
    }
    measured.out = FileText(out);
    return measured;
}

// `text` with the deletion id `from` (in "deletion N" and "undo N") made `to`.
std::string Renumbered(std::string text, long long from, long long to) {
    for (const std::string word : {"deletion ", "undo "}) {
        const std::string old = word + std::to_string(from), now = word + std::to_string(to);
        for (std::size_t at = text.find(old); at != std::string::npos;
             at = text.find(old, at + now.size())) {
            text.replace(at, old.size(), now);
        }
    }
    return text;
}

class KelplmLongJournal : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kelplm_long_journal_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        if (KelTestDatabase::OnPostgresql()) {
            scratch_ = KelHost::NewScratchDatabase(KelTestDatabase::Server());
            db_ = scratch_;
        } else {
            db_ = (folder_ / "plm.db").string();
        }
    }
    void TearDown() override {
        KelHost::CloseSession();
        if (!scratch_.empty()) KelHost::DropScratchDatabase(scratch_);
        fs::remove_all(folder_);
    }

    Measured Kelplm(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db_, "--user", "kel"});
        return RunMeasured(folder_, args);
    }
    // kelplm delete of `names` listed `times` times over.
    Measured Delete(const std::vector<std::string>& names, int times) {
        std::vector<std::string> args{"delete"};
        for (int time = 0; time < times; ++time) args.insert(args.end(), names.begin(), names.end());
        return Kelplm(args);
    }

    fs::path folder_;
    std::string scratch_;
    std::string db_;
};

// A deletion of some 1,700 objects named by a request of 240 KB (every reference named forty
// times over), once on a fresh database and once after ten deletions like it and their undos: the
// same outcome, and its memory that of a deletion with a short request on a fresh database, give
// or take what the longer command line itself takes. Reading the request back with every row
// would take some 400 MB; reading the whole journal back some 9 MB more after the ten.
TEST_F(KelplmLongJournal, ADeletionReadsBackItsOwnEntryOnce) {
    const Measured init = Kelplm({"init", "--size", "2000"});
    ASSERT_EQ(init.status, 0) << init.out;
    std::vector<std::string> names;
    std::size_t nameBytes = 0;
    KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind != KelHost::Kind::Reference) continue;
        names.push_back(object.name);
        nameBytes += object.name.size() + 1;
    }
    KelHost::CloseSession();
    ASSERT_GT(names.size(), 500u);
    constexpr int kTimes = 40;

    const Measured shortRequest = Delete(names, 1);
    ASSERT_EQ(shortRequest.status, 1) << shortRequest.out;  // some are refused
    ASSERT_EQ(Kelplm({"undo"}).status, 0);

    const Measured fresh = Delete(names, kTimes);
    EXPECT_EQ(fresh.status, shortRequest.status) << fresh.out;
    KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
    const std::vector<KelHost::JournalEntry> first = KelHost::Journal();
    KelHost::CloseSession();
    ASSERT_EQ(first.size(), 2u);
    const std::size_t rows = first.back().objects.size();
    const std::size_t requestBytes = first.back().request.size();
    ASSERT_GT(rows, 1000u);
    ASSERT_GT(requestBytes, kTimes * nameBytes);
    // The longer command line costs a few MB (its names, parsed and listed); the request once a
    // row would cost rows * requestBytes.
    const long requestCostKiB = static_cast<long>(rows * requestBytes / 1024);
    ASSERT_LT(fresh.peakKiB - shortRequest.peakKiB, requestCostKiB / 10)
        << "peak " << fresh.peakKiB << " KiB against " << shortRequest.peakKiB
        << " KiB with the names once; " << rows << " rows, a request of " << requestBytes
        << " bytes";
    ASSERT_EQ(Kelplm({"undo"}).status, 0);

    constexpr int kEarlier = 10;
    for (int earlier = 0; earlier < kEarlier; ++earlier) {
        ASSERT_EQ(Delete(names, kTimes).status, shortRequest.status);
        ASSERT_EQ(Kelplm({"undo"}).status, 0);
    }
    const Measured after = Delete(names, kTimes);
    EXPECT_EQ(after.status, fresh.status) << after.out;
    // Under AddressSanitizer freed memory waits in quarantine, and the peak says nothing of what
    // the deletion keeps: there only the outcome is compared.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after.peakKiB - fresh.peakKiB, 3 * 1024)
        << "peak " << after.peakKiB << " KiB after " << kEarlier << " deletions, " << fresh.peakKiB
        << " KiB on the fresh database";
#endif

    KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    KelHost::CloseSession();
    ASSERT_EQ(journal.size(), first.size() + kEarlier + 1);
    EXPECT_EQ(journal.back().objects.size(), rows);
    EXPECT_EQ(journal.back().request, first.back().request);
    EXPECT_TRUE(journal.back().undoneAt.empty());
    // The ids come from the server's sequence, which an attempt run again skips on.
    const long long id = journal.back().id;
    EXPECT_NE(after.out.find("journaled as deletion " + std::to_string(id)), std::string::npos)
        << after.out;
    EXPECT_EQ(after.out, Renumbered(fresh.out, first.back().id, id))
        << "the same deletion says the same";
}

}  // namespace
