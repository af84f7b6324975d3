// The pieces of check and delete: names to components, the authorization read back from the
// error monitor, and the plan as a Graphviz graph.

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "DeletePlan.h"
#include "KelPLMDeleteServices.h"

namespace kelplm {

Held::~Held() {
    for (KelBaseUnknown* object : objects_) object->Release();
}

void Held::Take(const KelListPtrKelIPLMComponent& list) {
    for (int i = 1; i <= list.Size(); ++i) {
        if (list[i]) objects_.push_back(list[i]);
    }
}

std::string NameOf(const KelHost::ObjectInfo& object) {
    return object.name.empty() ? object.plmId : object.name;
}

std::vector<std::string> Names(const KelListPtrKelIPLMComponent& list) {
    std::vector<std::string> names;
    for (int i = 1; i <= list.Size(); ++i) {
        if (list[i]) names.push_back(KelHost::NameOf(list[i]));
    }
    return names;
}

std::string IdOf(KelIPLMComponent* component) {
    if (!component) return {};
    KelIAdpPLMIdentificator* identificator = nullptr;
    if (component->GetAdpIdentificator(identificator) < 0 || !identificator) return {};
    KelPLMID id;
    KelPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
    identificator->Release();
    return id.ToString();
}

std::vector<const KelHost::ObjectInfo*> ResolveAll(const Structure& structure,
                                                   const Options& options) {
    std::vector<const KelHost::ObjectInfo*> objects;
    std::set<std::string> seen;
    for (const std::string& name : options.names) {
        const KelHost::ObjectInfo& object = structure.Resolve(name);
        if (seen.insert(object.plmId).second) objects.push_back(&object);
    }
    return objects;
}

KelListPtrKelIPLMComponent ComponentsOf(const std::vector<const KelHost::ObjectInfo*>& objects,
                                        Held& held) {
    KelListPtrKelIPLMComponent components;
    for (const KelHost::ObjectInfo* object : objects) {
        components.Append(KelHost::Component(object->plmId));
    }
    held.Take(components);
    return components;
}

std::vector<Refusal> Refusals(KelIAdpErrorMonitor* monitor) {
    std::vector<Refusal> refusals;
    for (const KelHost::CellInfo& cell : KelHost::Cells(monitor)) {
        auto found = std::find_if(refusals.begin(), refusals.end(),
                                  [&](const Refusal& r) { return r.name == cell.object; });
        if (found == refusals.end()) {
            refusals.push_back({cell.object, {}});
            found = std::prev(refusals.end());
        }
        const std::string reason = cell.message.empty() ? cell.key : cell.message;
        if (std::find(found->reasons.begin(), found->reasons.end(), reason) ==
            found->reasons.end()) {
            found->reasons.push_back(reason);
        }
    }
    return refusals;
}

Authorization Authorize(KelListPtrKelIPLMComponent& components,
                        const std::vector<const KelHost::ObjectInfo*>& requested,
                        const Structure& structure, Held& held) {
    Authorization result;
    std::set<std::string> asked;
    for (const KelHost::ObjectInfo* object : requested) asked.insert(object->plmId);

    KelListPtrKelIPLMComponent authorized, kept;
    KelIAdpErrorMonitor* monitor = KelHost::NewMonitor();
    result.code = components.Size() == 0 ? S_OK
                                         : KelPLMDeleteServices::IsDeleteAuthorized(
                                               components, authorized, kept, monitor);
    held.Take(authorized);
    held.Take(kept);
    const std::vector<Refusal> refusals = Refusals(monitor);
    monitor->Release();

    result.authorized = Names(authorized);
    result.keptWithBlocked = Names(kept);
    for (int i = 1; i <= authorized.Size(); ++i)
        result.authorizedIds.push_back(IdOf(authorized[i]));
    for (int i = 1; i <= kept.Size(); ++i) result.keptIds.push_back(IdOf(kept[i]));
    for (const Refusal& refusal : refusals) {
        Blocked blocked{refusal.name, "", refusal.reasons, {}};
        const KelHost::ObjectInfo* object = nullptr;
        for (const KelHost::ObjectInfo* candidate : requested) {
            if (NameOf(*candidate) == refusal.name || candidate->plmId == refusal.name) {
                object = candidate;
            }
        }
        if (object) {
            blocked.plmId = object->plmId;
            for (const KelHost::ObjectInfo* use : structure.Uses(object->plmId)) {
                if (asked.count(use->plmId) || asked.count(use->parent)) continue;
                blocked.usedBy.push_back(structure.PathOf(*use));
            }
        }
        result.blocked.push_back(blocked);
    }
    return result;
}

namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void WriteDot(std::ostream& out, const Plan& plan, const Structure& structure) {
    struct Node {
        std::string label, style;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> order;
    auto add = [&](const std::string& plmId, const std::string& state, const std::string& style) {
        const KelHost::ObjectInfo* object = structure.Find(plmId);
        if (!object || nodes.count(plmId)) return;
        nodes[plmId] = {NameOf(*object) + "\n" + KindName(*object) + "\n" + state, style};
        order.push_back(plmId);
    };
    const Authorization& authorization = *plan.authorization;
    for (const KelHost::ObjectInfo* object : plan.requested) {
        const std::string name = NameOf(*object);
        const auto blocked =
            std::find_if(authorization.blocked.begin(), authorization.blocked.end(),
                         [&](const Blocked& b) { return b.plmId == object->plmId; });
        const bool mayGo =
            std::find(authorization.authorizedIds.begin(), authorization.authorizedIds.end(),
                      object->plmId) != authorization.authorizedIds.end();
        if (std::find(plan.excluded.begin(), plan.excluded.end(), name) != plan.excluded.end()) {
            add(object->plmId, "refused by the business logic",
                "style=filled fillcolor=plum color=purple");
        } else if (blocked != authorization.blocked.end()) {
            std::string reasons;
            for (const std::string& reason : blocked->reasons) reasons += "\n" + reason;
            add(object->plmId, "refused" + reasons, "style=filled fillcolor=salmon color=red");
        } else if (plan.ran && !KelHost::ObjectExists(object->plmId)) {
            add(object->plmId, "deleted", "style=filled fillcolor=palegreen color=darkgreen");
        } else if (mayGo && !plan.ran) {
            add(object->plmId, "may go", "style=filled fillcolor=palegreen color=darkgreen");
        } else {
            add(object->plmId, "set aside", "style=\"filled,dashed\" fillcolor=moccasin");
        }
    }
    for (const std::string& plmId : authorization.keptIds) {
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
