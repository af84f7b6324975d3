// SPDX-License-Identifier: Apache-2.0
// Management services for reusable objects: knowledge handles, contexts, type names, mandatory
// representations, business-logic validation, the message catalog, and the host's reporter.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {
namespace {

// The objects whose handles were made in one call: a delete command asks for the handles of
// everything it deletes at once, so these are the objects that go together.
using Batch = std::shared_ptr<const std::unordered_set<std::string>>;

// A knowledge instance (proxy or volatile instance) standing for one object.
class KnowledgeInstance final : public HostObject<KelIInstance> {
public:
    // `name`: the object's name for the ledger's messages ("" for its PLM id).
    KnowledgeInstance(const std::string& what, std::string plmId, const std::string& name,
                      Batch batch)
        : HostObject(what + " " + (name.empty() ? plmId : name)),
          plmId_(std::move(plmId)),
          batch_(std::move(batch)) {}
    const std::string& PlmId() const { return plmId_; }
    // Whether `plmId` was handed over together with this object.
    bool MadeWith(const std::string& plmId) const { return batch_ && batch_->count(plmId) != 0; }

protected:
    const char* InterfaceName() const override { return "KelIInstance"; }

private:
    std::string plmId_;
    Batch batch_;
};

// The platform's named types. Logical and functional objects have types of their own; those that
// stand for a product object derive from the base type of that object's kind, while ports,
// connectors and connections are entities of their own. Every other type name an object carries in
// the database derives from the base type of its kind.
struct NamedType {
    const char* name;
    const char* super;  // null for a root entity
};

constexpr NamedType kNamedTypes[] = {
    {"QORReference", nullptr},
    {"QORInstance", nullptr},
    {"QORRepReference", nullptr},
    {"QORRepInstance", nullptr},
    {"RFLQORLogicalReference", "QORReference"},
    {"RFLQORLogicalInstance", "QORInstance"},
    {"RFLQORLogicalPort", nullptr},
    {"RFLQORLogicalConnection", nullptr},
    {"RFLQORLogicalRepReference", "QORRepReference"},
    {"RFLQORLogicalRepInstance", "QORRepInstance"},
    {"RFLPLMFunctionalReference", "QORReference"},
    {"RFLPLMFunctionalInstance", "QORInstance"},
    {"RFLPLMFunctionalConnector", nullptr},
    {"RFLPLMFunctionalConnection", nullptr},
    {"RFLPLMFunctionalRepReference", "QORRepReference"},
    {"RFLPLMFunctionalRepInstance", "QORRepInstance"},
};

const NamedType* FindNamedType(const std::string& name) {
    for (const NamedType& type : kNamedTypes) {
        if (name == type.name) return &type;
    }
    return nullptr;
}

// The type of an object of kind `kind` and type `type`, followed by its super types up to its
// root entity. The first named type in it is the object's nearest named type.
std::vector<std::string> TypeChain(const std::string& type, int kind) {
    std::vector<std::string> chain{type};
    const NamedType* named = FindNamedType(type);
    if (!named) {
        const std::string base = db::DefaultType(static_cast<KelHost::Kind>(kind));
        if (base == type) return chain;
        chain.push_back(base);
        named = FindNamedType(base);
    }
    while (named && named->super) {
        chain.emplace_back(named->super);
        named = FindNamedType(named->super);
    }
    return chain;
}

std::vector<std::string> TypeChain(const Component& component) {
    return TypeChain(component.TypeName(), component.KindValue());
}

std::string NearestNamedType(const Component& component) {
    for (const std::string& type : TypeChain(component)) {
        if (FindNamedType(type)) return type;
    }
    return component.TypeName();
}

class KnowledgeObject final : public HostObject<KelINoxObject> {
public:
    explicit KnowledgeObject(const Component& component)
        : HostObject("knowledge object " +
                     (component.Name().empty() ? component.PlmId() : component.Name())),
          types_(TypeChain(component)) {}
    // The object's own type or one of its super types.
    bool IsA(const std::string& type) const {
        for (const std::string& own : types_) {
            if (own == type) return true;
        }
        return false;
    }

protected:
    const char* InterfaceName() const override { return "KelINoxObject"; }

private:
    std::vector<std::string> types_;
};

class ReporterInfo final : public HostObject<KelIReporterInfo> {
public:
    ReporterInfo(const KelUnicodeString& name, KelError* error)
        : HostObject("reporter info " + name.ConvertToUtf8()), name_(name), error_(error) {
        if (error_) error_->AddRef();
    }
    long GetError(KelError*& error) override {
        return Out(Op<"KelIReporterInfo::GetError">(), error, [&] {
            error = error_;
            if (!error) return S_FALSE;
            error->AddRef();
            return S_OK;
        });
    }
    const KelUnicodeString& Name() const { return name_; }
    KelError* PeekError() const { return error_; }

protected:
    const char* InterfaceName() const override { return "KelIReporterInfo"; }
    void LastReferenceGone() override { ReleaseIf(error_); }

private:
    KelUnicodeString name_;
    KelError* error_;
};

// Appends one knowledge handle per component (an empty one for a null or unknown component);
// each handle knows the other objects of the call.
void AppendInstances(const KelListPtrKelIPLMComponent& components,
                     KelListValKelIInstance_var& handles, const char* what) {
    // The host's own usable components, each with its id and name (null for any other): the
    // component carries the name the ledger's message gives, read as it was made.
    std::vector<const Component*> own;
    own.reserve(static_cast<std::size_t>(components.Size()));
    auto batch = std::make_shared<std::unordered_set<std::string>>();
    batch->reserve(static_cast<std::size_t>(components.Size()));
    for (int i = 1; i <= components.Size(); ++i) {
        const Component* component = HostCast<Component>(components[i]);
        if (component && !component->Usable()) component = nullptr;
        if (component) batch->insert(component->PlmId());
        own.push_back(component);
    }
    for (const Component* component : own) {
        if (component) {
            handles.Append(KelIInstance_var(
                new KnowledgeInstance(what, component->PlmId(), component->Name(), batch)));
        } else {
            handles.Append(KelIInstance_var());
        }
    }
}

// The context and owner of an object: a reference is its own context; an instance's context is
// the reference aggregating it; a representation reference belongs to the reference aggregating
// its first representation instance, which is both its context and its owner.
void ContextOf(const std::string& plmId, std::string& context, std::string& owner) {
    context.clear();
    owner.clear();
    const KelHost::ObjectInfo* object = db::Kept(plmId);
    if (!object) return;
    switch (object->kind) {
        case KelHost::Kind::Reference:
            context = plmId;
            break;
        case KelHost::Kind::Instance:
            context = object->parent;
            break;
        case KelHost::Kind::RepInstance:
            context = object->parent;
            owner = object->parent;
            break;
        case KelHost::Kind::RepReference:
            for (const KelHost::ObjectInfo* use : db::KeptInstancesOf(plmId)) {
                if (use->kind != KelHost::Kind::RepInstance || use->parent.empty()) continue;
                owner = use->parent;
                context = use->parent;
                break;
            }
            break;
    }
}

std::string ReplaceParameters(std::string text, const KelUnicodeString* parameters, int count) {
    for (int i = count; i >= 1; --i) {
        const std::string marker = "/P" + std::to_string(i);
        const std::string value = parameters ? parameters[i - 1].ConvertToUtf8() : std::string();
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
    }
    return text;
}

struct CatalogMessage {
    const char* catalog;
    const char* key;
    const char* text;
};

constexpr CatalogMessage kMessages[] = {
    {"KelPLMDeleteCmd", "BLmessageExcluded",
     "The object cannot be deleted: the business logic refused it."},
    {"KelPLMDeleteRules", "ObjectLockedByOtherUser", "/P1"},
    {"KelPLMDeleteRules", "ObjectReleased", "/P1"},
    {"KelPLMDeleteRules", "ObjectStillUsed", "/P1"},
    {"KelPLMDeleteRules", "ObjectNotFound", "/P1"},
    {"KelPLMDeleteRules", "ObjectOwnedByOtherUser", "/P1"},
};

}  // namespace
}  // namespace kelhost

