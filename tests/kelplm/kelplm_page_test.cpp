// SPDX-License-Identifier: Apache-2.0
// The deletion plan as a page (--html), opened in a real headless browser: what a reviewer sees
// (the counts, each object's state, a blocked object's reasons and uses, the search), that hostile
// names stay text, the report of a deletion, the rules for the file, and the time the page takes
// to become usable at the size of a real product.

#include <chrono>
#include <regex>

#include "Kelplm.h"
#include "KelplmFixture.h"
#include "KelplmSql.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

// Headless Chromium (KEL_BROWSER names another build of it), or "" when there is none.
std::string Browser() {
    if (const char* named = std::getenv("KEL_BROWSER"); named && *named) return named;
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return "";
}

// The document as the browser has it once the page's script ran: what a person sees, as markup.
std::string RenderedDom(const fs::path& page, const fs::path& folder,
                        const std::string& fragment = "") {
    const std::string browser = Browser();
    if (browser.empty()) {
        ADD_FAILURE() << "no headless browser: install Debian's chromium (scripts/test.sh does)";
        return "";
    }
    const fs::path profile = folder / ".browser-profile", out = folder / ".dom", err = folder / ".browser-err";
    // Chromium will not start as root without --no-sandbox; users' browsers keep their sandbox.
    const std::string sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
    const std::string command =
        ShellQuoted(browser) + " --headless --disable-gpu --no-first-run" +
        " --disable-background-networking --disable-component-update --disable-sync" + sandbox +
        " --user-data-dir=" + ShellQuoted(profile.string()) + " --dump-dom " +
        ShellQuoted("file://" + fs::absolute(page).string() + fragment) + " >" +
        ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string());
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << FileText(err);
    return FileText(out);
}

// A picture of the page as a browser window shows it, for people to look at (a build artefact).
void Screenshot(const fs::path& page, const fs::path& folder, const fs::path& picture) {
    const std::string sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
    const fs::path err = folder / ".browser-err";
    const std::string command =
        ShellQuoted(Browser()) + " --headless --disable-gpu --no-first-run" +
        " --disable-background-networking --disable-component-update --disable-sync" + sandbox +
        " --user-data-dir=" + ShellQuoted((folder / ".browser-profile").string()) +
        " --window-size=1200,1000 --screenshot=" + ShellQuoted(picture.string()) + " " +
        ShellQuoted("file://" + fs::absolute(page).string()) + " >/dev/null 2>" +
        ShellQuoted(err.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << FileText(err);
    EXPECT_EQ(FileText(picture).substr(0, 4), "\x89PNG") << picture;
}

// The text of the first element with that id in the rendered markup, tags dropped.
std::string ElementText(const std::string& dom, const std::string& opening) {
    const std::size_t start = dom.find(opening);
    if (start == std::string::npos) return "";
    const std::size_t end = dom.find("</tr>", start);
    const std::string markup = dom.substr(start, end == std::string::npos ? 2000 : end - start);
    return std::regex_replace(markup, std::regex("<[^>]*>"), " ");
}

std::string RowOf(const std::string& dom, const std::string& plmId) {
    return ElementText(dom, "<tr data-id=\"" + plmId + "\"");
}

std::string CountOf(const std::string& dom, const std::string& state) {
    std::smatch found;
    const std::regex count("data-count=\"" + state + "\"><b>([0-9,]+)</b>");
    return std::regex_search(dom, found, count) ? found[1].str() : "";
}

class KelplmPage : public KelplmFolder {
protected:
    std::string IdOf(const std::string& name) {
        KelHost::OpenSession(db_.string());
        KelHost::ObjectInfo object;
        const bool found = KelHost::FindObject(name, object);
        KelHost::CloseSession();
        EXPECT_TRUE(found) << name;
        return object.plmId;
    }
};

TEST_F(KelplmPage, ShowsWhatGoesWhatStaysAndWhyAsThePlanSaysAndFindsObjectsByPlmId) {
    InitSample();
    const std::vector<std::string> names = {"Drive.1", "Drive", "Motor", "Gearbox", "Beam",
                                            "Bolt-M8"};
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"--html", "plan.html"});
    const KelplmResult check = RunOnDb(args);
    ASSERT_EQ(check.status, 1) << check.err;
    args.erase(args.end() - 2, args.end());
    args.push_back("--json");
    const nlohmann::json plan = Parsed(RunOnDb(args));

    const std::string dom = RenderedDom(folder_ / "plan.html", folder_);
    EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not run";
    // The counts are those of the plan.
    EXPECT_EQ(CountOf(dom, "goes"), std::to_string(plan["plan"].size()));
    EXPECT_EQ(CountOf(dom, "blocked"), std::to_string(plan["authorization"]["blocked"].size()));
    EXPECT_EQ(CountOf(dom, "logic"), "1");
    EXPECT_EQ(CountOf(dom, "kept"),
              std::to_string(plan["authorization"]["keptWithBlocked"].size()));
    // Each object's state, in words, with what it goes or stays with and why.
    const struct {
        const char* name;
        std::vector<std::string> shown;
    } rows[] = {
        {"Drive", {"goes", "asked for"}},
        {"Motor.1", {"goes", "with Drive"}},
        {"Motor", {"blocked", "Motor is locked by bob"}},
        {"Gearbox", {"blocked", "released"}},
        {"Beam",
         {"blocked", "used by Press &gt; Frame.1 &gt; Beam.1", "used by Press &gt; Frame.1 &gt; Beam.2"}},
        {"Bolt-M8", {"refused by the business logic"}},
        {"Motor-Shape", {"kept with a blocked object", "with Motor"}},
    };
    for (const auto& row : rows) {
        const std::string text = RowOf(dom, IdOf(row.name));
        for (const std::string& shown : row.shown) {
            EXPECT_NE(text.find(shown), std::string::npos) << row.name << ": " << text;
        }
    }
    EXPECT_NE(dom.find("kelplm check Drive.1 Drive Motor Gearbox Beam Bolt-M8"), std::string::npos);

    Screenshot(folder_ / "plan.html", folder_, KEL_PAGE_SCREENSHOT);

    // A search by PLM id, as a link to the page opens it, lists that object alone.
    const std::string motor = IdOf("Motor.1");
    const std::string searched = RenderedDom(folder_ / "plan.html", folder_, "#q=" + motor);
    EXPECT_NE(searched.find("1 of 13 objects of the plan"), std::string::npos);
    EXPECT_NE(RowOf(searched, motor).find("Motor.1"), std::string::npos);
    EXPECT_EQ(RowOf(searched, IdOf("Drive")), "") << "only the match is listed";
    // And the filter by state.
    const std::string blocked = RenderedDom(folder_ / "plan.html", folder_, "#state=blocked");
    EXPECT_NE(blocked.find("3 of 13 objects of the plan"), std::string::npos);
}

