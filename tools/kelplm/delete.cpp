// SPDX-License-Identifier: Apache-2.0
// `kelplm check NAME...` and `kelplm delete NAME...`: the delete command as a host runs it on the
// delete services.
//
// Both build the delete-object records and split them by kind, and let the business logic
// validate reusable objects (the refused ones leave the deletion with everything below them; a
// validation that fails stops the command with nothing deleted). check, delete --dry-run and
// delete --check-first then authorize the rest through an error monitor and foretell what the
// deletion removes: each object authorized with the instances it aggregates. delete hands the
// rest to RunDelete, which deletes what it can, setting refusals aside and retrying, and reports
// from what RunDelete said and the journal holds; with --all-or-nothing the reporter form of
// RunDelete deletes all or nothing.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "DeletePlan.h"
#include "KelPLMDeleteServices.h"
#include "PlanPage.h"
#include "Text.h"

namespace kelplm {
namespace {

// From this many objects on, check and delete show their progress on a terminal.
constexpr std::size_t kLargeDeletion = 200;

// Only the sign is read, so a success code other than S_OK also counts as a record for every
// object.
std::string RecordsMeaning(long code) {
    return code >= 0 ? "a record for every object" : "not every object got its record";
}

// Failure is tested first: a step that failed and also lists excluded objects is told as failed.
// Execute stops the command on the same Failed(), so the words and the outcome agree.
std::string ReusableMeaning(const ReusableStep& step) {
    if (step.Failed()) return "the business logic could not validate the reusable objects";
    if (!step.excludedIds.empty()) return "some objects were refused by the business logic";
    return "the business logic lets the objects go";
}

// E_FAIL is read in two ways. With blocked objects the authorization did its work and found some
// that must stay; with an empty blocked list the code falls to the last line, where being negative
// makes it a failure. Success codes other than S_OK read the same as S_OK.
std::string AuthorizationMeaning(const Authorization& authorization) {
    if (authorization.code == S_OK) return "every object may go";
    if (authorization.code == E_FAIL && !authorization.blocked.empty()) {
        return "some objects are blocked";
    }
    if (authorization.code == E_INVALIDARG) return "no object to authorize";
    return authorization.code < 0 ? "the authorization failed" : "every object may go";
}

// The deletion's own three codes are answered before CodeMeaning is asked. An empty answer from
// CodeMeaning means it has no words for the code, and then the sign alone decides between failed
// and deleted.
std::string DeletionMeaning(long code) {
    switch (code) {
        case S_OK:
            return "everything it was given was deleted";
        case KEL_S_DELETED_AFTER_RETRY:
            return "deleted after the refused objects were set aside";
        case E_FAIL:
            return "nothing deleted: every object was refused or set aside";
        default:
            break;
    }
    // A shared database's own answers: in words, with what to do.
    if (const std::string meaning = CodeMeaning(code); !meaning.empty()) return meaning;
    return code < 0 ? "the deletion failed" : "deleted";
}

// "1 object", "5 objects".
std::string Objects(std::size_t count) {
    // Only exactly 1 takes the singular, so a count of zero gives "0 objects".
    return Grouped(count) + (count == 1 ? " object" : " objects");
}

// 0 when every object asked for goes, 2 when none does, else 1.
int Status(std::size_t going, std::size_t asked) {
    // Equality is tested first, so 0 going of 0 asked counts as all done. Of 3 asked, 3 going
    // gives 0, none gives 2, and 1 or 2 give 1.
    return going == asked ? kAllDone : going == 0 ? kNothingDone : kSomeRefused;
}

int StatusOf(const std::vector<const KelHost::ObjectInfo*>& requested, const Structure& structure,
             const Removed& removed) {
    const std::size_t going = static_cast<std::size_t>(std::count_if(
        requested.begin(), requested.end(),
        [&](const KelHost::ObjectInfo* object) { return removed.Has(structure, *object); }));
    return Status(going, requested.size());
}

// The names come in the order of the ids, one for each id, so an id given twice is named twice.
std::vector<std::string> NamesOf(const std::vector<std::string>& ids, const Structure& structure) {
    std::vector<std::string> names;
    for (const std::string& id : ids) names.push_back(RefOf(structure, id).name);
    return names;
}

// The list is made as an array from the start, because a default json value is null: with no ids
// the output is [] and a reader can loop over it without a test.
nlohmann::json RefsJson(const std::vector<std::string>& ids, const Structure& structure) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : ids) list.push_back(RefJson(RefOf(structure, id)));
    return list;
}