using kelhost::IdOf;

// ---- Knowledge objects -----------------------------------------------------------------------

KelINoxObject_var::KelINoxObject_var(KelIPLMComponent* component) {
    const kelhost::Call call(kelhost::Op<"KelINoxObject_var::KelINoxObject_var">());
    if (call.Skips() || call.NullsOutput()) return;
    auto* own = kelhost::HostCast<kelhost::Component>(component);
    if (own && own->Usable()) object_ = new kelhost::KnowledgeObject(*own);
}

KelINoxObject_var::KelINoxObject_var(const KelINoxObject_var& other) : object_(other.object_) {
    if (object_) object_->AddRef();
}

KelINoxObject_var& KelINoxObject_var::operator=(const KelINoxObject_var& other) {
    if (other.object_) other.object_->AddRef();
    if (object_) object_->Release();
    object_ = other.object_;
    return *this;
}

KelINoxObject_var::~KelINoxObject_var() {
    if (object_) object_->Release();
}

// ---- Generic services ------------------------------------------------------------------------

long KelPLMGenericServices::GetContext(KelListPtrKelIPLMComponent& components,
                                       KelListPtrKelIPLMComponent& contexts,
                                       KelListPtrKelIPLMComponent& owners) {
    const kelhost::Call call(kelhost::Op<"KelPLMGenericServices::GetContext">());
    if (call.Skips()) return call.Result(0);
    KelListPtrKelIPLMComponent foundContexts, foundOwners;
    try {
        for (int i = 1; i <= components.Size(); ++i) {
            std::string plmId, context, owner;
            if (IdOf(components[i], plmId)) kelhost::ContextOf(plmId, context, owner);
            foundContexts.Append(context.empty() ? nullptr : kelhost::SessionComponent(context));
            foundOwners.Append(owner.empty() ? nullptr : kelhost::SessionComponent(owner));
        }
    } catch (const std::exception& error) {
        KelHost::ReleaseAll(foundContexts);
        KelHost::ReleaseAll(foundOwners);
        return call.Result(kelhost::Failed(error));
    }
    kelhost::HandOverReferences(call, foundContexts, contexts);
    kelhost::HandOverReferences(call, foundOwners, owners);
    return call.Result(S_OK);
}