TEST_F(KelplmPage, NamesAreShownAsTextAndNothingButThePageItselfRuns) {
    InitSample();
    // Names that would be markup or script, control characters and a byte that is no UTF-8.
    ChangeBehindTheHost(db_,
           "UPDATE objects SET name = '<script>document.title=''pwned''</script>' WHERE name = "
           "'Motor';"
           "UPDATE objects SET name = '\"><img src=x onerror=\"document.title=''pwned''\">' "
           "WHERE name = 'Gearbox';"
           "UPDATE objects SET name = 'Be' || char(10) || 'am</script><!--' WHERE name = 'Beam';"
           "UPDATE objects SET name = CAST(x'50616e656cff' AS TEXT) WHERE name = 'Panel';"
           "UPDATE objects SET owner = '<b>eve</b>' WHERE name = 'Drive';");
    const KelplmResult check = RunOnDb({"check", "Drive", "id:" + IdOf("Drive.1"),
                                        "id:PLM-000006", "id:PLM-000007", "id:PLM-000005",
                                        "Control", "--html", "plan.html"});
    ASSERT_LE(check.status, 1) << check.err;
    const std::string file = FileText(folder_ / "plan.html");
    // The data cannot end its script element: only the page's two scripts close one.
    std::size_t closings = 0;
    for (std::size_t at = file.find("</script>"); at != std::string::npos;
         at = file.find("</script>", at + 1)) {
        ++closings;
    }
    EXPECT_EQ(closings, 2u);
    EXPECT_NE(file.find("Content-Security-Policy"), std::string::npos);

    const std::string dom = RenderedDom(folder_ / "plan.html", folder_);
    EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not run";
    EXPECT_NE(dom.find("<title>kelplm: deletion plan</title>"), std::string::npos)
        << "a script of a name ran";
    EXPECT_EQ(dom.find("<img"), std::string::npos) << "a name became markup";
    EXPECT_EQ(dom.find("<b>eve"), std::string::npos) << "an owner became markup";
    EXPECT_NE(dom.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dom.find("\"&gt;&lt;img src=x onerror=\"document.title='pwned'\"&gt;"),
              std::string::npos);
    EXPECT_NE(dom.find("Panel\xEF\xBF\xBD"), std::string::npos) << "the invalid byte is U+FFFD";
}

TEST_F(KelplmPage, AReportOfADeletionSaysWhatWasDeletedAndItsJournalEntry) {
    InitSample();
    const KelplmResult deleted =
        RunOnDb({"delete", "Drive.1", "Drive", "Motor", "--html", "report.html"});
    ASSERT_EQ(deleted.status, 1) << deleted.err;
    const std::string dom = RenderedDom(folder_ / "report.html", folder_);
    EXPECT_NE(dom.find(">Deletion report<"), std::string::npos);
    EXPECT_NE(dom.find("deletion 1 (kelplm undo 1 gives it back)"), std::string::npos);
    EXPECT_NE(dom.find("some objects were refused; the rest was deleted (exit status 1)"),
              std::string::npos);
    EXPECT_EQ(CountOf(dom, "goes"), "5");
    EXPECT_NE(RowOf(dom, "PLM-000006").find("refused"), std::string::npos);
}