// An empty withId marks an object that was asked for itself. Its "goesWith" is written as null
// rather than left out, so each entry has the same keys.
nlohmann::json RemovalsJson(const std::vector<Removal>& removals) {
    nlohmann::json list = nlohmann::json::array();
    for (const Removal& removal : removals) {
        nlohmann::json object = RefJson(removal.object);
        object["goesWith"] = removal.withId.empty() ? nlohmann::json()
                                                    : nlohmann::json{{"name", removal.withName},
                                                                     {"id", removal.withId}};
        list.push_back(object);
    }
    return list;
}

nlohmann::json KeptJson(const std::vector<Kept>& kept) {
    nlohmann::json list = nlohmann::json::array();
    for (const Kept& k : kept) {
        nlohmann::json object = RefJson(k.object);
        object["why"] = k.why;
        list.push_back(object);
    }
    return list;
}

// Everything one check or delete found and did.
struct Run {
    bool check = false;
    std::vector<const KelHost::ObjectInfo*> requested;
    RecordStep records;
    ReusableStep reusable;
    std::string stopped;  // why nothing went to the deletion; "" when it did, or would
    Authorization authorization;
    // The plan (check, --dry-run, --check-first).
    bool planned = false;
    std::vector<Removal> plan;
    std::vector<Kept> planKept;
    int planStatus = kNothingDone;
    // The deletion.
    bool ran = false;
    long code = S_OK;
    std::vector<Refusal> refused;
    std::vector<KelHost::ReporterEntry> reported;
    std::vector<Removal> removed;
    std::vector<Kept> kept;
    std::vector<long long> journal;
    // The deletion's transaction token: what to look for in the journal when its outcome is
    // unknown.
    std::string token;
    // Why a step failed outright, in the database's words (KelHost::LastFailure); "" when none
    // did.
    std::string failure;
    int status = kNothingDone;
};

// With all or nothing, one object that stays keeps every other: what is not refused itself stays
// because another object was.
void AllOrNothing(const std::vector<const KelHost::ObjectInfo*>& requested,
                  std::vector<Removal>& removals, std::vector<Kept>& kept) {
    if (kept.empty()) return;
    for (Kept& k : kept) {
        if (k.why == kWhySetAside) k.why = kWhyAllOrNothing;
    }
    for (const KelHost::ObjectInfo* object : requested) {
        const bool listed = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
            return k.object.plmId == object->plmId;
        });
        if (!listed) {
            kept.push_back({{object->plmId, NameOf(*object), KindName(*object)}, kWhyAllOrNothing});
        }
    }
    removals.clear();
}

// The test compares before it counts, so exactly kLinesShown lines are printed before the loop
// ends. More gets the full size and the same limit, and its text, when there is any, closes the
// list.
void PrintRemovals(const std::vector<Removal>& removals, const char* indent) {
    std::size_t shown = 0;
    for (const Removal& removal : removals) {
        if (shown++ == kLinesShown) break;
        // The text built for "goes with" is a temporary whose c_str() stays valid until the printf
        // call ends, so it must be built inside the call and not kept as a pointer before it.
        std::printf("%s%s (%s, %s): %s\n", indent, Escaped(removal.object.name).c_str(),
                    removal.object.kind.c_str(), Escaped(removal.object.plmId).c_str(),
                    removal.withId.empty() ? "asked for"
                                           : ("goes with " + Escaped(removal.withName)).c_str());
    }
    const std::string more = More(removals.size(), kLinesShown);
    if (!more.empty()) std::printf("%s%s\n", indent, more.c_str());
}

