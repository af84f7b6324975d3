// SPDX-License-Identifier: Apache-2.0
// The services the fault sweep runs, each on the one structure below, with the result codes it
// documents and the promises about its output lists that must hold whatever the platform does.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FaultSweep.h"
#include "KelPLMDeleteServices.h"
#include "KelPLMDeleteServicesTestPeer.h"
#include "KelTestLists.h"
#include "KelTestRecords.h"

namespace sweep {
namespace {

// Prepares the input for one delete service at a time, runs it under whatever fault the Run
// carries, and checks what came back. Each service function builds its input, calls run.Arm(),
// makes the one service call, and calls run.Disarm() before it looks at the outputs, so setup and
// checks are neither counted nor hit by the fault. Documented codes and, for deletions, the
// selected and reported names stay in the Run for the sweep to judge afterwards. References must
// be given back before the function returns, because leaks are looked for right after it.
// BuildStructure has to fill the session first; Services() is the table the sweep walks through.
const char* const kGetIdentificator = "KelIPLMComponent::GetAdpIdentificator";

// The operations through which RunDelete reads a refusal and hands it to the caller's monitor.
const std::set<std::string> kRefusalReading = {
    "KelIAdpErrorMonitor::GetErrorCellIterator", "KelIAdpErrorCellIterator::Next",
    "KelIAdpErrorCell::GetError", "KelIAdpErrorCell::GetIdentificator",
    "KelIAdpErrorMonitor::AddErrorCell"};

using NameList = std::vector<std::string>;

NameList NamesOf(const KelListPtrKelIPLMComponent& list) {
    NameList names;
    // The platform lists count from 1, so the loop includes Size() and an empty list gives no
    // names.
    for (int i = 1; i <= list.Size(); ++i) names.push_back(KelHost::NameOf(list[i]));
    return names;
}

bool HasNull(const KelListPtrKelIPLMComponent& list) {
    for (int i = 1; i <= list.Size(); ++i) {
        if (!list[i]) return true;
    }
    return false;
}

bool Distinct(const NameList& names) {
    NameList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal names side by side, so one look at neighbours is enough: Wheel, Seat,
    // Wheel becomes Seat, Wheel, Wheel and fails. An empty list is distinct.
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The identificators of named objects, one reference each, given back at the end.
class Identificators : public Received<KelListPtrKelIAdpPLMIdentificator> {
public:
    explicit Identificators(const NameList& names) {
        for (const std::string& name : names) {
            KelIPLMComponent* component = KelHost::Component(name);
            KelIAdpPLMIdentificator* identificator = nullptr;
            if (component) component->GetAdpIdentificator(identificator);
            // The component was only needed to ask for its identificator, so its reference goes
            // back at once; otherwise it would show up as a leak after the run.
            if (component) component->Release();
            // Appended even when it is null, so that entry i still belongs to name i.
            Append(identificator);
        }
    }
};

// The names become run.reported, where a deleted object must not appear and a selected object that
// was kept must.
NameList ReporterNames(const KelHost::Reporter& reporter) {
    NameList names;
    for (const KelHost::ReporterEntry& entry : reporter.Entries()) names.push_back(entry.name);
    return names;
}

void RunDeleteMonitorForm(Run& run) {
    Components components;
    // Mixes objects that can go with two that are refused: Seat is locked by bob and Light is
    // released. A successful run therefore has to delete something and still name what it kept.
    KelHost::AppendComponents({"Bike", "Wheel", "Seat", "Light"}, components);
    Monitor monitor;
    run.deletes = true;
    run.selected = {"Bike", "Wheel", "Seat", "Light"};
    run.silentWhen = kRefusalReading;
    // Without the identificator a refusal cannot be tied to its object, so a fault there may also
    // leave a kept object unnamed.
    run.silentWhen.insert(kGetIdentificator);
    run.documented = {S_OK, KEL_S_DELETED_AFTER_RETRY, E_FAIL};
    // Accepts the sweep's own injected code as a result, but only in a run whose plan injects that
    // code; in other runs the result must be in the documented set.
    run.passesCodesOn = true;
    // Arm takes the database snapshot and the call counts so far, and a plan for one call is
    // offset by them. If the setup already called an operation 4 times, a plan for call 2 hits the
    // 6th call overall, which is the service's own second.
    run.Arm();
    run.result = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
    run.Disarm();
    run.reported = monitor.CellObjects();
    // Written as "not S_OK, or the promise holds", the form used for conditional promises below.
    // The retry code and failures may leave cells in the monitor; plain S_OK may not.
    run.Expect(run.result != S_OK || monitor.Cells().empty(),
               "S_OK means the first attempt went through, with nothing refused");
}

void RunDeleteReporterForm(Run& run) {
    Components components;
    KelHost::AppendComponents({"Bike", "Wheel"}, components);
    Received<KelListPtrKelIPLMComponent> authorized;
    KelHost::Reporter reporter;
    run.deletes = true;
    run.selected = {"Bike", "Wheel"};
    // Narrower than in the monitor form: here only a fault in the identificator lookup excuses a
    // kept object that the reporter does not name.
    run.silentWhen = {kGetIdentificator};
    run.documented = {S_OK, E_FAIL, E_INVALIDARG};
    run.passesCodesOn = true;
    run.Arm();
    run.result = KelPLMDeleteServices::RunDelete(components, authorized, reporter);
    run.Disarm();
    run.reported = ReporterNames(reporter);
    // Checked whatever the result is, so a failing call may not leave a null entry behind either.
    run.Expect(!HasNull(authorized), "no null entry in authorized");
}

// The display names of the objects below `name` in `objects`: its instances, what they
// instantiate, and so on down.
std::set<std::string> Below(const std::vector<KelHost::ObjectInfo>& objects,
                            const std::string& name) {
    std::string root;
    for (const KelHost::ObjectInfo& object : objects) {
        if (object.name == name) root = object.plmId;
    }
    std::set<std::string> ids, names;
    // A worklist of ids still to be expanded. The walk goes by plmId and turns ids into display
    // names only at the end.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        for (const KelHost::ObjectInfo& object : objects) {
            if (object.parent != at) continue;
            // The insert succeeds only the first time an id is reached, so a reference used in
            // several places is expanded once and the loop ends even if the structure leads back
            // to itself.
            if (ids.insert(object.plmId).second) pending.push_back(object.plmId);
        }
        // An instance leads on to the reference it instantiates, whose own children are then found
        // by the loop above. From Light the walk reaches its Bulb instance first and then Bulb
        // itself.
        for (const KelHost::ObjectInfo& object : objects) {
            if (object.plmId != at || object.instanceOf.empty()) continue;
            if (ids.insert(object.instanceOf).second) pending.push_back(object.instanceOf);
        }
    }
    for (const KelHost::ObjectInfo& object : objects) {
        if (ids.count(object.plmId) != 0) names.insert(object.name);
    }
    return names;
}

void IsDeleteAuthorizedMonitorForm(Run& run) {
    Components components;
    // Bulb lies below the released Light.
    KelHost::AppendComponents({"Bike", "Seat", "Bulb", "Wheel", "Light"}, components);
    Received<KelListPtrKelIPLMComponent> authorized, children;
    Monitor monitor;
    run.documented = {S_OK, E_FAIL, E_INVALIDARG};
    run.passesCodesOn = true;  // the simulation's and the monitor's own failures
    run.Arm();
    run.result = KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, children,
                                                          monitor.Pointer());
    run.Disarm();
    run.Expect(!HasNull(authorized) && !HasNull(children), "no null entry in the output lists");
    run.Expect(Distinct(NamesOf(children)), "the children of blocked objects are distinct");
    // E_FAIL is left out because it can come with partly filled lists. The check therefore bites
    // on E_INVALIDARG and on an injected code that was passed on.
    if (run.result < 0 && run.result != E_FAIL) {
        run.Expect(authorized.Size() == 0 && children.Size() == 0,
                   "both lists empty on a failure other than E_FAIL");
    }
    const NameList granted = NamesOf(authorized);
    // Works from what the monitor says, not from a fixed list of refused objects, so it holds
    // under a fault too: whatever got a finding must be missing from the authorized list.
    for (const std::string& cell : monitor.CellObjects()) {
        // Unless the rows the service classifies hide the errors the monitor was given.
        run.Expect(std::find(granted.begin(), granted.end(), cell) == granted.end(),
                   "an object with a finding in the monitor is not authorized: " + cell,
                   {"KelAdpResultIterator::Next"});
        // Nor anything below it, unless the child query's answer looks whole without being so:
        // a read set that ends at once, or one without records, says "no children".
        const Plan* plan = run.plan();
        // Depends on operation and mode together, which the operation names given to Expect cannot
        // express, so the excuse is counted by hand below. The same operations failing with a code
        // are not excused, and the run without a fault has no plan and so no excuse.
        const bool childrenHidden =
            plan &&
            ((plan->operation == "KelIPLMCompRecordReadSet::Next" && plan->mode == Mode::NullOut) ||
             (plan->operation == "KelPLMMngtToolkitQueries::GetChildren" &&
              plan->mode == Mode::FillEmpty));
        // The structure comes from the snapshot taken by Arm, not from the service's own child
        // query, which may be the faulted part. With a finding on Light, for example, Bulb must
        // not be authorized although Bulb itself is neither locked nor released.
        for (const std::string& below : Below(run.before, cell)) {
            // True when the promise is kept, that is, when the object below is missing from the
            // authorized names.
            const bool kept = std::find(granted.begin(), granted.end(), below) == granted.end();
            if (!kept && childrenHidden) {
                ++run.excused;
                continue;
            }
            run.Expect(kept, "an object below one with a finding is not authorized: " + below,
                       {"KelAdpResultIterator::Next"});
        }
    }
}