TEST_F(KelplmPage, AllOrNothingSaysThatTheRestStaysBecauseAnotherObjectWasRefused) {
    InitSample();
    const KelplmResult plan = RunOnDb(
        {"delete", "--dry-run", "--all-or-nothing", "Drive.1", "Drive", "Motor", "--html", "p.html"});
    ASSERT_EQ(plan.status, 2) << plan.err;
    const std::string dom = RenderedDom(folder_ / "p.html", folder_);
    EXPECT_EQ(CountOf(dom, "goes"), "0");
    EXPECT_EQ(CountOf(dom, "blocked"), "1");
    EXPECT_EQ(CountOf(dom, "aon"), "2");
    const std::string drive = RowOf(dom, IdOf("Drive"));
    EXPECT_NE(drive.find("stays: all or nothing"), std::string::npos) << drive;
    EXPECT_NE(drive.find("another object was refused"), std::string::npos) << drive;
}

TEST_F(KelplmPage, FollowsTheRulesOfAPlanFile) {
    InitSample();
    const std::string before = DumpOf(db_);
    // Never the database or its companions, never a file that is no plan: refused before
    // anything is deleted.
    for (const std::string& target : {db_.string(), db_.string() + "-wal", std::string("notes.txt")}) {
        if (target == "notes.txt") {
            std::ofstream(folder_ / target) << "mine\n";
        }
        const KelplmResult refused = RunOnDb({"delete", "Drive", "--html", target});
        EXPECT_EQ(refused.status, 2) << target;
        EXPECT_NE(refused.err.find("will not write"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(DumpOf(db_), before);
    EXPECT_EQ(FileText(folder_ / "notes.txt"), "mine\n");
    // A page kelplm wrote is replaced.
    ASSERT_EQ(RunOnDb({"check", "Drive.1", "Drive", "--html", "plan.html"}).status, 0);
    const KelplmResult again = RunOnDb({"delete", "--dry-run", "Motor", "--html", "plan.html"});
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_NE(FileText(folder_ / "plan.html").find("kelplm delete --dry-run Motor"),
              std::string::npos);
    // A page that cannot be written after the deletion: the deletion is said, then the error.
    const KelplmResult full = RunOnDb({"delete", "Drive.1", "Drive", "--html", "/dev/full"});
    EXPECT_EQ(full.status, kelplm::kDoneOutputLost) << "deleted, but the page could not be written";
    EXPECT_NE(full.err.find("journaled as deletion 1"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(KelplmPage, AtTheSizeOfARealProductThePageIsUsableWithinTwoSeconds) {
    if (kSanitized) GTEST_SKIP() << "times mean nothing under the sanitizers";
    ASSERT_EQ(RunOnDb({"init", "--size", "100000"}).status, 0);
    // Every reference, by PLM id: the shape of a check of the whole structure.
    KelHost::OpenSession(db_.string());
    std::string names;
    std::size_t named = 0;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        if (object.kind != KelHost::Kind::Reference) continue;
        names += " " + ShellQuoted("id:" + object.plmId);
        ++named;
    }
    KelHost::CloseSession();
    ASSERT_GT(named, 30'000u);
    // Too long for one argument of a shell: the shell reads the command from a file.
    {
        std::ofstream script(folder_ / "check.sh");
        script << "USER=alice " << ShellQuoted(KelplmProgram()) << " --db " << ShellQuoted(db_.string())
               << " check" << names << " --html big.html --json >big.json 2>big.err\n";
    }
    const std::string run = "cd " + ShellQuoted(folder_.string()) + " && sh check.sh";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << FileText(folder_ / "big.err");
    ASSERT_LE(WEXITSTATUS(status), 1) << FileText(folder_ / "big.err");
    const auto page = fs::file_size(folder_ / "big.html");
    const auto json = fs::file_size(folder_ / "big.json");
    EXPECT_LT(page, 3 * json) << "the page is more than a few times the plan's JSON";

    const std::string dom = RenderedDom(folder_ / "big.html", folder_);
    std::smatch ready;
    ASSERT_TRUE(std::regex_search(dom, ready, std::regex("data-ready-ms=\"([0-9]+)\"")))
        << "the page's script did not finish";
    EXPECT_LT(std::stoi(ready[1].str()), 2000) << "milliseconds from navigation to usable";
    const nlohmann::json plan = nlohmann::json::parse(FileText(folder_ / "big.json"));
    EXPECT_EQ(CountOf(dom, "goes"), kelplm::Grouped(plan["plan"].size()));
    // The search works at that size too.
    const std::string target = plan["plan"][plan["plan"].size() / 2]["id"];
    const std::string searched = RenderedDom(folder_ / "big.html", folder_, "#q=" + target);
    EXPECT_NE(RowOf(searched, target), "");
}

}  // namespace