// One line for each reason why objects asked for stay.
void PrintKept(const std::vector<Kept>& kept) {
    // This list sets the order of the groups and also which reasons are printed at all. An object
    // kept for a reason that is not listed here would be dropped from the text, so a new reason
    // has to be added here too.
    for (const char* why : {kWhyRefused, kWhyBusinessLogic, kWhyLeftOut, kWhyNotValidated,
                            kWhySetAside, kWhyAllOrNothing, kWhyDeletionFailed}) {
        std::vector<std::string> names;
        for (const Kept& k : kept) {
            if (k.why == why) names.push_back(k.object.name);
        }
        if (!names.empty()) std::printf("  stays (%s): %s\n", why, Listed(names).c_str());
    }
}

// Blocked objects, and the users of each, stop at kLinesShown with a closing line for the rest.
// The reasons of a shown object are all printed, since they are what tells the user why it is
// blocked.
void PrintAuthorization(const Authorization& authorization, const Structure& structure) {
    std::printf("authorization: %s: %s\n", CodeName(authorization.code).c_str(),
                AuthorizationMeaning(authorization).c_str());
    std::printf("  may go: %s\n", Listed(NamesOf(authorization.authorizedIds, structure)).c_str());
    std::size_t shown = 0;
    for (const Blocked& blocked : authorization.blocked) {
        if (shown++ == kLinesShown) break;
        std::printf("  blocked: %s\n", Escaped(blocked.object.name).c_str());
        for (const std::string& reason : blocked.reasons) {
            std::printf("    %s\n", Escaped(reason).c_str());
        }
        for (std::size_t i = 0; i < blocked.usedBy.size() && i < kLinesShown; ++i) {
            std::printf("    used by %s\n", Escaped(blocked.usedBy[i]).c_str());
        }
        const std::string more = More(blocked.usedBy.size(), kLinesShown);
        if (!more.empty()) std::printf("    used by %s\n", more.c_str());
    }
    const std::string more = More(authorization.blocked.size(), kLinesShown);
    if (!more.empty()) std::printf("  blocked: %s\n", more.c_str());
    if (!authorization.keptIds.empty()) {
        std::printf("  kept with the blocked objects: %s\n",
                    Listed(NamesOf(authorization.keptIds, structure)).c_str());
    }
}

void PrintText(const Run& run, const Options& options, const Structure& structure) {
    const RecordStep& r = run.records;
    std::string kinds;
    auto kind = [&](int count, const char* one, const char* many) {
        if (count > 0)
            kinds += (kinds.empty() ? "" : ", ") + Grouped(static_cast<std::size_t>(count)) + " " +
                     (count == 1 ? one : many);
    };
    kind(r.references, "reference", "references");
    kind(r.instances, "instance", "instances");
    kind(r.representations, "representation", "representations");
    kind(r.representationInstances, "representation instance", "representation instances");
    std::printf("records: %s (%s): %s: %s\n", Grouped(static_cast<std::size_t>(r.records)).c_str(),
                kinds.empty() ? "none" : kinds.c_str(), CodeName(r.built).c_str(),
                RecordsMeaning(r.built).c_str());
    std::printf("reusable objects: %s: %s\n", CodeName(run.reusable.code).c_str(),
                ReusableMeaning(run.reusable).c_str());
    if (!run.reusable.excludedIds.empty()) {
        std::printf("  refused by the business logic: %s\n",
                    Listed(NamesOf(run.reusable.excludedIds, structure)).c_str());
    }
    for (std::size_t i = 0; i < run.reusable.messages.size() && i < kLinesShown; ++i) {
        std::printf("    %s\n", Escaped(run.reusable.messages[i]).c_str());
    }
    const std::string moreMessages = More(run.reusable.messages.size(), kLinesShown);
    if (!moreMessages.empty()) std::printf("    %s\n", moreMessages.c_str());
    if (run.authorization.ran) PrintAuthorization(run.authorization, structure);
    if (!run.stopped.empty()) {
        std::printf("nothing deleted: %s\n", Printable(run.stopped).c_str());
        return;
    }
    if (run.planned) {
        if (run.plan.empty()) {
            std::printf("plan: the deletion would remove nothing\n");
        } else {
            std::printf("plan: the deletion would remove %s:\n", Objects(run.plan.size()).c_str());
        }
        PrintRemovals(run.plan, "    ");
        PrintKept(run.planKept);
    }
    if (run.check) return;
    if (options.dryRun) {
        std::printf("dry run: nothing deleted\n");
        return;
    }
    if (!run.ran) {
        std::printf("nothing deleted%s\n", options.allOrNothing && !run.reusable.excludedIds.empty()
                                               ? ": all or nothing, and something was refused"
                                               : "");
        return;
    }
    std::printf("deletion: %s: %s\n", CodeName(run.code).c_str(),
                DeletionMeaning(run.code).c_str());
    if (!run.token.empty()) std::printf("  token: %s\n", run.token.c_str());
    // Whether anything was removed is unknown: nothing more can be said.
    if (run.status == kOutcomeUnknown) return;
    if (run.removed.empty()) {
        std::printf("  removed nothing\n");
    } else {
        std::printf("  removed %s:\n", Objects(run.removed.size()).c_str());
    }
    PrintRemovals(run.removed, "    ");
    std::size_t shown = 0;
    for (const Refusal& refusal : run.refused) {
        if (shown++ == kLinesShown) break;
        std::printf("  refused: %s: %s\n", Escaped(refusal.object.name).c_str(),
                    Listed(refusal.reasons).c_str());
    }
    for (const KelHost::ReporterEntry& entry : run.reported) {
        if (shown++ == kLinesShown) break;
        std::printf("  refused: %s: %s\n", Escaped(entry.name).c_str(),
                    Escaped(entry.message).c_str());
    }
    const std::string more = More(run.refused.size() + run.reported.size(), kLinesShown);
    if (!more.empty()) std::printf("  refused: %s\n", more.c_str());
    PrintKept(run.kept);
    for (long long id : run.journal) {
        std::printf("  journaled as deletion %lld (kelplm undo %lld gives it back)\n", id, id);
    }
    if (run.planned && run.plan.size() == run.removed.size() &&
        std::equal(
            run.plan.begin(), run.plan.end(), run.removed.begin(),
            [](const Removal& a, const Removal& b) { return a.object.plmId == b.object.plmId; })) {
        std::printf("  as planned\n");
    } else if (run.planned) {
        std::printf("  not as planned: the database changed between the plan and the deletion\n");
    }
}

