// SPDX-License-Identifier: Apache-2.0
// Components, their types and identificators, and the navigation services over them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {

// ---- Lookups shared by the operations ----------------------------------------------------------

std::string DisplayName(const std::string& plmId) {
    try {
        const KelHost::ObjectInfo* object = db::IsOpen() ? db::Kept(plmId) : nullptr;
        if (object) return object->name;
    } catch (const db::DatabaseError&) {
        // An unreadable object has no name to show.
    }
    return {};
}

// Falls back to the id, so a message still identifies an object that has no name or cannot be
// read.
std::string MessageName(const std::string& plmId) {
    std::string name = DisplayName(plmId);
    return name.empty() ? plmId : name;
}

// When nothing is found the input comes back unchanged, so the result alone does not prove that
// the object exists.
std::string ResolveObject(const std::string& idOrName) {
    KelHost::ObjectInfo object;
    if (KelHost::FindObject(idOrName, object)) return object.plmId;
    return idOrName;
}

// Looks the name up in the database and accepts an id that is not there, leaving the name empty;
// callers that need an existing object must check first.
Identificator* NewIdentificator(const std::string& plmId) {
    return new Identificator(plmId, DisplayName(plmId));
}

// On false, plmId is left untouched. A pointer that HostCast does not accept and an object that is
// no longer usable fail alike.
bool IdOf(KelIAdpPLMIdentificator* identificator, std::string& plmId) {
    auto* own = HostCast<Identificator>(identificator);
    if (!own || !own->Usable()) return false;
    plmId = own->PlmId();
    return true;
}

bool IdOf(KelIPLMComponent* component, std::string& plmId) {
    auto* own = HostCast<Component>(component);
    if (!own || !own->Usable()) return false;
    plmId = own->PlmId();
    return true;
}

Component* SessionComponent(const std::string& plmId) {
    HostState& state = State();
    auto cached = state.components.find(plmId);
    if (cached != state.components.end()) {
        cached->second->AddRef();
        return cached->second;
    }
    const KelHost::ObjectInfo* object =
        plmId.empty() || !db::IsOpen() ? nullptr : db::Kept(plmId);
    if (!object) return nullptr;
    auto* component = new Component(*object);
    state.components.emplace(plmId, component);
    return component;
}

// For callers that will not release the result: the session holds the component instead, and the
// pointer must not be released by the receiver.
KelIPLMComponent* BorrowedComponent(const std::string& plmId) {
    Component* component = SessionComponent(plmId);
    if (!component) return nullptr;
    HostState& state = State();
    // One hold per component is enough. A second call for the same id finds it in the list and
    // leaves the reference count as it was.
    if (std::find(state.borrowed.begin(), state.borrowed.end(), component) ==
        state.borrowed.end()) {
        component->HoldForSession();
        state.borrowed.push_back(component);
    }
    // Gives back the reference from SessionComponent. It has to come after the hold, or a newly
    // made component could lose its last reference here.
    component->Release();
    return component;
}

// ---- Identificators
// ------------------------------------------------------------------------------

// The identificator comparison's operation.
constexpr OperationName kIsEqualName = "KelIAdpPLMIdentificator::IsEqual";

Identificator::Identificator(std::string plmId, std::string name)
    : Identificator(plmId, kelhost::PlmIdKey(plmId), std::move(name)) {}

Identificator::Identificator(std::string plmId, std::uint32_t plmIdKey, std::string name)
    : plmId_(std::move(plmId)),
      name_(std::move(name)) {
    SetQuick(plmIdKey);
}

long Identificator::IsEqual(KelIAdpPLMIdentificator* other, unsigned char& equal) {
    // The comparison is the loop of the services' exclusion and a third of each naming pair: the
    // quick path counts the call (or the pair) and compares two numbers, reading one word of
    // each object. Anything else (the quick path closed, an object that is not usable, or not
    // plainly one of ours) takes the slow path.
    if (!other || !SameVtable(this, other)) [[unlikely]] {
        return IsEqualSlowly(other, equal);
    }
    const auto* own = static_cast<const Identificator*>(other);
    const std::uint64_t mine = Quick();
    const std::uint64_t theirs = own->Quick();
    const std::uint64_t state = quickComparisons.state;
    // One shift tests the state and both objects' usability: they share the top bits. With both
    // usable it gives the state's number: a naming cycle (1; its pair has read the row's
    // attribute set, the pair is complete and its three calls counted at once), a run (0), or
    // kOpen (the first comparison after another call, recorded at once and beginning a run,
    // unless a fault is planned on it). Anything else (the quick path closed, an object not
    // usable, a cycle in another state, a run of another comparison) goes the long way.
    constexpr int kShift = QuickComparisons::kStateShift;
    static_assert(kUnusable >> kShift == 16 && QuickComparisons::kCycle >> kShift == 1 &&
                  QuickComparisons::kOpen >> kShift == 2 &&
                  QuickComparisons::kAfterAttributes >> kShift == 1);
    const std::uint64_t flags = (mine | theirs | state) >> kShift;
    // A state numbered 1 is one of the cycle's three, told apart by their low bits.
    if (flags == 1 && (state & 3) == (QuickComparisons::kAfterAttributes & 3)) [[likely]] {
        quickComparisons.state = QuickComparisons::kAfterComparison;
        callTrace.count.store(callTrace.count.load(std::memory_order_relaxed) + 3,
                              std::memory_order_relaxed);
    } else if (flags == 0) {
        quickComparisons.state = state + 1;
    } else if (Operation* operation = knownOperation<kIsEqualName>;
               flags == 2 && operation && !operation->faulted) {
        // A run of another comparison may have opened the quick paths since a fault was planned
        // on this one.
        RecordCall(*operation);
        quickComparisons.state = 0;
    } else [[unlikely]] {
        return IsEqualSlowly(other, equal);
    }
    equal = QuickKey(mine) == QuickKey(theirs) ? 1 : 0;
    return S_OK;
}