void IsDeleteAuthorizedReporterForm(Run& run) {
    Components components;
    KelHost::AppendComponents({"Seat", "Wheel"}, components);
    Received<KelListPtrKelIPLMComponent> authorized;
    KelHost::Reporter reporter;
    run.documented = {S_OK, E_FAIL, E_INVALIDARG};
    run.anySuccess = true;
    run.passesCodesOn = true;  // a failing simulation's code
    run.Arm();
    run.result = KelPLMDeleteServices::IsDeleteAuthorized(components, authorized, reporter);
    run.Disarm();
    // This form is all or nothing: a success returns both components and no report entries, any
    // failure returns no component at all.
    if (run.result >= 0) {
        // Compares vectors, so the order of the input must be preserved as well as its content.
        run.Expect(NamesOf(authorized) == NameList{"Seat", "Wheel"},
                   "a success authorizes every component");
        run.Expect(reporter.Entries().empty(), "a success reports nothing");
    } else {
        run.Expect(authorized.Size() == 0, "a failure authorizes nothing");
    }
}

void GetObjectNames(Run& run) {
    Identificators identificators({"Bike", "Wheel"});
    KelListValKelUnicodeString names;
    run.documented = {E_FAIL};
    // Any non-negative result passes. Among failures only E_FAIL does, since passesCodesOn stays
    // off: an injected code that came through unchanged would count as broken.
    run.anySuccess = true;
    run.Arm();
    run.result = KelPLMDeleteServices::GetObjectNames(identificators, names);
    run.Disarm();
    // A missing name is no failure; a row given twice names its object twice.
}