// The JSON form holds the whole lists, where the text form cuts them at kLinesShown. Values that
// do not apply are mostly written as null, so that a reader can tell "not done" from "done, with
// nothing found".
nlohmann::json Json(const Run& run, const Options& options, const Structure& structure) {
    const RecordStep& r = run.records;
    nlohmann::json json = {
        {"command", run.check ? "check" : "delete"},
        {"records",
         {{"result", CodeName(r.built)},
          {"meaning", RecordsMeaning(r.built)},
          {"count", r.records},
          {"references", r.references},
          {"instances", r.instances},
          {"representations", r.representations},
          {"representationInstances", r.representationInstances}}},
        {"reusable",
         {{"result", CodeName(run.reusable.code)},
          {"meaning", ReusableMeaning(run.reusable)},
          {"excluded", RefsJson(run.reusable.excludedIds, structure)},
          {"messages", run.reusable.messages}}},
        {"stopped", run.stopped.empty() ? nlohmann::json() : nlohmann::json(run.stopped)},
        {"dryRun", options.dryRun},
    };
    if (run.authorization.ran) {
        nlohmann::json blocked = nlohmann::json::array();
        for (const Blocked& b : run.authorization.blocked) {
            nlohmann::json object = RefJson(b.object);
            object["reasons"] = b.reasons;
            object["usedBy"] = b.usedBy;
            blocked.push_back(object);
        }
        json["authorization"] = {
            {"result", CodeName(run.authorization.code)},
            {"meaning", AuthorizationMeaning(run.authorization)},
            {"mayGo", RefsJson(run.authorization.authorizedIds, structure)},
            {"blocked", blocked},
            {"keptWithBlocked", RefsJson(run.authorization.keptIds, structure)}};
    } else {
        json["authorization"] = nullptr;
    }
    // Null means that no plan was made; an empty array means that a plan was made and would remove
    // nothing.
    json["plan"] = run.planned ? RemovalsJson(run.plan) : nlohmann::json();
    // For a check or a dry run "kept" is the forecast. For a real deletion "kept" is what did
    // stay, and the forecast, if one was made, moves to "planKept".
    if (run.check || options.dryRun) {
        json["kept"] = KeptJson(run.planKept);
    } else {
        if (run.planned) json["planKept"] = KeptJson(run.planKept);
        json["kept"] = KeptJson(run.kept);
    }
    if (!run.check) {
        nlohmann::json refusals = nlohmann::json::array();
        for (const Refusal& refusal : run.refused) {
            nlohmann::json object = RefJson(refusal.object);
            object["reasons"] = refusal.reasons;
            refusals.push_back(object);
        }
        nlohmann::json reporterEntries = nlohmann::json::array();
        for (const KelHost::ReporterEntry& entry : run.reported) {
            reporterEntries.push_back({{"name", entry.name}, {"message", entry.message}});
        }
        // Null when no deletion ran; without this test the S_OK that code starts with would be
        // reported as a success.
        json["result"] = run.ran ? nlohmann::json(CodeName(run.code)) : nlohmann::json();
        json["meaning"] = run.ran ? nlohmann::json(DeletionMeaning(run.code)) : nlohmann::json();
        if (!run.token.empty()) json["token"] = run.token;
        json["removed"] = RemovalsJson(run.removed);
        json["refused"] = refusals;
        json["reporter"] = reporterEntries;
        json["journal"] = run.journal;
    }
    // The same number that RunCommandInSession returns.
    json["status"] = run.status;
    return json;
}

}  // namespace

