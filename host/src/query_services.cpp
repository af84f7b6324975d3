// SPDX-License-Identifier: Apache-2.0
// The adapter's queries: attribute sets, query rows, display names and the parents of
// representation references.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {
namespace {

const char* KindName(KelHost::Kind kind) {
    switch (kind) {
        case KelHost::Kind::Reference:
            return "Reference";
        case KelHost::Kind::Instance:
            return "Instance";
        case KelHost::Kind::RepReference:
            return "RepReference";
        case KelHost::Kind::RepInstance:
            return "RepInstance";
    }
    return "Reference";
}

// Begins a naming cycle with a row's GetIdentificator, nothing being pending (kOpen): false,
// and nothing changed, when a fault is planned on one of the pair's operations. The call is the
// cycle's first: it counts when the pair is complete or the cycle settled.
[[gnu::noinline]] bool BeginNamingCycle() {
    Operation& identificator = Op<"KelAdpQueryResult::GetIdentificator">();
    Operation& attributes = Op<"KelAdpQueryResult::GetAttributeSet">();
    Operation& comparison = Op<"KelIAdpPLMIdentificator::IsEqual">();
    if (identificator.faulted || attributes.faulted || comparison.faulted) return false;
    NamingCycle& cycle = namingCycle;
    cycle.operations[0] = &identificator;
    cycle.operations[1] = &attributes;
    cycle.operations[2] = &comparison;
    cycle.start = callTrace.count.load(std::memory_order_relaxed);
    quickComparisons.state = QuickComparisons::kAfterIdentificator;
    return true;
}

class QueryRow final : public KelAdpQueryResult {
public:
    // Takes over the reference `identificator` comes with.
    QueryRow(Identificator* identificator, KelAdpAttributeSet attributes)
        : identificator_(identificator),
          attributes_(std::move(attributes)),
          generation_(State().generation) {
        RegisterPlain(this, "query row " + (identificator ? NameInMessages(*identificator)
                                                          : std::string("(no object)")));
    }
    ~QueryRow() override {
        if (generation_ == State().generation) ReleaseIf(identificator_);
    }
    QueryRow(const QueryRow&) = delete;
    QueryRow& operator=(const QueryRow&) = delete;

    // A new row of the same object and attributes.
    QueryRow* Copy() const {
        return new QueryRow(identificator_
                                ? new Identificator(identificator_->PlmId(), identificator_->Name())
                                : nullptr,
                            attributes_);
    }

    // The naming of rows asks a row for both once for every asked identificator. In a naming
    // cycle the quick path of each only moves the cycle on (see NamingCycle); out of one, it is
    // the call's trace entry and a count taken. An operation not found yet, a fault planned or
    // an identificator that is not usable take the slow path, which records the call itself.
    long GetIdentificator(KelIAdpPLMIdentificator*& identificator) override {
        Identificator* own = identificator_;
        if (quickComparisons.state == QuickComparisons::kAfterComparison && own &&
            own->UsableQuietly()) [[likely]] {
            quickComparisons.state = QuickComparisons::kAfterIdentificator;
            identificator = own;
            own->TakeReference();
            return S_OK;
        }
        return GetIdentificatorOutOfCycle(identificator);
    }
    long GetAttributeSet(KelAdpAttributeSet& attributes) override {
        if (quickComparisons.state == QuickComparisons::kAfterIdentificator) [[likely]] {
            quickComparisons.state = QuickComparisons::kAfterAttributes;
            attributes = attributes_;  // shared, not copied
            return S_OK;
        }
        return GetAttributeSetOutOfCycle(attributes);
    }

private:
    long HandOutIdentificator(KelIAdpPLMIdentificator*& identificator) {
        identificator = identificator_;
        if (!identificator_) return S_FALSE;
        identificator_->TakeReference();
        return S_OK;
    }
    [[gnu::noinline]] long GetIdentificatorOutOfCycle(KelIAdpPLMIdentificator*& identificator) {
        Operation* operation = knownOperation<"KelAdpQueryResult::GetIdentificator">;
        if (!operation || operation->faulted ||
            (identificator_ && !identificator_->UsableQuietly())) [[unlikely]] {
            return GetIdentificatorSlowly(identificator);
        }
        // A row's identificator asked for begins a naming cycle, once what was pending is
        // settled, unless the quick paths are closed.
        if (identificator_ && quickComparisons.state != QuickComparisons::kClosed) {
            if (CallsPending(quickComparisons.state)) SettlePendingComparisons();
            quickComparisons.state = QuickComparisons::kOpen;
            if (BeginNamingCycle()) return HandOutIdentificator(identificator);
        }
        EnterOperation(*operation);
        return HandOutIdentificator(identificator);
    }
    [[gnu::noinline]] long GetAttributeSetOutOfCycle(KelAdpAttributeSet& attributes) {
        Operation* operation = knownOperation<"KelAdpQueryResult::GetAttributeSet">;
        if (!operation || operation->faulted) [[unlikely]] {
            return GetAttributeSetSlowly(attributes);
        }
        EnterOperation(*operation);
        attributes = attributes_;  // shared, not copied
        return S_OK;
    }
    [[gnu::noinline]] long GetIdentificatorSlowly(KelIAdpPLMIdentificator*& identificator) {
        return RunOut(Op<"KelAdpQueryResult::GetIdentificator">(), identificator,
                      [&] { return HandOutIdentificator(identificator); });
    }
    [[gnu::noinline]] long GetAttributeSetSlowly(KelAdpAttributeSet& attributes) {
        return RunValue(
            Op<"KelAdpQueryResult::GetAttributeSet">(), [&] { attributes = KelAdpAttributeSet(); },
            [&] {
                attributes = attributes_;
                return S_OK;
            });
    }