long Identificator::IsEqualSlowly(KelIAdpPLMIdentificator* other, unsigned char& equal) {
    if (!Usable()) {
        equal = 0;
        return E_FAIL;
    }
    Operation& operation = Op<kIsEqualName>();
    if (EnterOperation(operation)) return IsEqualUnderFault(operation, other, equal);
    // The call is recorded: the comparisons after it make a run.
    quickComparisons.state = 0;
    equal = Names(other);
    return S_OK;
}

// Supplies two steps for the already entered operation: one clears equal, the other makes the same
// comparison as the normal path.
long Identificator::IsEqualUnderFault(Operation& operation, KelIAdpPLMIdentificator* other,
                                      unsigned char& equal) {
    return RunValueUnderFault(
        operation, [&] { equal = 0; },
        [&] {
            equal = Names(other);
            return S_OK;
        });
}

// ---- Component types
// -----------------------------------------------------------------------------

ComponentType::ComponentType(int kind, const std::string& name)
    : HostObject("component type " + name), kind_(kind) {}

long ComponentType::GetKind(int& kind) {
    // On this failure kind keeps whatever value the caller had in it, and the empty reset step
    // below does not clear it either.
    if (!Usable()) return E_FAIL;
    return RunValue(
        Op<"KelIPLMComponentType::GetKind">(), [] {},
        [&] {
            kind = kind_;
            return S_OK;
        });
}

// ---- Components
// ------------------------------------------------------------------------------------

Component::Component(const KelHost::ObjectInfo& object)
    : plmIdKey_(kelhost::PlmIdKey(object.plmId)),
      kind_(static_cast<int>(object.kind)),
      plmId_(object.plmId),
      name_(object.name),
      type_(object.type) {
    SetQuick(plmIdKey_);
    if (!vtable) {
        const auto* part = static_cast<const KelIPLMComponent*>(this);
        std::memcpy(&vtable, static_cast<const void*>(part), sizeof(void*));
    }
}

long Component::GetAdpIdentificator(KelIAdpPLMIdentificator*& identificator) {
    return Out(Op<"KelIPLMComponent::GetAdpIdentificator">(), identificator, [&] {
        // The component knows its name: no database read for it.
        identificator = new Identificator(plmId_, plmIdKey_, name_);
        return S_OK;
    });
}

long Component::GetComponentType(KelIPLMComponentType*& type) {
    return Out(Op<"KelIPLMComponent::GetComponentType">(), type, [&] {
        // The name serves as the label of the new object, with the id standing in when the
        // component has none.
        type = new ComponentType(kind_, name_.empty() ? plmId_ : name_);
        return S_OK;
    });
}

// Without this, SessionComponent would find the entry and add a reference to a component that is
// gone.
void Component::LastReferenceGone() {
    auto& cache = State().components;
    auto cached = cache.find(plmId_);
    // The pointer is compared as well as the id, so a component that is not the cached one cannot
    // remove another's entry.
    if (cached != cache.end() && cached->second == this) cache.erase(cached);
}

}  // namespace kelhost

using kelhost::IdOf;
using kelhost::Op;
using kelhost::RunOut;
using kelhost::RunPlain;
using kelhost::RunValue;

long KelPLMID::GetPLMIDFromAdpIdentificator(KelIAdpPLMIdentificator* identificator, KelPLMID& id) {
    return RunValue(
        Op<"KelPLMID::GetPLMIDFromAdpIdentificator">(), [&] { id = KelPLMID(); },
        [&] {
            std::string plmId;
            if (!IdOf(identificator, plmId)) {
                // Emptied on failure so that a caller who ignores the result does not go on with
                // an earlier id.
                id = KelPLMID();
                return E_FAIL;
            }
            id = KelPLMID(plmId.data(), static_cast<int>(plmId.size()));
            return S_OK;
        });
}

