// SPDX-License-Identifier: Apache-2.0
// Product-structure queries: the children below components, and where components are used.

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {
namespace {

// Answers two structure queries over the host database: the children below components, and where
// components are used. GetChildren walks down breadth first, gathers plain object infos, then
// wraps them in records held by a read set that the caller steps through. WhereUsed climbs from
// each component to its uses, first parent and root, and fills three lists. Both entry points
// first ask a Call object whether to run at all, and it also shapes what they give back: preset
// records, repeated records or a dropped set.
class RecordRead final : public HostObject<KelIPLMCompRecordRead> {
public:
    RecordRead(std::string plmId, long code)
        : RecordRead(plmId.empty() ? std::string("(no id)") : MessageName(plmId), plmId, code) {}
    // A record of an object the query has read: named by `label` without another read.
    RecordRead(const std::string& label, const std::string& plmId, long code)
        : HostObject("record " + label), plmId_(plmId), code_(code) {}

    // The body fills id before it returns the code stored at construction, so a record can carry
    // an id together with a code other than S_OK.
    long GetPLMID(KelPLMID& id) override {
        if (!Usable()) return E_FAIL;
        return RunValue(
            Op<"KelIPLMCompRecordRead::GetPLMID">(), [&] { id = KelPLMID(); },
            [&] {
                id = KelPLMID(plmId_.data(), static_cast<int>(plmId_.size()));
                return code_;
            });
    }

protected:
    const char* InterfaceName() const override { return "KelIPLMCompRecordRead"; }

private:
    std::string plmId_;
    long code_;
};

class RecordReadSet final : public HostObject<KelIPLMCompRecordReadSet> {
public:
    // Takes over the records' references.
    explicit RecordReadSet(std::vector<RecordRead*> records)
        : HostObject("read set (" + std::to_string(records.size()) + " records)"),
          records_(std::move(records)) {}

    // Moves forward only, with no way back to the start. Past the last record, or on an empty set,
    // it gives null and S_FALSE.
    long Next(KelIPLMCompRecordRead*& record) override {
        return Out(Op<"KelIPLMCompRecordReadSet::Next">(), record, [&] {
            record = nullptr;
            if (position_ >= records_.size()) return S_FALSE;
            record = records_[position_++];
            // The caller gets a reference of its own; the set keeps the one it took over until
            // LastReferenceGone, so a record handed out can outlive the set.
            record->AddRef();
            return S_OK;
        });
    }

protected:
    const char* InterfaceName() const override { return "KelIPLMCompRecordReadSet"; }
    void LastReferenceGone() override {
        for (RecordRead*& record : records_) ReleaseIf(record);
        records_.clear();
    }

private:
    std::vector<RecordRead*> records_;
    std::size_t position_ = 0;
};

// An empty `types` accepts every type, and a negative `depth` means no limit.
struct ChildQuery {
    bool instances = true;
    bool representations = true;
    std::vector<std::string> types;
    int depth = -1;
};

// Decides only whether an object is reported, not whether the walk goes on below it. RepInstance
// counts as a representation here, so `instances` governs plain instances alone. Types must match
// exactly.
bool Wanted(const KelHost::ObjectInfo& object, const ChildQuery& query) {
    const bool representation =
        object.kind == KelHost::Kind::RepInstance || object.kind == KelHost::Kind::RepReference;
    if (representation && !query.representations) return false;
    if (object.kind == KelHost::Kind::Instance && !query.instances) return false;
    return query.types.empty() ||
           std::find(query.types.begin(), query.types.end(), object.type) != query.types.end();
}

// Breadth first below `root`: what each reference aggregates, then what each of those
// instantiates. Every object reached along an edge gives a record, but each object is expanded
// once per query, so that a cycle in the data ends. Level 1 is what the root aggregates and
// what that instantiates.
void CollectChildren(const std::string& root, const ChildQuery& query,
                     std::set<std::string>& expanded, std::vector<KelHost::ObjectInfo>& found) {
    struct Step {
        std::string plmId;
        int level;
    };
    std::deque<Step> pending{{root, 0}};
    while (!pending.empty()) {
        const Step step = pending.front();
        pending.pop_front();
        if (!expanded.insert(step.plmId).second) continue;
        const KelHost::ObjectInfo* object = db::Kept(step.plmId);
        if (!object) continue;
        const bool isInstance =
            object->kind == KelHost::Kind::Instance || object->kind == KelHost::Kind::RepInstance;
        std::vector<const KelHost::ObjectInfo*> next;
        int level = step.level;
        if (isInstance) {
            const KelHost::ObjectInfo* child =
                object->instanceOf.empty() ? nullptr : db::Kept(object->instanceOf);
            if (child) next.push_back(child);
        } else {
            if (query.depth >= 0 && step.level >= query.depth) continue;
            const db::KeptObjects below = db::KeptAggregated(step.plmId);
            next.assign(below.begin(), below.end());
            ++level;
        }
        for (const KelHost::ObjectInfo* child : next) {
            const bool representation = child->kind == KelHost::Kind::RepInstance ||
                                        child->kind == KelHost::Kind::RepReference;
            if (representation && !query.representations) continue;
            if (Wanted(*child, query)) found.push_back(*child);
            pending.push_back({child->plmId, level});
        }
    }
}

// Builds the set from given items instead of a query; each item brings its own code, and one
// marked emptyId becomes a record with an empty id.
KelIPLMCompRecordReadSet* DeliveredReadSet(const std::vector<KelHost::FaultItem>& items) {
    std::vector<RecordRead*> records;
    for (const KelHost::FaultItem& item : items) {
        records.push_back(
            new RecordRead(item.emptyId ? std::string() : ResolveObject(item.object), item.code));
    }
    return new RecordReadSet(std::move(records));
}

// The read set holds each child found `copies` times.
KelIPLMCompRecordReadSet* QueryChildren(const KelListPtrKelBaseUnknown& components,
                                        const ChildQuery& query, int copies) {
    std::set<std::string> expanded;
    std::vector<KelHost::ObjectInfo> found;
    // These lists count from 1. Entries that are not a usable Component are passed over without
    // failing the query.
    for (int i = 1; i <= components.Size(); ++i) {
        auto* component = HostCast<Component>(components[i]);
        if (!component || !component->Usable()) continue;
        CollectChildren(component->PlmId(), query, expanded, found);
    }
    std::vector<RecordRead*> records;
    for (const KelHost::ObjectInfo& child : found) {
        // Copies stand side by side as separate objects: with 2 copies, children A and B give A,
        // A, B, B. With 0 the set is empty.
        for (int copy = 0; copy < copies; ++copy) {
            records.push_back(
                new RecordRead(child.name.empty() ? child.plmId : child.name, child.plmId, S_OK));
        }
    }
    return new RecordReadSet(std::move(records));
}

// The top reference above `plmId`, going up through first instances; `depth` 1 stops at once.
std::string RootAbove(std::string plmId, int depth) {
    std::set<std::string> visited;
    // Depth 2 climbs one parent and depth 3 two; a negative depth climbs until no use or parent is
    // left.
    for (int level = 1; depth < 0 || level < depth; ++level) {
        // Ends the climb on cyclic data: if A is used in B and B in A, starting at A goes to B,
        // back to A, and returns A.
        if (!visited.insert(plmId).second) break;
        const std::vector<KelHost::ObjectInfo> uses = db::InstancesOf(plmId);
        if (uses.empty() || uses.front().parent.empty()) break;
        plmId = uses.front().parent;
    }
    return plmId;
}

// What where-used finds for `components`, as borrowed entries: the instances using each, its
// first parent (null for none) and the distinct roots above those parents.
void WhereUsedOf(const KelListPtrKelIPLMComponent& components,
                 KelListPtrKelIPLMComponent& instances, KelListPtrKelIPLMComponent& roots,
                 KelListPtrKelIPLMComponent& parents, int depth) {
    for (int k = 1; k <= components.Size(); ++k) {
        std::string plmId;
        KelHost::ObjectInfo object;
        if (!IdOf(components[k], plmId) || !db::Find(plmId, object)) {
            // `parents` gets exactly one entry per component, null included, so that it lines up
            // with the input by position. `instances` and `roots` do not.
            parents.Append(nullptr);
            continue;
        }
        std::vector<KelHost::ObjectInfo> used;
        if (object.kind == KelHost::Kind::Instance || object.kind == KelHost::Kind::RepInstance) {
            // An instance counts as its own single use, so its own parent is the one reported.
            used.push_back(object);
        } else {
            used = db::InstancesOf(plmId);
        }
        for (const KelHost::ObjectInfo& use : used) instances.Append(BorrowedComponent(use.plmId));
        const std::string parent = used.empty() ? std::string() : used.front().parent;
        parents.Append(parent.empty() ? nullptr : BorrowedComponent(parent));
        if (parent.empty()) continue;
        KelIPLMComponent* root = BorrowedComponent(RootAbove(parent, depth));
        // Locate gives 0 when the entry is absent, so a root shared by several components is
        // listed once.
        if (root && roots.Locate(root) == 0) roots.Append(root);
    }
}

}  // namespace
}  // namespace kelhost

