// SPDX-License-Identifier: Apache-2.0
/// @file
/// The database adapter's queries: display names and parents of representation references.
///
/// The reference host answers, beside the codes each member lists, 0x8000FFFF when its database
/// fails during the call, with no row appended.
#pragma once

#include <string>
#include <vector>

#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

class KelIAdpErrorMonitor;

/// The attributes of one query row, as name and value pairs. Copies of a set share its attributes
/// until one of them is changed: copying a set copies no attribute. The library keeps sets on its
/// stack: the class holds one pointer.
class KEL_PLATFORM_API KelAdpAttributeSet {
public:
    /// An empty set.
    KelAdpAttributeSet();
    /// A set of the same attributes, shared with `other`.
    /// @param other  the set copied.
    KelAdpAttributeSet(const KelAdpAttributeSet& other);
    /// Makes this set share the attributes of another; assigning a set to itself keeps them.
    /// @param other  the set copied.
    /// @return this set.
    KelAdpAttributeSet& operator=(const KelAdpAttributeSet& other);
    ~KelAdpAttributeSet();

    /// Gives the attribute at a position and advances the position. The library reads the first
    /// attribute of a display-name row only, and fails the lookup unless the result is exactly 0
    /// and the name is "DISPLAYNAME".
    /// @param[in,out] position  0 is the first attribute; advanced past the one given.
    /// @param[out] name  receives the attribute's name.
    /// @param[out] value  receives the attribute's value.
    /// @retval 0  `name` and `value` hold the attribute
    /// @retval 1  no attribute is left at `position` (or it is negative); nothing written
    long NextAttribute(int& position, KelString& name, KelUnicodeString& value) const;
    /// Appends an attribute behind those the set holds. Sets sharing the attributes keep theirs
    /// as they were.
    /// @param name  the attribute's name.
    /// @param value  the attribute's value.
    void AddAttribute(const KelString& name, const KelUnicodeString& value);

private:
    /// Null for a set without attributes; else shared by the copies of the set.
    struct Attributes;
    Attributes* attributes_ = nullptr;
};

/// One row of a query. A plain object: its receiver deletes it.
class KEL_PLATFORM_API KelAdpQueryResult {
public:
    /// For the implementations only.
    KelAdpQueryResult();
    /// Destroys the row and gives back what it holds.
    virtual ~KelAdpQueryResult();
    KelAdpQueryResult(const KelAdpQueryResult&) = delete;
    KelAdpQueryResult& operator=(const KelAdpQueryResult&) = delete;

    /// The identificator of the row's object. In a display-name lookup the library fails the
    /// lookup on a negative result or a null identificator.
    /// @param[out] identificator  receives the identificator with one reference for the caller,
    ///                            or null.
    /// @retval S_OK        `identificator` is set
    /// @retval S_FALSE     the row names no object; `identificator` is null
    /// @retval "negative"  no identificator; `identificator` is null
    virtual long GetIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
    /// Copies the row's attributes (a display-name row has "DISPLAYNAME" first). The library
    /// fails a display-name lookup on a negative result, and otherwise answers the last result
    /// it got: a success other than S_OK makes the lookup answer it too.
    /// @param[out] attributes  receives the row's attributes, shared (no attribute is copied).
    /// @retval S_OK        `attributes` holds the row's attributes
    /// @retval "negative"  nothing to read; `attributes` is empty
    virtual long GetAttributeSet(KelAdpAttributeSet& attributes) = 0;
};

/// The adapter's queries on the database.
class KEL_PLATFORM_API KelAdpProtectedQueryServices {
public:
    /// Reads the display names of objects: one row per known object, in the order asked, whose
    /// first attribute is "DISPLAYNAME" (the reference host follows it with "PLMID", "TYPE" and
    /// "KIND"). The library matches every row with every identificator it asked for, so the
    /// order of the rows may differ from the order asked; a null row entry is skipped.
    /// @param identificators  the objects; only read. Null, unknown and repeated entries give no
    ///                        row (an object asked for twice gives one).
    /// @param[in,out] rows  receives the rows behind what it held; the caller deletes them.
    /// @param monitor  for the adapter's own errors; the reference host writes nothing to it.
    ///                 The library passes a new monitor that nobody reads.
    /// @retval S_OK        the rows are appended
    /// @retval "negative"  the lookup failed (the library answers E_FAIL for it)
    static long GetDisplayNameFromDataBase(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                           KelListPtrKelAdpQueryResult& rows,
                                           KelIAdpErrorMonitor* monitor);
    /// Reads what lies above a representation reference: the representation instances that
    /// instantiate it and the references that aggregate those, each object once (an instance
    /// followed by its reference). The library does not read the result: it reads the rows'
    /// identificators and keeps the one reference among them as the parent.
    /// @param identificator  the representation reference; borrowed.
    /// @param[in,out] rows  receives the rows behind what it held; the caller deletes them.
    /// @param first  keeps only the representation instances of this type name; empty keeps
    ///               every one (what the library asks).
    /// @param second  keeps only the references of this type name; empty keeps every one.
    /// @retval S_OK    the rows are appended
    /// @retval E_FAIL  a null or unknown identificator; no row
    static long GetParentsWithInstancesFromRepRef(KelIAdpPLMIdentificator* identificator,
                                                  KelListPtrKelAdpQueryResult& rows,
                                                  KelString first, KelString second);
};