long KelQORNavPLMServices::GetAdpID(KelIPLMComponent* component,
                                    KelIAdpPLMIdentificator*& identificator) {
    return RunOut(Op<"KelQORNavPLMServices::GetAdpID">(), identificator, [&] {
        auto* own = kelhost::HostCast<kelhost::Component>(component);
        identificator =
            own && own->Usable()
                ? new kelhost::Identificator(own->PlmId(), own->PlmIdKey(), own->Name())
                : nullptr;
        return identificator ? S_OK : E_FAIL;
    });
}

long KelQORNavPLMServices::CreateSimpleObj(KelIAdpPLMIdentificator* identificator,
                                           KelIPLMComponent*& component) {
    return RunOut(Op<"KelQORNavPLMServices::CreateSimpleObj(identificator)">(), component, [&] {
        std::string plmId;
        // The reference from SessionComponent passes to the caller. Two calls for one id give the
        // same pointer while the component stays cached.
        component = IdOf(identificator, plmId) ? kelhost::SessionComponent(plmId) : nullptr;
        return component ? S_OK : E_FAIL;
    });
}

long KelQORNavPLMServices::CreateSimpleObj(const KelPLMID& id, KelIPLMComponent*& component) {
    return RunOut(Op<"KelQORNavPLMServices::CreateSimpleObj(KelPLMID)">(), component, [&] {
        component = kelhost::SessionComponent(id.ToString());
        return component ? S_OK : E_FAIL;
    });
}

// The two unnamed flags have no effect on the result.
long KelQORNavPLMServices::GetPLMID(KelIPLMComponent* component, KelPLMID& id, unsigned char,
                                    unsigned char) {
    return RunValue(
        Op<"KelQORNavPLMServices::GetPLMID">(), [&] { id = KelPLMID(); },
        [&] {
            std::string plmId;
            if (!IdOf(component, plmId)) {
                id = KelPLMID();
                return E_FAIL;
            }
            id = KelPLMID(plmId.data(), static_cast<int>(plmId.size()));
            return S_OK;
        });
}

namespace {

// Whether two PLM ids hold the same bytes, an empty one equal to none. The host defines KelPLMID:
// its one member is its bytes, and a standard-layout object shares its address with its first
// member, so the bytes are compared where they are, without the copies of ToString.
[[gnu::always_inline]] inline bool SameIds(const KelPLMID& first, const KelPLMID& second) {
    if constexpr (std::is_standard_layout_v<KelPLMID> &&
                  sizeof(KelPLMID) == sizeof(std::string)) {
        const auto& a = *reinterpret_cast<const std::string*>(&first);
        const auto& b = *reinterpret_cast<const std::string*>(&second);
        const std::size_t size = a.size();
        if (size == 0 || size != b.size()) return false;
        if (size < 8 || size > 16) return std::memcmp(a.data(), b.data(), size) == 0;
        // 8 to 16 bytes (the usual PLM id): the first eight and the last eight, which overlap.
        std::uint64_t a1, a2, b1, b2;
        std::memcpy(&a1, a.data(), 8);
        std::memcpy(&b1, b.data(), 8);
        std::memcpy(&a2, a.data() + size - 8, 8);
        std::memcpy(&b2, b.data() + size - 8, 8);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    } else {
        return first.Size() != 0 && first.ToString() == second.ToString();
    }
}

[[gnu::noinline, gnu::cold]] long IsEqualUnderFault(kelhost::Operation& operation,
                                                    const KelPLMID& first,
                                                    const KelPLMID& second) {
    return kelhost::RunValueUnderFault(
        operation, [] {}, [&] { return SameIds(first, second) ? S_OK : S_FALSE; });
}

constexpr kelhost::OperationName kIsEqualIdsName = "KelQORNavPLMServices::IsEqual";
constexpr kelhost::OperationName kIsEqualPLMIdName = "KelQORNavPLMServices::IsEqualPLMId";

// The second comparison of two PLM ids in a run (counted), or the first after another call
// (recorded, and a run begins).
[[gnu::noinline]] long PlmIdsOutOfRun(const KelPLMID& first, const KelPLMID& second) {
    using kelhost::QuickComparisons;
    kelhost::Operation* known = kelhost::knownOperation<kIsEqualIdsName>;
    if (!kelhost::GoOnWithRun(QuickComparisons::kPlmIdRun, &first, &second) &&
        !kelhost::OpenRunQuickly(known, QuickComparisons::kPlmIdRun)) {
        kelhost::Operation& operation = known ? *known : kelhost::Op<kIsEqualIdsName>();
        if (kelhost::EnterOperation(operation)) return IsEqualUnderFault(operation, first, second);
        kelhost::OpenRun(QuickComparisons::kPlmIdRun);
    }
    return SameIds(first, second) ? S_OK : S_FALSE;
}

}  // namespace

