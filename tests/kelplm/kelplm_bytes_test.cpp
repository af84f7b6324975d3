// SPDX-License-Identifier: Apache-2.0
// Bytes that would break kelplm's output: names that are not valid UTF-8 (shown as U+FFFD in text,
// JSON and Graphviz alike, the JSON always whole), control characters and line separators in
// anything echoed, user names that no user can have, and the command lines history shows
// (summarised, and quoted as a shell needs them).

#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";    // U+FFFD
const std::string kLineSeparator = "\xE2\x80\xA8";  // U+2028

// Whether `text` is well-formed UTF-8 (no stray or missing continuation bytes, no overlong form,
// no surrogate, nothing above U+10FFFF).
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size()) return false;
        unsigned long value = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        static constexpr unsigned long kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whether a terminal would see `text` safely: valid UTF-8 without control characters (but line
// ends) or the Unicode line and paragraph separators.
bool Safe(const std::string& text) {
    if (!IsUtf8(text)) return false;
    if (text.find(kLineSeparator) != std::string::npos ||
        text.find("\xE2\x80\xA9") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return false;  // C1
        }
    }
    return true;
}

// The words bash makes of `command`, each ended by a NUL.
std::string WordsOf(const fs::path& folder, const std::string& command) {
    const fs::path out = folder / ".words";
    const std::string run = "bash -c " +
                            ShellQuoted("words() { printf '%s\\0' \"$@\"; }; words " + command) +
                            " >" + ShellQuoted(out.string());
    EXPECT_EQ(std::system(run.c_str()), 0) << command;
    const std::string words = FileText(out);
    fs::remove(out);
    return words;
}

std::string Nul(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += word + '\0';
    return text;
}

class KelplmBytes : public KelplmFolder {
protected:
    std::vector<std::string> UserNames() const {
        KelHost::OpenSession(db_.string());
        std::vector<std::string> names;
        for (const KelHost::UserInfo& user : KelHost::Users()) names.push_back(user.name);
        KelHost::CloseSession();
        return names;
    }
};

