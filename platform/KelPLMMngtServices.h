// SPDX-License-Identifier: Apache-2.0
/// @file
/// Management services for reusable objects: contexts, knowledge handles, type names, mandatory
/// representations, volatile instances, business-logic validation and the message catalog.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// A knowledge instance: the business logic's view of a component or of its context.
class KelIInstance : public KelBaseUnknown {};

/// A handle on a knowledge instance; it may be null. Copies stand for the same instance and each
/// holds a reference of its own.
class KelIInstance_var {
public:
    KelIInstance_var() = default;
    /// Takes over the one reference that `instance` came with.
    explicit KelIInstance_var(KelIInstance* instance) : instance_(instance) {}
    /// A handle on the same instance, with a reference of its own.
    /// A handle on the same instance, with a reference of its own.
    KelIInstance_var(const KelIInstance_var& other) : instance_(other.instance_) {
        if (instance_) instance_->AddRef();
    }
    /// Makes this handle stand for the instance of `other`, with a reference of its own, and gives
    /// back the one it held; returns this handle.
    /// Makes this handle stand for the instance of `other`, with a reference of its own, and gives
    /// back the one it held; returns this handle.
    KelIInstance_var& operator=(const KelIInstance_var& other) {
        if (other.instance_) other.instance_->AddRef();
        if (instance_) instance_->Release();
        instance_ = other.instance_;
        return *this;
    }
    ~KelIInstance_var() {
        if (instance_) instance_->Release();
    }

    /// True when the handle stands for an instance.
    explicit operator bool() const { return instance_ != nullptr; }
    /// 1 when the handle is null, else 0.
    int IsNull() const { return instance_ == nullptr ? 1 : 0; }
    /// The instance, borrowed (no reference taken), or null.
    KelIInstance* Get() const { return instance_; }

private:
    KelIInstance* instance_ = nullptr;
};

/// A 1-based list of knowledge-instance handles; each entry holds its own reference.
/// A 1-based list of knowledge-instance handles; each entry holds its own reference.
class KelListValKelIInstance_var : public KelTypedValList<KelIInstance_var> {};

/// A knowledge object, used for type tests.
class KelINoxObject : public KelBaseUnknown {};

/// A handle on the knowledge object of a component, null when the component offers none.
class KEL_PLATFORM_API KelINoxObject_var {
public:
    /// The handle on the knowledge object of `component`; null when it offers none.
    explicit KelINoxObject_var(KelIPLMComponent* component);
    /// A handle on the same object.
    KelINoxObject_var(const KelINoxObject_var& other);
    /// Makes this handle stand for the object of `other`; returns this handle.
    KelINoxObject_var& operator=(const KelINoxObject_var& other);
    ~KelINoxObject_var();

    /// 1 when the handle is null, else 0.
    int IsNull() const { return object_ == nullptr ? 1 : 0; }
    /// The object, borrowed, or null.
    KelINoxObject* Get() const { return object_; }

private:
    KelINoxObject* object_ = nullptr;
};

/// Contexts, knowledge handles and type tests of components.
/// Contexts, knowledge handles and type tests of components.
class KEL_PLATFORM_API KelPLMGenericServices {
public:
    /// Entry i of `contexts` is the context of component i and entry i of `owners` its owner (for
    /// a representation reference, the 3D part it belongs to); `owners` may be shorter. Each entry
    /// holds one reference for the caller.
    static long GetContext(KelListPtrKelIPLMComponent& components,
                           KelListPtrKelIPLMComponent& contexts,
                           KelListPtrKelIPLMComponent& owners);
    /// Appends one knowledge-instance handle per component, in order.
    static long GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                       KelListValKelIInstance_var& handles);
    /// Non-zero when the object is of the named type or one derived from it; 0 for a null handle.
    static int IsAKindOf(KelINoxObject_var& object, KelString typeName);
};

/// Type names of components.
/// Type names of components.
class KEL_PLATFORM_API KelPLMLifeERObjectServices {
public:
    /// The component's nearest named type: its own type when the platform names it, else that of
    /// its nearest named super type; 1 when one was found.
    static unsigned char GetTypNameSuperType(KelIPLMComponent* component, KelString& name);
    /// The entity-relation type name of the component: the root entity its type derives from; 1
    /// when it has one.
    static unsigned char IsItEntiteRelation(KelIPLMComponent* component, KelString& name);
};

/// Characteristics of representation references.
/// Characteristics of representation references.
class KEL_PLATFORM_API KelPLMRepCharacteristicServices {
public:
    /// Sets `mandatory` to 1 when the component is a representation reference that is mandatory for
    /// its owner, to 0 otherwise.
    static long IsMandatory(KelIPLMComponent*& component, unsigned char& mandatory);
};

/// Volatile knowledge instances of components.
/// Volatile knowledge instances of components.
class KEL_PLATFORM_API KelPLMVolatileInstanceServices {
public:
    /// Appends one knowledge-instance handle per component, in component order; `text`, when not
    /// null, receives a description of a failure.
    static long CreateVolatileInstanceFromComponent(KelListPtrKelIPLMComponent& components,
                                                    KelListValKelIInstance_var& instances,
                                                    KelUnicodeString* text);
};

/// The business logic's validation of reusable objects.
/// The business logic's validation of reusable objects.
class KEL_PLATFORM_API KelPLMMngtBLServices {
public:
    /// Runs the business-logic validation of deletion for one reusable component. S_FALSE: it must
    /// not be deleted; E_FAIL: the validation failed; S_OK: it may be deleted. Appends its own
    /// messages to `messages`. `mode` 2 validates deletion.
    static long LaunchBLValidationForReusable(KelIInstance_var& componentProxy,
                                              KelListValKelString& parameters,
                                              KelListValKelUnicodeString& messages,
                                              const KelIInstance_var& contextProxy, int mode);
};

/// The message catalog.
/// The message catalog.
class KEL_PLATFORM_API KelMsgCatalog {
public:
    /// The text of message `key` of `catalog` with the parameters filled in, or `defaultText`
    /// when the catalog has no such message. `language`, when not null, names the language.
    static KelUnicodeString BuildMessage(const KelString& catalog, const KelString& key,
                                         KelUnicodeString* parameters, int count,
                                         const KelUnicodeString& defaultText, KelString* language);
};
