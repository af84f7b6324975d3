// SPDX-License-Identifier: Apache-2.0
// Fixtures for tests and tools: the product builder, component and monitor helpers, and the
// structure as text.

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace {

// Builds test products in the host database, finds objects by name or id, reads error monitors and
// prints the product structure as text. The builder methods resolve names through one lookup that
// throws std::invalid_argument on an unknown name, so a reference must be added before an instance
// or a setter names it. A batch keeps a transaction open around such writes and commits it on
// request or when its scope ends normally. The structure text works on a snapshot of the objects,
// indexed by PLM id and walked from the references that nothing instantiates.
KelHost::ObjectInfo Named(const std::string& name) {
    KelHost::ObjectInfo object;
    if (!KelHost::FindObject(name, object)) {
        throw std::invalid_argument("no object named \"" + name + "\" was added");
    }
    return object;
}

// Adds a kind check to Named(), so a name of the wrong kind throws before anything is written.
// `what` supplies the end of the message, such as "a reference".
KelHost::ObjectInfo NamedOfKind(const std::string& name, KelHost::Kind kind, const char* what) {
    KelHost::ObjectInfo object = Named(name);
    if (object.kind != kind) throw std::invalid_argument("\"" + name + "\" is not " + what);
    return object;
}

// Only a found reference or representation reference blocks the name; finding an instance of that
// name does not.
void AddReference(const std::string& name, const std::string& type, KelHost::Kind kind) {
    KelHost::ObjectInfo existing;
    if (KelHost::FindObject(name, existing) && (existing.kind == KelHost::Kind::Reference ||
                                                existing.kind == KelHost::Kind::RepReference)) {
        throw std::invalid_argument("a reference named \"" + name + "\" was already added");
    }
    KelHost::ObjectInfo object;
    object.kind = kind;
    object.type = type;
    object.name = name;
    KelHost::AddObject(object);
}

// Both ends are looked up before the write, so a bad name adds nothing. The parent must be a plain
// reference even for a representation instance; only the kind required of the child varies.
void AddInstance(const std::string& parent, const std::string& child, const std::string& name,
                 KelHost::Kind childKind, KelHost::Kind kind) {
    const KelHost::ObjectInfo aggregating =
        NamedOfKind(parent, KelHost::Kind::Reference, "a reference");
    const KelHost::ObjectInfo instantiated = NamedOfKind(
        child, childKind,
        childKind == KelHost::Kind::Reference ? "a reference" : "a representation reference");
    KelHost::ObjectInfo object;
    object.kind = kind;
    object.parent = aggregating.plmId;
    object.instanceOf = instantiated.plmId;
    // An empty name becomes the child's name plus the next number, counted over the instances of
    // that child under any parent: with two instances of "Wheel" present, the next is "Wheel.3".
    object.name =
        name.empty()
            ? child + "." + std::to_string(kelhost::db::InstancesOf(instantiated.plmId).size() + 1)
            : name;
    KelHost::AddObject(object);
}

std::string Notes(const KelHost::ObjectInfo& object) {
    std::string notes;
    if (!object.lockedBy.empty()) notes += " [locked by " + object.lockedBy + "]";
    if (object.maturity == "RELEASED") notes += " [released]";
    if (object.reusable) notes += " [reusable]";
    if (object.mandatory) notes += " [mandatory]";
    return notes;
}

// Snapshot that Describe() walks. `objects` is keyed by PLM id; `aggregated` maps a parent's PLM
// id to the ids of its instances, and a parent without instances has no entry there.
struct Tree {
    std::map<std::string, KelHost::ObjectInfo> objects;
    std::map<std::string, std::vector<std::string>> aggregated;  // in the order added
};

// Lines deeper than this keep its indentation and name their level, so that the text of a deep
// structure grows with its number of lines, not with their depth squared.
constexpr int kIndentedLevels = 50;

// Two spaces per level up to the limit: depth 3 gives 6 spaces, depth 60 gives 100 spaces followed
// by "[level 60] ".
void Indent(int depth, std::string& out) {
    out.append(static_cast<std::size_t>(2 * std::min(depth, kIndentedLevels)), ' ');
    if (depth > kIndentedLevels) out += "[level " + std::to_string(depth) + "] ";
}

// Appends the lines below the root `rootId`, depth first, in the order the instances were added.
// The walk keeps its own stack, one entry per level, so that any depth fits; `path` holds the
// references from the root down, to stop at a cycle. A reference whose instances were shown
// already (`expanded`, for every root) is not shown again below a later use, which ends with
// "[as above]": shared references would otherwise make the text grow with the number of paths,
// exponentially in the depth.
void Describe(const Tree& tree, const std::string& rootId, std::set<std::string>& expanded,
              std::string& out) {
    struct Level {
        std::string reference;
        std::size_t next = 0;  // the next of its instances to describe
    };
    // Gives null for a reference without instances, and a pointer into the tree otherwise. The
    // tree does not change during the walk, so the pointer outlives changes to `levels`.
    auto instancesOf = [&](const std::string& plmId) -> const std::vector<std::string>* {
        auto below = tree.aggregated.find(plmId);
        return below == tree.aggregated.end() ? nullptr : &below->second;
    };
    std::set<std::string> path{rootId};
    std::vector<Level> levels{{rootId, 0}};
    while (!levels.empty()) {
        const std::vector<std::string>* instances = instancesOf(levels.back().reference);
        if (!instances || levels.back().next >= instances->size()) {
            // The path entry goes first because its key is read from the level about to be popped.
            // Taking it off lets the same reference appear again under a sibling without counting
            // as a cycle.
            path.erase(levels.back().reference);
            levels.pop_back();
            continue;
        }
        // `next` advances before any descent, so when the child's level is popped the walk resumes
        // at the following instance.
        const KelHost::ObjectInfo& instance = tree.objects.at((*instances)[levels.back().next++]);
        // The stack holds one level for the root alone, so the root's own instances are at depth
        // 1.
        Indent(static_cast<int>(levels.size()), out);
        out += instance.name + Notes(instance) + " -> ";
        auto child = tree.objects.find(instance.instanceOf);
        // With no object there is no name to print, so the PLM id stands in and the walk goes on
        // with the next instance.
        if (child == tree.objects.end()) {
            out += instance.instanceOf + " (missing)\n";
            continue;
        }
        out += child->second.name + " (" + child->second.type + ")" + Notes(child->second);
        // Tested before `expanded`, since a reference on the path was entered there too. With R
        // holding A, A holding B and B holding A, the inner A gets "[cycle]" and not "[as above]".
        if (path.count(child->first) != 0) {
            out += " [cycle]\n";
            continue;
        }
        const std::vector<std::string>* below = instancesOf(child->first);
        // The insert runs only for a reference that has instances, so a leaf such as a bolt used
        // ten times never gets "[as above]". The first use enters the reference and goes on below;
        // a later insert fails and ends the line.
        if (below && !below->empty() && !expanded.insert(child->first).second) {
            out += " [as above]\n";
            continue;
        }
        path.insert(child->first);
        out += "\n";
        levels.push_back({child->first, 0});
    }
}

}  // namespace

