// SPDX-License-Identifier: Apache-2.0
// kelplm's output for people and for scripts: names with control characters escaped, result
// codes with their meaning, every unknown name with its near matches, names that are ambiguous
// between a display name and a PLM id, owners in the tree, long lists summarised, and progress
// only on a terminal.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

using KelplmOutput = KelplmFolder;

bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n') || u == 0x7F;
    });
}

// A name with a newline cannot forge a line of the tree or of a report, and one with an escape
// sequence does not reach the terminal raw; JSON keeps the names as they are.
TEST_F(KelplmOutput, TextOutputEscapesControlCharactersInNames) {
    const std::string forged = "Evil\nPress (reference)";
    const std::string coloured = "Red\x1B[31mPart\a";
    Make([&](KelHost::ProductBuilder& b) {
        b.Reference("Root").Reference(forged).Reference(coloured);
        b.Instance("Root", forged, "Use\n").Instance("Root", coloured, "Paint\x1B[0m");
        b.LockedBy(coloured, "bob");
    });
    const std::string forgedId = [&] {
        KelHost::OpenSession(db_.string());
        KelHost::ObjectInfo object;
        KelHost::FindObject(forged, object);
        KelHost::CloseSession();
        return object.plmId;
    }();
    struct Case {
        std::vector<std::string> args;
        const char* shows;  // an escaped name the output holds
    };
    const std::vector<Case> cases = {
        {{"tree"}, "Evil\\nPress (reference)"},
        {{"check", forgedId, coloured}, "Red\\x1B[31mPart\\x07"},
        {{"delete", "--dry-run", "Use\n", forgedId}, "Evil\\nPress (reference) (reference, "},
        {{"delete", "Use\n", forgedId}, "Use\\n (instance, "},
        {{"history"}, "Evil\\nPress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const KelplmResult result = RunOnDb(c.args);
        EXPECT_FALSE(HasControlCharacters(result.out)) << result.out;
        EXPECT_EQ(result.out.find("\nPress (reference)"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.shows), std::string::npos) << result.out;
    }
    const nlohmann::json tree = Parsed(RunOnDb({"tree", "--json"}));
    bool found = false;
    for (const nlohmann::json& node : tree["nodes"]) {
        if (node["object"]["name"] == coloured) found = true;
    }
    EXPECT_TRUE(found) << "JSON keeps the name as it is";
}

// Every result code comes with what it means, and the records are counted by kind.
TEST_F(KelplmOutput, ResultCodesComeWithTheirMeaning) {
    Make([](KelHost::ProductBuilder& b) {
        b.Reference("Cart").Reference("Wheel").Reference("Axle");
        b.Instance("Cart", "Wheel").Instance("Cart", "Wheel").Instance("Cart", "Axle");
        b.LockedBy("Axle", "bob");
    });
    const KelplmResult check = RunOnDb({"check", "Wheel.1", "Wheel.2", "Axle"});
    EXPECT_EQ(check.status, 1) << check.out;
    for (const char* line :
         {"records: 3 (1 reference, 2 instances): S_OK: a record for every object\n",
          "reusable objects: S_OK: the business logic lets the objects go\n",
          "authorization: E_FAIL: some objects are blocked\n"}) {
        EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
    }
    const nlohmann::json json = Parsed(RunOnDb({"delete", "--json", "Wheel.1", "Wheel.2", "Axle"}));
    EXPECT_EQ(json["records"]["result"], "S_OK");
    EXPECT_EQ(json["records"]["meaning"], "a record for every object");
    EXPECT_EQ(json["records"]["instances"], 2);
    EXPECT_EQ(json["records"]["references"], 1);
    EXPECT_EQ(json["result"], "996");
    EXPECT_EQ(json["meaning"], "deleted after the refused objects were set aside");
    ASSERT_EQ(json["refused"].size(), 1u);
    EXPECT_EQ(json["refused"][0]["name"], "Axle");
    EXPECT_EQ(json["refused"][0]["kind"], "reference");
    EXPECT_FALSE(json["refused"][0]["id"].get<std::string>().empty());
}

// Every unknown name is reported in one line, each with the names it is near to; a name that is
// one object's display name and another's PLM id is ambiguous, and id: or name: settles it.
TEST_F(KelplmOutput, NamesAreResolvedCarefully) {
    std::string wheelId;
    Make([&](KelHost::ProductBuilder& b) {
        b.Reference("Gearbox").Reference("Beam").Reference("Wheel");
        wheelId = b.Id("Wheel");
        KelHost::ObjectInfo twin;  // a display name that is another object's PLM id
        twin.name = wheelId;
        KelHost::AddObject(twin);
    });
    const std::string bytes = FileText(db_);
    const KelplmResult unknown = RunOnDb({"delete", "Gearbx", "Beam", "Nothing", "bem"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;
    for (const char* part : {"no object \"Gearbx\" (did you mean Gearbox?)",
                             "no object \"Nothing\"", "no object \"bem\" (did you mean Beam?)"}) {
        EXPECT_NE(unknown.err.find(part), std::string::npos) << part << "\n" << unknown.err;
    }
    EXPECT_EQ(unknown.err.find("\"Beam\""), std::string::npos) << "Beam is known";

    const KelplmResult ambiguous = RunOnDb({"check", wheelId});
    EXPECT_EQ(ambiguous.status, 2) << ambiguous.out;
    EXPECT_NE(ambiguous.err.find("is ambiguous"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("whose PLM id it is"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("named " + wheelId), std::string::npos) << ambiguous.err;
    EXPECT_TRUE(FileText(db_) == bytes);

    const nlohmann::json byId = Parsed(RunOnDb({"check", "--json", "id:" + wheelId}));
    ASSERT_EQ(byId["plan"].size(), 1u) << byId.dump(2);
    EXPECT_EQ(byId["plan"][0]["name"], "Wheel");
    const nlohmann::json byName = Parsed(RunOnDb({"check", "--json", "name:" + wheelId}));
    ASSERT_EQ(byName["plan"].size(), 1u) << byName.dump(2);
    EXPECT_EQ(byName["plan"][0]["name"], wheelId);
}

// The tree names the owners: of a root, and of each object owned by someone else than the
// owner of its assembly.
TEST_F(KelplmOutput, TreeShowsOwners) {
    Make([](KelHost::ProductBuilder& b) {
        b.Reference("Cart").Reference("Wheel").Instance("Cart", "Wheel");
        b.Reference("Axle").Instance("Cart", "Axle").Instance("Wheel", "Axle", "Hub");
        b.OwnedBy("Wheel", "bob").OwnedBy("Cart", "alice").OwnedBy("Axle.1", "bob");
    });
    const KelplmResult tree = RunOnDb({"tree"});
    // Each line names the owner where it is not the assembly's.
    EXPECT_EQ(tree.out,
              "Cart (reference, owner alice)\n"
              "  Wheel.1 -> Wheel (reference, owner bob)\n"
              "    Hub [owner alice] -> Axle (reference, owner alice)\n"
              "  Axle.1 [owner bob] -> Axle (reference)\n")
        << tree.out;
    const nlohmann::json json = Parsed(RunOnDb({"tree", "--json"}));
    EXPECT_EQ(json["nodes"][1]["object"]["owner"], "bob");
}

// A list that would run to a long line is cut after its first names, with the count; the JSON
// holds all of it. Without a terminal no progress is drawn.
TEST_F(KelplmOutput, LongListsAreSummarisedAndProgressOnlyOnATerminal) {
    constexpr int kParts = 240;
    Make([](KelHost::ProductBuilder& b) {
        b.Reference("Rack");
        for (int i = 1; i <= kParts; ++i) {
            const std::string part = "Part-" + std::to_string(i);
            b.Reference(part).Instance("Rack", part);
        }
        b.LockedBy("Rack", "bob");
    });
    std::vector<std::string> args{"check", "Rack"};
    for (int i = 1; i <= kParts; ++i) args.push_back("Part-" + std::to_string(i));
    const KelplmResult check = RunOnDb(args);
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_NE(check.out.find("kept with the blocked objects: Part-1.1, Part-2.1, "),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(" more (480 in all; --json lists them all)\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("  stays (set aside with a refused object): Part-1, Part-2, "),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(" more (240 in all; --json lists them all)\n"), std::string::npos)
        << check.out;
    std::size_t longest = 0;
    for (std::size_t at = 0, next; at < check.out.size(); at = next + 1) {
        next = check.out.find('\n', at);
        if (next == std::string::npos) next = check.out.size();
        longest = std::max(longest, next - at);
    }
    EXPECT_LT(longest, 400u) << check.out;
    EXPECT_EQ(check.err, "") << "no progress without a terminal";

    std::vector<std::string> json = args;
    json.push_back("--json");
    const nlohmann::json parsed = Parsed(RunOnDb(json));
    EXPECT_EQ(parsed["authorization"]["keptWithBlocked"].size(), 2u * kParts);

    // On a terminal (a pseudo-terminal made by script): the bar with its step and time left.
    std::string command =
        "USER=alice " + ShellQuoted(KelplmProgram()) + " --db " + ShellQuoted(db_.string());
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    const fs::path typescript = folder_ / "typescript";
    const std::string script = "script -qec " + ShellQuoted(command + " >/dev/null") + " " +
                               ShellQuoted(typescript.string()) + " >/dev/null 2>&1";
    ASSERT_NE(std::system(script.c_str()), -1);
    const std::string drawn = FileText(typescript);
    EXPECT_NE(drawn.find("checking ["), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("100%"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" s"), std::string::npos) << drawn;
}

}  // namespace
