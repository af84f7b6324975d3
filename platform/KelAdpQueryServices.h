// SPDX-License-Identifier: Apache-2.0
/// @file
/// The database adapter's queries: display names and parents of representation references.
#pragma once

#include <string>
#include <vector>

#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

class KelIAdpErrorMonitor;

/// The attributes of one query row, as name and value pairs. Copies of a set share its attributes
/// until one of them is changed: copying a set copies no attribute.
class KEL_PLATFORM_API KelAdpAttributeSet {
public:
    /// An empty set.
    KelAdpAttributeSet();
    /// A copy of `other`.
    KelAdpAttributeSet(const KelAdpAttributeSet& other);
    /// Makes this set a copy of `other`; returns this set.
    KelAdpAttributeSet& operator=(const KelAdpAttributeSet& other);
    ~KelAdpAttributeSet();

    /// Gives the attribute at `position` (0 is the first) and advances `position`. Exactly 0 on
    /// success; 1 once no attribute is left.
    long NextAttribute(int& position, KelString& name, KelUnicodeString& value) const;
    /// Appends the attribute `name` with `value` behind those the set holds.
    void AddAttribute(const KelString& name, const KelUnicodeString& value);

private:
    /// Null for a set without attributes; else shared by the copies of the set.
    struct Attributes;
    Attributes* attributes_ = nullptr;
};

/// One row of a query. A plain object: its receiver deletes it.
class KEL_PLATFORM_API KelAdpQueryResult {
public:
    KelAdpQueryResult();
    virtual ~KelAdpQueryResult();
    KelAdpQueryResult(const KelAdpQueryResult&) = delete;
    KelAdpQueryResult& operator=(const KelAdpQueryResult&) = delete;

    /// The identificator of the row's object, with one reference for the caller.
    virtual long GetIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
    /// Copies the row's attributes into `attributes`.
    virtual long GetAttributeSet(KelAdpAttributeSet& attributes) = 0;
};

/// The adapter's queries on the database.
class KEL_PLATFORM_API KelAdpProtectedQueryServices {
public:
    /// Appends one row per known object (null entries skipped), in the order asked, whose first
    /// attribute is "DISPLAYNAME"; an object asked for twice gives one row. The caller deletes the
    /// rows.
    static long GetDisplayNameFromDataBase(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                           KelListPtrKelAdpQueryResult& rows,
                                           KelIAdpErrorMonitor* monitor);
    /// Appends one row per object above the representation reference: the representation
    /// instances that instantiate it and the references that aggregate those, each object once.
    /// The two strings
    /// filter by type name; empty strings select everything.
    static long GetParentsWithInstancesFromRepRef(KelIAdpPLMIdentificator* identificator,
                                                  KelListPtrKelAdpQueryResult& rows,
                                                  KelString first, KelString second);
};