    Identificator* identificator_;
    KelAdpAttributeSet attributes_;
    std::uint64_t generation_;
};

// A row for an object: its display name first, then its PLM id, and for an object that exists
// its type and kind. The object as read already: no further database read.
QueryRow* NewRow(const std::string& plmId, const KelHost::ObjectInfo* object) {
    KelAdpAttributeSet attributes;
    const std::string name = object ? object->name : std::string();
    attributes.AddAttribute("DISPLAYNAME", KelUnicodeString(name.c_str()));
    attributes.AddAttribute("PLMID", KelUnicodeString(plmId.c_str()));
    if (object) {
        attributes.AddAttribute("TYPE", KelUnicodeString(object->type.c_str()));
        attributes.AddAttribute("KIND", KelUnicodeString(KindName(object->kind)));
    }
    return new QueryRow(new Identificator(plmId, name), std::move(attributes));
}

QueryRow* NewRow(const KelHost::ObjectInfo& object) {
    return NewRow(object.plmId, &object);
}

QueryRow* NewRow(const std::string& plmId) {
    KelHost::ObjectInfo object;
    return NewRow(plmId, db::Find(plmId, object) ? &object : nullptr);
}

// Appends the rows an injected fault delivers: an item with an object gives its row, one without
// a null entry.
void DeliverRows(const std::vector<KelHost::FaultItem>& items, KelListPtrKelAdpQueryResult& rows) {
    for (const KelHost::FaultItem& item : items) {
        rows.Append(item.object.empty() ? nullptr : NewRow(ResolveObject(item.object)));
    }
}

// Runs a row query: `work` collects the rows, which are appended unless NullOut gives them back.
template <class Work>
long RunRowQuery(Operation& operation, KelListPtrKelAdpQueryResult& rows, Work&& work) {
    const Call call(operation);
    if (call.Skips()) return call.Result(0);
    if (call.Delivers()) {
        DeliverRows(call.Items(), rows);
        return call.Result(0);
    }
    std::vector<QueryRow*> found;
    long rc = S_OK;
    try {
        rc = work(found);
    } catch (const std::exception& error) {
        rc = Failed(error);
    }
    for (QueryRow* row : found) {
        if (call.NullsOutput() || rc == kUnexpected || call.Copies() == 0) {
            delete row;
            continue;
        }
        rows.Append(row);
        if (call.Copies() == 2) rows.Append(row->Copy());
    }
    return call.Result(rc);
}

}  // namespace
}  // namespace kelhost

KelAdpResultIterator::KelAdpResultIterator() {
    kelhost::RegisterPlain(this, "result iterator");
}
KelAdpResultIterator::~KelAdpResultIterator() {
    kelhost::UnregisterPlain(this);
}

KelAdpQueryResult::KelAdpQueryResult() {
    kelhost::RegisterPlain(this, "query row");
}
KelAdpQueryResult::~KelAdpQueryResult() {
    kelhost::UnregisterPlain(this);
}

// The attributes a set and its copies share. Only the copy being changed copies them, so that a
// query row hands out its attributes with a count instead of copying them. Not atomic: the host's
// objects are used on one thread at a time.
struct KelAdpAttributeSet::Attributes {
    std::vector<std::pair<KelString, KelUnicodeString>> entries;
    long sets = 1;  // the sets sharing them
};

namespace {

template <class Attributes>
[[gnu::noinline]] void FreeAttributes(Attributes* attributes) {
    delete attributes;
}

// Gives up one set's share of `attributes`, freeing them with the last. The naming loop drops a
// share once a pair and almost never the last one: only the count is inline.
template <class Attributes>
[[gnu::always_inline]] inline void DropShare(Attributes*& attributes) {
    if (attributes && --attributes->sets == 0) [[unlikely]]
        FreeAttributes(attributes);
    attributes = nullptr;
}

template <class Attributes>
[[gnu::noinline]] void DropShareOutOfLine(Attributes* attributes) {
    DropShare(attributes);
}

}  // namespace