// A name that is not valid UTF-8 (written behind the host's back) is shown with U+FFFD for its
// malformed bytes in text, JSON and the Graphviz plan alike; every JSON output stays whole, the
// journal's too, once the object was deleted.
TEST_F(KelplmBytes, MalformedUtf8IsShownAsTheReplacementEverywhere) {
    const std::string panel = "Panel\xFF", shown = "Panel" + kReplacement;
    Make([&](KelHost::ProductBuilder& b) {
        b.Reference("Cabinet").Reference(panel).Instance("Cabinet", panel, "Door");
    });
    const fs::path dot = folder_ / "plan.dot";
    struct Case {
        std::vector<std::string> args;
        bool json;
    };
    const std::vector<Case> cases = {
        {{"tree"}, false},
        {{"tree", "--json"}, true},
        {{"check", "--json", "--dot", dot.string(), "Door", "name:" + panel}, true},
        {{"delete", "--json", "Door", "name:" + panel}, true},
        {{"history"}, false},
        {{"history", "--json"}, true},
        {{"undo"}, false},
        {{"history", "--json"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.json ? " --json" : ""));
        const KelplmResult result = RunOnDb(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(Safe(result.out)) << result.out;
        EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
        if (c.json) {
            const nlohmann::json json = Parsed(result);
            EXPECT_NE(json.dump().find(shown), std::string::npos);
        }
    }
    const std::string graph = FileText(dot);
    EXPECT_TRUE(IsUtf8(graph)) << graph;
    EXPECT_NE(graph.find("\"" + shown + "\\n"), std::string::npos) << graph;
}

// Nothing kelplm echoes reaches the terminal raw: not a name, an argument, a user or a server's
// message with control characters, malformed UTF-8 or a line separator.
TEST_F(KelplmBytes, EverythingEchoedIsEscaped) {
    const std::string evil = "ev\nil\x1B[31m";
    Make([&](KelHost::ProductBuilder& b) {
        b.Reference("Cabinet");
        KelHost::AddUser("mallory\x1B[2J" + kLineSeparator, "designer");
    });
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* shows;  // what the output or error holds, escaped
    };
    const std::vector<Case> cases = {
        {{"users"}, 0, "mallory\\x1B[2J\\u2028  designer"},
        {{"--user", evil, "tree"}, 2, "no user \"ev\\nil\\x1B[31m\""},
        {{"undo", evil}, 2, "no deletion \"ev\\nil\\x1B[31m\""},
        {{"history", evil}, 2, "il\\x1B[31m"},
        {{"--wait", evil, "tree"}, 2, "il\\x1B[31m"},
        {{"tree", "Cab\xFFinet" + kLineSeparator}, 2, "no object \"Cab\xEF\xBF\xBDinet\\u2028\""},
        {{"check", "Cab\xC2\x85"}, 2, "no object \"Cab\\u0085\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const KelplmResult result = RunOnDb(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_TRUE(Safe(result.out)) << result.out;
        EXPECT_TRUE(Safe(result.err)) << result.err;
        EXPECT_NE((result.out + result.err).find(c.shows), std::string::npos)
            << result.out << result.err;
    }
}

// users add refuses, with a clear message and the database unchanged, a name no user can have:
// an empty one, one with control characters or malformed UTF-8, and on a file one that is not
// like a login name.
TEST_F(KelplmBytes, UserNamesAreChecked) {
    Make([](KelHost::ProductBuilder& b) { b.Reference("Cabinet"); });
    const std::vector<std::string> before = UserNames();
    struct Case {
        std::string name;
        const char* why;
    };
    const std::vector<Case> refused = {
        {"", "a user needs a name"},
        {"ev\nil\x1B[31m", "cannot hold control characters"},
        {"\xFF", "must be valid UTF-8"},
        {"line" + kLineSeparator + "break", "cannot hold control characters"},
        {"two words", "a login name"},
        {"no\xC2\xA0"
         "break",
         "a login name"},
        {"-rf", "a login name"},
        {"semi;colon", "a login name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        const KelplmResult result = RunOnDb({"users", "add", "--", c.name, "designer"});
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Safe(result.err)) << result.err;
        EXPECT_EQ(result.err.rfind("kelplm: error: cannot add user \"", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
        EXPECT_EQ(UserNames(), before);
    }
    for (const char* name : {"dora", "j.doe@corp", "Jos\xC3\xA9", "x_y-2"}) {
        const KelplmResult result = RunOnDb({"users", "add", name, "designer"});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, "added " + std::string(name) + " as designer\n");
    }
}

// users add under another process's write lock says the database is busy and to try again, as
// the other commands do, not the engine's own words.
TEST_F(KelplmBytes, AddingAUserUnderAnotherProcesssLockSaysTryAgain) {
    Make([](KelHost::ProductBuilder& b) { b.Reference("Cabinet"); });
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_.string().c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const KelplmResult result = RunOnDb({"--wait", "0.2", "users", "add", "dora", "designer"});
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.err.find("try again"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("step:"), std::string::npos) << result.err;
}

// history shows a deletion's command line quoted as a shell needs it, so that it can be run
// again, and a long one summarised like the lists of objects; the JSON holds it whole.
TEST_F(KelplmBytes, HistoryShowsTheCommandQuotedAndSummarised) {
    constexpr int kParts = 40;
    const std::vector<std::string> odd = {"Big Wheel", "it's", "Use\n\x1B[31m", "a\\b"};
    Make([&](KelHost::ProductBuilder& b) {
        for (const std::string& name : odd) b.Reference(name);
        b.Reference("don't").Reference("x y");
        for (int i = 1; i <= kParts; ++i) b.Reference("Part-" + std::to_string(i));
    });
    std::vector<std::string> small = {"--db", db_.string(), "delete"};
    small.insert(small.end(), odd.begin(), odd.end());
    ASSERT_EQ(Run(small).status, 0);
    std::vector<std::string> large = {"--db", db_.string(), "delete", "don't", "x y"};
    for (int i = 1; i <= kParts; ++i) large.push_back("Part-" + std::to_string(i));
    ASSERT_EQ(Run(large).status, 0);

    const KelplmResult history = RunOnDb({"history"});
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_TRUE(Safe(history.out)) << history.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < history.out.size(); at = end + 1) {
        end = history.out.find('\n', at);
        lines.push_back(history.out.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), 4u) << history.out;
    // The command of the first deletion, run through bash, gives the words it was given.
    const std::string first = lines[1].substr(lines[1].find_first_not_of(' '));
    ASSERT_EQ(first.rfind("kelplm ", 0), 0u) << first;
    EXPECT_EQ(WordsOf(folder_, first.substr(7)), Nul(small)) << first;
    // The second: its first ten names, quoted, and how many more, on a short line.
    const std::string second = lines[3].substr(lines[3].find_first_not_of(' '));
    const std::size_t more = second.find(" ... and 32 more (");
    ASSERT_NE(more, std::string::npos) << second;
    std::vector<std::string> shown(large.begin(), large.begin() + 13);
    EXPECT_EQ(WordsOf(folder_, second.substr(7, more - 7)), Nul(shown)) << second;
    EXPECT_LT(second.size(), 300u) << second;

    const nlohmann::json json = Parsed(RunOnDb({"history", "--json"}));
    ASSERT_EQ(json["deletions"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string request = json["deletions"][i]["request"];
        ASSERT_EQ(request.rfind("kelplm ", 0), 0u) << request;
        EXPECT_EQ(WordsOf(folder_, request.substr(7)), Nul(i == 0 ? small : large)) << request;
    }
}

}  // namespace

// Counts are written one way (with thousands grouped), a summary says where the whole list is
// (undo has no --json of its own), and the business logic's message for a reference and its
// instances is said once.
TEST_F(KelplmBytes, CountsAndSummariesAreWrittenOneWay) {
    constexpr int kUses = 1000;
    Make([](KelHost::ProductBuilder& b) {
        b.Reference("Rack").Reference("Slot");
        for (int i = 0; i < kUses; ++i) b.Instance("Rack", "Slot");
    });
    ASSERT_EQ(RunOnDb({"delete", "Rack"}).status, 0);
    const KelplmResult history = RunOnDb({"history"});
    EXPECT_NE(history.out.find("  1,001 objects: Rack, Slot.1, "), std::string::npos)
        << history.out;
    EXPECT_NE(history.out.find(" ... and 991 more (1,001 in all; --json lists them all)\n"),
              std::string::npos)
        << history.out;
    const KelplmResult undo = RunOnDb({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("restored 1,001 objects: Rack, "), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find(" more (1,001 in all; kelplm history --json lists them all)\n"),
              std::string::npos)
        << undo.out;

    fs::remove(db_);
    InitSample();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"delete", "--dry-run", "Bolt-M8.1", "Bolt-M8.2", "Bolt-M8"},
          {"check", "Bolt-M8.1", "Bolt-M8.2", "Bolt-M8"}}) {
        const KelplmResult result = RunOnDb(args);
        const std::string message = "    Bolt-M8 is reused by Control\n";
        std::size_t said = 0;
        for (std::size_t at = result.out.find(message); at != std::string::npos;
             at = result.out.find(message, at + 1)) {
            ++said;
        }
        EXPECT_EQ(said, 1u) << result.out;
    }
}

