// SPDX-License-Identifier: Apache-2.0
// kelplm's deletion plan: check and delete --dry-run list everything the deletion would remove
// (kind, PLM id, what it goes with), check runs the steps delete runs and foretells it exactly,
// and a plain delete reports what RunDelete and the business logic said.

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "KelplmFixture.h"

namespace {

namespace fs = std::filesystem;

class KelplmPlan : public KelplmFolder {
protected:
    void Init(std::vector<std::string> args = {}) {
        fs::remove(db_);
        args.insert(args.begin(), "init");
        const KelplmResult init = RunOnDb(args);
        ASSERT_EQ(init.status, 0) << init.err;
    }
    // The PLM ids of the database, by display name.
    std::map<std::string, std::string> IdsByName() {
        KelHost::OpenSession(db_.string());
        std::map<std::string, std::string> ids;
        for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
            ids[object.name] = object.plmId;
        }
        KelHost::CloseSession();
        return ids;
    }
};

// "name kind id asked|with:ID" for each object of a plan or of what was removed.
std::set<std::string> Removals(const nlohmann::json& list) {
    std::set<std::string> removals;
    for (const nlohmann::json& object : list) {
        const std::string with = object["goesWith"].is_null()
                                     ? "asked"
                                     : "with:" + object["goesWith"]["id"].get<std::string>();
        removals.insert(object["name"].get<std::string>() + " " +
                        object["kind"].get<std::string>() + " " + object["id"].get<std::string>() +
                        " " + with);
    }
    return removals;
}

// "id why" for each object asked for that stays.
std::set<std::string> Kept(const nlohmann::json& list) {
    std::set<std::string> kept;
    for (const nlohmann::json& object : list) {
        kept.insert(object["id"].get<std::string>() + " " + object["why"].get<std::string>());
    }
    return kept;
}

const std::vector<std::string> kDemoNames{"Drive.1", "Drive", "Motor",
                                          "Gearbox", "Beam",  "Bolt-M8"};

// The demo's deletion removes Drive with the three instances it aggregates: the plan says so
// before (check, dry run, their JSON and graph) and the report after, each object with its kind,
// PLM id and what it goes with.
TEST_F(KelplmPlan, ThePlanListsEverythingTheDeletionRemoves) {
    Init();
    const std::map<std::string, std::string> id = IdsByName();
    const std::set<std::string> expected = {
        "Drive.1 instance " + id.at("Drive.1") + " asked",
        "Drive reference " + id.at("Drive") + " asked",
        "Motor.1 instance " + id.at("Motor.1") + " with:" + id.at("Drive"),
        "Gearbox.1 instance " + id.at("Gearbox.1") + " with:" + id.at("Drive"),
        "Bolt-M8.2 instance " + id.at("Bolt-M8.2") + " with:" + id.at("Drive"),
    };
    const std::string bytes = FileText(db_);
    const fs::path dot = folder_ / "plan.dot";
    for (const char* command : {"check", "delete --dry-run"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command == std::string("check") ? "check" : "delete"};
        if (args[0] == "delete") args.push_back("--dry-run");
        args.insert(args.end(), kDemoNames.begin(), kDemoNames.end());
        std::vector<std::string> json = args;
        json.insert(json.end(), {"--json", "--dot", dot.string()});
        const KelplmResult planned = RunOnDb(json);
        EXPECT_EQ(planned.status, 1) << planned.out << planned.err;
        EXPECT_EQ(Removals(Parsed(planned)["plan"]), expected) << planned.out;
        const std::string graph = FileText(dot);
        EXPECT_NE(graph.find("Motor.1\\ninstance\\n" + id.at("Motor.1") + "\\ngoes with Drive"),
                  std::string::npos)
            << graph;
        EXPECT_NE(graph.find("Drive\\nreference\\n" + id.at("Drive") + "\\nmay go"),
                  std::string::npos)
            << graph;

        const KelplmResult text = RunOnDb(args);
        EXPECT_EQ(text.status, 1);
        EXPECT_NE(text.out.find("the deletion would remove 5 objects:\n"
                                "    Drive.1 (instance, " +
                                id.at("Drive.1") +
                                "): asked for\n"
                                "    Drive (reference, " +
                                id.at("Drive") +
                                "): asked for\n"
                                "    Motor.1 (instance, " +
                                id.at("Motor.1") + "): goes with Drive\n"),
                  std::string::npos)
            << text.out;
        EXPECT_TRUE(FileText(db_) == bytes) << "a plan changes nothing";
    }

    std::vector<std::string> args{"delete"};
    args.insert(args.end(), kDemoNames.begin(), kDemoNames.end());
    std::vector<std::string> json = args;
    json.push_back("--json");
    const KelplmResult deleted = RunOnDb(json);
    EXPECT_EQ(deleted.status, 1) << deleted.out << deleted.err;
    EXPECT_EQ(Removals(Parsed(deleted)["removed"]), expected) << deleted.out;
    Init();
    const KelplmResult text = RunOnDb(args);
    EXPECT_NE(text.out.find("  removed 5 objects:\n"), std::string::npos) << text.out;
    EXPECT_NE(
        text.out.find("    Gearbox.1 (instance, " + id.at("Gearbox.1") + "): goes with Drive\n"),
        std::string::npos)
        << text.out;
}