void GetAdpIdentificators(Run& run) {
    Components components;
    KelHost::AppendComponents({"Bike", "Wheel.1"}, components);
    // A null third entry, which the service has to skip; hence the limit of 2 below for a list of
    // 3.
    components.AddNull();
    Received<KelListPtrKelIAdpPLMIdentificator> identificators;
    run.documented = {S_OK};
    run.Arm();
    run.result =
        KelPLMDeleteServices::GetAdpIdenticicatorsFromPLMComponents(components, identificators);
    run.Disarm();
    // An upper limit only: S_OK is the one documented result, so a failed lookup can show only as
    // a shorter list.
    run.Expect(identificators.Size() <= 2, "at most one identificator per non-null component");
}

void GetPLMComponents(Run& run) {
    Identificators identificators({"Bike", "Wheel"});
    Received<KelListPtrKelIPLMComponent> components;
    run.documented = {S_OK};
    run.Arm();
    run.result =
        KelPLMDeleteServices::GetPLMComponentsFromAdpIdenticicators(identificators, components);
    run.Disarm();
    run.Expect(!HasNull(components) && components.Size() <= 2,
               "at most one component per identificator, none null");
}

void GetReferenceFromParentsList(Run& run) {
    Components candidates;
    // One reference, one instance and one representation reference, of which only Bike may come
    // through. An empty result passes as well, so a fault may cost Bike its place but may not let
    // the others in.
    KelHost::AppendComponents({"Bike", "Wheel.1", "FrameShape"}, candidates);
    Received<KelListPtrKelIPLMComponent> references;
    run.documented = {S_OK};
    run.Arm();
    run.result = KelPLMDeleteServices::GetReferenceFromParentsList(candidates, references);
    run.Disarm();
    for (const std::string& name : NamesOf(references)) {
        run.Expect(name == "Bike", "only references are kept, not " + name);
    }
}

