// SPDX-License-Identifier: Apache-2.0
/// @file
/// Management services for reusable objects: contexts, knowledge handles, type names, mandatory
/// representations, volatile instances, business-logic validation and the message catalog.
///
/// The reference host answers, beside the codes each member lists, 0x8000FFFF when its database
/// fails during the call, with nothing appended.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// A knowledge instance: the business logic's view of a component or of its context.
class KelIInstance : public KelBaseUnknown {};

/// A handle on a knowledge instance; it may be null. Copies stand for the same instance and each
/// holds a reference of its own. Entirely inline: the class holds one pointer, and the library's
/// copies call AddRef and Release on the instance.
class KelIInstance_var {
public:
    /// A null handle.
    KelIInstance_var() = default;
    /// A handle that takes over the one reference an instance came with.
    /// @param instance  the instance; null gives a null handle.
    explicit KelIInstance_var(KelIInstance* instance) : instance_(instance) {}
    /// A handle on the same instance, with a reference of its own.
    /// @param other  the handle copied.
    KelIInstance_var(const KelIInstance_var& other) : instance_(other.instance_) {
        if (instance_) instance_->AddRef();
    }
    /// Makes this handle stand for the instance of another, with a reference of its own, and
    /// gives back the one it held.
    /// @param other  the handle copied.
    /// @return this handle.
    KelIInstance_var& operator=(const KelIInstance_var& other) {
        if (other.instance_) other.instance_->AddRef();
        if (instance_) instance_->Release();
        instance_ = other.instance_;
        return *this;
    }
    /// Gives back the handle's reference.
    ~KelIInstance_var() {
        if (instance_) instance_->Release();
    }

    /// Whether the handle stands for an instance.
    /// @return true when the handle is not null.
    explicit operator bool() const { return instance_ != nullptr; }
    /// Whether the handle is null.
    /// @return 1 when the handle is null, else 0.
    int IsNull() const { return instance_ == nullptr ? 1 : 0; }
    /// The instance.
    /// @return the instance, borrowed (no reference taken), or null.
    KelIInstance* Get() const { return instance_; }

private:
    KelIInstance* instance_ = nullptr;
};

/// A 1-based list of knowledge-instance handles; each entry holds its own reference.
class KelListValKelIInstance_var : public KelTypedValList<KelIInstance_var> {};

/// A knowledge object, used for type tests.
class KelINoxObject : public KelBaseUnknown {};

/// A handle on the knowledge object of a component, null when the component offers none. The
/// class holds one pointer, which the inline members read.
class KEL_PLATFORM_API KelINoxObject_var {
public:
    /// The handle on the knowledge object of a component.
    /// @param component  the component; borrowed. A null or unknown component gives a null
    ///                   handle.
    explicit KelINoxObject_var(KelIPLMComponent* component);
    /// A handle on the same object, with a reference of its own.
    /// @param other  the handle copied.
    KelINoxObject_var(const KelINoxObject_var& other);
    /// Makes this handle stand for the object of another, with a reference of its own, and gives
    /// back the one it held.
    /// @param other  the handle copied.
    /// @return this handle.
    KelINoxObject_var& operator=(const KelINoxObject_var& other);
    /// Gives back the handle's reference.
    ~KelINoxObject_var();

    /// Whether the handle is null.
    /// @return 1 when the handle is null, else 0.
    int IsNull() const { return object_ == nullptr ? 1 : 0; }
    /// The object.
    /// @return the object, borrowed (no reference taken), or null.
    KelINoxObject* Get() const { return object_; }

private:
    KelINoxObject* object_ = nullptr;
};

/// Contexts, knowledge handles and type tests of components.
class KEL_PLATFORM_API KelPLMGenericServices {
public:
    /// The context and the owner of each component: a reference is its own context; an
    /// instance's context is the reference that aggregates it; a representation reference's
    /// context and owner are the 3D part it belongs to. The library validates nothing (and
    /// answers E_FAIL) on a negative result, and matches the owners with the components by
    /// position.
    /// @param components  the components; only read.
    /// @param[in,out] contexts  receives, behind what it held, one entry per component: its
    ///                          context with one reference for the caller, or null.
    /// @param[in,out] owners  receives, behind what it held, one entry per component: its owner
    ///                        with one reference for the caller, or null. It may come out
    ///                        shorter than `components` on another platform.
    /// @retval S_OK        the entries are appended
    /// @retval "negative"  failure; entries appended anyway still carry one reference each,
    ///                     the caller's (the reference host appends none)
    static long GetContext(KelListPtrKelIPLMComponent& components,
                           KelListPtrKelIPLMComponent& contexts,
                           KelListPtrKelIPLMComponent& owners);
    /// The knowledge-instance handles of components, for the business logic. The library
    /// validates nothing (and answers E_FAIL) on a negative result, and needs one handle per
    /// component, in order.
    /// @param components  the components; only read.
    /// @param[in,out] handles  receives, behind what it held, one handle per component, in
    ///                         order: a null handle for a null or unknown component.
    /// @retval S_OK        the handles are appended
    /// @retval "negative"  failure; nothing appended
    static long GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                       KelListValKelIInstance_var& handles);
    /// Whether a knowledge object is of a type. The library asks "QORRepReference" of a
    /// component the business logic refused.
    /// @param object  the object's handle; a null handle is of no type.
    /// @param typeName  the type name.
    /// @return non-zero when the object is of that type or of one derived from it; 0 otherwise.
    static int IsAKindOf(KelINoxObject_var& object, KelString typeName);
};

