// SPDX-License-Identifier: Apache-2.0
// The delete command on random structures, and its invariants (DeleteCommand.h).

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeleteCommand.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"
#include "KelTestRecords.h"

namespace command {

// Bytes go in as base-256 digits, high one first, and the modulo brings the number into range:
// with bound 300, the bytes 1 and 45 give 301 and so 1. Once the input has run out the result is
// 0, which makes Chance true for any percentage above 0, so a short input still yields a complete
// case, with its remaining chances all taken.
unsigned BytesChooser::Next(unsigned bound) {
    unsigned value = 0;
    // One byte reaches 255 at most, so a bound of 256 is still fully covered by one byte and 257
    // needs two.
    const int bytes = bound > 256 ? 2 : 1;
    for (int i = 0; i < bytes; ++i) {
        value = value * 256 + (at_ < size_ ? data_[at_++] : 0u);
    }
    return value % bound;
}

// Needs one context index for each name, since both lists are read with the same position. The
// user is read from the host at the time of the call, so call it while the session of the case is
// still open.
std::string Request::Describe() const {
    std::ostringstream text;
    text << KelHost::CurrentUser() << " deletes; "
         << (reporterForm ? "reporter form" : "monitor form")
         << (firstRefusalOnly ? ", adapter stops at its first refusal" : "") << "; delete";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text << " " << names[i] << "[" << contextIndices[i] << "]";
    }
    text << "; contexts";
    for (const std::string& context : contexts) text << " " << context;
    return text.str();
}

