// SPDX-License-Identifier: Apache-2.0
/// @file
/// Product-structure queries: children and where-used.
///
/// The reference host answers, beside the codes each member lists, 0x8000FFFF when its database
/// fails during the call, with nothing handed out.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// One record of a child query.
class KelIPLMCompRecordRead : public KelBaseUnknown {
public:
    /// Reads the PLM id of the record's object. The library takes a negative result or an empty
    /// id for a child it cannot name: the children it answers for are then incomplete, and the
    /// delete authorization authorizes nothing.
    /// @param[out] id  receives the object's id.
    /// @retval S_OK        `id` holds the id
    /// @retval "negative"  no id (the reference host: E_FAIL once the record is unusable); `id`
    ///                     is empty
    virtual long GetPLMID(KelPLMID& id) = 0;
};

/// The records of a child query, read once from first to last.
class KelIPLMCompRecordReadSet : public KelBaseUnknown {
public:
    /// The next record. The library's walk ends at a null `record` only; a negative result
    /// marks the children as incomplete, so a read set must hand out null once its records are
    /// exhausted, also after a failure.
    /// @param[out] record  receives the next record with one reference for the caller, or null
    ///                     once none is left.
    /// @retval S_OK     `record` is the next record
    /// @retval S_FALSE  no record is left; `record` is null
    /// @retval E_FAIL   the read set is unusable; `record` is null
    virtual long Next(KelIPLMCompRecordRead*& record) = 0;
};

/// Queries on the product structure.
class KEL_PLATFORM_API KelPLMMngtToolkitQueries {
public:
    /// Finds the child objects below components: the instances and representation instances
    /// they aggregate, what those instantiate, and so on at every level. An object reached along
    /// several paths gives several records; the library keeps each object once. It passes a
    /// negative result on, and takes a null read set with a success for an incomplete answer.
    /// @param components  the components; only read (the library passes its components as
    ///                    KelBaseUnknown pointers).
    /// @param includeInstances  1 keeps the instances (what the library asks); 0 leaves them out.
    /// @param includeRepresentations  1 keeps the representation instances and references (what
    ///                                the library asks); 0 leaves them and what lies below them
    ///                                out.
    /// @param typeFilter  the type names to keep; empty keeps every type (what the library
    ///                    asks).
    /// @param depth  the number of levels below the components; -1 for every level (what the
    ///               library asks).
    /// @param[out] readSet  receives the records with one reference for the caller; null on
    ///                      failure.
    /// @retval S_OK          `readSet` is set
    /// @retval E_INVALIDARG  `components` is null; `readSet` is null
    static long GetChildren(KelListPtrKelBaseUnknown* components, unsigned char& includeInstances,
                            unsigned char& includeRepresentations, KelListValKelString& typeFilter,
                            int depth, KelIPLMCompRecordReadSet*& readSet);
    /// Finds where components are used. The library does not read the result: it takes the
    /// parents only when `parents` came out with exactly one entry per component, and otherwise
    /// finds no parent.
    /// @param components  the components; only read.
    /// @param[in,out] instances  receives, behind what it held, the instances through which the
    ///                           components are used.
    /// @param[in,out] roots  receives, behind what it held, the distinct top references reached.
    /// @param[in,out] parents  receives, behind what it held, one entry per component, position
    ///                         by position: the reference that aggregates the first instance it
    ///                         is used through, or null.
    /// @param depth  how many levels up `roots` looks; 1 (what the library asks) stops at the
    ///               parents.
    /// @retval S_OK        the entries are appended
    /// @retval "negative"  failure; nothing appended
    ///
    /// The entries of all three lists are borrowed: the session keeps them alive and the caller
    /// takes no reference on them.
    static long WhereUsed(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& instances, KelListPtrKelIPLMComponent& roots,
                          KelListPtrKelIPLMComponent& parents, int depth);
};