long KelPLMMngtToolkitQueries::GetChildren(KelListPtrKelBaseUnknown* components,
                                           unsigned char& includeInstances,
                                           unsigned char& includeRepresentations,
                                           KelListValKelString& typeFilter, int depth,
                                           KelIPLMCompRecordReadSet*& readSet) {
    using namespace kelhost;
    const Call call(Op<"KelPLMMngtToolkitQueries::GetChildren">());
    if (call.Skips()) {
        if (call.ClearsOutputs()) readSet = nullptr;
        return call.Result(0);
    }
    if (call.Delivers()) {
        readSet = DeliveredReadSet(call.Items());
        return call.Result(0);
    }
    readSet = nullptr;
    if (!components) return call.Result(E_INVALIDARG);
    ChildQuery query;
    query.instances = includeInstances != 0;
    query.representations = includeRepresentations != 0;
    query.depth = depth < 0 ? -1 : depth;
    for (int i = 1; i <= typeFilter.Size(); ++i) {
        query.types.emplace_back(typeFilter[i].CastToCharPtr());
    }
    try {
        readSet = QueryChildren(*components, query, call.Copies());
    } catch (const std::exception& error) {
        return call.Result(Failed(error));
    }
    if (call.NullsOutput()) ReleaseIf(readSet);
    return call.Result(S_OK);
}

long KelPLMMngtToolkitQueries::WhereUsed(KelListPtrKelIPLMComponent& components,
                                         KelListPtrKelIPLMComponent& instances,
                                         KelListPtrKelIPLMComponent& roots,
                                         KelListPtrKelIPLMComponent& parents, int depth) {
    using namespace kelhost;
    const Call call(Op<"KelPLMMngtToolkitQueries::WhereUsed">());
    if (call.Skips()) return call.Result(0);
    // Borrowed entries: the session keeps the components alive.
    KelListPtrKelIPLMComponent foundInstances, foundRoots, foundParents;
    try {
        WhereUsedOf(components, foundInstances, foundRoots, foundParents, depth);
    } catch (const std::exception& error) {
        return call.Result(Failed(error));
    }
    HandOverValues(call, foundInstances, instances);
    HandOverValues(call, foundRoots, roots);
    HandOverValues(call, foundParents, parents);
    return call.Result(S_OK);
}