void GetMessageFromError(Run& run) {
    KelHost::FaultError planned;
    planned.part1 = {"Bike"};
    planned.part2 = {"bob"};
    planned.part3 = {"Bike cannot go"};
    KelError* error = KelHost::NewPlannedError(planned);
    KelIPLMComponent* bike = KelHost::Component("Bike");
    KelIAdpPLMIdentificator* identificator = nullptr;
    bike->GetAdpIdentificator(identificator);
    bike->Release();
    Monitor monitor;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServices::GetMessageFromErrorToErrorMonitor(error, identificator,
                                                                         monitor.Pointer());
    run.Disarm();
    run.Expect(monitor.Cells().size() <= 1, "at most one cell");
    // Together with the limit above, S_OK means exactly one cell, while E_FAIL may come with none
    // or one.
    run.Expect(run.result != S_OK || monitor.Cells().size() == 1, "S_OK once a cell was made");
    error->Release();
    if (identificator) identificator->Release();
}

void ReporterToMonitor(Run& run) {
    KelHost::Reporter reporter;
    KelHost::FaultError planned;
    planned.part3 = {"Wheel is in use"};
    KelError* error = KelHost::NewPlannedError(planned);
    KelIReporterInfo* entry = nullptr;
    reporter.AddInfo(entry, KelUnicodeString("Wheel"), error);
    // The entry handed out by AddInfo and the error are given back here, before Arm, so only what
    // the service does with them is measured.
    if (entry) entry->Release();
    error->Release();
    KelIReporter* pointer = &reporter;
    Components components;
    KelHost::AppendComponents({"Bike", "Wheel"}, components);
    Monitor monitor;
    KelIAdpErrorCell* cell = nullptr;
    run.documented = {E_FAIL};
    run.anySuccess = true;
    run.passesCodesOn = true;  // the result of the last lookup, failures included
    run.Arm();
    run.result = KelPLMDeleteServices::KelReporterToAdpErrorMonitorConvertor(
        pointer, monitor.Pointer(), components, cell);
    run.Disarm();
    // One reporter entry against two components gives at most 1 x 2 = 2 cells.
    run.Expect(monitor.Cells().size() <= 2, "at most one cell per component and entry");
    // The service hands back a cell through this pointer, and the reference is ours to release. It
    // stays null when no cell was made.
    if (cell) cell->Release();
}

void BuildListOfDeleteObjs(Run& run) {
    Components components, contexts;
    KelHost::AppendComponents({"Wheel.1", "Frame.1"}, components);
    KelHost::AppendComponents({"Bike"}, contexts);
    KelRawCollint indices;
    // One index per component: 1 for Wheel.1 and 0 for Frame.1, against a context list with a
    // single entry.
    indices.Append(1);
    indices.Append(0);
    OwnedRecords records;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result =
        KelPLMDeleteServices::BuildListOfDeleteObjs(components, indices, contexts, records);
    run.Disarm();
    // All or nothing: 2 records on S_OK and none on E_FAIL, so a fault halfway may not leave the
    // first record in the list.
    run.Expect(records.Size() == (run.result == S_OK ? 2 : 0), "one record per component");
}