/// Type names of components.
class KEL_PLATFORM_API KelPLMLifeERObjectServices {
public:
    /// The component's nearest named type: its own type when the platform names it, else that of
    /// its nearest named super type. The library does not read the result; it compares `name`
    /// with the logical and functional type names, and an unwritten (empty) name is none of them.
    /// @param component  the component; borrowed.
    /// @param[out] name  receives the type name; unwritten when none is found.
    /// @return 1 when a name was written, 0 otherwise.
    static unsigned char GetTypNameSuperType(KelIPLMComponent* component, KelString& name);
    /// The entity-relation type name of the component: the root entity its type derives from.
    /// Read as GetTypNameSuperType is.
    /// @param component  the component; borrowed.
    /// @param[out] name  receives the root entity's name; unwritten when there is none.
    /// @return 1 when a name was written, 0 otherwise.
    static unsigned char IsItEntiteRelation(KelIPLMComponent* component, KelString& name);
};

/// Characteristics of representation references.
class KEL_PLATFORM_API KelPLMRepCharacteristicServices {
public:
    /// Whether a representation reference is mandatory for the 3D part it belongs to. The
    /// library sets `mandatory` to 0 before the call and reads only `mandatory`.
    /// @param component  the component; borrowed (passed by reference, left unchanged).
    /// @param[out] mandatory  receives 1 when the component is a representation reference that
    ///                        is mandatory for its owner, 0 otherwise.
    /// @retval S_OK     `mandatory` holds the answer
    /// @retval S_FALSE  the component is no representation reference; `mandatory` is 0
    /// @retval E_FAIL   a null or unknown component; `mandatory` is 0
    static long IsMandatory(KelIPLMComponent*& component, unsigned char& mandatory);
};

/// Volatile knowledge instances of components.
class KEL_PLATFORM_API KelPLMVolatileInstanceServices {
public:
    /// Makes a volatile knowledge instance for each component. The library passes a negative
    /// result on, and fails unless it gets one handle per component.
    /// @param components  the components; only read.
    /// @param[in,out] instances  receives, behind what it held, one handle per component, in
    ///                           component order: a null handle for a null or unknown one.
    /// @param[out] text  when not null, receives a description of a failure (empty on success).
    /// @retval S_OK        the handles are appended
    /// @retval "negative"  failure; nothing appended
    static long CreateVolatileInstanceFromComponent(KelListPtrKelIPLMComponent& components,
                                                    KelListValKelIInstance_var& instances,
                                                    KelUnicodeString* text);
};

/// The business logic's validation of reusable objects.
class KEL_PLATFORM_API KelPLMMngtBLServices {
public:
    /// Runs the business-logic validation of deletion for one reusable component.
    ///
    /// The library takes exactly S_FALSE for a refusal (it then adds its own message
    /// "KelPLMDeleteCmd/BLmessageExcluded" behind the validation's), another success for
    /// "may be deleted", and a failure for "not validated": such a component goes to neither list
    /// and the service answers E_FAIL.
    /// @param componentProxy  the component's knowledge-instance handle.
    /// @param parameters  parameters of the validation; the library passes an empty list, which
    ///                    the reference host ignores.
    /// @param[in,out] messages  receives, behind what it held, the validation's own messages.
    /// @param contextProxy  the handle of the component's context; uses of the component by its
    ///                      own context do not refuse it.
    /// @param mode  2 validates deletion, the only mode the library asks.
    /// @retval S_OK          the component may be deleted
    /// @retval S_FALSE       it must not be deleted; the reference host appends one message
    ///                       naming the assemblies that still use it
    /// @retval E_INVALIDARG  `mode` is not 2
    /// @retval E_FAIL        the validation failed: a null, unusable or unknown component handle
    static long LaunchBLValidationForReusable(KelIInstance_var& componentProxy,
                                              KelListValKelString& parameters,
                                              KelListValKelUnicodeString& messages,
                                              const KelIInstance_var& contextProxy, int mode);
};

/// The message catalog.
class KEL_PLATFORM_API KelMsgCatalog {
public:
    /// Builds the text of a catalog message. The library asks for
    /// "KelPLMDeleteCmd/BLmessageExcluded" without parameters, with an empty default.
    /// @param catalog  the message catalog.
    /// @param key  the message's key.
    /// @param parameters  `count` parameters that replace the markers /P1, /P2, ... of the
    ///                    message; null for none.
    /// @param count  the number of `parameters`.
    /// @param defaultText  the text when the catalog has no such message.
    /// @param language  when not null, names the language; the reference host has one only.
    /// @return the message with its parameters filled in, or `defaultText`.
    static KelUnicodeString BuildMessage(const KelString& catalog, const KelString& key,
                                         KelUnicodeString* parameters, int count,
                                         const KelUnicodeString& defaultText, KelString* language);
};