// The order of the draws is part of the case: adding, removing or moving one changes what an
// existing seed or fuzz input builds from that point on. Users and structure are drawn first, then
// the request on them.
Request BuildRandomCase(Chooser& choose) {
    // Three users, any of whom may be an administrator, and any of whom deletes.
    static const char* const kUsers[] = {"alice", "bob", "carol"};
    // Set before the structure is drawn, because the locks by the deleter further down read the
    // current user.
    KelHost::SetCurrentUser(kUsers[choose.Next(3)]);
    KelHost::FixtureBatch batch;
    for (const char* user : kUsers) {
        KelHost::AddUser(user, choose.Chance(15) ? KelHost::kAdministratorRole : "designer");
    }
    KelHost::ProductBuilder builder;
    // At least one reference, so that the request has something to name and a context to draw;
    // Next needs a bound of 1 or more.
    const unsigned references = 1 + choose.Next(10);
    const unsigned representations = choose.Next(4);
    std::vector<std::string> referenceNames, representationNames, all;
    for (unsigned r = 0; r < references; ++r) {
        referenceNames.push_back("R" + std::to_string(r));
        builder.Reference(referenceNames.back());
    }
    // There may be none (0 to 3), and then the loops over representations below draw nothing.
    for (unsigned s = 0; s < representations; ++s) {
        representationNames.push_back("S" + std::to_string(s));
        builder.RepReference(representationNames.back());
    }
    // Logical and functional objects, which the business logic of reusable objects leaves to
    // others; a selection mixes them with product objects in any order.
    static const char* const kLogicalReferenceTypes[] = {
        "RFLQORLogicalReference",    "RFLQORLogicalPort",         "RFLQORLogicalConnection",
        "RFLPLMFunctionalReference", "RFLPLMFunctionalConnector", "RFLPLMFunctionalConnection"};
    static const char* const kLogicalRepresentationTypes[] = {"RFLQORLogicalRepReference",
                                                              "RFLPLMFunctionalRepReference"};
    std::vector<std::string> logicalNames;
    const unsigned logical = choose.Next(3);
    // These objects get no instances: they join `all`, where they can be locked, released, given
    // an owner or requested, but no assembly uses them.
    for (unsigned f = 0; f < logical; ++f) {
        logicalNames.push_back("F" + std::to_string(f));
        if (choose.Chance(75)) {
            builder.Reference(logicalNames.back(), kLogicalReferenceTypes[choose.Next(6)]);
        } else {
            builder.RepReference(logicalNames.back(), kLogicalRepresentationTypes[choose.Next(2)]);
        }
    }
    all = referenceNames;
    all.insert(all.end(), representationNames.begin(), representationNames.end());
    all.insert(all.end(), logicalNames.begin(), logicalNames.end());
    // A reference is used only by earlier ones: no cycle. Several parents share a child, and
    // one parent may use a child twice.
    for (unsigned parent = 0; parent < references; ++parent) {
        // Links run from a lower number to a higher one only, so R0 is never a child and the last
        // reference has no child reference.
        for (unsigned child = parent + 1; child < references; ++child) {
            if (!choose.Chance(30)) continue;
            // A second use gets its own name through the last number: R1 using R3 twice gives
            // I1_3_0 and I1_3_1.
            const unsigned uses = 1 + (choose.Chance(20) ? 1u : 0u);
            for (unsigned use = 0; use < uses; ++use) {
                const std::string name = "I" + std::to_string(parent) + "_" +
                                         std::to_string(child) + "_" + std::to_string(use);
                builder.Instance(referenceNames[parent], referenceNames[child], name);
                all.push_back(name);
            }
        }
        for (unsigned s = 0; s < representations; ++s) {
            if (!choose.Chance(30)) continue;
            const std::string name = "P" + std::to_string(parent) + "_" + std::to_string(s);
            builder.RepInstance(referenceNames[parent], representationNames[s], name);
            all.push_back(name);
        }
    }
    for (const std::string& name : all) {
        // The lock by the deleter is tried only where the first draw failed, so an object has one
        // lock at most. When bob himself is the deleter, both branches give his own lock, which
        // blocks nothing.
        if (choose.Chance(10)) {
            builder.LockedBy(name, "bob");
        } else if (choose.Chance(8)) {
            builder.LockedBy(name, KelHost::CurrentUser());
        }
        if (choose.Chance(7)) builder.Released(name);
        // Most objects are the deleter's own; the others belong to someone else.
        if (choose.Chance(25)) builder.OwnedBy(name, kUsers[choose.Next(3)]);
    }
    // Only product references and representation references are made reusable; instances and
    // logical objects are left out.
    for (const std::string& name : referenceNames) {
        if (choose.Chance(20)) builder.Reusable(name);
    }
    for (const std::string& name : representationNames) {
        if (choose.Chance(30)) builder.Reusable(name);
        if (choose.Chance(50)) builder.Mandatory(name);
    }
    batch.Commit();

    Request request;
    // Between 1 and 6 names, or fewer in a small structure: with two objects the draw gives 1 or
    // 2. Names are drawn with replacement, so a name can already repeat here, before the
    // deliberate duplicate below.
    const unsigned asked =
        1 + choose.Next(std::min<unsigned>(6, static_cast<unsigned>(all.size())));
    for (unsigned i = 0; i < asked; ++i) {
        request.names.push_back(all[choose.Next(static_cast<unsigned>(all.size()))]);
    }
    // A logical object anywhere, the first place included, and an object listed twice, apart
    // or side by side.
    auto insertAnywhere = [&](const std::string& name) {
        // One more than the number of names, so that the position past the last name can be drawn
        // too.
        const unsigned at = choose.Next(static_cast<unsigned>(request.names.size()) + 1);
        request.names.insert(request.names.begin() + at, name);
    };
    if (!logicalNames.empty() && choose.Chance(30)) {
        insertAnywhere(logicalNames[choose.Next(static_cast<unsigned>(logicalNames.size()))]);
    }
    if (choose.Chance(30)) {
        // The argument refers to an element of the very vector that is inserted into.
        // vector::insert allows this, but the name must not be read again after the insertion.
        insertAnywhere(request.names[choose.Next(static_cast<unsigned>(request.names.size()))]);
    }
    // Runs after the insertions, so that each name has its index at the same position. The values
    // are -1, 0 or 1, while the request carries a single context.
    for (std::size_t i = 0; i < request.names.size(); ++i) {
        request.contextIndices.push_back(static_cast<int>(choose.Next(3)) - 1);
    }
    request.contexts.push_back(referenceNames[choose.Next(references)]);
    request.reporterForm = choose.Chance(25);
    request.firstRefusalOnly = choose.Chance(30);
    return request;
}