// Records of Bike (its own context), Wheel.1 (in Bike) and FrameShape (without context).
void MakeRecords(OwnedRecords& records, Components& objects) {
    // Callers declare objects before records, so the records are destroyed first, while the list
    // still holds its references to the components they point to.
    KelHost::AppendComponents({"Bike", "Wheel.1", "FrameShape"}, objects);
    records.Make(objects[1], 0, objects[1]);
    records.Make(objects[2], 1, objects[1]);
    records.Make(objects[3], 2, nullptr);
}

void GetListOfComps(Run& run) {
    Components objects;
    OwnedRecords records;
    MakeRecords(records, objects);
    Received<KelListPtrKelIPLMComponent> components;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServices::GetListOfCompsFromDeleteObjs(records, components);
    run.Disarm();
    // Not tied to the result: even a run that ends in E_FAIL has to deliver all three components,
    // in record order.
    run.Expect(NamesOf(components) == NameList({"Bike", "Wheel.1", "FrameShape"}),
               "every record's component");
}

void GetListOfContextData(Run& run) {
    Components objects;
    OwnedRecords records;
    MakeRecords(records, objects);
    KelRawCollint indices;
    Received<KelListPtrKelIPLMComponent> contexts;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result =
        KelPLMDeleteServices::GetListOfContextDataFromDeleteObjs(records, indices, contexts);
    run.Disarm();
    // FrameShape's record has a null context, so E_FAIL is required in every run, the one without
    // a fault included, even though S_OK is a documented code.
    run.Expect(run.result == E_FAIL, "a record without context fails the count");
    // Two of the three records point to Bike, and it must appear twice: contexts are listed per
    // record, not merged.
    run.Expect(NamesOf(contexts) == NameList({"Bike", "Bike"}), "the contexts the records have");
}

void FilterDelObjForQueries(Run& run) {
    Components objects;
    OwnedRecords records;
    MakeRecords(records, objects);
    KelListPtrDeleteObj references, representations;  // the same record pointers, not owned
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServices::FilterDelObjForQueries(records, references, representations);
    run.Disarm();
    run.Expect(references.Size() + representations.Size() <= 3, "each record placed at most once");
    // On E_FAIL some records may be missing from both lists; on S_OK the two sizes must add up to
    // 3.
    run.Expect(run.result != S_OK || references.Size() + representations.Size() == 3,
               "S_OK only with every record placed");
}

void GetContextsOfAuthorized(Run& run) {
    Components objects;
    OwnedRecords records;
    MakeRecords(records, objects);
    Components authorized;
    // These are further references to components that the records also hold, so the service has to
    // match Wheel.1 and FrameShape with records two and three.
    KelHost::AppendComponents({"Wheel.1", "FrameShape"}, authorized);
    KelListPtrDeleteObj found;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result =
        KelPLMDeleteServices::GetContextsOfAuthorizedCompsForBL(records, authorized, found);
    run.Disarm();
    run.Expect(found.Size() <= 2, "at most one record per authorized component");
    run.Expect(run.result != S_OK || found.Size() == 2, "S_OK only when every one was found");
}

void RecursiveComplete(Run& run) {
    Components objects;
    OwnedRecords records;
    KelHost::AppendComponents({"Bike", "Wheel.1"}, objects);
    records.Make(objects[1], 1, objects[1]);
    records.Make(objects[2], -1, nullptr);
    Received<KelListPtrKelIPLMComponent> pending, completed;
    // Bike is both pending and completed on entry, so the two lists start with 2 entries together,
    // the minimum checked at the end. Whichever list an entry ends up in gives back its reference.
    KelHost::AppendComponents({"Bike"}, pending);
    KelHost::AppendComponents({"Bike"}, completed);
    KelRawCollint pendingIndices, completedIndices;
    pendingIndices.Append(2);
    completedIndices.Append(1);
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServices::RecursviveCompleteAfterParentCall(
        pending, completed, pendingIndices, completedIndices, records);
    run.Disarm();
    // The pending list is never empty on entry here, so S_OK, though documented, would break this
    // promise.
    run.Expect(run.result == E_FAIL, "E_FAIL whenever something was pending on entry");
    run.Expect(pending.Size() + completed.Size() >= 2, "a component moves, it does not vanish");
}