namespace {

// The progress bar of a large check or delete, on a terminal only: its steps, each with its
// expected time (in microseconds, as measured on a generated structure of 20,000 objects) and,
// where they are known, its platform calls: four for each record; the authorization names each
// row of the simulated deletion (an object asked for) against every other, three calls a pair,
// and then walks what the blocked objects hold. S, the objects asked for and the instances their
// references aggregate, stands for both: exact when everything is asked for, more than the work
// where less is (the bar then ends early, rather than standing at the end of a step that goes
// on).
void ShowProgress(std::optional<StepProgress>& progress, const Run& run,
                  const Structure& structure, bool plan, bool remove) {
    if (run.requested.size() < kLargeDeletion || !StderrIsTerminal()) return;
    const double n = static_cast<double>(run.requested.size());
    std::vector<StepProgress::Step> steps{{"records", 15 * n, 4 * n},
                                          {"reusable objects", 30 * n}};
    if (plan) {
        std::vector<std::string> ids;
        for (const KelHost::ObjectInfo* object : run.requested) ids.push_back(object->plmId);
        const double s = static_cast<double>(Foretold(ids, structure).size());
        steps.push_back({"authorization", 0.012 * s * s + 10 * s, 3 * s * s});
    }
    if (remove) steps.push_back({"deletion", 20 * n});
    // A dry run deletes nothing: it checks.
    progress.emplace(remove ? "deleting" : "checking", steps, &KelHost::PlatformCallsSoFar);
}

// The plan (check, --dry-run, --check-first): the authorization of what the business logic let
// go, and what the deletion would remove and keep.
void PlanStep(Run& run, const Options& options, const Structure& structure,
              KelListPtrKelIPLMComponent& toDelete, Held& held) {
    run.authorization = Authorize(toDelete, run.requested, structure, held);
    if (run.authorization.Failed()) {
        run.stopped = "the authorization failed (" + CodeName(run.authorization.code) +
                      "): what the deletion would remove cannot be told";
        return;
    }
    run.planned = true;
    const Removed removed(Foretold(run.authorization.authorizedIds, structure), structure);
    std::unordered_set<std::string> blocked;
    for (const Blocked& b : run.authorization.blocked) blocked.insert(b.object.plmId);
    run.plan = Ordered(removed, run.requested, structure);
    run.planKept = KeptOf(run.requested, structure, removed, run.reusable, blocked);
    if (options.allOrNothing) AllOrNothing(run.requested, run.plan, run.planKept);
    std::set<std::string> going;
    for (const Removal& removal : run.plan) going.insert(removal.object.plmId);
    run.planStatus = StatusOf(run.requested, structure, Removed(going, structure));
}

// The deletion of what the business logic let go, through RunDelete: its answer and what it
// refused.
void DeleteStep(Run& run, const Options& options, const Structure& structure,
                KelListPtrKelIPLMComponent& toDelete, Held& held) {
    run.ran = true;
    if (options.allOrNothing) {
        KelHost::Reporter reporter;
        KelListPtrKelIPLMComponent authorized;
        run.code = KelPLMDeleteServices::RunDelete(toDelete, authorized, reporter);
        held.Take(authorized);
        run.reported = reporter.Entries();
    } else {
        KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
        run.code = KelPLMDeleteServices::RunDelete(toDelete, monitor);
        run.refused = Refusals(monitor, structure);
        monitor->Release();
    }
}

// What the deletion did, from the journal entries of this command's own session: what it
// removed, why each object asked for and not removed stays, and the exit status. On a shared
// database other processes delete meanwhile; their entries, and the objects they took, are not
// ours. When the outcome is unknown the connection is lost and the server out of reach: nothing
// more is read, and the report gives the token that tells once the server answers.
void AccountStep(Run& run, const Options& options, const Structure& structure, bool remove) {
    Removed removed;
    if (run.ran && run.code == KelHost::kOutcomeUnknownCode) {
        run.token = KelHost::LastTransactionToken();
        run.status = kOutcomeUnknown;
        return;
    }
    if (run.ran) {
        // Only those entries are read, and of their rows only the ids: the rest of the journal
        // may be long.
        std::vector<std::string> removedIds;
        for (KelHost::JournalRemoval& entry : KelHost::SessionRemovals()) {
            run.journal.push_back(entry.id);
            if (removedIds.empty()) {
                removedIds = std::move(entry.plmIds);
            } else {
                removedIds.insert(removedIds.end(), std::make_move_iterator(entry.plmIds.begin()),
                                  std::make_move_iterator(entry.plmIds.end()));
            }
        }
        removed = Removed(std::move(removedIds), structure);
        run.removed = Ordered(removed, run.requested, structure);
        std::unordered_set<std::string> refusedIds;
        for (const Refusal& refusal : run.refused) refusedIds.insert(refusal.object.plmId);
        for (const KelHost::ReporterEntry& entry : run.reported) {
            for (const KelHost::ObjectInfo* object : run.requested) {
                if (NameOf(*object) == entry.name) refusedIds.insert(object->plmId);
            }
        }
        run.kept = KeptOf(run.requested, structure, removed, run.reusable, refusedIds);
        // A deletion that failed outright (the database busy, conflicts without end, a write
        // the database failed, a failure that refused nothing) set nothing aside: what it did not
        // delete stays because it failed.
        const bool failedOutright =
            run.code < 0 && (refusedIds.empty() || run.code == KelHost::kDatabaseBusyCode ||
                             run.code == KelHost::kConcurrentChangeCode ||
                             run.code == KelHost::kOutcomeUnknownCode || !run.failure.empty());
        if (failedOutright) {
            for (Kept& kept : run.kept) {
                if (kept.why == kWhySetAside) kept.why = kWhyDeletionFailed;
            }
        }
        if (options.allOrNothing && removed.Empty()) {
            std::vector<Removal> none;
            AllOrNothing(run.requested, none, run.kept);
        }
    } else if (remove) {
        run.kept = KeptOf(run.requested, structure, removed, run.reusable, {});
        if (options.allOrNothing) {
            std::vector<Removal> none;
            AllOrNothing(run.requested, none, run.kept);
        }
    }
    if (remove) {
        run.status = StatusOf(run.requested, structure, removed);
    } else {
        run.status = run.planned ? run.planStatus : kNothingDone;
    }
}

// The steps of check or delete on the open session: the records and the business logic, then
// the plan, the deletion and its account. What it holds of the session (components, records) is
// given back before it returns, while the session is still open.
void Execute(Run& run, const Options& options, const Structure& structure) {
    const bool plan = run.check || options.dryRun || options.checkFirst;
    const bool remove = !run.check && !options.dryRun;
    std::optional<StepProgress> progress;
    ShowProgress(progress, run, structure, plan, remove);
    std::size_t stepAt = 0;
    auto next = [&] {
        if (progress) progress->Begin(++stepAt);
    };

    Held held;
    KelListPtrKelIPLMComponent components = ComponentsOf(run.requested, held);
    Records records;
    run.records = BuildRecords(components, held, records, structure);
    next();
    KelListPtrKelIPLMComponent toDelete = components;
    run.reusable = ManageReusable(records, toDelete, held);
    next();
    if (run.reusable.Failed()) {
        run.stopped = "the business logic could not validate the reusable objects (" +
                      CodeName(run.reusable.code) + ")";
        run.planKept = KeptOf(run.requested, structure, {}, run.reusable, {});
    }
    if (plan && run.stopped.empty()) {
        PlanStep(run, options, structure, toDelete, held);
        next();
    }
    if (remove && run.stopped.empty() &&
        !(options.allOrNothing && !run.reusable.excludedIds.empty()) && toDelete.Size() > 0) {
        DeleteStep(run, options, structure, toDelete, held);
    }
    if (progress) progress->Finish();
    run.failure = KelHost::LastFailure();
    AccountStep(run, options, structure, remove);
}

// What the plan or the deletion says of each object, for the page (--html).
PlanPage PageOf(const Run& run, const Options& options) {
    PlanPage page;
    page.ran = run.ran;
    page.command = CommandLine(options, run.check);
    page.database = IsServerDatabase(DatabaseName(options)) ? "the PostgreSQL product database"
                                                            : DatabaseName(options);
    page.user = KelHost::CurrentUser();
    page.at = UtcNow();
    page.status = run.status;
    page.outcome = OutcomeWords(run.status, run.ran || (!run.check && !options.dryRun));
    page.journal = run.journal;
    page.messages = run.reusable.messages;
    for (const KelHost::ObjectInfo* object : run.requested) page.requested.push_back(object->plmId);
    for (const Removal& removal : run.ran ? run.removed : run.plan) {
        page.objects[removal.object.plmId] = {removal.withId.empty() ? kStateAsked : kStateGoes,
                                              removal.withId.empty() ? "" : "with " +
                                                                               removal.withName,
                                              {},
                                              {}};
    }
    if (run.ran) {
        for (const Refusal& refusal : run.refused) {
            page.objects[refusal.object.plmId] = {kStateBlocked, "", refusal.reasons, {}};
        }
    } else {
        for (const Blocked& blocked : run.authorization.blocked) {
            page.objects[blocked.object.plmId] = {kStateBlocked, "", blocked.reasons,
                                                  blocked.usedBy};
        }
        for (const std::string& plmId : run.authorization.keptIds) {
            page.objects.emplace(plmId, PageObject{kStateKept, "", {}, {}});
        }
    }
    for (const std::string& plmId : run.reusable.excludedIds) {
        page.objects[plmId] = {kStateLogic, "", {}, {}};
    }
    const bool planOnly = run.check || options.dryRun;
    for (const Kept& kept : planOnly ? run.planKept : run.kept) {
        PageObject& object = page.objects[kept.object.plmId];
        if (kept.why == std::string(kWhyRefused)) {
            if (object.state.empty()) object.state = kStateBlocked;
        } else if (kept.why == std::string(kWhyBusinessLogic)) {
            object.state = kStateLogic;
        } else if (kept.why == std::string(kWhyAllOrNothing)) {
            object = {kStateAllOrNothing, kept.why, {}, {}};
        } else if (kept.why == std::string(kWhySetAside)) {
            object.state = kStateKept;
        } else {
            object = {kStateStays, kept.why, object.reasons, object.usedBy};
        }
    }
    return page;
}

// With --json the names that stopped the command, every one of them: `unknown`, each with its
// near matches, and `invalid` (empty or ambiguous names), with the error's one line.
nlohmann::json BadNamesJson(const BadNames& bad, bool check) {
    nlohmann::json unknown = nlohmann::json::array();
    for (const UnknownName& name : bad.unknown) {
        unknown.push_back({{"name", name.name}, {"nearMatches", name.nearMatches}});
    }
    return {{"command", check ? "check" : "delete"},
            {"error", bad.what()},
            {"unknown", unknown},
            {"invalid", bad.invalid},
            {"status", kNothingDone}};
}

}  // namespace