long KelQORNavPLMServices::IsEqual(const KelPLMID& first, const KelPLMID& second) {
    // The services' gathering of children compares each child found with every one found before
    // it: in a run of comparisons, a call is counted and the ids compared in place.
    if (kelhost::quickComparisons.state != kelhost::QuickComparisons::kPlmIdRun) [[unlikely]] {
        return PlmIdsOutOfRun(first, second);
    }
    kelhost::quickComparisons.Count(&first, &second);
    return SameIds(first, second) ? S_OK : S_FALSE;
}

namespace {

[[gnu::always_inline]] inline long ComparePlmIds(KelIPLMComponent* first,
                                                 KelIPLMComponent* second) {
    const auto* firstOwn = kelhost::HostCast<kelhost::Component>(first);
    if (!firstOwn || !firstOwn->Usable()) return E_FAIL;
    const auto* secondOwn = kelhost::HostCast<kelhost::Component>(second);
    if (!secondOwn || !secondOwn->Usable()) return E_FAIL;
    return firstOwn->PlmIdKey() == secondOwn->PlmIdKey() ? S_OK : S_FALSE;
}

[[gnu::noinline, gnu::cold]] long IsEqualPLMIdUnderFault(kelhost::Operation& operation,
                                                         KelIPLMComponent* first,
                                                         KelIPLMComponent* second) {
    return kelhost::RunValueUnderFault(
        operation, [] {}, [&] { return ComparePlmIds(first, second); });
}

// The second comparison of two components' PLM ids in a run (counted), the first after another
// call (recorded, and a run begins), or one of an object that is not plainly a usable component
// of ours (recorded, and compared the long way).
[[gnu::noinline]] long ComponentsOutOfRun(KelIPLMComponent* first, KelIPLMComponent* second) {
    using kelhost::Component;
    using kelhost::QuickComparisons;
    kelhost::Operation* known = kelhost::knownOperation<kIsEqualPLMIdName>;
    if (Component::Plainly(first) && Component::Plainly(second)) {
        const std::uint64_t firstWord = Component::QuickWordOf(first);
        const std::uint64_t secondWord = Component::QuickWordOf(second);
        if (Component::BothUsable(firstWord, secondWord) &&
            (kelhost::GoOnWithRun(QuickComparisons::kComponentRun, first, second) ||
             kelhost::OpenRunQuickly(known, QuickComparisons::kComponentRun))) {
            return Component::KeyOf(firstWord) == Component::KeyOf(secondWord) ? S_OK : S_FALSE;
        }
    }
    kelhost::Operation& operation = known ? *known : kelhost::Op<kIsEqualPLMIdName>();
    if (kelhost::EnterOperation(operation)) return IsEqualPLMIdUnderFault(operation, first, second);
    kelhost::OpenRun(QuickComparisons::kComponentRun);
    return ComparePlmIds(first, second);
}

}  // namespace

long KelQORNavPLMServices::IsEqualPLMId(KelIPLMComponent* first, KelIPLMComponent* second,
                                        unsigned char) {
    // The services compare each child with every entry of a list: in a run of comparisons of two
    // usable components of ours, a call is counted and the two keys compared, reading one word
    // of each besides its vtable pointer.
    using kelhost::Component;
    if (kelhost::quickComparisons.state == kelhost::QuickComparisons::kComponentRun &&
        Component::Plainly(first) && Component::Plainly(second)) [[likely]] {
        const std::uint64_t firstWord = Component::QuickWordOf(first);
        const std::uint64_t secondWord = Component::QuickWordOf(second);
        if (Component::BothUsable(firstWord, secondWord)) [[likely]] {
            kelhost::quickComparisons.Count(first, second);
            return Component::KeyOf(firstWord) == Component::KeyOf(secondWord) ? S_OK : S_FALSE;
        }
    }
    return ComponentsOutOfRun(first, second);
}

long KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID(const KelPLMID& id,
                                                       KelIAdpPLMIdentificator*& identificator) {
    return RunOut(Op<"KelAdpAccessToolbox::GetAdpIdentificatorFromPLMID">(), identificator, [&] {
        const std::string plmId = id.ToString();
        // Existence is checked first because NewIdentificator would build an identificator with an
        // empty name for an unknown id.
        identificator = KelHost::ObjectExists(plmId) ? kelhost::NewIdentificator(plmId) : nullptr;
        return identificator ? S_OK : E_FAIL;
    });
}
