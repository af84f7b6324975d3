// SPDX-License-Identifier: Apache-2.0
/// @file
/// Components, adapter identificators, PLM ids and the navigation services over them.
///
/// Out-pointer convention of every operation here: on a negative result, or when there is nothing
/// to give, the pointer is set to null and no reference is handed out; otherwise it receives the
/// object with one reference for the caller. The library reads the pointer, not only the code:
/// where it does not read the code at all the member says so, and a platform must then tell
/// "nothing" by a null pointer (or an empty id).
///
/// The reference host answers, beside the codes each member lists, 0x8000FFFF when its database
/// fails during the call, with nothing handed out.
#pragma once

#include <string>

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

class KelIAdpPLMIdentificator;

/// The PLM id of an object: a value. A default-constructed id is empty, and an id of size 0
/// stands for no id at all. The library keeps ids on its stack and in value lists: the class
/// holds one std::string.
class KEL_PLATFORM_API KelPLMID {
public:
    /// An empty id.
    KelPLMID();
    /// An id holding a copy of some bytes.
    /// @param bytes  the id's bytes; null gives an empty id.
    /// @param size  their number; 0 or less gives an empty id.
    KelPLMID(const char* bytes, int size);
    /// A copy of another id.
    /// @param other  the id copied.
    KelPLMID(const KelPLMID& other);
    /// Makes this id a copy of another.
    /// @param other  the id copied.
    /// @return this id.
    KelPLMID& operator=(const KelPLMID& other);
    ~KelPLMID();

    /// The size of the id.
    /// @return the number of bytes of the id; 0 for an empty id.
    int Size() const;
    /// The id's bytes.
    /// @return the bytes as text (not necessarily printable); empty for an empty id.
    std::string ToString() const;

    /// Reads the PLM id of the object an identificator names. The library does not read the
    /// result: it takes an empty `id` for "no id".
    /// @param identificator  the object; borrowed, null allowed.
    /// @param[out] id  receives the object's id; emptied when there is none.
    /// @retval S_OK    `id` holds the object's id
    /// @retval E_FAIL  a null or unknown identificator; `id` is empty
    static long GetPLMIDFromAdpIdentificator(KelIAdpPLMIdentificator* identificator, KelPLMID& id);

private:
    std::string bytes_;
};

/// A 1-based list of PLM ids.
class KelListValKelPLMID : public KelTypedValList<KelPLMID> {};

/// The type object of a component.
class KelIPLMComponentType : public KelBaseUnknown {
public:
    /// Reads the kind of the component. The library sets `kind` to -1 before the call and does
    /// not read the result: a kind left unwritten counts as none of the four.
    /// @param[out] kind  receives 0 for a reference, 1 for an instance, 2 for a representation
    ///                   reference, 3 for a representation instance; unwritten on failure.
    /// @retval S_OK        `kind` holds the kind
    /// @retval "negative"  no kind could be read (the reference host: E_FAIL once the object is
    ///                     unusable); `kind` unwritten
    virtual long GetKind(int& kind) = 0;
};

/// The adapter's handle on one database object.
class KelIAdpPLMIdentificator : public KelBaseUnknown {
public:
    /// Compares two identificators. The library sets `equal` to 0 before the call and reads only
    /// `equal`: a failure must leave it 0, so that the objects count as different. It runs once a
    /// pair of references and refusals when it sets refused objects aside, so it should be quick.
    /// @param other  the identificator compared with; borrowed, null allowed.
    /// @param[out] equal  receives 1 when `other` names the same object, 0 otherwise (a null
    ///                    `other` included).
    /// @retval S_OK        `equal` holds the answer
    /// @retval "negative"  no answer (the reference host: E_FAIL for an unusable identificator);
    ///                     `equal` is 0
    virtual long IsEqual(KelIAdpPLMIdentificator* other, unsigned char& equal) = 0;
};

/// An object of the product structure as loaded in the client session.
class KelIPLMComponent : public KelBaseUnknown {
public:
    /// The component's adapter identificator. The library uses it only with a result of zero or
    /// more and a non-null pointer; one handed out with a failure is given back unused.
    /// @param[out] identificator  receives the identificator with one reference for the caller;
    ///                            null on failure.
    /// @retval S_OK        `identificator` is set
    /// @retval "negative"  no identificator (the reference host: E_FAIL once the component is
    ///                     unusable); `identificator` is null
    virtual long GetAdpIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
    /// The component's type object. The library reads the kind from it; a null type object
    /// counts as a component of none of the four kinds. Hand out null with a failure: one of the
    /// library's callers reads the pointer only.
    /// @param[out] type  receives the type object with one reference for the caller; null on
    ///                   failure.
    /// @retval S_OK        `type` is set
    /// @retval "negative"  no type object (the reference host: E_FAIL once the component is
    ///                     unusable); `type` is null
    virtual long GetComponentType(KelIPLMComponentType*& type) = 0;
};