int RunCommandInSession(const Options& options, bool check) {
    Structure structure;
    structure.Load();
    Run run;
    run.check = check;
    std::optional<OutputFile> dot;
    std::optional<OutputFile> html;
    try {
        // Every output is checked before the work: a name that cannot be written stops the
        // command with nothing done.
        if (!options.dot.empty()) dot.emplace(options.dot, DatabaseName(options));
        if (!options.html.empty()) html.emplace(options.html, DatabaseName(options));
        run.requested = ResolveAll(structure, options);
        Execute(run, options, structure);
    } catch (const BadNames& bad) {
        KelHost::CloseSession();
        if (options.json) std::fputs(JsonText(BadNamesJson(bad, check)).c_str(), stdout);
        throw;
    } catch (...) {
        KelHost::CloseSession();
        throw;
    }

    std::string graphText;
    if (dot) {
        Plan graph;
        graph.requested = run.requested;
        graph.excludedIds = run.reusable.excludedIds;
        graph.ran = run.ran;
        graph.removals = run.ran ? run.removed : run.plan;
        if (run.ran) {
            graph.refused = run.refused;
            // The reporter form names the refused objects by name.
            for (const KelHost::ReporterEntry& entry : run.reported) {
                for (const KelHost::ObjectInfo* object : run.requested) {
                    if (NameOf(*object) == entry.name) {
                        graph.refused.push_back({RefOf(structure, object->plmId), {entry.message}});
                    }
                }
            }
        } else {
            for (const Blocked& b : run.authorization.blocked) {
                graph.refused.push_back({b.object, b.reasons});
            }
        }
        graph.keptIds = run.authorization.keptIds;
        graph.kept = run.ran || !run.planned ? run.kept : run.planKept;
        std::ostringstream text;
        WriteDot(text, graph, structure);
        graphText = text.str();
    }
    std::string pageText;
    if (html) {
        std::ostringstream text;
        WritePage(text, PageOf(run, options), structure);
        pageText = text.str();
    }
    KelHost::CloseSession();
    if (!run.journal.empty()) {
        std::string what = "deleted " + Objects(run.removed.size());
        for (const long long id : run.journal) {
            what += ", journaled as deletion " + std::to_string(id) + " (kelplm undo " +
                    std::to_string(id) + " gives it back)";
        }
        NoteDone(what);
    }
    // After a deletion a plan that cannot be written does not hide the report: it is printed
    // whole, and the command ends with the error and the exit status the report gives (main's
    // Finish).
    auto commit = [&run](std::optional<OutputFile>& file, const std::string& text) {
        if (!file) return;
        if (const std::string failure = file->Commit(text); !failure.empty()) {
            NoteOutputFailure(failure);
            if (run.status != kOutcomeUnknown) {
                run.status = run.journal.empty() ? kNothingDone : kDoneOutputLost;
            }
        }
    };
    commit(dot, graphText);
    commit(html, pageText);

    if (options.json) {
        std::fputs(JsonText(Json(run, options, structure)).c_str(), stdout);
    } else {
        PrintText(run, options, structure);
    }
    // The report says which step failed; the database's reason is an error of its own. A
    // failure that the command got over (nothing in the report failed) is no error.
    const bool failed = (run.ran && run.code < 0) || !run.stopped.empty() ||
                        run.records.built < 0 || run.authorization.Failed();
    if (failed && !run.failure.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelplm: error: the database failed: %s\n", run.failure.c_str());
    }
    return run.status;
}

// A check only reads, so it opens the database for reading and asks for the structure check alone.
int RunCheck(const Options& options) {
    OpenDatabase(options, Access::Read, KelHost::kCheckStructure);
    return RunCommandInSession(options, true);
}

int RunDelete(const Options& options) {
    // A deletion writes the journal too: it must be sound before another entry goes in.
    const bool writes = !options.dryRun;
    // A dry run opens the database as a check does. Only a real deletion asks for write access and
    // adds the journal check to the flags; the 0u adds nothing.
    OpenDatabase(options, writes ? Access::Write : Access::Read,
                 KelHost::kCheckStructure | (writes ? KelHost::kCheckJournal : 0u));
    return RunCommandInSession(options, false);
}

}  // namespace kelplm