long KelPLMGenericServices::GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                                   KelListValKelIInstance_var& handles) {
    return kelhost::RunFill(kelhost::Op<"KelPLMGenericServices::GetProxiesFromPLMComps">(), handles,
                            [&](KelListValKelIInstance_var& found) {
                                kelhost::AppendInstances(components, found, "knowledge instance");
                                return S_OK;
                            });
}

int KelPLMGenericServices::IsAKindOf(KelINoxObject_var& object, KelString typeName) {
    const kelhost::Call call(kelhost::Op<"KelPLMGenericServices::IsAKindOf">());
    if (call.Skips()) return static_cast<int>(call.Result(0));
    auto* own = kelhost::HostCast<kelhost::KnowledgeObject>(object.Get());
    const int natural = own && own->Usable() && own->IsA(typeName.CastToCharPtr()) ? 1 : 0;
    return static_cast<int>(call.Result(natural));
}

namespace kelhost {
namespace {

// A type-name lookup on a component: `nameOf` gives the name of the host's own component; 1 when
// a name was written.
template <class NameOf>
unsigned char LookUpTypeName(Operation& operation, KelIPLMComponent* component, KelString& name,
                             NameOf&& nameOf) {
    const Call call(operation);
    if (call.Skips()) return static_cast<unsigned char>(call.Result(0));
    auto* own = HostCast<Component>(component);
    unsigned char found = 0;
    if (own && own->Usable() && !call.NullsOutput()) {
        name = KelString(nameOf(*own).c_str());
        found = 1;
    }
    return static_cast<unsigned char>(call.Result(found));
}

}  // namespace
}  // namespace kelhost

unsigned char KelPLMLifeERObjectServices::GetTypNameSuperType(KelIPLMComponent* component,
                                                              KelString& name) {
    return kelhost::LookUpTypeName(
        kelhost::Op<"KelPLMLifeERObjectServices::GetTypNameSuperType">(), component, name,
        [](const kelhost::Component& own) { return kelhost::NearestNamedType(own); });
}

unsigned char KelPLMLifeERObjectServices::IsItEntiteRelation(KelIPLMComponent* component,
                                                             KelString& name) {
    return kelhost::LookUpTypeName(
        kelhost::Op<"KelPLMLifeERObjectServices::IsItEntiteRelation">(), component, name,
        [](const kelhost::Component& own) { return kelhost::TypeChain(own).back(); });
}

long KelPLMRepCharacteristicServices::IsMandatory(KelIPLMComponent*& component,
                                                  unsigned char& mandatory) {
    return kelhost::RunValue(
        kelhost::Op<"KelPLMRepCharacteristicServices::IsMandatory">(), [&] { mandatory = 0; },
        [&] {
            std::string plmId;
            KelHost::ObjectInfo object;
            mandatory = 0;
            if (!IdOf(component, plmId) || !kelhost::db::Find(plmId, object)) return E_FAIL;
            // Only a representation reference can be mandatory for the part it belongs to.
            if (object.kind != KelHost::Kind::RepReference) return S_FALSE;
            mandatory = object.mandatory ? 1 : 0;
            return S_OK;
        });
}

long KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent(
    KelListPtrKelIPLMComponent& components, KelListValKelIInstance_var& instances,
    KelUnicodeString* text) {
    return kelhost::RunFill(
        kelhost::Op<"KelPLMVolatileInstanceServices::CreateVolatileInstanceFromComponent">(),
        instances, [&](KelListValKelIInstance_var& found) {
            kelhost::AppendInstances(components, found, "volatile instance");
            if (text) *text = KelUnicodeString();
            return S_OK;
        });
}

