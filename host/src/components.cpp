// SPDX-License-Identifier: Apache-2.0
// Components, their types and identificators, and the navigation services over them.

#include <algorithm>
#include <string>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {

// ---- Lookups shared by the operations ----------------------------------------------------------

std::string DisplayName(const std::string& plmId) {
    try {
        KelHost::ObjectInfo object;
        // IsOpen comes first so that a closed database is not searched. A closed database or an
        // unknown id falls through to the empty name, the same result as a DatabaseError.
        if (db::IsOpen() && db::Find(plmId, object)) return object.name;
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

// Gives one shared component per id while it stays cached. The caller receives a reference of its
// own and must give it back with Release, as BorrowedComponent does.
Component* SessionComponent(const std::string& plmId) {
    HostState& state = State();
    // The cache is searched before the database is consulted, so a cached component is still found
    // when the database is closed.
    auto cached = state.components.find(plmId);
    if (cached != state.components.end()) {
        cached->second->AddRef();
        return cached->second;
    }
    KelHost::ObjectInfo object;
    // A DatabaseError from the search is not caught here and goes on to the caller.
    if (plmId.empty() || !db::IsOpen() || !db::Find(plmId, object)) return nullptr;
    auto* component = new Component(object);
    // The map stores a plain pointer and adds no reference, so the cache does not keep a component
    // alive; Component::LastReferenceGone takes the entry out again.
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

Identificator::Identificator(std::string plmId, std::string name)
    : Identificator(plmId, kelhost::PlmIdKey(plmId), std::move(name)) {}

// The key must be the one PlmIdKey gives for plmId, because the quick comparison looks at keys and
// not at the strings. The base class is initialised before the members, so the label is built
// before plmId and name are moved from.
Identificator::Identificator(std::string plmId, std::uint32_t plmIdKey, std::string name)
    : HostObject("identificator " + (name.empty() ? plmId : name)),
      plmId_(std::move(plmId)),
      name_(std::move(name)) {
    SetQuick(plmIdKey);
}

// The answer is in equal; S_OK says only that the comparison was made. Calls step down from this
// quick path to IsEqualOutOfRun and IsEqualSlowly, and from there to IsEqualUnderFault when the
// operation asks for it.
long Identificator::IsEqual(KelIAdpPLMIdentificator* other, unsigned char& equal) {
    // The comparison is the loop of the services' exclusion: in a run of comparisons, the quick
    // path counts the call and compares two numbers, reading one word of each object. Anything
    // else (the first comparison after another call, the quick path closed, an object that is
    // not usable, or not plainly one of ours) takes one of the longer paths.
    if (!other || !SameVtable(this, other)) [[unlikely]] {
        return IsEqualSlowly(other, equal);
    }
    const auto* own = static_cast<const Identificator*>(other);
    const std::uint64_t mine = Quick();
    const std::uint64_t theirs = own->Quick();
    const std::uint64_t state = quickComparisons.state;
    // One shift tests the run's state and both objects' usability: they share the top bits.
    static_assert(kUnusable >> QuickComparisons::kStateShift != 0);
    if (((mine | theirs | state) >> QuickComparisons::kStateShift) != 0) [[unlikely]] {
        return IsEqualOutOfRun(other, equal);
    }
    // The state doubles as the counter of the run: it starts at 0 after a recorded comparison, and
    // two quick ones bring it to 2. A count that reached the top bits would fail the test above
    // and leave the quick path.
    quickComparisons.state = state + 1;
    equal = QuickKey(mine) == QuickKey(theirs) ? 1 : 0;
    return S_OK;
}

long Identificator::IsEqualOutOfRun(KelIAdpPLMIdentificator* other, unsigned char& equal) {
    // The first comparison after another call: recorded at once, and the run begins. `other` is
    // of this class (IsEqual compared the vtables).
    const auto* own = static_cast<const Identificator*>(other);
    // The open state must not be set before IsEqualSlowly has stored an operation, since the
    // pointer is dereferenced below without a test.
    if (quickComparisons.state == QuickComparisons::kOpen && UsableQuietly() &&
        own->UsableQuietly()) {
        RecordCall(*quickComparisons.operation);
        // This comparison was counted by RecordCall, so the run starts at 0 and not at 1.
        quickComparisons.state = 0;
        equal = PlmIdKey() == own->PlmIdKey() ? 1 : 0;
        return S_OK;
    }
    return IsEqualSlowly(other, equal);
}

long Identificator::IsEqualSlowly(KelIAdpPLMIdentificator* other, unsigned char& equal) {
    // Tested before the operation is entered, so a comparison on an unusable object fails without
    // reaching EnterOperation.
    if (!Usable()) {
        equal = 0;
        return E_FAIL;
    }
    Operation& operation = Op<"KelIAdpPLMIdentificator::IsEqual">();
    // Kept so that IsEqualOutOfRun can record a later first comparison without looking the
    // operation up again.
    quickComparisons.operation = &operation;
    // Returns before the state is set to 0, so a comparison that takes the fault path does not
    // start a run.
    if (EnterOperation(operation)) return IsEqualUnderFault(operation, other, equal);
    // The call is recorded: the comparisons after it make a run.
    quickComparisons.state = 0;
    // Names also receives null and objects of other classes, because IsEqual sends both down this
    // path.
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
    : HostObject("component " + (object.name.empty() ? object.plmId : object.name)),
      plmIdKey_(kelhost::PlmIdKey(object.plmId)),
      kind_(static_cast<int>(object.kind)),
      plmId_(object.plmId),
      name_(object.name),
      type_(object.type) {}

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
        // Uses the name the component already holds, so no database read is needed; the key is
        // worked out again from the id.
        identificator =
            own && own->Usable() ? new kelhost::Identificator(own->PlmId(), own->Name()) : nullptr;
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

long KelQORNavPLMServices::IsEqual(const KelPLMID& first, const KelPLMID& second) {
    return RunPlain(Op<"KelQORNavPLMServices::IsEqual">(), [&] {
        // Two empty ids count as different, and testing the first is enough because an empty
        // second cannot match a non-empty first. S_FALSE is a success code too, so callers must
        // compare with S_OK and not use SUCCEEDED.
        return first.Size() != 0 && first.ToString() == second.ToString() ? S_OK : S_FALSE;
    });
}

// Has three outcomes: E_FAIL when either component is null, foreign or unusable, S_OK for the same
// object and S_FALSE for different ones. It compares the stored keys, where IsEqual above compares
// the full bytes.
long KelQORNavPLMServices::IsEqualPLMId(KelIPLMComponent* first, KelIPLMComponent* second,
                                        unsigned char) {
    return RunPlain(Op<"KelQORNavPLMServices::IsEqualPLMId">(), [&] {
        const auto* firstOwn = kelhost::HostCast<kelhost::Component>(first);
        if (!firstOwn || !firstOwn->Usable()) return E_FAIL;
        const auto* secondOwn = kelhost::HostCast<kelhost::Component>(second);
        if (!secondOwn || !secondOwn->Usable()) return E_FAIL;
        return firstOwn->PlmIdKey() == secondOwn->PlmIdKey() ? S_OK : S_FALSE;
    });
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