// Faults are drawn independently, so one operation may appear in several of them. A count of 0
// draws nothing and returns an empty list, which RunInput takes as an honest platform.
std::vector<PlannedFault> ChooseFaults(Chooser& choose, unsigned count) {
    const std::vector<std::string> operations = KelHost::OperationNames();
    const std::vector<std::string> filling = KelHost::ListFillingOperationNames();
    std::vector<PlannedFault> faults;
    for (unsigned i = 0; i < count; ++i) {
        PlannedFault fault;
        fault.operation = operations[choose.Next(static_cast<unsigned>(operations.size()))];
        const bool fills =
            std::find(filling.begin(), filling.end(), fault.operation) != filling.end();
        // Modes 3 and 4 concern the list an operation fills, so they are drawn only for operations
        // that fill one; the others get 0 to 2.
        fault.mode = static_cast<int>(choose.Next(fills ? 5 : 3));
        // 0 stands for every call; otherwise the fault hits one call from the 1st to the 40th
        // after planning.
        fault.call = choose.Chance(30) ? 0 : 1 + choose.Next(40);
        faults.push_back(fault);
    }
    return faults;
}

void PlanFaults(const std::vector<PlannedFault>& faults) {
    for (const PlannedFault& planned : faults) {
        KelHost::Fault fault(planned.operation);
        // The host counts calls from earlier on, while the plan counts from now: with 12 calls
        // already made, call 3 becomes the host's 15th. Plan the faults after the structure is
        // built, or its calls would use up the count.
        if (planned.call != 0) fault.OnCall(KelHost::CallCount(planned.operation) + planned.call);
        switch (planned.mode) {
            case 0:
                fault.Fail(E_FAIL);
                break;
            case 1:
                fault.Fail(static_cast<long>(static_cast<int>(0x80070005u)));
                break;
            case 2:
                fault.NullOut();
                break;
            case 3:
                fault.FillEmpty();
                break;
            default:
                fault.FillTwice();
                break;
        }
    }
}

std::string Describe(const std::vector<PlannedFault>& faults) {
    // Indexed by the mode, so the order must match the cases in PlanFaults, and a mode outside 0
    // to 4 must not get here.
    static const char* const kModes[] = {"Fail(E_FAIL)", "Fail(0x80070005)", "NullOut", "FillEmpty",
                                         "FillTwice"};
    std::string text;
    for (const PlannedFault& fault : faults) {
        text +=
            (text.empty() ? "" : "; ") + fault.operation + " " + kModes[fault.mode] + " on " +
            (fault.call == 0 ? std::string("every call") : "call " + std::to_string(fault.call));
    }
    return text.empty() ? "no fault" : text;
}

namespace {

// The platform's lists count from 1. Null entries are skipped, so there may be fewer names than
// the list has entries.
std::vector<std::string> NamesOf(const KelListPtrKelIPLMComponent& list) {
    std::vector<std::string> names;
    for (int i = 1; i <= list.Size(); ++i) {
        if (list[i]) names.push_back(KelHost::NameOf(list[i]));
    }
    return names;
}

// A lock held by the deleter does not count.
bool LockedByOther(const KelHost::ObjectInfo& object) {
    return !object.lockedBy.empty() && object.lockedBy != KelHost::CurrentUser();
}
// A current user whom the host does not find counts as no administrator.
bool Administrator() {
    KelHost::UserInfo user;
    return KelHost::FindUser(KelHost::CurrentUser(), user) &&
           user.role == KelHost::kAdministratorRole;
}
// Locked by another user, released, or owned by another user while the deleter is no
// administrator: refused whatever is deleted with it.
bool Blocking(const KelHost::ObjectInfo& object, bool administrator) {
    // An administrator is exempt from the ownership rule only; locks and the released state hold
    // for him too. An object without an owner passes.
    const bool ownedByOther =
        !administrator && !object.owner.empty() && object.owner != KelHost::CurrentUser();
    return LockedByOther(object) || object.maturity == "RELEASED" || ownedByOther;
}

// The database before the command, by PLM id, with what each object aggregates.
struct Picture {
    // The lookups below use operator[], which adds an empty entry for an unknown key. That is why
    // the methods are not const, and why code that walks this map must do so before looking up ids
    // that may be unknown.
    std::map<std::string, KelHost::ObjectInfo> byId;
    std::map<std::string, std::string> idOfName;
    std::map<std::string, std::vector<std::string>> aggregated;

    // Read once, when the picture is taken, so the rules are judged by the role the deleter had
    // before the command.
    bool administrator = Administrator();

