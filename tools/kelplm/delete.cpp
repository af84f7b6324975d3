// `kelplm check NAME...` and `kelplm delete NAME...`: the delete command as a host runs it on the
// delete services.
//
// delete: the delete-object records are built and split by kind, reusable objects go through the
// business logic (the refused ones leave the deletion with everything below them), the rest is
// authorized through an error monitor, and RunDelete deletes what it can, setting refusals aside
// and retrying; with --all-or-nothing the reporter form of RunDelete deletes all or nothing.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "DeletePlan.h"
#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServices.h"

namespace kelplm {
namespace {

// From this many objects on, a deletion shows its progress on a terminal.
constexpr std::size_t kLargeDeletion = 200;

// The delete-object records of the selection, each with its context, freed as the owner frees
// them: the references they hold given back, then the record.
class Records {
public:
    Records() = default;
    ~Records() {
        for (int i = 1; i <= list.Size(); ++i) {
            DeleteObj* record = list[i];
            if (!record) continue;
            if (record->Comp) record->Comp->Release();
            if (record->ContextComp) record->ContextComp->Release();
            delete record;
        }
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    KelListPtrDeleteObj list;
};

struct RecordStep {
    long built = S_OK;
    long filtered = S_OK;
    int records = 0, references = 0, representations = 0;
};

// Builds a record per component, its context from the platform (the assembly of an instance; a
// reference is its own), and splits the records by kind.
RecordStep BuildRecords(KelListPtrKelIPLMComponent& components, Held& held, Records& records) {
    RecordStep step;
    KelListPtrKelIPLMComponent contexts, owners;
    KelPLMGenericServices::GetContext(components, contexts, owners);
    held.Take(contexts);
    held.Take(owners);
    KelRawCollint indices;
    for (int i = 1; i <= components.Size(); ++i) {
        indices.Append(i <= contexts.Size() && contexts[i] && contexts[i] != components[i] ? i : 0);
    }
    step.built =
        KelPLMDeleteServices::BuildListOfDeleteObjs(components, indices, contexts, records.list);
    KelListPtrDeleteObj references, representations;
    step.filtered =
        KelPLMDeleteServices::FilterDelObjForQueries(records.list, references, representations);
    step.records = records.list.Size();
    step.references = references.Size();
    step.representations = representations.Size();
    return step;
}

struct ReusableStep {
    long code = S_OK;
    std::vector<std::string> excluded;
    std::vector<std::string> messages;
};

// Lets the business logic validate reusable objects; `components` loses the refused ones, their
// children and the parts owning refused mandatory representations.
ReusableStep ManageReusable(const Records& records, KelListPtrKelIPLMComponent& components,
                            Held& held) {
    ReusableStep step;
    KelListPtrKelIPLMComponent excluded;
    KelListValKelUnicodeString messages;
    step.code = KelPLMDeleteServices::ManagementForReusableObjects(records.list, components,
                                                                   excluded, messages);
    // When something was refused the list was rewritten with new references of its own.
    if (excluded.Size() > 0) held.Take(components);
    held.Take(excluded);
    step.excluded = Names(excluded);
    for (int i = 1; i <= messages.Size(); ++i) step.messages.push_back(messages[i].ConvertToUtf8());
    return step;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "(none)" : text;
}

void PrintAuthorization(const Authorization& authorization) {
    std::printf("authorization: %s\n", CodeName(authorization.code).c_str());
    std::printf("  may go: %s\n", Listed(authorization.authorized).c_str());
    for (const Blocked& blocked : authorization.blocked) {
        std::printf("  blocked: %s\n", blocked.name.c_str());
        for (const std::string& reason : blocked.reasons) std::printf("    %s\n", reason.c_str());
        for (const std::string& path : blocked.usedBy) {
            std::printf("    used by %s\n", path.c_str());
        }
    }
    if (!authorization.keptWithBlocked.empty()) {
        std::printf("  kept with the blocked objects: %s\n",
                    Listed(authorization.keptWithBlocked).c_str());
    }
}

nlohmann::json AuthorizationJson(const Authorization& authorization) {
    nlohmann::json blocked = nlohmann::json::array();
    for (const Blocked& b : authorization.blocked) {
        blocked.push_back({{"name", b.name}, {"reasons", b.reasons}, {"usedBy", b.usedBy}});
    }
    return {{"result", CodeName(authorization.code)},
            {"mayGo", authorization.authorized},
            {"blocked", blocked},
            {"keptWithBlocked", authorization.keptWithBlocked}};
}

// 0 when every object asked for goes, 2 when none does, else 1.
int Status(std::size_t going, std::size_t asked) {
    return going == asked ? kAllDone : going == 0 ? kNothingDone : kSomeRefused;
}

}  // namespace

int RunCheck(const Options& options) {
    OpenDatabase(options, Access::Read, KelHost::kCheckStructure);
    // Every output is checked before the work: a name that cannot be written stops it.
    std::optional<OutputFile> dot;
    if (!options.dot.empty()) dot.emplace(options.dot, DatabaseName(options));
    Structure structure;
    structure.Load();
    const std::vector<const KelHost::ObjectInfo*> requested = ResolveAll(structure, options);
    Held held;
    KelListPtrKelIPLMComponent components = ComponentsOf(requested, held);
    const Authorization authorization = Authorize(components, requested, structure, held);
    const std::size_t going =
        std::count_if(requested.begin(), requested.end(), [&](const KelHost::ObjectInfo* object) {
            return std::find(authorization.authorizedIds.begin(), authorization.authorizedIds.end(),
                             object->plmId) != authorization.authorizedIds.end();
        });
    if (dot) {
        Plan plan;
        plan.requested = requested;
        plan.authorization = &authorization;
        std::ostringstream graph;
        WriteDot(graph, plan, structure);
        if (const std::string failure = dot->Commit(graph.str()); !failure.empty()) {
            NoteOutputFailure(failure);
        }
    }
    KelHost::CloseSession();

    const int status = Status(going, requested.size());
    if (options.json) {
        nlohmann::json json = AuthorizationJson(authorization);
        json["status"] = status;
        std::printf("%s\n", json.dump(2).c_str());
    } else {
        PrintAuthorization(authorization);
    }
    return status;
}

int RunDelete(const Options& options) {
    // A deletion writes the journal too: it must be sound before another entry goes in.
    OpenDatabase(options, options.dryRun ? Access::Read : Access::Write,
                 KelHost::kCheckStructure | (options.dryRun ? 0u : KelHost::kCheckJournal));
    // Every output is checked before anything is deleted: a name that cannot be written stops
    // the command with nothing done.
    std::optional<OutputFile> dot;
    if (!options.dot.empty()) dot.emplace(options.dot, DatabaseName(options));
    Structure structure;
    structure.Load();
    const std::vector<const KelHost::ObjectInfo*> requested = ResolveAll(structure, options);

    // A large deletion shows how far it is, step by step: records, reusable objects,
    // authorization, deletion.
    std::optional<Progress> progress;
    if (requested.size() >= kLargeDeletion) progress.emplace("deleting", 4);
    auto step = [&](std::size_t done) {
        if (progress) progress->Update(done);
    };
    Held held;
    KelListPtrKelIPLMComponent components = ComponentsOf(requested, held);
    Records records;
    const RecordStep recordStep = BuildRecords(components, held, records);
    step(1);
    KelListPtrKelIPLMComponent toDelete = components;
    const ReusableStep reusable = ManageReusable(records, toDelete, held);
    step(2);
    const Authorization authorization = Authorize(toDelete, requested, structure, held);
    step(3);

    long code = S_OK;
    bool ran = false;
    std::vector<Refusal> refused;
    std::vector<KelHost::ReporterEntry> reported;
    if (!options.dryRun && !(options.allOrNothing && !reusable.excluded.empty()) &&
        toDelete.Size() > 0) {
        ran = true;
        if (options.allOrNothing) {
            KelHost::Reporter reporter;
            KelListPtrKelIPLMComponent authorized;
            code = KelPLMDeleteServices::RunDelete(toDelete, authorized, reporter);
            held.Take(authorized);
            reported = reporter.Entries();
        } else {
            KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
            code = KelPLMDeleteServices::RunDelete(toDelete, monitor);
            refused = Refusals(monitor);
            monitor->Release();
        }
    }

    step(4);
    progress.reset();

    // What this command deleted: the journal entries of its own session. On a shared database
    // other processes delete meanwhile; their entries, and the objects they took, are not ours.
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    const std::vector<long long> own = KelHost::SessionDeletions();
    std::vector<const KelHost::JournalEntry*> entries;
    for (const KelHost::JournalEntry& entry : journal) {
        if (std::find(own.begin(), own.end(), entry.id) != own.end()) entries.push_back(&entry);
    }
    std::vector<std::string> deleted;
    std::set<std::string> deletedIds;
    for (const KelHost::JournalEntry* entry : entries) {
        for (const KelHost::ObjectInfo& object : entry->objects) {
            deleted.push_back(NameOf(object));
            deletedIds.insert(object.plmId);
        }
    }
    std::size_t going = 0;
    for (const KelHost::ObjectInfo* object : requested) {
        const bool gone =
            options.dryRun
                ? std::find(authorization.authorizedIds.begin(), authorization.authorizedIds.end(),
                            object->plmId) != authorization.authorizedIds.end()
                : deletedIds.count(object->plmId) != 0;
        if (gone) ++going;
    }
    std::string graph;
    if (dot) {
        Plan plan;
        plan.requested = requested;
        plan.authorization = &authorization;
        plan.excluded = reusable.excluded;
        plan.ran = ran;
        std::ostringstream text;
        WriteDot(text, plan, structure);
        graph = text.str();
    }
    KelHost::CloseSession();
    if (!entries.empty()) {
        std::string what = "deleted " + std::to_string(deleted.size()) +
                           (deleted.size() == 1 ? " object" : " objects");
        for (const KelHost::JournalEntry* entry : entries) {
            what += ", journaled as deletion " + std::to_string(entry->id) + " (kelplm undo " +
                    std::to_string(entry->id) + " gives it back)";
        }
        NoteDone(what);
    }
    // After the deletion a plan that cannot be written does not hide the report: it is printed
    // whole, and the command ends with the error.
    if (dot) {
        if (const std::string failure = dot->Commit(graph); !failure.empty()) {
            NoteOutputFailure(failure);
        }
    }

    const int status = Status(going, requested.size());
    if (options.json) {
        nlohmann::json refusals = nlohmann::json::array();
        for (const Refusal& refusal : refused) {
            refusals.push_back({{"name", refusal.name}, {"reasons", refusal.reasons}});
        }
        nlohmann::json reporterEntries = nlohmann::json::array();
        for (const KelHost::ReporterEntry& entry : reported) {
            reporterEntries.push_back({{"name", entry.name}, {"message", entry.message}});
        }
        nlohmann::json ids = nlohmann::json::array();
        for (const KelHost::JournalEntry* entry : entries) ids.push_back(entry->id);
        nlohmann::json json = {{"records",
                                {{"result", CodeName(recordStep.filtered)},
                                 {"count", recordStep.records},
                                 {"references", recordStep.references},
                                 {"representations", recordStep.representations}}},
                               {"reusable",
                                {{"result", CodeName(reusable.code)},
                                 {"excluded", reusable.excluded},
                                 {"messages", reusable.messages}}},
                               {"authorization", AuthorizationJson(authorization)},
                               {"dryRun", options.dryRun},
                               {"result", ran ? nlohmann::json(CodeName(code)) : nlohmann::json()},
                               {"deleted", deleted},
                               {"refused", refusals},
                               {"reporter", reporterEntries},
                               {"journal", ids},
                               {"status", status}};
        std::printf("%s\n", json.dump(2).c_str());
        return status;
    }

    std::printf("records: %d (%d references, %d representations, %d others)\n", recordStep.records,
                recordStep.references, recordStep.representations,
                recordStep.records - recordStep.references - recordStep.representations);
    if (!reusable.excluded.empty() || !reusable.messages.empty()) {
        std::printf("reusable objects: %s\n", CodeName(reusable.code).c_str());
        std::printf("  refused by the business logic: %s\n", Listed(reusable.excluded).c_str());
        for (const std::string& message : reusable.messages) {
            std::printf("    %s\n", message.c_str());
        }
    }
    PrintAuthorization(authorization);
    if (options.dryRun) {
        std::printf("dry run: nothing deleted\n");
        return status;
    }
    if (!ran) {
        std::printf("nothing deleted%s\n", options.allOrNothing && !reusable.excluded.empty()
                                               ? ": all or nothing, and something was refused"
                                               : "");
        return status;
    }
    std::printf("deletion: %s\n", CodeName(code).c_str());
    std::printf("  deleted: %s\n", Listed(deleted).c_str());
    for (const Refusal& refusal : refused) {
        std::printf("  refused: %s: %s\n", refusal.name.c_str(), Listed(refusal.reasons).c_str());
    }
    for (const KelHost::ReporterEntry& entry : reported) {
        std::printf("  refused: %s: %s\n", entry.name.c_str(), entry.message.c_str());
    }
    for (const KelHost::JournalEntry* entry : entries) {
        std::printf("  journaled as deletion %lld (kelplm undo %lld gives it back)\n", entry->id,
                    entry->id);
    }
    return status;
}

}  // namespace kelplm