/// Navigation between components, adapter identificators and PLM ids.
class KEL_PLATFORM_API KelQORNavPLMServices {
public:
    /// The adapter identificator of a component. The library does not read the result: a null
    /// `identificator` means "none".
    /// @param component  the component; borrowed, null allowed.
    /// @param[out] identificator  receives the identificator with one reference for the caller,
    ///                            or null.
    /// @retval S_OK    `identificator` is set
    /// @retval E_FAIL  a null or unusable component; `identificator` is null
    static long GetAdpID(KelIPLMComponent* component, KelIAdpPLMIdentificator*& identificator);
    /// The session's component for the object an identificator names. The session keeps one
    /// component per object, so the same object always gives the same component (the library's
    /// lists compare components by pointer). The library does not read the result: a null
    /// `component` means "no such object".
    /// @param identificator  the object; borrowed, null allowed.
    /// @param[out] component  receives the component with one reference for the caller, or null.
    /// @retval S_OK    `component` is set
    /// @retval E_FAIL  a null or unknown identificator, or no such object; `component` is null
    static long CreateSimpleObj(KelIAdpPLMIdentificator* identificator,
                                KelIPLMComponent*& component);
    /// The session's component for the object with a PLM id, the same component as the other
    /// form gives. The library does not read the result: a null `component` means "no such
    /// object".
    /// @param id  the PLM id; an empty id names no object.
    /// @param[out] component  receives the component with one reference for the caller, or null.
    /// @retval S_OK    `component` is set
    /// @retval E_FAIL  no such object; `component` is null
    static long CreateSimpleObj(const KelPLMID& id, KelIPLMComponent*& component);
    /// Reads the PLM id of a component. The library skips a component when the result is
    /// negative or `id` is empty.
    /// @param component  the component; borrowed, null allowed.
    /// @param[out] id  receives the component's id; emptied when it has none.
    /// @param first  with `second`, what the client may load to answer; the library passes 1 and
    ///               0, the id as stored. The reference host ignores both.
    /// @param second  see `first`.
    /// @retval S_OK    `id` holds the id
    /// @retval E_FAIL  a null or unusable component; `id` is empty
    static long GetPLMID(KelIPLMComponent* component, KelPLMID& id, unsigned char first,
                         unsigned char second);
    /// Compares two PLM ids. The library takes exactly S_OK for "equal" and anything else for
    /// "different".
    /// @param first  the one id.
    /// @param second  the other id.
    /// @retval S_OK     both are equal and not empty
    /// @retval S_FALSE  they differ, or both are empty
    static long IsEqual(const KelPLMID& first, const KelPLMID& second);
    /// Compares the PLM objects of two components. The library takes exactly S_OK for "the same
    /// object", S_FALSE for "another object", and a negative code for "cannot tell": where it
    /// keeps the children of blocked objects out of what it authorizes, such an answer makes it
    /// authorize nothing.
    /// @param first  the one component; borrowed, null allowed.
    /// @param second  the other component; borrowed, null allowed.
    /// @param flag  what the client may load to answer; the library passes 0. The reference host
    ///              ignores it.
    /// @retval S_OK     both are the same PLM object
    /// @retval S_FALSE  they are different objects
    /// @retval E_FAIL   either is null, unusable or has no id
    static long IsEqualPLMId(KelIPLMComponent* first, KelIPLMComponent* second, unsigned char flag);
};

/// The adapter's look-ups by PLM id.
class KEL_PLATFORM_API KelAdpAccessToolbox {
public:
    /// The adapter identificator of the object with a PLM id. The library uses it only with a
    /// result of zero or more and a non-null pointer.
    /// @param id  the PLM id.
    /// @param[out] identificator  receives the identificator with one reference for the caller;
    ///                            null when there is no such object.
    /// @retval S_OK    `identificator` is set
    /// @retval E_FAIL  no object has that id; `identificator` is null
    static long GetAdpIdentificatorFromPLMID(const KelPLMID& id,
                                             KelIAdpPLMIdentificator*& identificator);
};

/// What a navigation guard opens: everything.
enum KelPLMExtendedNavigationUnlockerMode {
    KelPLMExtendedNavigationUnlockAll = 0  ///< every object, whatever the client's view
};

/// A scoped guard that lets the navigation services reach objects outside the client's current
/// view while it is open. Guards nest; the destructor closes this one. The library opens one for
/// the whole of the monitor form of RunDelete, on its own stack: the class holds its mode only.
class KEL_PLATFORM_API KelPLMExtendedNavigationUnlocker {
public:
    /// Opens a guard.
    /// @param mode  what the guard opens.
    explicit KelPLMExtendedNavigationUnlocker(KelPLMExtendedNavigationUnlockerMode mode);
    ~KelPLMExtendedNavigationUnlocker();
    KelPLMExtendedNavigationUnlocker(const KelPLMExtendedNavigationUnlocker&) = delete;
    KelPLMExtendedNavigationUnlocker& operator=(const KelPLMExtendedNavigationUnlocker&) = delete;

private:
    KelPLMExtendedNavigationUnlockerMode mode_;
};