// Knowledge handles of components, made before the service runs.
KelListValKelIInstance_var Proxies(KelListPtrKelIPLMComponent& components) {
    KelListValKelIInstance_var proxies;
    KelPLMGenericServices::GetProxiesFromPLMComps(components, proxies);
    return proxies;
}

void RunValidation(Run& run) {
    Components components;
    // Bell is marked reusable and Wheel is not, so the input holds one instance of each kind.
    KelHost::AppendComponents({"Bell.1", "Wheel.1"}, components);
    Received<KelListPtrKelIPLMComponent> contexts, owners;
    KelPLMGenericServices::GetContext(components, contexts, owners);
    KelListValKelIInstance_var componentProxies = Proxies(components);
    KelListValKelIInstance_var contextProxies = Proxies(contexts);
    Received<KelListPtrKelIPLMComponent> excluded, accepted;
    KelListValKelUnicodeString messages;
    run.documented = {S_OK, S_FALSE, E_FAIL};
    run.passesCodesOn = true;  // a failure to make volatile instances is passed on
    run.Arm();
    run.result = KelPLMDeleteServices::RunValidationForReusableObjects(
        components, componentProxies, contextProxies, excluded, messages, accepted);
    run.Disarm();
    // A component may be missing from both lists after a fault, but the two may not hold more than
    // the 2 that went in.
    run.Expect(excluded.Size() + accepted.Size() <= 2, "each component sorted at most once");
    run.Expect(!HasNull(excluded) && !HasNull(accepted), "no null entry sorted");
}

void ManageReusable(Run& run) {
    Components selection;
    KelHost::AppendComponents({"Bell.1", "Wheel.1", "FrameShape"}, selection);
    // A copy of the list that borrows the references selection owns. The service may rewrite it,
    // and selection stays as the original to compare with.
    KelListPtrKelIPLMComponent components = selection;
    Received<KelListPtrKelIPLMComponent> excluded;
    KelListValKelUnicodeString messages;
    OwnedRecords records;
    for (int i = 1; i <= selection.Size(); ++i) records.Make(selection[i], 0, selection[i]);
    run.documented = {S_OK, S_FALSE, E_FAIL};
    run.Arm();
    run.result =
        KelPLMDeleteServices::ManagementForReusableObjects(records, components, excluded, messages);
    run.Disarm();
    // Decides two things: whether the content checks apply, and who owns the entries of
    // components.
    const bool rewritten = components != selection;
    run.Expect(!rewritten || run.result == S_FALSE, "the list is rewritten only after a refusal");
    if (rewritten) {
        run.Expect(!HasNull(components), "no null entry in the rewritten list");
        for (const std::string& refused : NamesOf(excluded)) {
            const NameList kept = NamesOf(components);
            run.Expect(std::find(kept.begin(), kept.end(), refused) == kept.end(),
                       "a refused component is not kept: " + refused);
        }
        // A rewritten list carries its own references, which are released here. Doing the same for
        // an untouched copy would give back selection's references a second time.
        KelHost::ReleaseAll(components);
    }
}

void TestifRFLPTMP(Run& run) {
    Components components;
    KelHost::AppendComponents({"Bike"}, components);
    // There is no promise beyond the result code, so the run is judged by that, the unchanged
    // database and the ledger alone.
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServices::TestifRFLPTMP(components);
    run.Disarm();
}

// Private members that no public service calls, reached as the tests reach them.
void GetParentOfRepReferences(Run& run) {
    Components components;
    KelHost::AppendComponents({"FrameShape"}, components);
    Received<KelListPtrKelIPLMComponent> parents;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServicesTestPeer::GetParent(components, parents);
    run.Disarm();
    // FrameShape is used by both Frame and Fork, yet S_OK requires exactly one parent entry, not
    // one per use.
    run.Expect(run.result != S_OK || parents.Size() == 1, "S_OK with one parent per component");
}

