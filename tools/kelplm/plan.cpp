// SPDX-License-Identifier: Apache-2.0
// The pieces of check and delete: names to components and records, the business logic, the
// authorization read back from the error monitor, what a deletion removes, and the plan as a
// Graphviz graph.

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "DeletePlan.h"
#include "KelPLMDeleteServices.h"
#include "Text.h"

namespace kelplm {

// Gives back one reference for each entry, so an object taken twice is released twice. The lists
// that Take read still hold the same pointers: keep the Held alive for as long as they are used.
Held::~Held() {
    for (KelBaseUnknown* object : objects_) object->Release();
}

// Takes over the references the list carries without adding any, so each set of references must be
// handed over only once. The lists count from 1, and null entries are dropped here so that the
// destructor can call Release unchecked.
void Held::Take(const KelListPtrKelIPLMComponent& list) {
    for (int i = 1; i <= list.Size(); ++i) {
        if (list[i]) objects_.push_back(list[i]);
    }
}

// The list holds plain pointers, so the records are deleted here by hand. Each record has a
// reference to its component and another to its context, and both are released first, while the
// record can still be read.
Records::~Records() {
    for (int i = 1; i <= list.Size(); ++i) {
        DeleteObj* record = list[i];
        if (!record) continue;
        if (record->Comp) record->Comp->Release();
        if (record->ContextComp) record->ContextComp->Release();
        delete record;
    }
}

// An object without a name goes by its PLM id, so reports and graph labels have something to show
// for it.
std::string NameOf(const KelHost::ObjectInfo& object) {
    return object.name.empty() ? object.plmId : object.name;
}

// An empty string stands for a null component or one whose identificator cannot be had; no error
// is raised, so callers have to expect it. The identificator comes with a reference, given back
// once the id has been read.
std::string IdOf(KelIPLMComponent* component) {
    if (!component) return {};
    KelIAdpPLMIdentificator* identificator = nullptr;
    if (component->GetAdpIdentificator(identificator) < 0 || !identificator) return {};
    KelPLMID id;
    KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
    identificator->Release();
    return id.ToString();
}

// Null entries are dropped, while a component with an unreadable id leaves an empty string. The
// result can therefore be shorter than the list, and positions in the two need not match.
std::vector<std::string> IdsOf(const KelListPtrKelIPLMComponent& list) {
    std::vector<std::string> ids;
    for (int i = 1; i <= list.Size(); ++i) {
        if (list[i]) ids.push_back(IdOf(list[i]));
    }
    return ids;
}

// Resolves the names in the order given and lists each object once, even when two names lead to
// it: names for A, B and A again give A, B. Bad names are collected instead of stopping at the
// first, so the user hears of them together.
std::vector<const KelHost::ObjectInfo*> ResolveAll(const Structure& structure,
                                                   const Options& options) {
    std::vector<const KelHost::ObjectInfo*> objects;
    std::set<std::string> bad;
    // The objects named so far, by their position in the structure (and one place more, where
    // IndexOf puts an object that is not the structure's, which none is).
    std::vector<char> seen(structure.Objects().size() + 1, 0);
    std::vector<std::string> unknown, invalid;
    for (const std::string& name : options.names) {
        const KelHost::ObjectInfo* object = nullptr;
        try {
            object = structure.Lookup(name);
        } catch (const InputError& e) {
            // An empty or ambiguous name: said with the others.
            if (bad.insert(name).second) invalid.push_back(e.what());
            continue;
        }
        if (!object) {
            // `bad` serves both kinds of bad name, so one that is repeated on the command line is
            // reported once.
            if (bad.insert(name).second) unknown.push_back(name);
            continue;
        }
        char& named = seen[structure.IndexOf(*object)];
        if (!named) objects.push_back(object);
        named = 1;
    }
    // One bad name rejects the whole request, even if the others were resolved: no caller goes on
    // with part of what was asked. Near matches are sought for the unknown names only, as the
    // invalid ones bring their own message.
    if (!unknown.empty() || !invalid.empty()) {
        throw BadNames(invalid, structure.NearMatches(unknown));
    }
    return objects;
}

// Gives one component for each object, in the same order. `held` receives their references, so it
// must outlive the returned list.
KelListPtrKelIPLMComponent ComponentsOf(const std::vector<const KelHost::ObjectInfo*>& objects,
                                        Held& held) {
    KelListPtrKelIPLMComponent components;
    for (const KelHost::ObjectInfo* object : objects) {
        components.Append(KelHost::Component(object->plmId));
    }
    held.Take(components);
    return components;
}

// An id that the structure does not hold still gets a usable reference, with the id as its name
// and the general kind "object", so callers need no check of their own.
ObjectRef RefOf(const Structure& structure, const std::string& plmId) {
    const KelHost::ObjectInfo* object = structure.Find(plmId);
    if (!object) return {plmId, plmId, "object"};
    return RefOf(*object);
}

ObjectRef RefOf(const KelHost::ObjectInfo& object) {
    return {object.plmId, NameOf(object), KindName(object)};
}

nlohmann::json RefJson(const ObjectRef& object) {
    return {{"name", object.name}, {"id", object.plmId}, {"kind", object.kind}};
}

// Gathers the monitor's cells by object, in the order the objects first appear, and drops repeated
// reasons. Cells A locked, B released, A locked, A not owned give two refusals: A with locked and
// not owned, and B with released.
std::vector<Refusal> Refusals(KelIAdpErrorMonitor* monitor, const Structure& structure) {
    std::vector<Refusal> refusals;
    std::map<std::string, std::size_t> at;  // by PLM id (or name, for a cell without one)
    for (const KelHost::CellInfo& cell : KelHost::Cells(monitor)) {
        // The prefix keeps a cell known only by name from being merged with an object whose id
        // happens to be the same text.
        const std::string key = cell.plmId.empty() ? "name:" + cell.object : cell.plmId;
        auto found = at.find(key);
        if (found == at.end()) {
            ObjectRef object = cell.plmId.empty() ? ObjectRef{"", cell.object, "object"}
                                                  : RefOf(structure, cell.plmId);
            found = at.emplace(key, refusals.size()).first;
            refusals.push_back({object, {}});
        }
        // Looked up by index, and only after the push_back above: growing `refusals` may move its
        // elements, which would leave an earlier reference or pointer dangling.
        std::vector<std::string>& reasons = refusals[found->second].reasons;
        const std::string reason = cell.message.empty() ? cell.key : cell.message;
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    return refusals;
}

// Turns the components into deletion records, each with its context where it has one, and counts
// them by kind. The contexts and owners fetched on the way go to `held`, the records to `records`;
// both must stay alive while the records are in use.
RecordStep BuildRecords(KelListPtrKelIPLMComponent& components, Held& held, Records& records,
                        const Structure& structure) {
    RecordStep step;
    KelListPtrKelIPLMComponent contexts, owners;
    KelPLMGenericServices::GetContext(components, contexts, owners);
    held.Take(contexts);
    held.Take(owners);
    KelRawCollint indices;
    for (int i = 1; i <= components.Size(); ++i) {
        // A component's entry is its own position when a context other than itself stands there,
        // else 0. For three components with contexts X, null and the third component itself, the
        // indices are 1, 0, 0. The first test guards against a context list shorter than the
        // components.
        indices.Append(i <= contexts.Size() && contexts[i] && contexts[i] != components[i] ? i : 0);
    }
    step.built =
        KelPLMDeleteServices::BuildListOfDeleteObjs(components, indices, contexts, records.list);
    // The split for the queries answers E_FAIL whenever the records are not references and
    // representations both (an instance among them, say): the kinds themselves say more.
    KelListPtrDeleteObj references, representations;
    (void)KelPLMDeleteServices::FilterDelObjForQueries(records.list, references, representations);
    step.records = records.list.Size();
    for (int i = 1; i <= records.list.Size(); ++i) {
        const DeleteObj* record = records.list[i];
        const KelHost::ObjectInfo* object =
            record && record->Comp ? structure.Find(IdOf(record->Comp)) : nullptr;
        // A record without a component, or with one the structure does not hold, counts in
        // `records` but in none of the kinds, so the kinds may add up to less than the total.
        if (!object) continue;
        switch (object->kind) {
            case KelHost::Kind::Reference:
                ++step.references;
                break;
            case KelHost::Kind::Instance:
                ++step.instances;
                break;
            case KelHost::Kind::RepReference:
                ++step.representations;
                break;
            case KelHost::Kind::RepInstance:
                ++step.representationInstances;
                break;
        }
    }
    return step;
}

// Runs the business logic over the records. `components` is both input and output: afterwards it
// holds what may go on to authorization, and its ids become clearedIds, which KeptOf uses to
// explain what was left out.
ReusableStep ManageReusable(const Records& records, KelListPtrKelIPLMComponent& components,
                            Held& held) {
    ReusableStep step;
    KelListPtrKelIPLMComponent excluded;
    KelListValKelUnicodeString messages;
    // Kept to see whether the call rewrote the list. An unchanged list has no new references, and
    // taking it again would release its components once too often.
    const KelListPtrKelIPLMComponent before = components;
    step.code = KelPLMDeleteServices::ManagementForReusableObjects(records.list, components,
                                                                   excluded, messages);
    // When something was refused the list was rewritten with new references of its own.
    if (components != before) held.Take(components);
    held.Take(excluded);
    step.excludedIds = IdsOf(excluded);
    for (const std::string& id : IdsOf(components)) step.clearedIds.insert(id);
    // The business logic says a message for each object it examines: the same one, for the
    // instances of one reference, is said once.
    std::set<std::string> said;
    for (int i = 1; i <= messages.Size(); ++i) {
        // The set gets a copy first, and only then is the text moved into the result; moving first
        // would leave an empty string to compare.
        std::string message = messages[i].ConvertToUtf8();
        if (said.insert(message).second) step.messages.push_back(std::move(message));
    }
    return step;
}

// Asks which components may be deleted and turns the monitor's answer into blocked objects. For a
// blocked object that was asked for, it also lists the uses that stand in the way.
Authorization Authorize(KelListPtrKelIPLMComponent& components,
                        const std::vector<const KelHost::ObjectInfo*>& requested,
                        const Structure& structure, Held& held) {
    Authorization result;
    result.ran = true;
    std::unordered_set<std::string> asked;
    for (const KelHost::ObjectInfo* object : requested) asked.insert(object->plmId);

    KelListPtrKelIPLMComponent authorized, kept;
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    // With nothing left to authorize the service is not called: the code is S_OK, the lists stay
    // empty, and the step still counts as run.
    result.code = components.Size() == 0 ? S_OK
                                         : KelPLMDeleteServices::IsDeleteAuthorized(
                                               components, authorized, kept, monitor);
    held.Take(authorized);
    held.Take(kept);
    // The cells are read into plain values before the monitor is released, so the refusals do not
    // depend on it afterwards.
    const std::vector<Refusal> refusals = Refusals(monitor, structure);
    monitor->Release();

    result.authorizedIds = IdsOf(authorized);
    result.authorized.insert(result.authorizedIds.begin(), result.authorizedIds.end());
    result.keptIds = IdsOf(kept);
    for (const Refusal& refusal : refusals) {
        Blocked blocked{refusal.object, refusal.reasons, {}};
        if (asked.count(refusal.object.plmId) != 0) {
            for (const KelHost::ObjectInfo* use : structure.Uses(refusal.object.plmId)) {
                // A use that is itself asked for, or whose parent is, would go with the request
                // and is no obstacle. If Bolt-M8 is blocked and Frame is asked for too, an
                // instance under Frame is passed over, while those under Drive and Control are
                // reported.
                if (asked.count(use->plmId) || asked.count(use->parent)) continue;
                blocked.usedBy.push_back(structure.PathOf(*use));
            }
        }
        result.blocked.push_back(blocked);
    }
    return result;
}

std::set<std::string> Foretold(const std::vector<std::string>& authorizedIds,
                               const Structure& structure) {
    // The database deletes a reference with the instances it aggregates.
    std::set<std::string> removed;
    for (const std::string& plmId : authorizedIds) {
        // IdsOf leaves an empty string for a component whose id could not be read; it names
        // nothing to remove.
        if (plmId.empty()) continue;
        removed.insert(plmId);
        for (const KelHost::ObjectInfo* below : structure.Aggregated(plmId)) {
            removed.insert(below->plmId);
        }
    }
    return removed;
}

// A set is already sorted and free of duplicates, which is the state the other constructor has to
// bring about before it calls Mark.
Removed::Removed(const std::set<std::string>& ids, const Structure& structure)
    : ids_(ids.begin(), ids.end()) {
    Mark(structure);
}

Removed::Removed(std::vector<std::string> ids, const Structure& structure) : ids_(std::move(ids)) {
    // A journal gives its rows in the order added, which is mostly the order of the ids.
    if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it: b, a, b becomes a,
    // b, b and then a, b.
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    Mark(structure);
}

// Expects ids_ without duplicates, or inStructure_ would count an object twice. Ids that the
// structure does not hold stay in ids_ but get no mark and are not counted.
void Removed::Mark(const Structure& structure) {
    marked_.assign(structure.Objects().size(), 0);
    for (const std::string& plmId : ids_) {
        const KelHost::ObjectInfo* object = structure.Find(plmId);
        if (!object) continue;
        marked_[structure.IndexOf(*object)] = 1;
        ++inStructure_;
    }
}

// Lists what is removed in reading order: each requested object, followed by what goes with it,
// then the rest in id order. An object asked for in its own right gets its own entry, not one
// under its assembly. If Frame and Beam are asked for and Frame aggregates Beam.1, the order is
// Frame, Beam.1 with Frame, Beam.
std::vector<Removal> Ordered(const Removed& removed,
                             const std::vector<const KelHost::ObjectInfo*>& requested,
                             const Structure& structure) {
    std::vector<Removal> removals;
    removals.reserve(removed.Ids().size());
    // Marks by position in the structure: the objects asked for, and those listed so far (one
    // place more, where IndexOf puts an object that is not the structure's).
    const std::size_t size = structure.Objects().size() + 1;
    std::vector<char> asked(size, 0), listed(size, 0);
    std::size_t listedCount = 0;
    // Returns true the first time an object is given and marks it, so a call both tests and
    // changes the state.
    auto list = [&](const KelHost::ObjectInfo& object) {
        char& mark = listed[structure.IndexOf(object)];
        if (mark) return false;
        mark = 1;
        ++listedCount;
        return true;
    };
    for (const KelHost::ObjectInfo* object : requested) asked[structure.IndexOf(*object)] = 1;
    for (const KelHost::ObjectInfo* object : requested) {
        // The order of the tests matters: `list` must see only removed objects, since listedCount
        // is compared with the number of removed ids further down.
        if (!removed.Has(structure, *object) || !list(*object)) continue;
        removals.push_back({RefOf(*object), "", ""});
        for (const KelHost::ObjectInfo* below : structure.Aggregated(object->plmId)) {
            if (!removed.Has(structure, *below) || asked[structure.IndexOf(*below)]) continue;
            if (!list(*below)) continue;
            removals.push_back({RefOf(*below), object->plmId, NameOf(*object)});
        }
    }
    // Anything else (the database took it on its own): with its assembly, when it has one. Only
    // ids of `removed` were listed: when as many were, there is nothing else.
    if (listedCount == removed.Ids().size()) return removals;
    // Ids unknown to the structure are never counted in listedCount, so a single one is enough to
    // bring control here.
    for (const std::string& plmId : removed.Ids()) {
        const KelHost::ObjectInfo* object = structure.Find(plmId);
        // An id the structure does not hold is one of the set's: listed once, here.
        if (object && !list(*object)) continue;
        const KelHost::ObjectInfo* parent =
            object && !object->parent.empty() ? structure.Find(object->parent) : nullptr;
        removals.push_back(
            {RefOf(structure, plmId), parent ? parent->plmId : "", parent ? NameOf(*parent) : ""});
    }
    return removals;
}

// Gives each requested object that is not removed a single reason. The first test that matches
// wins, in the order of the steps. A failed validation comes first because its lists then explain
// nothing, and an excluded object is tested before the cleared ids, or it could be reported as
// merely left out.
std::vector<Kept> KeptOf(const std::vector<const KelHost::ObjectInfo*>& requested,
                         const Structure& structure, const Removed& removed,
                         const ReusableStep& reusable,
                         const std::unordered_set<std::string>& refusedIds) {
    const std::unordered_set<std::string> excluded(reusable.excludedIds.begin(),
                                                   reusable.excludedIds.end());
    std::vector<Kept> kept;
    for (const KelHost::ObjectInfo* object : requested) {
        if (removed.Has(structure, *object)) continue;
        // Stands when no test below matches: the object was cleared and not refused itself, yet it
        // is not among the removed.
        const char* why = kWhySetAside;
        if (reusable.Failed()) {
            why = kWhyNotValidated;
        } else if (excluded.count(object->plmId)) {
            why = kWhyBusinessLogic;
        } else if (!reusable.clearedIds.count(object->plmId)) {
            why = kWhyLeftOut;
        } else if (refusedIds.count(object->plmId)) {
            why = kWhyRefused;
        }
        kept.push_back({{object->plmId, NameOf(*object), KindName(*object)}, why});
    }
    return kept;
}

namespace {

// A Graphviz string: malformed UTF-8 as U+FFFD, as text and JSON show it, a line end as the
// label's line break and other control characters as spaces.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : ValidUtf8(text)) {
        // Written as a backslash and an n, and past the escaping below, which would double the
        // backslash and show it as text.
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        // Without the cast, the bytes of a non-ASCII character would be negative where char is
        // signed, and would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            quoted += ' ';
            continue;
        }
        // Quotes and backslashes get a backslash in front: a"b\c is written as "a\"b\\c".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// Collects the nodes in three passes (requested objects, what goes with them, what is set aside)
// and then writes nodes and edges. `nodes` is for lookup, while `order` keeps the output in the
// order of the plan.
void WriteDot(std::ostream& out, const Plan& plan, const Structure& structure) {
    struct Node {
        std::string label, style;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> order;
    auto add = [&](const std::string& plmId, const std::string& state, const std::string& style) {
        const KelHost::ObjectInfo* object = structure.Find(plmId);
        // The first state given to an object stays, so the order of the passes decides what is
        // shown: a requested object is not relabelled by a later pass. Ids outside the structure
        // are not drawn.
        if (!object || nodes.count(plmId)) return;
        nodes[plmId] = {NameOf(*object) + "\n" + KindName(*object) + "\n" + plmId + "\n" + state,
                        style};
        order.push_back(plmId);
    };
    const char* gone = "style=filled fillcolor=palegreen color=darkgreen";
    // This map and `blocked` point into `plan`, so its vectors must not change while the graph is
    // written.
    std::map<std::string, const Removal*> removed;
    for (const Removal& removal : plan.removals) removed[removal.object.plmId] = &removal;
    std::map<std::string, const Refusal*> blocked;
    for (const Refusal& refusal : plan.refused) blocked[refusal.object.plmId] = &refusal;
    const std::set<std::string> excluded(plan.excludedIds.begin(), plan.excludedIds.end());
    for (const KelHost::ObjectInfo* object : plan.requested) {
        const auto going = removed.find(object->plmId);
        const auto refused = blocked.find(object->plmId);
        // Removal is tested first, then the business logic, then refusal: an object found in more
        // than one list shows the earliest of these.
        if (going != removed.end()) {
            add(object->plmId, plan.ran ? "deleted" : "may go", gone);
        } else if (excluded.count(object->plmId)) {
            add(object->plmId, "refused by the business logic",
                "style=filled fillcolor=plum color=purple");
        } else if (refused != blocked.end()) {
            // Each reason starts with a line end, which Quoted turns into a line break in the
            // label.
            std::string reasons;
            for (const std::string& reason : refused->second->reasons) reasons += "\n" + reason;
            add(object->plmId, "refused" + reasons, "style=filled fillcolor=salmon color=red");
        } else {
            // Below a refused object, or kept by all or nothing: as the report says.
            const auto why = std::find_if(plan.kept.begin(), plan.kept.end(), [&](const Kept& k) {
                return k.object.plmId == object->plmId;
            });
            const bool allOrNothing = why != plan.kept.end() && why->why == kWhyAllOrNothing;
            add(object->plmId,
                allOrNothing ? std::string("stays: ") + kWhyAllOrNothing : "set aside",
                "style=\"filled,dashed\" fillcolor=moccasin");
        }
    }
    for (const Removal& removal : plan.removals) {
        // Ordered leaves withId empty for requested objects, which have their node already, and
        // for those with no assembly to name.
        if (removal.withId.empty()) continue;
        add(removal.object.plmId,
            std::string(plan.ran ? "deleted" : "goes") + " with " + removal.withName, gone);
    }
    for (const std::string& plmId : plan.keptIds) {
        add(plmId, "set aside with a refused object", "style=\"filled,dashed\" fillcolor=moccasin");
    }
    out << kPlanHeader << "  rankdir=LR;\n  node [shape=box fontname=Helvetica];\n";
    for (const std::string& plmId : order) {
        out << "  " << Quoted(plmId) << " [label=" << Quoted(nodes[plmId].label) << " "
            << nodes[plmId].style << "];\n";
    }
    // What each object aggregates, and what each instance instantiates, among the nodes.
    for (const std::string& plmId : order) {
        for (const KelHost::ObjectInfo* below : structure.Aggregated(plmId)) {
            // Graphviz makes a bare node for any id that an edge mentions, so edges are written
            // only between nodes that were added.
            if (nodes.count(below->plmId)) {
                out << "  " << Quoted(plmId) << " -> " << Quoted(below->plmId) << ";\n";
            }
        }
        const KelHost::ObjectInfo* object = structure.Find(plmId);
        if (object && !object->instanceOf.empty() && nodes.count(object->instanceOf)) {
            out << "  " << Quoted(plmId) << " -> " << Quoted(object->instanceOf) << ";\n";
        }
    }
    out << "}\n";
}

}  // namespace kelplm