// check runs the records, the business logic and the authorization as delete does, and delete
// then removes exactly what check foretold, keeps the rest for the same reasons and exits with
// the same status: random selections of the sample and of a generated structure.
TEST_F(KelplmPlan, CheckForetellsTheDeletionExactly) {
    struct Database {
        const char* what;
        std::vector<std::string> init;
        int rounds;
    };
    const std::vector<Database> databases = {
        {"the sample", {}, 14},
        {"a generated structure", {"--size", "160", "--seed", "5"}, 8},
    };
    std::mt19937 random(20);
    for (const Database& database : databases) {
        Init(database.init);
        const fs::path original = folder_ / "original.db";
        fs::copy_file(db_, original, fs::copy_options::overwrite_existing);
        KelHost::OpenSession(db_.string());
        std::vector<std::string> ids;
        for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) ids.push_back(object.plmId);
        KelHost::CloseSession();
        for (int round = 0; round < database.rounds; ++round) {
            std::vector<std::string> selection = ids;
            std::shuffle(selection.begin(), selection.end(), random);
            selection.resize(1 + random() % 6);
            std::string described = database.what;
            for (const std::string& name : selection) described += " " + name;
            SCOPED_TRACE(described);
            fs::copy_file(original, db_, fs::copy_options::overwrite_existing);

            std::vector<std::string> check{"check", "--json"};
            check.insert(check.end(), selection.begin(), selection.end());
            const KelplmResult checked = RunOnDb(check);
            std::vector<std::string> del{"delete", "--json"};
            del.insert(del.end(), selection.begin(), selection.end());
            const KelplmResult deleted = RunOnDb(del);
            const nlohmann::json plan = Parsed(checked), done = Parsed(deleted);
            EXPECT_EQ(checked.status, deleted.status) << checked.out << deleted.out;
            EXPECT_EQ(Removals(plan["plan"]), Removals(done["removed"]))
                << checked.out << deleted.out;
            EXPECT_EQ(Kept(plan["kept"]), Kept(done["kept"])) << checked.out << deleted.out;
        }
    }
}

// A reusable part used in three assemblies: check says what delete does (the business logic
// refuses taking one use away), and a request taking all its uses with it removes them all.
TEST_F(KelplmPlan, CheckAndDeleteJudgeReusablePartsAlike) {
    Init();
    const KelplmResult check = RunOnDb({"check", "Bolt-M8.2"});
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_NE(check.out.find("refused by the business logic: Bolt-M8.2\n"), std::string::npos)
        << check.out;
    EXPECT_EQ(RunOnDb({"delete", "Bolt-M8.2"}).status, 2);

    const std::vector<std::string> all{"Bolt-M8.1", "Bolt-M8.2", "Bolt-M8.3", "Bolt-M8"};
    std::vector<std::string> args{"delete", "--json"};
    args.insert(args.end(), all.begin(), all.end());
    const KelplmResult deleted = RunOnDb(args);
    EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
    const nlohmann::json json = Parsed(deleted);
    std::set<std::string> removed;
    for (const nlohmann::json& object : json["removed"]) {
        removed.insert(object["name"].get<std::string>());
    }
    EXPECT_EQ(removed, (std::set<std::string>{"Bolt-M8.1", "Bolt-M8.2", "Bolt-M8.3", "Bolt-M8",
                                              "Bolt-M8-Shape.1"}));
}

}  // namespace

namespace {

// With all or nothing, what stays only because another object was refused says so, the same in
// the text, the JSON and the graph, whether planned (--dry-run) or deleted; the refused object
// is marked refused in the graph too.
TEST_F(KelplmPlan, AllOrNothingSaysWhyTheRestStays) {
    Init();
    const std::map<std::string, std::string> ids = IdsByName();
    const std::string why = "all or nothing: another object was refused";
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "deletion");
        std::vector<std::string> args{"delete", "--all-or-nothing", "Drive.1", "Drive", "Motor"};
        if (dryRun) args.push_back("--dry-run");
        const KelplmResult text = RunOnDb(args);
        EXPECT_EQ(text.status, 2) << text.out;
        EXPECT_NE(text.out.find("  stays (refused): Motor\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("  stays (" + why + "): Drive.1, Drive\n"), std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("stays (set aside"), std::string::npos) << text.out;

        args.insert(args.end(), {"--json", "--dot", "plan.dot"});
        const nlohmann::json json = Parsed(RunOnDb(args));
        EXPECT_EQ(Kept(json["kept"]),
                  (std::set<std::string>{ids.at("Drive.1") + " " + why, ids.at("Drive") + " " + why,
                                         ids.at("Motor") + " refused"}))
            << json.dump(2);
        const std::string dot = FileText(folder_ / "plan.dot");
        for (const char* name : {"Drive.1", "Drive"}) {
            EXPECT_NE(dot.find("\"" + ids.at(name) + "\" [label=\"" + name + "\\n"),
                      std::string::npos);
            const std::size_t at = dot.find("\"" + ids.at(name) + "\" [label=");
            ASSERT_NE(at, std::string::npos) << dot;
            const std::string line = dot.substr(at, dot.find('\n', at) - at);
            EXPECT_NE(line.find(why), std::string::npos) << line;
        }
        const std::size_t motor = dot.find("\"" + ids.at("Motor") + "\" [label=");
        ASSERT_NE(motor, std::string::npos) << dot;
        const std::string line = dot.substr(motor, dot.find('\n', motor) - motor);
        EXPECT_NE(line.find("\\nrefused\\nMotor is locked by bob"), std::string::npos) << line;
    }
}

}  // namespace