    explicit Picture(const std::vector<KelHost::ObjectInfo>& objects) {
        for (const KelHost::ObjectInfo& object : objects) {
            byId[object.plmId] = object;
            idOfName[object.name] = object.plmId;
            // Keyed by the id of the parent, not its name. Objects without a parent are listed
            // under no key.
            if (!object.parent.empty()) aggregated[object.parent].push_back(object.plmId);
        }
    }
    const std::string& Name(const std::string& plmId) { return byId[plmId].name; }
    // Whether the host's rules refuse deleting the object whatever else is deleted with it.
    bool Refused(const std::string& plmId) {
        const KelHost::ObjectInfo& object = byId[plmId];
        if (Blocking(object, administrator)) return true;
        const bool reference =
            object.kind == KelHost::Kind::Reference || object.kind == KelHost::Kind::RepReference;
        if (!reference) {
            // The assembly it changes: its lock and maturity (not its owner).
            if (byId.count(object.parent) == 0) return false;
            const KelHost::ObjectInfo& assembly = byId[object.parent];
            return LockedByOther(assembly) || assembly.maturity == "RELEASED";
        }
        // Deleting a reference takes its instances along, so one blocked instance refuses it, here
        // on grounds of ownership too. The search stops one level down: if bob has locked I0_1_0,
        // alice is refused R0, but R1 is not refused for it, since what an instance points to is
        // not deleted with it.
        for (const std::string& below : aggregated[plmId]) {
            if (Blocking(byId[below], administrator)) return true;
        }
        return false;
    }
    // The objects below `plmId`: its instances, what they instantiate, and so on down.
    std::set<std::string> Below(const std::string& plmId) {
        // Walks down with a stack of objects still to expand. An object is pushed only when it is
        // new to the set, so a shared child is expanded once and the walk ends whatever the links
        // are. From R0 it finds I0_1_0, then R1, then the instances of R1. The start itself is not
        // added unless a link leads back to it.
        std::set<std::string> below;
        std::vector<std::string> pending{plmId};
        while (!pending.empty()) {
            // A copy, because pop_back destroys the element.
            const std::string at = pending.back();
            pending.pop_back();
            for (const std::string& instance : aggregated[at]) {
                if (below.insert(instance).second) pending.push_back(instance);
            }
            const std::string& of = byId[at].instanceOf;
            if (!of.empty() && below.insert(of).second) pending.push_back(of);
        }
        return below;
    }
};

// What the command did.
struct Outcome {
    // A step that was not run keeps S_OK, so these codes mean something only together with
    // `ranDelete` and the form of the request.
    long managedResult = S_OK, checked = S_OK, deleted = S_OK;
    bool ranDelete = false;
    std::vector<std::string> asked;       // the components the deletion was asked to delete
    std::vector<std::string> excluded;    // refused by the business logic
    std::vector<std::string> reported;    // named by the deletion's refusals
    std::vector<std::string> authorized;  // what the check let through
    std::vector<std::string> managed;     // the components handed to the business logic
    long long validations = 0;            // how often the business logic was asked
    std::vector<std::string> blocked;     // what the check's monitor names (monitor form)
};

// Must be the host's own name for the operation, as the calls are counted under it.
const char* const kValidation = "KelPLMMngtBLServices::LaunchBLValidationForReusable";

// Compares whole names. A type that is empty or not listed counts as a product type.
bool IsLogicalOrFunctionalType(const std::string& type) {
    static const char* const kTypes[] = {
        "RFLQORLogicalReference",     "RFLQORLogicalInstance",        "RFLQORLogicalPort",
        "RFLQORLogicalConnection",    "RFLQORLogicalRepReference",    "RFLQORLogicalRepInstance",
        "RFLPLMFunctionalReference",  "RFLPLMFunctionalInstance",     "RFLPLMFunctionalConnector",
        "RFLPLMFunctionalConnection", "RFLPLMFunctionalRepReference", "RFLPLMFunctionalRepInstance",
    };
    for (const char* logical : kTypes) {
        if (type == logical) return true;
    }
    return false;
}

// Runs the steps in the order a caller would and records names rather than components, so the
// outcome can be compared after its lists are gone. The local lists and monitors end with this
// function, before RunCommand looks at the ledger and the leaks.
Outcome Command(const Request& request) {
    Outcome outcome;
    Components selection, contexts;
    KelHost::AppendComponents(request.names, selection);
    KelHost::AppendComponents(request.contexts, contexts);
    KelRawCollint indices;
    for (int index : request.contextIndices) indices.Append(index);

    OwnedRecords records;
    (void)KelPLMDeleteServices::BuildListOfDeleteObjs(selection, indices, contexts, records);
    KelListPtrDeleteObj referenceRecords, representationRecords;
    (void)KelPLMDeleteServices::FilterDelObjForQueries(records, referenceRecords,
                                                       representationRecords);
    Received<KelListPtrKelIPLMComponent> components;
    (void)KelPLMDeleteServices::GetListOfCompsFromDeleteObjs(records, components);

    // The business logic may rewrite the list; its new entries are then the command's own.
    KelListPtrKelIPLMComponent toDelete = components;
    Received<KelListPtrKelIPLMComponent> excluded, rewritten;
    KelListValKelUnicodeString messages;
    // Taken before the call, which may change `toDelete`; the number of validations is later
    // compared with this list.
    outcome.managed = NamesOf(toDelete);
    // The host's count runs on, so the calls made by this step are the difference.
    const long long validationsBefore = KelHost::CallCount(kValidation);
    outcome.managedResult =
        KelPLMDeleteServices::ManagementForReusableObjects(records, toDelete, excluded, messages);
    outcome.validations = KelHost::CallCount(kValidation) - validationsBefore;
    // An untouched list shares its entries with `components`, which already holds them; only a
    // rewritten one needs a holder of its own.
    if (toDelete != components) {
        for (int i = 1; i <= toDelete.Size(); ++i) rewritten.Append(toDelete[i]);
    }
    outcome.excluded = NamesOf(excluded);

    // Nothing is left to delete. `ranDelete` stays false, and RunCommand then requires that no
    // object is gone.
    if (toDelete.Size() == 0) return outcome;
    if (request.reporterForm) {
        Received<KelListPtrKelIPLMComponent> authorized;
        KelHost::Reporter reporter;
        outcome.asked = NamesOf(toDelete);
        outcome.ranDelete = true;
        // This form checks and deletes in one call, so it is handed the whole list and itself
        // reports what it authorized.
        outcome.deleted = KelPLMDeleteServices::RunDelete(toDelete, authorized, reporter);
        outcome.authorized = NamesOf(authorized);
        for (const KelHost::ReporterEntry& entry : reporter.Entries()) {
            outcome.reported.push_back(entry.name);
        }
        return outcome;
    }
    Received<KelListPtrKelIPLMComponent> authorized, childrenOfBlocked;
    Monitor checkMonitor;
    outcome.checked = KelPLMDeleteServices::IsDeleteAuthorized(
        toDelete, authorized, childrenOfBlocked, checkMonitor.Pointer());
    outcome.authorized = NamesOf(authorized);
    outcome.blocked = checkMonitor.CellObjects();
    KelListPtrDeleteObj authorizedRecords;
    (void)KelPLMDeleteServices::GetContextsOfAuthorizedCompsForBL(records, authorized,
                                                                  authorizedRecords);
    // Decided by what was authorized, not by the result code: a check that answers with a failure
    // but lets some components through is still followed by their deletion.
    if (authorized.Size() == 0) return outcome;
    // A monitor of its own keeps the refusals of the deletion apart from those of the check, which
    // are compared with different rules.
    Monitor deleteMonitor;
    // Only what the check let through counts as asked for here, so a component it held back must
    // not disappear, unless it is an instance of a reference that was asked for.
    outcome.asked = NamesOf(authorized);
    outcome.ranDelete = true;
    outcome.deleted = KelPLMDeleteServices::RunDelete(authorized, deleteMonitor.Pointer());
    outcome.reported = deleteMonitor.CellObjects();
    return outcome;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string> RunCommand(const Request& request, bool honestPlatform) {
    KelHost::ReportOnlyFirstRefusal(request.firstRefusalOnly);
    // Must be taken before the command: deleted objects can be judged only by their lock, owner,
    // maturity and links in this picture.
    Picture before(KelHost::AllObjects());
    const Outcome outcome = Command(request);
    // The faults last through the command and the release of its lists; they are removed here so
    // that they cannot disturb the reading of the database for the checks.
    KelHost::ClearFaults();

    std::vector<std::string> problems;
    std::set<std::string> after;
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) after.insert(object.plmId);
    std::vector<std::string> deleted;
    // Comes before the lookups by name and id below, which can add empty entries to the picture;
    // such an entry would look like a deleted object.
    for (const auto& [plmId, object] : before.byId) {
        if (after.count(plmId) == 0) deleted.push_back(plmId);
    }
    // Everything asked for, and the instances of asked references, which go with them.
    std::set<std::string> mayGo;
    // Goes one level down only: asking for R0 allows I0_1_0 to go with it, but not R1, which must
    // be asked for itself.
    for (const std::string& name : outcome.asked) {
        const std::string& plmId = before.idOfName[name];
        mayGo.insert(plmId);
        for (const std::string& instance : before.aggregated[plmId]) mayGo.insert(instance);
    }
    for (const std::string& plmId : deleted) {
        const std::string& name = before.Name(plmId);
        if (before.Refused(plmId))
            problems.push_back("deleted " + name + ", which the rules refuse");
        if (mayGo.count(plmId) == 0) problems.push_back("deleted " + name + ", not asked for");
        if (Contains(outcome.reported, name)) {
            problems.push_back("deleted " + name + ", reported refused");
        }
        const KelHost::ObjectInfo& object = before.byId[plmId];
        const bool instance =
            object.kind == KelHost::Kind::Instance || object.kind == KelHost::Kind::RepInstance;
        // An instance the business logic refused may still go along with its assembly. If I0_1_0
        // was refused and R0 is deleted, its absence is no problem; if R0 is still there, it is.
        const bool assemblyGone = instance && after.count(object.parent) == 0;
        if (Contains(outcome.excluded, name) && !assemblyGone) {
            problems.push_back("deleted " + name + ", which the business logic refused");
        }
    }
    // The reporter form authorizes all or nothing, so one entry must leave the authorized list
    // empty. The monitor form may report some objects and let others through, hence the test of
    // the form.
    if (request.reporterForm && !outcome.reported.empty() && !outcome.authorized.empty()) {
        problems.push_back("the check reported a blocked object, yet authorized " +
                           outcome.authorized.front());
    }
    // Negative codes are failures. A success code other than S_OK is not caught here, as it may go
    // with a partial deletion.
    if (outcome.ranDelete && outcome.deleted < 0 && !deleted.empty()) {
        problems.push_back("the deletion failed, yet deleted " + before.Name(deleted.front()));
    }
    if (!outcome.ranDelete && !deleted.empty()) {
        problems.push_back("nothing was to be deleted, yet " + before.Name(deleted.front()) +
                           " is gone");
    }
    for (const std::string& problem : KelHost::CheckDatabase()) problems.push_back(problem);

    if (honestPlatform && outcome.ranDelete) {
        // On an honest platform: what the deletion did not take was set aside for a reported
        // refusal, and the check foretold the deletion.
        std::set<std::string> setAside;
        // A refused object keeps what is below it: with R0 reported and R1 used in it, R1 may stay
        // although it was asked for, but an R2 outside R0 may not.
        for (const std::string& name : outcome.reported) {
            const std::string& plmId = before.idOfName[name];
            setAside.insert(plmId);
            for (const std::string& below : before.Below(plmId)) setAside.insert(below);
        }
        // A failed deletion keeps everything, so the question of what was wrongly kept arises only
        // on success.
        if (outcome.deleted >= 0) {
            for (const std::string& name : outcome.asked) {
                const std::string& plmId = before.idOfName[name];
                if (after.count(plmId) != 0 && setAside.count(plmId) == 0) {
                    problems.push_back("kept " + name +
                                       ", which was neither refused nor below a "
                                       "refused object");
                }
            }
        }
        // Neither form of the check lets through an object the rules refuse.
        for (const std::string& name : outcome.authorized) {
            if (before.Refused(before.idOfName[name])) {
                problems.push_back("the check authorized " + name + ", which the rules refuse");
            }
        }
        // Requires exactly S_OK, so a partial success breaks the promise as well. The form is
        // tested because `checked` is never set in the reporter form.
        if (!request.reporterForm && outcome.checked == S_OK && outcome.deleted != S_OK) {
            problems.push_back("the check authorized everything, yet the deletion answered " +
                               std::to_string(outcome.deleted));
        }
        // Stricter than the rule on kept objects above: under S_OK being below a refused object is
        // no excuse, and each object asked for must be gone.
        if (request.reporterForm && outcome.deleted == S_OK) {
            for (const std::string& name : outcome.asked) {
                if (after.count(before.idOfName[name]) != 0) {
                    problems.push_back("S_OK, yet " + name + " is still there");
                }
            }
        }
    }
    if (honestPlatform) {
        // On an honest platform the check lets through no blocked object, nor anything below
        // one, whatever the answer; callers act on what it authorized also under E_FAIL.
        std::set<std::string> blockedOrBelow;
        // Stays empty in the reporter form, which has no separate check monitor, so the loop after
        // it then finds nothing.
        for (const std::string& name : outcome.blocked) {
            const std::string& plmId = before.idOfName[name];
            blockedOrBelow.insert(plmId);
            for (const std::string& below : before.Below(plmId)) blockedOrBelow.insert(below);
        }
        for (const std::string& name : outcome.authorized) {
            if (blockedOrBelow.count(before.idOfName[name]) != 0) {
                problems.push_back("the check authorized " + name +
                                   ", which is blocked or below a blocked object");
            }
        }
        // The business logic sees every component of a selection that holds a product object,
        // whatever its order, and none of a selection of logical and functional objects only.
        bool logicalOnly = true;
        // One product object is enough to make the whole list count: R0 with F0 requires 2
        // validations, F0 alone requires 0. An empty list requires 0 either way.
        for (const std::string& name : outcome.managed) {
            logicalOnly =
                logicalOnly && IsLogicalOrFunctionalType(before.byId[before.idOfName[name]].type);
        }
        const long long expected = logicalOnly ? 0 : static_cast<long long>(outcome.managed.size());
        if (outcome.validations != expected) {
            problems.push_back("the business logic validated " +
                               std::to_string(outcome.validations) + " of the " +
                               std::to_string(outcome.managed.size()) + " components" +
                               (logicalOnly ? " of a logical selection" : ""));
        }
    }
    // These last checks apply with faults planned too: a failing platform call does not excuse a
    // reference that was not given back.
    for (const std::string& violation : KelHost::LedgerViolations()) {
        problems.push_back("ledger: " + violation);
    }
    for (const std::string& alive : KelHost::AliveObjects()) problems.push_back("leaked " + alive);
    for (const std::string& alive : KelHost::AlivePlainObjects()) {
        problems.push_back("leaked " + alive);
    }
    return problems;
}

// The session is opened here and closed before returning, so no input sees what an earlier one
// left behind. `described` is written only when an invariant failed.
std::vector<std::string> RunInput(const std::uint8_t* data, std::size_t size,
                                  std::string& described) {
    KelHost::OpenSession(":memory:");
    BytesChooser choose(data, size);
    // The first byte sets the number of faults (7 gives 3), but the faults are drawn last, after
    // the structure. If the bytes have run out by then, each is the host's first operation failing
    // with E_FAIL on every call.
    const unsigned faultCount = choose.Next(4);
    const Request request = BuildRandomCase(choose);
    const std::vector<PlannedFault> faults = ChooseFaults(choose, faultCount);
    // The objects one a line (DescribeStructure expands every use of a shared reference).
    std::string objects;
    // Listed before the command, since deleted objects could not be shown afterwards, and before
    // the faults are planned. Parents and instantiated objects appear as ids, so each line ends
    // with the object's own id to match them.
    for (const KelHost::ObjectInfo& object : KelHost::AllObjects()) {
        objects +=
            object.name + " " + object.type +
            (object.parent.empty() ? "" : " in " + object.parent + " of " + object.instanceOf) +
            (object.lockedBy.empty() ? "" : " locked by " + object.lockedBy) +
            (object.maturity == "RELEASED" ? " released" : "") +
            (object.reusable ? " reusable" : "") + (object.mandatory ? " mandatory" : "") + " (" +
            object.plmId + ")\n";
    }
    PlanFaults(faults);
    // One planned fault is enough to drop the checks that need an honest platform.
    std::vector<std::string> problems = RunCommand(request, faults.empty());
    // Built before the session closes, because the description of the request asks the host for
    // the current user.
    if (!problems.empty()) described = objects + request.Describe() + "\n" + Describe(faults);
    KelHost::CloseSession();
    return problems;
}

}  // namespace command
