// SPDX-License-Identifier: Apache-2.0
// kelplm end to end: the built program run on temporary database files, its output, its exit
// statuses, and what it leaves in the database.

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

// The suite adds nothing to KelplmFolder. Its tests run the program through the inherited helpers
// and look into the same file by opening a KelHost session of their own. Apart from the test that
// blocks the program on purpose, such a session is closed again before the program runs. Runs
// without --user act as alice, which is the name the history and the undo messages then show.
class Kelplm : public KelplmFolder {};

// The demonstration's path: a fresh sample, its tree, a deletion with refusals set aside, the
// journal, and undo giving back the database as it was, every table of it.
TEST_F(Kelplm, DeleteSetsRefusalsAsideAndUndoGivesBackTheDatabase) {
    InitSample();
    const KelplmResult tree = RunOnDb({"tree"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    // Two spaces of indentation mark one level below the root, and an instance line reads as the
    // instance, an arrow, then the reference it uses.
    EXPECT_NE(tree.out.find("Press (reference, owner alice)\n  Frame.1 -> Frame (reference)\n"),
              std::string::npos)
        << tree.out;
    EXPECT_NE(tree.out.find("Motor.1 -> Motor (reference, owner bob, locked by bob)"),
              std::string::npos);
    EXPECT_NE(tree.out.find("Gearbox.1 -> Gearbox (reference, RELEASED)"), std::string::npos);
    EXPECT_NE(tree.out.find("Bolt-M8-Shape (representation, mandatory)"), std::string::npos);
    // Both lines start without indentation and follow each other directly, so the logical and the
    // functional object are roots with nothing under them.
    EXPECT_NE(tree.out.find(
                  "Press-Logic (logical, owner alice)\nPress-Function (functional, owner alice)\n"),
              std::string::npos);
    // Taken before the deletion, because the undo further down is measured against this dump.
    const std::string before = DumpOf(db_);

    // Drive.1 is named along with Drive, since a reference that an assembly outside the request
    // still uses is blocked. Motor is locked and Gearbox is released, so two of the four names go
    // and two are refused, which gives exit status 1.
    const KelplmResult deletion = RunOnDb({"delete", "Drive.1", "Drive", "Motor", "Gearbox"});
    EXPECT_EQ(deletion.status, 1) << "some refused, the rest deleted\n" << deletion.out;
    EXPECT_NE(deletion.out.find("refused: Motor: Motor is locked by bob"), std::string::npos)
        << deletion.out;
    EXPECT_NE(deletion.out.find("refused: Gearbox"), std::string::npos);
    EXPECT_NE(deletion.out.find("deletion: 996"), std::string::npos);
    const KelplmResult after = RunOnDb({"tree"});
    EXPECT_EQ(after.out.find("Drive"), std::string::npos) << after.out;
    // The leading line break and the missing indentation prove that Motor is a root: its only
    // place in the tree was under Drive, and Motor.1 went with Drive.
    EXPECT_NE(after.out.find("\nMotor (reference, owner bob, locked by bob)\n"), std::string::npos)
        << "Motor stays, a root now\n"
        << after.out;

    const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
    ASSERT_EQ(history["deletions"].size(), 1u);
    EXPECT_EQ(history["deletions"][0]["user"], "alice");
    EXPECT_NE(history["deletions"][0]["request"].get<std::string>().find("delete Drive.1"),
              std::string::npos);

    const KelplmResult undo = RunOnDb({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    // Undo keeps the deletion in the journal and marks it as undone, so the journal tables must
    // differ from the first dump. They are left out on both sides and the rest has to match
    // exactly.
    EXPECT_EQ(WithoutJournal(DumpOf(db_)), WithoutJournal(before));
    EXPECT_EQ(RunOnDb({"tree"}).out, tree.out);
    // The deletion stays in the history, with its undo.
    const KelplmResult undone = RunOnDb({"history"});
    EXPECT_NE(undone.out.find("\n      undone 20"), std::string::npos) << undone.out;
    EXPECT_NE(undone.out.find(" by alice\n"), std::string::npos) << undone.out;
    EXPECT_EQ(Parsed(RunOnDb({"history", "--json"}))["deletions"][0]["undone"]["user"], "alice");
    // The only deletion is already undone. A second undo must fail rather than restore the same
    // objects twice.
    const KelplmResult again = RunOnDb({"undo"});
    EXPECT_EQ(again.status, 2) << "nothing left to undo";
}

// The JSON forms have to carry the same facts as the text: the result code as a string, the exit
// status as a number, and the journal id that history lists.
TEST_F(Kelplm, JsonOutputsParse) {
    InitSample();
    const nlohmann::json tree = Parsed(RunOnDb({"tree", "--json"}));
    ASSERT_TRUE(tree["nodes"].is_array());
    EXPECT_EQ(tree["nodes"][0]["object"]["name"], "Press");
    EXPECT_EQ(tree["nodes"][0]["depth"], 0);

    const KelplmResult deletion = RunOnDb({"delete", "--json", "Drive.1", "Drive", "Motor"});
    const nlohmann::json json = Parsed(deletion);
    EXPECT_EQ(json["result"], "996");
    // The status inside the JSON repeats the exit status of the process, so a caller that reads
    // only the output learns the same outcome.
    EXPECT_EQ(json["status"], 1);
    EXPECT_EQ(deletion.status, 1);
    ASSERT_EQ(json["refused"].size(), 1u);
    EXPECT_EQ(json["refused"][0]["name"], "Motor");
    // The file is fresh, so its first deletion gets id 1. The same id comes back from history
    // below.
    EXPECT_EQ(json["journal"], nlohmann::json::array({1}));

    const nlohmann::json history = Parsed(RunOnDb({"history", "--json"}));
    EXPECT_EQ(history["deletions"][0]["id"], 1);
    // Drive comes first in the recorded objects although Drive.1 was named first, so this order is
    // not the order of the request.
    EXPECT_EQ(history["deletions"][0]["objects"][0]["name"], "Drive");
}

// The exit status has three values: 0 when everything named is deleted, 1 when some of it is
// refused and the rest deleted, 2 when nothing is deleted.
TEST_F(Kelplm, ExitStatusSaysHowMuchWasDeleted) {
    struct Case {
        std::vector<std::string> names;
        int status;
        const char* result;
    };
    // The second case mixes a deletable Drive with the released Gearbox, hence 1 and 996. In the
    // third both objects are refused, Motor for its lock and Gearbox for its release, hence 2 and
    // E_FAIL.
    const std::vector<Case> cases = {
        {{"Press-Logic", "Press-Function"}, 0, "deletion: S_OK"},
        {{"Drive.1", "Drive", "Gearbox"}, 1, "deletion: 996"},
        {{"Motor", "Gearbox"}, 2, "deletion: E_FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        // init refuses a file that exists, and each case needs the whole sample again, so the file
        // left by the previous case is removed first.
        fs::remove(db_);
        InitSample();
        std::vector<std::string> args{"delete"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const KelplmResult result = RunOnDb(args);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_NE(result.out.find(c.result), std::string::npos) << result.out;
    }
}

// Who may delete in the sample: every object has an owner, and whoever made the sample is its
// administrator. A designer is refused what another user owns; --user must name a user.
TEST_F(Kelplm, TheSampleHasAnOwnerForEveryObjectAndOnlyUsersOfTheDatabaseDelete) {
    // The user who runs init becomes the administrator. Running it as dora adds a fourth user and
    // keeps her apart from the three designers.
    const KelplmResult init = RunOnDb({"--user", "dora", "init"});
    ASSERT_EQ(init.status, 0) << init.err;
    KelHost::OpenSession(db_.string());
    std::set<std::string> owners;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        EXPECT_FALSE(object.owner.empty()) << object.name;
        owners.insert(object.owner);
    }
    // Comparing whole sets catches an owner too many as well as one missing. dora is in it because
    // the sample also gives objects to whoever made it.
    EXPECT_EQ(owners, (std::set<std::string>{"alice", "bob", "carol", "dora"}));
    std::map<std::string, std::string> roles;
    for (const KelHost::UserInfo& user : KelHost::Users()) roles[user.name] = user.role;
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"alice", "designer"},
                                                         {"bob", "designer"},
                                                         {"carol", "designer"},
                                                         {"dora", "administrator"}}));
    KelHost::CloseSession();

    const std::string bytes = FileText(db_);
    // The single object asked about is blocked, so nothing may go and check returns 2, the same
    // status the refused delete gives below.
    const KelplmResult alice = RunOnDb({"--user", "alice", "check", "Panel-Shape.1"});
    EXPECT_EQ(alice.status, 2) << alice.out << alice.err;
    EXPECT_NE(alice.out.find("Panel-Shape.1 belongs to carol"), std::string::npos) << alice.out;
    const KelplmResult refused = RunOnDb({"--user", "alice", "delete", "Panel-Shape.1"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_TRUE(FileText(db_) == bytes) << "nothing deleted";
    // carol passes as the owner and dora as the administrator. Both runs use check, which leaves
    // the object in place, so the second user is asked about the same state as the first.
    for (const char* user : {"carol", "dora"}) {
        const KelplmResult allowed = RunOnDb({"--user", user, "check", "Panel-Shape.1"});
        EXPECT_EQ(allowed.status, 0) << user << ": " << allowed.out;
    }
}

// A reference used twice on each of thirty levels has 2^30 paths: the tree shows what each
// aggregates once, and a later use "[as above]".
TEST_F(Kelplm, TreeShowsASharedReferenceOnceNotOncePerPath) {
    constexpr int kLevels = 30;
    KelHost::OpenSession(db_.string());
    {
        // The inner block ends the batch, after its Commit, before the session it belongs to is
        // closed.
        KelHost::FixtureBatch batch;
        KelHost::AddUser("alice", "designer");
        KelHost::ProductBuilder b;
        // Thirty levels need thirty-one references, L0 to L30, hence the inclusive bound. The next
        // loop joins each neighbouring pair with two instances, a and b, so the number of paths
        // doubles at every level.
        for (int i = 0; i <= kLevels; ++i) b.Reference("L" + std::to_string(i));
        for (int i = 0; i < kLevels; ++i) {
            const std::string parent = "L" + std::to_string(i);
            const std::string child = "L" + std::to_string(i + 1);
            b.Instance(parent, child, "a" + std::to_string(i));
            b.Instance(parent, child, "b" + std::to_string(i));
        }
        batch.Commit();
    }
    KelHost::CloseSession();
    const KelplmResult tree = RunOnDb({"tree"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    // One line for the root L0 and two for each level: the a instance, under which the child is
    // expanded, and the b instance, which only points back to it. With thirty levels that is 2 *
    // 30 + 1 = 61 lines.
    EXPECT_EQ(std::count(tree.out.begin(), tree.out.end(), '\n'), 2 * kLevels + 1) << tree.out;
    EXPECT_NE(tree.out.find("  b0 -> L1 (reference) [as above]\n"), std::string::npos) << tree.out;
}

// check: every reason of every blocked object, the where-used path of an object still used by an
// assembly that stays, and the children that stay with the blocked objects; nothing changes.
TEST_F(Kelplm, CheckSaysWhatMayGoAndWhyTheRestIsBlocked) {
    InitSample();
    const std::string bytes = FileText(db_);
    // Of the three names only Press-Logic may go, so the status is 1, as for a deletion that is
    // refused in part.
    const KelplmResult check = RunOnDb({"check", "Motor", "Beam", "Press-Logic"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("authorization: E_FAIL: some objects are blocked\n"
                             "  may go: Press-Logic\n"),
              std::string::npos)
        << check.out;
    // Drive is not part of this request, so Motor has a second reason next to its lock, and the
    // path to it from the root Press is printed.
    EXPECT_NE(check.out.find("  blocked: Motor\n    Motor is locked by bob\n"
                             "    Motor is still used by Drive\n"
                             "    used by Press > Drive.1 > Motor.1\n"),
              std::string::npos)
        << check.out;
    // Frame uses Beam twice, and each use gets a path of its own.
    EXPECT_NE(check.out.find("    used by Press > Frame.1 > Beam.1\n"
                             "    used by Press > Frame.1 > Beam.2\n"),
              std::string::npos);
    EXPECT_NE(check.out.find("kept with the blocked objects: Motor-Shape.1, Motor-Shape, "
                             "Beam-Shape.1, Beam-Shape"),
              std::string::npos);

    const nlohmann::json json = Parsed(RunOnDb({"check", "--json", "Motor", "Press-Logic"}));
    const nlohmann::json& authorization = json["authorization"];
    EXPECT_EQ(authorization["result"], "E_FAIL");
    EXPECT_EQ(authorization["meaning"], "some objects are blocked");
    ASSERT_EQ(authorization["mayGo"].size(), 1u);
    EXPECT_EQ(authorization["mayGo"][0]["name"], "Press-Logic");
    EXPECT_EQ(authorization["mayGo"][0]["kind"], "logical");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the id without fixing the rest of it.
    EXPECT_EQ(authorization["mayGo"][0]["id"].get<std::string>().rfind("PLM-", 0), 0u);
    ASSERT_EQ(authorization["blocked"].size(), 1u);
    EXPECT_EQ(authorization["blocked"][0]["name"], "Motor");
    EXPECT_EQ(authorization["blocked"][0]["kind"], "reference");
    EXPECT_EQ(authorization["blocked"][0]["reasons"].size(), 2u)
        << "every reason, not only the first";
    EXPECT_EQ(json["status"], 1);

    // Together with the status 1 above, these two runs cover the other outcomes of check:
    // everything may go, and nothing may go.
    EXPECT_EQ(RunOnDb({"check", "Press-Logic"}).status, 0);
    EXPECT_EQ(RunOnDb({"check", "Motor"}).status, 2);
    EXPECT_TRUE(FileText(db_) == bytes) << "check changes nothing";
}

// The whole command: records, the business logic refusing the reused standard part with its
// messages, the authorization, then the deletion; a dry run stops before anything goes, and
// all or nothing deletes nothing when one object is refused.
TEST_F(Kelplm, DeleteRunsTheWholeCommandDryRunAndAllOrNothing) {
    InitSample();
    const std::string bytes = FileText(db_);
    // The subcommand is the first element, so each variant below only appends its flags. Bolt-M8
    // is there to be refused by the business logic and Motor to be refused later for its lock,
    // which exercises both stages in one command.
    const std::vector<std::string> names{"delete", "Drive.1", "Drive", "Motor", "Bolt-M8"};

    std::vector<std::string> dry = names;
    dry.push_back("--dry-run");
    const KelplmResult dryRun = RunOnDb(dry);
    EXPECT_EQ(dryRun.status, 1) << dryRun.out;
    // The three references are Drive, Motor and Bolt-M8, and the instance is Drive.1. Every name
    // gets its record before the business logic refuses any of them.
    EXPECT_NE(
        dryRun.out.find("records: 4 (3 references, 1 instance): S_OK: a record for every object"),
        std::string::npos)
        << dryRun.out;
    EXPECT_NE(dryRun.out.find("refused by the business logic: Bolt-M8\n"
                              "    Bolt-M8 is reused by Frame, Control\n"
                              "    The object cannot be deleted: the business logic refused it."),
              std::string::npos)
        << dryRun.out;
    // Motor is missing here because of its lock, and Bolt-M8 because the business logic took it
    // out before the authorization.
    EXPECT_NE(dryRun.out.find("may go: Drive.1, Drive\n"), std::string::npos);
    EXPECT_NE(dryRun.out.find("dry run: nothing deleted"), std::string::npos);
    EXPECT_TRUE(FileText(db_) == bytes) << "a dry run changes nothing";

    std::vector<std::string> strict = names;
    strict.push_back("--all-or-nothing");
    const KelplmResult allOrNothing = RunOnDb(strict);
    EXPECT_EQ(allOrNothing.status, 2) << allOrNothing.out;
    EXPECT_TRUE(FileText(db_) == bytes) << "all or nothing: nothing";
    // Without Bolt-M8 the business logic has nothing to refuse, so this run gets as far as the
    // lock on Motor. It shows that a refusal at that later stage also keeps Drive.1 and Drive in
    // place.
    const KelplmResult reporter =
        RunOnDb({"delete", "--all-or-nothing", "Drive.1", "Drive", "Motor"});
    EXPECT_EQ(reporter.status, 2) << reporter.out;
    EXPECT_NE(reporter.out.find("refused: Motor: Motor is locked by bob"), std::string::npos)
        << reporter.out;
    EXPECT_TRUE(FileText(db_) == bytes);
    // With no refused object left in the request, the strict mode deletes and returns 0. This
    // changes the file, which is why the sample is rebuilt before the graph is checked.
    EXPECT_EQ(RunOnDb({"delete", "--all-or-nothing", "Drive.1", "Drive"}).status, 0);

    const fs::path dot = folder_ / "plan.dot";
    fs::remove(db_);
    InitSample();
    // The ids are read before the deletion, since the deleted objects can no longer be looked up
    // in the file afterwards, while the graph labels still name them.
    std::map<std::string, std::string> id;
    KelHost::OpenSession(db_.string());
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) id[object.name] = object.plmId;
    KelHost::CloseSession();
    // With --check-first the graph also knows what stays with the blocked objects.
    std::vector<std::string> drawn = names;
    drawn.insert(drawn.end(), {"--check-first", "--dot", dot.string(), "--json"});
    const nlohmann::json json = Parsed(RunOnDb(drawn));
    ASSERT_EQ(json["reusable"]["excluded"].size(), 1u);
    EXPECT_EQ(json["reusable"]["excluded"][0]["name"], "Bolt-M8");
    // The business logic excluded one object, which it reports as S_FALSE and not as a failure.
    // The command goes on with the others, and the overall result is 996.
    EXPECT_EQ(json["reusable"]["result"], "S_FALSE");
    EXPECT_EQ(json["result"], "996");
    const std::string graph = FileText(dot);
    EXPECT_EQ(graph.rfind("digraph deletion {", 0), 0u) << graph;
    // The doubled backslash puts a backslash and an n into the text, which is how a DOT label
    // writes its own line break. A real line break in the expected string would not match.
    EXPECT_NE(graph.find("label=\"Motor\\nreference\\n" + id["Motor"] +
                         "\\nrefused\\nMotor is locked by bob\""),
              std::string::npos)
        << graph;
    EXPECT_NE(graph.find("Motor-Shape\\nrepresentation\\n" + id["Motor-Shape"] +
                         "\\nset aside with a refused object"),
              std::string::npos);
    EXPECT_NE(
        graph.find("Bolt-M8\\nreference\\n" + id["Bolt-M8"] + "\\nrefused by the business logic"),
        std::string::npos);
    EXPECT_NE(graph.find("Drive\\nreference\\n" + id["Drive"] + "\\ndeleted"), std::string::npos);
    // Motor.1 was not named in the request. It goes because it belongs to Drive, and its label
    // says so.
    EXPECT_NE(graph.find("Motor.1\\ninstance\\n" + id["Motor.1"] + "\\ndeleted with Drive"),
              std::string::npos);
}

// The deletion of Press-Logic makes the file differ from a fresh sample. Unchanged bytes then
// prove that the plain init kept it, and the return of Press-Logic proves that --force rebuilt it.
TEST_F(Kelplm, InitRefusesAnExistingFileUnlessForced) {
    InitSample();
    ASSERT_EQ(RunOnDb({"delete", "Press-Logic"}).status, 0);
    const std::string bytes = FileText(db_);
    const KelplmResult again = RunOnDb({"init"});
    EXPECT_EQ(again.status, 2);
    EXPECT_TRUE(FileText(db_) == bytes);
    EXPECT_EQ(RunOnDb({"init", "--force"}).status, 0);
    EXPECT_NE(RunOnDb({"tree"}).out.find("Press-Logic"), std::string::npos);
}

// The size is a target, not an exact count: for 300 the test accepts 300 to 310 objects, never
// fewer.
TEST_F(Kelplm, InitSizeGeneratesAboutThatManyObjectsTheSameForTheSameSeed) {
    ASSERT_EQ(RunOnDb({"init", "--size", "300", "--seed", "7"}).status, 0);
    const std::string tree = RunOnDb({"tree"}).out;
    const nlohmann::json json = Parsed(RunOnDb({"tree", "--json"}));
    KelHost::OpenSession(db_.string());
    const std::size_t objects = KelHost::AllObjects().size();
    KelHost::CloseSession();
    EXPECT_GE(objects, 300u);
    EXPECT_LE(objects, 310u);
    int deepest = 0;
    // A root has depth 0, so a greatest depth of 4 means five levels.
    for (const auto& node : json["nodes"]) deepest = std::max(deepest, node["depth"].get<int>());
    EXPECT_GE(deepest, 4) << "deep as well as wide";

    fs::remove(db_);
    ASSERT_EQ(RunOnDb({"init", "--size", "300", "--seed", "7"}).status, 0);
    // Sameness is judged by the printed tree, which covers names, structure and the states shown
    // there, but not the ids.
    EXPECT_EQ(RunOnDb({"tree"}).out, tree);
}

// Every bad input: a one-line error, exit status 2, and the database byte for byte as it was.
TEST_F(Kelplm, BadInputIsRefusedInOneLineAndChangesNothing) {
    InitSample();
    // A second object named Beam makes the name ambiguous.
    KelHost::OpenSession(db_.string());
    KelHost::ObjectInfo twin;
    twin.name = "Beam";
    // The id is kept for the end of the test, where it must appear among the candidates and then
    // serve to name this one object.
    const std::string twinId = KelHost::AddObject(twin);
    KelHost::CloseSession();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    // Each message is a fragment looked for in the error output. In the first case Drive exists
    // and only the second name is unknown, yet the whole command is refused and Drive stays.
    const std::vector<Case> cases = {
        {"an unknown name", {"delete", "Drive", "Nothing"}, "no object \"Nothing\""},
        {"an unknown name to check", {"check", "Nothing"}, "Nothing"},
        {"an unknown tree root", {"tree", "Nothing"}, "Nothing"},
        {"a name made to look like SQL", {"delete", "x' OR '1'='1"}, "no object \"x' OR '1'='1\""},
        {"another one", {"delete", "Press-Logic\"; DROP TABLE objects; --"}, "no object"},
        {"an ambiguous name", {"delete", "Beam"}, "\"Beam\" is ambiguous: "},
        {"an empty name", {"delete", ""}, "an empty name"},
        {"an unknown subcommand", {"frobnicate"}, "kelplm: error: "},
        {"a deletion id that is no number", {"undo", "last"}, "kelplm: error: "},
        {"nothing to undo", {"undo"}, "no deletion of alice to undo"},
        {"an unknown deletion", {"undo", "9"}, "no deletion 9"},
        {"an unknown option", {"delete", "--frobnicate", "Drive"}, "frobnicate"},
        {"no name", {"delete"}, "NAME"},
        {"a user the database does not know",
         {"--user", "mallory", "delete", "Drive"},
         "no user \"mallory\" in "},
        {"a user name made to look like SQL",
         {"--user", "x' OR '1'='1", "check", "Drive"},
         "no user \"x' OR '1'='1\""},
    };
    // Read after the twin is added and its session closed, so the comparison covers only what the
    // refused commands do.
    const std::string bytes = FileText(db_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KelplmResult result = RunOnDb(c.args);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Exactly one line break is expected, so neither a usage text nor a second message may
        // follow the error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(FileText(db_) == bytes) << "the database changed";
    }
    const KelplmResult ambiguous = RunOnDb({"delete", "Beam"});
    EXPECT_NE(ambiguous.err.find(twinId), std::string::npos) << "candidates listed";
    // This comes last because it really deletes. The id picks the twin, while the name alone still
    // fits two objects.
    EXPECT_EQ(RunOnDb({"delete", twinId}).status, 0) << "a PLM id names it";
}

// Files that are no product database of this version are refused and stay as they were.
TEST_F(Kelplm, FilesThatAreNoProductDatabaseAreRefusedUnchanged) {
    InitSample();
    const std::string sample = FileText(db_);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // "" for the empty file
    };
    std::string damaged = sample;
    // The first 4096 bytes stay intact, including the header with its application id and schema
    // version. The file therefore passes as a product database until its contents are read.
    for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = '\x55';
    // The header keeps the schema version at offset 60 and the application id at 68, big-endian.
    std::string foreign = sample;
    // Only the application id is replaced. The schema version stays valid, so the refusal has to
    // come from the id.
    foreign.replace(68, 4, "ABCD");
    std::string older = sample;
    // The length of 4 is needed because the bytes begin with zeros: built from the bare literal,
    // the string would end at the first zero and be empty. The four bytes read as version 1 in
    // big-endian order.
    older.replace(60, 4, std::string("\0\0\0\1", 4));
    const std::vector<Case> cases = {
        {"a missing file", "", "no database at"},
        {"an empty file", std::string(), ""},
        {"a text file", "this is not a database\n", "not a SQLite database"},
        {"a damaged database", damaged, "malformed"},
        {"another application's database", foreign, "not a product database"},
        {"a product database of another version", older, "schema version 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder_ / "other.db";
        fs::remove(file);
        // The missing file and the empty file both have no bytes, so the expected message is what
        // tells the two cases apart.
        const bool missing = std::string(c.message) == "no database at";
        if (!missing) std::ofstream(file, std::ios::binary) << c.bytes;
        const char* message = *c.message ? c.message : "an empty file";
        // Reading and writing commands are both tried, one after the other on the same file, and
        // the file is checked after each, so a command that alters it is caught at once.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tree"}, {"delete", "Press-Logic"}, {"history"}, {"undo"}}) {
            std::vector<std::string> full{"--db", file.string()};
            full.insert(full.end(), args.begin(), args.end());
            const KelplmResult result = Run(full);
            EXPECT_EQ(result.status, 2) << args.front() << ": " << result.out;
            EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            // SQLite creates a missing file by default when it opens one, so the test makes sure
            // that a mistyped path leaves no new file behind.
            if (missing) {
                EXPECT_FALSE(fs::exists(file)) << "nothing made";
            } else {
                EXPECT_TRUE(FileText(file) == c.bytes) << "the file changed";
            }
        }
    }
}

TEST_F(Kelplm, UndoRefusesAConflictAndChangesNothing) {
    InitSample();
    ASSERT_EQ(RunOnDb({"delete", "Press-Logic"}).status, 0);
    // A new reference takes the name of the deleted one.
    KelHost::OpenSession(db_.string());
    // The deletion freed the name, so a new reference can take it. Undo would then bring back a
    // second object called Press-Logic, and that is the conflict.
    KelHost::ProductBuilder().Reference("Press-Logic");
    KelHost::CloseSession();
    const std::string bytes = FileText(db_);
    const KelplmResult undo = RunOnDb({"undo", "1"});
    EXPECT_EQ(undo.status, 2);
    EXPECT_NE(undo.err.find("cannot undo deletion 1: the name Press-Logic is taken by"),
              std::string::npos)
        << undo.err;
    EXPECT_TRUE(FileText(db_) == bytes) << "the database changed";
}

// Another process holds the database's write lock (a deleter stalled inside its transaction):
// delete and undo give up after --wait seconds, say so in words, and change nothing.
TEST_F(Kelplm, AWaitForAnotherProcessIsBoundedAndExplained) {
    InitSample();
    // This gives undo a deletion to work on. Without it, undo would fail for having nothing to
    // undo and would not show the wait.
    ASSERT_EQ(RunOnDb({"delete", "Press-Function"}).status, 0);
    KelHost::OpenSession(db_.string());
    // The optional lets the test end the batch at a chosen point. The batch must stay open while
    // the cases run, since it is what holds the lock.
    std::optional<KelHost::FixtureBatch> holder(std::in_place);
    KelHost::ProductBuilder().Reference("Held");
    struct Case {
        std::vector<std::string> args;
        bool onStdout;
        const char* message;
    };
    // delete gives the busy code as the result of its report on standard output, while undo has no
    // such report and explains itself on standard error.
    const std::vector<Case> cases = {
        {{"--wait", "0.3", "delete", "Press-Logic"},
         true,
         "deletion: 0x80040C02: another deletion holds these objects; try again"},
        {{"--wait", "0.3", "undo"}, false, "another process holds these objects; try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const auto start = std::chrono::steady_clock::now();
        const KelplmResult result = RunOnDb(c.args);
        // The limit is far above the 0.3 seconds asked for, so a slow machine passes and a wait
        // without end does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE((c.onStdout ? result.out : result.err).find(c.message), std::string::npos)
            << result.out << result.err;
    }
    // The batch ends here without a Commit, and before its session is closed.
    holder.reset();
    KelHost::CloseSession();
    const KelplmResult tree = RunOnDb({"tree"});
    // Press-Logic is still there, so the blocked delete did nothing. Press-Function, deleted at
    // the start, is still absent, so the blocked undo restored nothing.
    EXPECT_NE(tree.out.find("Press-Logic"), std::string::npos) << "nothing deleted";
    EXPECT_EQ(tree.out.find("Press-Function"), std::string::npos) << "nothing undone";
}

}  // namespace