void GetParentOfComponents(Run& run) {
    Components components;
    KelHost::AppendComponents({"Wheel", "Frame.1", "Bike"}, components);
    Received<KelListPtrKelIPLMComponent> parents;
    run.documented = {S_OK, E_FAIL};
    run.Arm();
    run.result = KelPLMDeleteServicesTestPeer::GetParent(components, parents);
    run.Disarm();
    // The input covers a reference used twice, an instance, and Bike, which nothing instantiates.
    // S_OK still needs 3 entries; whether an entry is null is not checked.
    run.Expect(run.result != S_OK || parents.Size() == 3, "S_OK with one parent per component");
}

void GetProxies(Run& run) {
    Components components;
    KelHost::AppendComponents({"Bell.1", "Wheel"}, components);
    KelListValKelIInstance_var proxies;
    run.documented = {S_OK, E_FAIL};
    run.passesCodesOn = true;
    run.Arm();
    run.result = KelPLMDeleteServicesTestPeer::_GetProxiesFromPLMComps(components, proxies);
    run.Disarm();
    run.Expect(run.result != S_OK || proxies.Size() == 2, "S_OK with one handle per component");
}

}  // namespace

// Bike aggregates two Wheels, a Seat (locked by bob), a reusable Bell that Trike uses too, and a
// Frame with a mandatory shape, which Fork reuses. Light (released) stands alone with its Bulb.
void BuildStructure() {
    // The sweep rebuilds this in a fresh in-memory session before every run, so a deletion in one
    // run cannot affect the next. The service functions rely on these names, uses and marks for
    // their inputs and expected counts, so a change here has to be followed there.
    KelHost::ProductBuilder()
        .Reference("Bike")
        .Reference("Trike")
        .Reference("Wheel")
        .Reference("Seat")
        .Reference("Bell")
        .Reference("Frame")
        .Reference("Light")
        .Reference("Bulb")
        .Reference("Fork")
        .RepReference("FrameShape")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Wheel")
        .Instance("Bike", "Seat")
        .Instance("Bike", "Bell")
        .Instance("Trike", "Bell")
        .Instance("Bike", "Frame")
        .Instance("Light", "Bulb")
        .RepInstance("Frame", "FrameShape")
        .RepInstance("Fork", "FrameShape")
        .LockedBy("Seat", "bob")
        .Released("Light")
        .Reusable("Bell")
        .Reusable("FrameShape")
        .Mandatory("FrameShape");
}

const std::vector<Service>& Services() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Test names are made from the letters and digits of each entry's name, so two entries
    // must still differ once brackets and underscores are dropped: "GetParent(components)" becomes
    // GetParentcomponents.
    static const std::vector<Service> services = {
        {"RunDelete(monitor)", RunDeleteMonitorForm},
        {"RunDelete(reporter)", RunDeleteReporterForm},
        {"IsDeleteAuthorized(monitor)", IsDeleteAuthorizedMonitorForm},
        {"IsDeleteAuthorized(reporter)", IsDeleteAuthorizedReporterForm},
        {"GetObjectNames", GetObjectNames},
        {"GetAdpIdenticicatorsFromPLMComponents", GetAdpIdentificators},
        {"GetPLMComponentsFromAdpIdenticicators", GetPLMComponents},
        {"GetReferenceFromParentsList", GetReferenceFromParentsList},
        {"GetMessageFromErrorToErrorMonitor", GetMessageFromError},
        {"KelReporterToAdpErrorMonitorConvertor", ReporterToMonitor},
        {"BuildListOfDeleteObjs", BuildListOfDeleteObjs},
        {"GetListOfCompsFromDeleteObjs", GetListOfComps},
        {"GetListOfContextDataFromDeleteObjs", GetListOfContextData},
        {"FilterDelObjForQueries", FilterDelObjForQueries},
        {"GetContextsOfAuthorizedCompsForBL", GetContextsOfAuthorized},
        {"RecursviveCompleteAfterParentCall", RecursiveComplete},
        {"RunValidationForReusableObjects", RunValidation},
        {"ManagementForReusableObjects", ManageReusable},
        {"TestifRFLPTMP", TestifRFLPTMP},
        {"GetParent(representation references)", GetParentOfRepReferences},
        {"GetParent(components)", GetParentOfComponents},
        {"_GetProxiesFromPLMComps", GetProxies},
    };
    return services;
}

}  // namespace sweep
