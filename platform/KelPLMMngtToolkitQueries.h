// SPDX-License-Identifier: Apache-2.0
/// @file
/// Product-structure queries: children and where-used.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// One record of a child query.
class KelIPLMCompRecordRead : public KelBaseUnknown {
public:
    /// Fills `id` with the PLM id of the record's object.
    /// Fills `id` with the PLM id of the record's object.
    virtual long GetPLMID(KelPLMID& id) = 0;
};

/// The records of a child query, read once from first to last.
class KelIPLMCompRecordReadSet : public KelBaseUnknown {
public:
    /// The next record, or null once none is left.
    virtual long Next(KelIPLMCompRecordRead*& record) = 0;
};

/// Queries on the product structure.
/// Queries on the product structure.
class KEL_PLATFORM_API KelPLMMngtToolkitQueries {
public:
    /// Gives a read set with one record per child object found below the components: the
    /// instances and representation instances they aggregate, what those instantiate, and so on
    /// at every level. An object reached along several paths gives several records.
    ///   includeInstances, includeRepresentations: 1 selects those objects.
    ///   typeFilter: type names to keep; empty keeps every type.
    ///   depth: -1 for every level.
    static long GetChildren(KelListPtrKelBaseUnknown* components, unsigned char& includeInstances,
                            unsigned char& includeRepresentations, KelListValKelString& typeFilter,
                            int depth, KelIPLMCompRecordReadSet*& readSet);
    /// For each component, the reference that aggregates the instance it is found through:
    /// `parents` gets, position by position, that reference or null. `instances` gets the
    /// instances used, `roots` the top references reached. The entries are borrowed: the session
    /// keeps them alive and the caller takes no reference on them. `depth` 1 looks one level up.
    static long WhereUsed(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& instances, KelListPtrKelIPLMComponent& roots,
                          KelListPtrKelIPLMComponent& parents, int depth);
};