namespace KelHost {

// Carries the transaction behind the `writes_` pointer. A null pointer means that the batch has
// already been committed.
struct FixtureBatch::Writes {
    kelhost::db::Transaction transaction;
};

// Remembers how many exceptions are in flight now, for the destructor to compare with. A
// DatabaseError leaves as std::runtime_error with the same text.
FixtureBatch::FixtureBatch() : writes_(nullptr), exceptions_(std::uncaught_exceptions()) {
    try {
        writes_ = new Writes();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
}

FixtureBatch::~FixtureBatch() {
    // An equal count means the scope ended without a new exception. A batch built at count 0 and
    // unwound by a throw sees 1 here and skips the commit; comparing with the stored count, not
    // with zero, also lets a batch built during unwinding commit.
    if (writes_ && std::uncaught_exceptions() == exceptions_) {
        try {
            writes_->transaction.Commit();
        } catch (const kelhost::db::DatabaseError&) {
            // A destructor cannot report it: the writes roll back.
        }
    }
    delete writes_;
}

// A second call does nothing. When the commit fails, `writes_` stays set, so the destructor still
// frees it.
void FixtureBatch::Commit() {
    if (!writes_) return;
    try {
        writes_->transaction.Commit();
    } catch (const kelhost::db::DatabaseError& error) {
        throw std::runtime_error(error.what());
    }
    delete writes_;
    writes_ = nullptr;
}

ProductBuilder& ProductBuilder::Reference(const std::string& name, const std::string& type) {
    AddReference(name, type, Kind::Reference);
    return *this;
}

ProductBuilder& ProductBuilder::RepReference(const std::string& name, const std::string& type) {
    AddReference(name, type, Kind::RepReference);
    return *this;
}

ProductBuilder& ProductBuilder::Instance(const std::string& parent, const std::string& child,
                                         const std::string& name) {
    AddInstance(parent, child, name, Kind::Reference, Kind::Instance);
    return *this;
}

// `parent` must name a plain reference and `repReference` a representation reference; otherwise
// std::invalid_argument is thrown.
ProductBuilder& ProductBuilder::RepInstance(const std::string& parent,
                                            const std::string& repReference,
                                            const std::string& name) {
    AddInstance(parent, repReference, name, Kind::RepReference, Kind::RepInstance);
    return *this;
}

ProductBuilder& ProductBuilder::LockedBy(const std::string& name, const std::string& user) {
    SetLock(Named(name).plmId, user);
    return *this;
}

ProductBuilder& ProductBuilder::OwnedBy(const std::string& name, const std::string& user) {
    SetOwner(Named(name).plmId, user);
    return *this;
}

ProductBuilder& ProductBuilder::Released(const std::string& name) {
    SetMaturity(Named(name).plmId, "RELEASED");
    return *this;
}

ProductBuilder& ProductBuilder::Reusable(const std::string& name) {
    kelhost::db::SetReusable(Named(name).plmId, true);
    return *this;
}

ProductBuilder& ProductBuilder::Mandatory(const std::string& name) {
    kelhost::db::SetMandatory(Named(name).plmId, true);
    return *this;
}

std::string ProductBuilder::Id(const std::string& name) const {
    return Named(name).plmId;
}

// Null when the database is closed or nothing matches. An id match wins over an object that merely
// has that text as its name.
KelIPLMComponent* Component(const std::string& idOrName) {
    // FindObject, without copying the object found by its id.
    if (!kelhost::db::IsOpen()) return nullptr;
    if (const ObjectInfo* object = kelhost::db::Kept(idOrName)) {
        return kelhost::SessionComponent(object->plmId);
    }
    ObjectInfo object;
    if (!kelhost::db::FindByName(idOrName, object)) return nullptr;
    return kelhost::SessionComponent(object.plmId);
}

void AppendComponents(const std::vector<std::string>& names,
                      KelListPtrKelIPLMComponent& components) {
    // An unknown name is not skipped: the null from Component() is passed to Append.
    for (const std::string& name : names) components.Append(Component(name));
}

// Null gives "<null>"; an object that is not the host's, or is no longer usable, gives an empty
// string, which Cells() replaces by the PLM id. The present name is preferred, and the one kept in
// the object serves when there is none.
std::string NameOf(KelIAdpPLMIdentificator* identificator) {
    if (!identificator) return "<null>";
    auto* own = kelhost::HostCast<kelhost::Identificator>(identificator);
    if (!own || !own->Usable()) return "";
    const std::string current = kelhost::DisplayName(own->PlmId());
    return current.empty() ? own->Name() : current;
}

std::string NameOf(KelIPLMComponent* component) {
    if (!component) return "<null>";
    auto* own = kelhost::HostCast<kelhost::Component>(component);
    if (!own || !own->Usable()) return "";
    const std::string current = kelhost::DisplayName(own->PlmId());
    return current.empty() ? own->Name() : current;
}

// The entries must have been stored as KelBaseUnknown pointers, because a cast from void* adjusts
// no address. Null entries are skipped, and the list is emptied so that it keeps no pointer to a
// released object.
void ReleaseAll(KelRawCollPV& list) {
    // The list counts from 1, so its last entry is at Size().
    for (int i = 1; i <= list.Size(); ++i) {
        if (void* entry = list[i]) static_cast<KelBaseUnknown*>(entry)->Release();
    }
    list.RemoveAll();
}

KelIAdpErrorMonitor* NewMonitor() {
    return new kelhost::ErrorMonitor();
}

// Cells of a host monitor are read directly, without platform calls; another monitor is walked
// through its interface. A cell naming an object that does not exist shows its PLM id.
std::vector<CellInfo> Cells(KelIAdpErrorMonitor* monitor) {
    std::vector<CellInfo> cells;
    // Shared by both ways of reading a monitor. It copies text out and keeps neither pointer, so
    // the caller may release both afterwards. A cell with neither error nor identificator still
    // gets an entry.
    auto describe = [&](KelError* error, KelIAdpPLMIdentificator* identificator) {
        CellInfo info;
        if (identificator) {
            info.object = NameOf(identificator);
            std::string plmId;
            if (kelhost::IdOf(identificator, plmId)) info.plmId = plmId;
            if (info.object.empty()) info.object = info.plmId;
        }
        // Error details are filled in only for the host's own errors; for others the fields keep
        // their defaults.
        if (auto* own = kelhost::HostCast<kelhost::Error>(error)) {
            info.hasError = true;
            info.catalog = own->Catalog();
            info.key = own->Key();
            info.severity = own->Severity();
            info.message = own->Message();
            auto texts = [](const std::vector<KelUnicodeString>& parameters) {
                std::vector<std::string> out;
                for (const KelUnicodeString& parameter : parameters)
                    out.push_back(parameter.ConvertToUtf8());
                return out;
            };
            info.whole = texts(own->Whole());
            // Part() counts from 0 while the fields count from 1.
            info.part1 = texts(own->Part(0));
            info.part2 = texts(own->Part(1));
            info.part3 = texts(own->Part(2));
        }
        cells.push_back(info);
    };
    if (!monitor) return cells;
    if (auto* own = kelhost::HostCast<kelhost::ErrorMonitor>(monitor)) {
        if (!own->Usable()) return cells;
        for (kelhost::ErrorCell* cell : own->CellList()) {
            describe(cell->PeekError(), cell->PeekIdentificator());
        }
        return cells;
    }
    KelIAdpErrorCellIterator* iterator = nullptr;
    if (monitor->GetErrorCellIterator(iterator, 0) < 0 || !iterator) return cells;
    KelIAdpErrorCell* cell = nullptr;
    while (iterator->Next(cell) >= 0 && cell) {
        // Both start as null for each cell, so nothing carries over from the one before.
        KelError* error = nullptr;
        KelIAdpPLMIdentificator* identificator = nullptr;
        cell->GetError(error);
        cell->GetIdentificator(identificator);
        describe(error, identificator);
        // Given back only after describe() has copied what it needs, and in each turn, before
        // Next() fills `cell` again.
        kelhost::ReleaseIf(error);
        kelhost::ReleaseIf(identificator);
        kelhost::ReleaseIf(cell);
    }
    iterator->Release();
    return cells;
}

// Works in two passes, because whether a reference is a root is known only once all instances have
// been seen. `order` keeps the sequence of AllObjects(), which the map, sorted by PLM id, would
// lose.
std::string DescribeStructure() {
    Tree tree;
    std::vector<std::string> order;
    std::set<std::string> instantiated;
    for (const ObjectInfo& object : AllObjects()) {
        tree.objects.emplace(object.plmId, object);
        order.push_back(object.plmId);
        if (object.kind == Kind::Instance || object.kind == Kind::RepInstance) {
            tree.aggregated[object.parent].push_back(object.plmId);
            instantiated.insert(object.instanceOf);
        }
    }
    std::string out;
    std::set<std::string> expanded;
    for (const std::string& plmId : order) {
        const ObjectInfo& object = tree.objects.at(plmId);
        const bool reference = object.kind == Kind::Reference || object.kind == Kind::RepReference;
        // A root is a reference that no instance points to. References that only instantiate each
        // other in a ring have no root and so add no lines.
        if (!reference || instantiated.count(plmId) != 0) continue;
        out += object.name + " (" + object.type + ")" + Notes(object) + "\n";
        expanded.insert(plmId);
        Describe(tree, plmId, expanded, out);
    }
    return out;
}

}  // namespace KelHost
