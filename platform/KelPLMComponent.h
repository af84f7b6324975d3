// SPDX-License-Identifier: Apache-2.0
/// @file
/// Components, adapter identificators, PLM ids and the navigation services over them.
///
/// Out-pointer convention of every operation here: on a negative result, or when there is nothing
/// to give, the pointer is set to null and no reference is handed out; otherwise it receives the
/// object with one reference for the caller.
#pragma once

#include <string>

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

class KelIAdpPLMIdentificator;

/// The PLM id of an object: a value. A default-constructed id is empty, and an id of size 0
/// stands for no id at all.
class KEL_PLATFORM_API KelPLMID {
public:
    /// An empty id.
    KelPLMID();
    /// An id holding the `size` bytes at `bytes`.
    KelPLMID(const char* bytes, int size);
    /// A copy of `other`.
    KelPLMID(const KelPLMID& other);
    /// Makes this id a copy of `other`; returns this id.
    KelPLMID& operator=(const KelPLMID& other);
    ~KelPLMID();

    /// The number of bytes of the id; 0 for an empty id.
    int Size() const;
    /// The id's bytes as text (not necessarily printable); empty for an empty id.
    std::string ToString() const;

    /// Fills `id` with the PLM id of the object that `identificator` names. A null or unknown
    /// identificator leaves `id` empty and gives E_FAIL.
    static long GetPLMIDFromAdpIdentificator(KelIAdpPLMIdentificator* identificator, KelPLMID& id);

private:
    std::string bytes_;
};

class KelListValKelPLMID : public KelTypedValList<KelPLMID> {};

/// The type object of a component.
class KelIPLMComponentType : public KelBaseUnknown {
public:
    /// Kind 0 is a reference, 1 an instance, 2 a representation reference, 3 a representation
    /// instance. Unwritten on failure.
    virtual long GetKind(int& kind) = 0;
};

/// The adapter's handle on one database object.
class KelIAdpPLMIdentificator : public KelBaseUnknown {
public:
    /// Sets `equal` to 1 when `other` names the same object, to 0 otherwise (a null `other`
    /// included).
    virtual long IsEqual(KelIAdpPLMIdentificator* other, unsigned char& equal) = 0;
};

/// An object of the product structure as loaded in the client session.
class KelIPLMComponent : public KelBaseUnknown {
public:
    /// Zero or more with a non-null identificator; negative with the pointer null.
    virtual long GetAdpIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
    /// Zero or more with a non-null type object; negative with the pointer null.
    virtual long GetComponentType(KelIPLMComponentType*& type) = 0;
};

/// Navigation between components, adapter identificators and PLM ids.
/// Navigation between components, adapter identificators and PLM ids.
class KEL_PLATFORM_API KelQORNavPLMServices {
public:
    /// The component's adapter identificator, or null when it has none.
    static long GetAdpID(KelIPLMComponent* component, KelIAdpPLMIdentificator*& identificator);
    /// The session's component for the object, or null when there is no such object. The session
    /// keeps one component per object, so the same object always gives the same component.
    static long CreateSimpleObj(KelIAdpPLMIdentificator* identificator,
                                KelIPLMComponent*& component);
    /// The session's component for the object with the PLM id `id`, or null when there is no
    /// such object.
    /// The session's component for the object with the PLM id `id`, or null when there is no
    /// such object.
    static long CreateSimpleObj(const KelPLMID& id, KelIPLMComponent*& component);
    /// Fills `id` with the component's PLM id; negative when it has none (a null component
    /// included). The flags select what the client may load to answer; 1 and 0 ask for the id as
    /// stored.
    static long GetPLMID(KelIPLMComponent* component, KelPLMID& id, unsigned char first,
                         unsigned char second);
    /// S_OK exactly when both ids are equal and not empty, S_FALSE otherwise.
    static long IsEqual(const KelPLMID& first, const KelPLMID& second);
    /// S_OK exactly when both components are the same PLM object, S_FALSE when they are not,
    /// E_FAIL when either is null or has no id.
    static long IsEqualPLMId(KelIPLMComponent* first, KelIPLMComponent* second, unsigned char flag);
};

/// The adapter's look-ups by PLM id.
/// The adapter's look-ups by PLM id.
class KEL_PLATFORM_API KelAdpAccessToolbox {
public:
    /// Zero or more with the identificator of the object with that id; negative with null when
    /// there is no such object.
    static long GetAdpIdentificatorFromPLMID(const KelPLMID& id,
                                             KelIAdpPLMIdentificator*& identificator);
};

/// What a navigation guard opens: everything.
/// What a navigation guard opens: everything.
enum KelPLMExtendedNavigationUnlockerMode { KelPLMExtendedNavigationUnlockAll = 0 };

/// A scoped guard that lets the navigation services reach objects outside the client's current
/// view while it is open. Guards nest; the destructor closes this one.
class KEL_PLATFORM_API KelPLMExtendedNavigationUnlocker {
public:
    /// Opens a guard of the given mode.
    /// Opens a guard of the given mode.
    explicit KelPLMExtendedNavigationUnlocker(KelPLMExtendedNavigationUnlockerMode mode);
    ~KelPLMExtendedNavigationUnlocker();
    KelPLMExtendedNavigationUnlocker(const KelPLMExtendedNavigationUnlocker&) = delete;
    KelPLMExtendedNavigationUnlocker& operator=(const KelPLMExtendedNavigationUnlocker&) = delete;

private:
    KelPLMExtendedNavigationUnlockerMode mode_;
};
