// SPDX-License-Identifier: Apache-2.0
// kelplm's progress bar, drawn on a terminal (a pseudo-terminal made by script(1)): a dry run
// says it checks, and the bar follows the authorization's work as it is done, with an estimate
// of the time left near the time it then takes.

#include <fstream>
#include <regex>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

using KelplmProgress = KelplmFolder;

struct Frame {
    std::string label, step;
    int percent = 0;
    int elapsed = 0;
    int left = -1;  // -1: no estimate shown
};

// The frames drawn in the typescript, in order.
std::vector<Frame> Frames(const std::string& drawn) {
    std::vector<Frame> frames;
    const std::regex frame(
        "([a-z]+) \\[[# ]+\\] +([0-9]+)%  ([a-z ]+?)  ([0-9]+) s(, about ([0-9]+) s left)?");
    for (auto at = std::sregex_iterator(drawn.begin(), drawn.end(), frame);
         at != std::sregex_iterator(); ++at) {
        const std::smatch& m = *at;
        frames.push_back(
            {m[1], m[3], std::stoi(m[2]), std::stoi(m[4]), m[6].matched ? std::stoi(m[6]) : -1});
    }
    return frames;
}

// Every object of a structure of 20,000, checked by a dry run: the authorization compares each
// simulated row with every other and takes seconds; the bar moves with it, evenly.
TEST_F(KelplmProgress, ADryRunChecksAndTheBarFollowsTheWorkDone) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    ASSERT_EQ(RunOnDb({"init", "--size", "20000"}).status, 0);
    // Named on the command line (some 220,000 characters, which Linux takes).
    std::string command = "USER=alice " + ShellQuoted(KelplmProgram()) + " --db " +
                          ShellQuoted(db_.string()) + " delete --dry-run";
    KelHost::OpenSession(db_.string());
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) command += " " + object.plmId;
    KelHost::CloseSession();
    command += " >/dev/null";
    // From a file: one argument of script(1) holds at most 128 KiB.
    const fs::path run = folder_ / "run.sh";
    std::ofstream(run) << command << "\n";
    const fs::path typescript = folder_ / "typescript";
    ASSERT_NE(std::system(("script -qec " + ShellQuoted("sh " + ShellQuoted(run.string())) + " " +
                           ShellQuoted(typescript.string()) + " >/dev/null 2>&1")
                              .c_str()),
              -1);
    const std::vector<Frame> frames = Frames(FileText(typescript));
    ASSERT_GE(frames.size(), 5u) << FileText(typescript);
    const int total = frames.back().elapsed;
    EXPECT_EQ(frames.back().percent, 100);
    int distinct = 0, largestStep = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(f.label, "checking") << "a dry run deletes nothing";
        if (i == 0) continue;
        const Frame& before = frames[i - 1];
        EXPECT_GE(f.percent, before.percent) << "the bar moved back";
        if (f.step == "authorization" && before.step == "authorization") {
            largestStep = std::max(largestStep, f.percent - before.percent);
            if (f.percent != before.percent) ++distinct;
            // Half way through, the estimate is near the time it then took.
            if (f.left >= 0 && f.percent >= 40 && f.percent <= 80) {
                const int actual = total - f.elapsed;
                EXPECT_LE(f.left, 3 * actual + 3) << f.percent << "% at " << f.elapsed << " s";
                EXPECT_GE(3 * f.left + 3, actual) << f.percent << "% at " << f.elapsed << " s";
            }
        }
    }
    EXPECT_GE(distinct, 4) << "the bar stood still through the authorization";
    EXPECT_LE(largestStep, 35) << "the bar jumped";
    const Frame& last = frames[frames.size() - 2];
    EXPECT_GE(last.percent, 60) << "the bar was far from its end when the work ended";
}

}  // namespace