KelAdpAttributeSet::KelAdpAttributeSet() = default;

KelAdpAttributeSet::KelAdpAttributeSet(const KelAdpAttributeSet& other)
    : attributes_(other.attributes_) {
    if (attributes_) ++attributes_->sets;
}

KelAdpAttributeSet& KelAdpAttributeSet::operator=(const KelAdpAttributeSet& other) {
    // The new share taken first, and read before this set's is dropped, so that assigning a set
    // to itself keeps its attributes. A row hands its attributes to a fresh set: what it held is
    // dropped out of line, so that the row's quick path keeps no registers.
    Attributes* shared = other.attributes_;
    if (shared) ++shared->sets;
    Attributes* held = std::exchange(attributes_, shared);
    if (held) [[unlikely]] DropShareOutOfLine(held);
    return *this;
}

KelAdpAttributeSet::~KelAdpAttributeSet() {
    DropShare(attributes_);
}

long KelAdpAttributeSet::NextAttribute(int& position, KelString& name,
                                       KelUnicodeString& value) const {
    const kelhost::Call call(kelhost::Op<"KelAdpAttributeSet::NextAttribute">());
    if (call.Skips()) return call.Result(0);
    const std::size_t count = attributes_ ? attributes_->entries.size() : 0;
    if (position < 0 || static_cast<std::size_t>(position) >= count) return call.Result(1);
    const auto& attribute = attributes_->entries[static_cast<std::size_t>(position)];
    ++position;
    if (!call.NullsOutput()) {
        name = attribute.first;
        value = attribute.second;
    }
    return call.Result(0);
}

void KelAdpAttributeSet::AddAttribute(const KelString& name, const KelUnicodeString& value) {
    if (!attributes_) {
        attributes_ = new Attributes;
    } else if (attributes_->sets > 1) {
        // Shared: this set gets attributes of its own, the others keep theirs as they were.
        auto* own = new Attributes{attributes_->entries};
        --attributes_->sets;
        attributes_ = own;
    }
    attributes_->entries.emplace_back(name, value);
}

long KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(
    const KelListPtrKelIAdpPLMIdentificator& identificators, KelListPtrKelAdpQueryResult& rows,
    KelIAdpErrorMonitor*) {
    return kelhost::RunRowQuery(
        kelhost::Op<"KelAdpProtectedQueryServices::GetDisplayNameFromDataBase">(), rows,
        [&](std::vector<kelhost::QueryRow*>& found) {
            std::set<std::string> named;
            for (int i = 1; i <= identificators.Size(); ++i) {
                std::string plmId;
                KelHost::ObjectInfo object;
                if (!kelhost::IdOf(identificators[i], plmId)) continue;
                if (!kelhost::db::IsOpen() || !kelhost::db::Find(plmId, object)) continue;
                if (!named.insert(plmId).second) continue;
                found.push_back(kelhost::NewRow(object));
            }
            return S_OK;
        });
}

// The representation instances of the representation reference (kept when their type is
// `first` or `first` is empty), each followed by the reference aggregating it (kept when its
// type is `second` or `second` is empty). Each object is named once: a reference aggregating two
// instances of the representation follows the first of them only.
long KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef(
    KelIAdpPLMIdentificator* identificator, KelListPtrKelAdpQueryResult& rows, KelString first,
    KelString second) {
    return kelhost::RunRowQuery(
        kelhost::Op<"KelAdpProtectedQueryServices::GetParentsWithInstancesFromRepRef">(), rows,
        [&](std::vector<kelhost::QueryRow*>& found) {
            std::string plmId;
            if (!kelhost::IdOf(identificator, plmId)) return E_FAIL;
            const std::string instanceType = first.CastToCharPtr();
            const std::string parentType = second.CastToCharPtr();
            std::set<std::string> parents;
            for (const KelHost::ObjectInfo& use : kelhost::db::InstancesOf(plmId)) {
                if (use.kind != KelHost::Kind::RepInstance) continue;
                if (instanceType.empty() || use.type == instanceType) {
                    found.push_back(kelhost::NewRow(use));
                }
                KelHost::ObjectInfo parent;
                if (!use.parent.empty() && parents.insert(use.parent).second &&
                    kelhost::db::Find(use.parent, parent) &&
                    (parentType.empty() || parent.type == parentType)) {
                    found.push_back(kelhost::NewRow(parent));
                }
            }
            return S_OK;
        });
}