// Standard output is written in large blocks, on a terminal too: a long history or tree is not
// written a line at a time (which a Windows console makes slow). Counted with strace, in a
// pseudo-terminal made by script.
TEST_F(KelplmBytes, OutputIsWrittenInLargeBlocksOnATerminal) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    constexpr int kParts = 400, kDeletions = 20;
    Make([](KelHost::ProductBuilder& b) {
        for (int i = 1; i <= kParts; ++i) b.Reference("Part-" + std::to_string(i));
    });
    for (int i = 1; i <= kDeletions; ++i) {
        ASSERT_EQ(RunOnDb({"delete", "Part-" + std::to_string(i)}).status, 0);
    }
    for (const char* command : {"history", "tree"}) {
        SCOPED_TRACE(command);
        const fs::path trace = folder_ / "trace", typescript = folder_ / "typescript";
        // LeakSanitizer cannot run under ptrace: a sanitized build counts its writes without it.
        const std::string run = "USER=alice ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -e "
                                "trace=write -o " +
                                ShellQuoted(trace.string()) + " " + ShellQuoted(KelplmProgram()) +
                                " --db " + ShellQuoted(db_.string()) + " " + command;
        const std::string script = "script -qec " + ShellQuoted(run) + " " +
                                   ShellQuoted(typescript.string()) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(script.c_str()), 0);
        const std::string drawn = FileText(typescript), calls = FileText(trace);
        ASSERT_GE(Lines(drawn), kDeletions) << drawn;
        int writes = 0;
        for (std::size_t at = calls.find("write(1,"); at != std::string::npos;
             at = calls.find("write(1,", at + 1)) {
            ++writes;
        }
        EXPECT_GE(writes, 1) << calls;
        EXPECT_LE(writes, 2) << Lines(drawn) << " lines in " << writes << " writes";
    }
}