// A reusable object may not be deleted while an assembly other than its context uses it; the
// refusal names those assemblies in a message of its own. For an instance the object is the one
// it instantiates: taking a reusable part out of one assembly is refused while another still
// uses it. Only uses that stay count: a use whose handle was made together with the object's
// (the same request deletes it), or whose assembly's handle was (the assembly goes, and its
// instances with it), does not.
long KelPLMMngtBLServices::LaunchBLValidationForReusable(KelIInstance_var& componentProxy,
                                                         KelListValKelString&,
                                                         KelListValKelUnicodeString& messages,
                                                         const KelIInstance_var& contextProxy,
                                                         int mode) {
    using kelhost::KnowledgeInstance;
    return kelhost::RunFill(
        kelhost::Op<"KelPLMMngtBLServices::LaunchBLValidationForReusable">(), messages,
        [&](KelListValKelUnicodeString& found) {
            auto* proxy = kelhost::HostCast<KnowledgeInstance>(componentProxy.Get());
            if (!proxy || !proxy->Usable()) return E_FAIL;
            if (mode != 2) return E_INVALIDARG;
            const KelHost::ObjectInfo* read = kelhost::db::Kept(proxy->PlmId());
            if (!read) return E_FAIL;
            if (read->kind == KelHost::Kind::Instance || read->kind == KelHost::Kind::RepInstance) {
                read = kelhost::db::Kept(read->instanceOf);
                if (!read) return S_OK;  // an instance of nothing reuses nothing
            }
            const KelHost::ObjectInfo& object = *read;
            if (!object.reusable) return S_OK;
            auto* context = kelhost::HostCast<KnowledgeInstance>(contextProxy.Get());
            const std::string contextId = context && context->Usable() ? context->PlmId() : "";
            std::vector<std::string> users;  // each assembly once, in the order its use was added
            for (const KelHost::ObjectInfo* use : kelhost::db::KeptInstancesOf(object.plmId)) {
                if (use->parent.empty() || use->parent == contextId) continue;
                if (proxy->MadeWith(use->plmId) || proxy->MadeWith(use->parent)) continue;
                if (std::find(users.begin(), users.end(), use->parent) == users.end()) {
                    users.push_back(use->parent);
                }
            }
            if (users.empty()) return S_OK;
            std::string where;
            for (const std::string& user : users) {
                where += (where.empty() ? "" : ", ") + kelhost::MessageName(user);
            }
            const std::string name = object.name.empty() ? object.plmId : object.name;
            found.Append(KelUnicodeString((name + " is reused by " + where).c_str()));
            return S_FALSE;
        });
}

KelUnicodeString KelMsgCatalog::BuildMessage(const KelString& catalog, const KelString& key,
                                             KelUnicodeString* parameters, int count,
                                             const KelUnicodeString& defaultText, KelString*) {
    const kelhost::Call call(kelhost::Op<"KelMsgCatalog::BuildMessage">());
    if (call.Skips() || call.NullsOutput()) return defaultText;
    for (const kelhost::CatalogMessage& message : kelhost::kMessages) {
        if (catalog == message.catalog && key == message.key) {
            const std::string text =
                kelhost::ReplaceParameters(message.text, parameters, parameters ? count : 0);
            return KelUnicodeString(text.c_str());
        }
    }
    return defaultText;
}

// ---- The host's reporter ---------------------------------------------------------------------

namespace KelHost {

Reporter::Reporter() : generation_(kelhost::State().generation) {}

Reporter::~Reporter() {
    if (generation_ != kelhost::State().generation) return;
    for (int i = 1; i <= infos_.Size(); ++i) {
        if (KelIReporterInfo* info = infos_[i]) info->Release();
    }
}

long Reporter::AddInfo(KelIReporterInfo*& entry, const KelUnicodeString& name, KelError* error) {
    return kelhost::RunOut(kelhost::Op<"KelIReporter::AddInfo">(), entry, [&] {
        auto* info = new kelhost::ReporterInfo(name, error);
        infos_.Append(info);
        info->AddRef();
        entry = info;
        return S_OK;
    });
}

const KelListPtrKelIReporterInfo& Reporter::GetInfos() {
    const kelhost::Call call(kelhost::Op<"KelIReporter::GetInfos">());
    if (call.Skips() || call.NullsOutput()) return empty_;
    return infos_;
}

std::vector<ReporterEntry> Reporter::Entries() const {
    std::vector<ReporterEntry> entries;
    for (int i = 1; i <= infos_.Size(); ++i) {
        auto* info = kelhost::HostCast<kelhost::ReporterInfo>(infos_[i]);
        if (!info) continue;
        ReporterEntry entry;
        entry.name = info->Name().ConvertToUtf8();
        if (auto* error = kelhost::HostCast<kelhost::Error>(info->PeekError())) {
            entry.hasError = true;
            entry.catalog = error->Catalog();
            entry.key = error->Key();
            entry.message = error->Message();
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace KelHost
