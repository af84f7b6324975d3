// SPDX-License-Identifier: Apache-2.0
/// @file
/// The database adapter: errors, error cells and monitors, deletion and its simulation.
///
/// Out-pointers follow the convention of KelPLMComponent.h.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// Which message parameters GetNLSParametersArray hands out.
enum KelErrorNLSMsgSpecifier {
    KelErrorNLSAllParts = 0,  ///< every part, with the whole-message and the three part counts
    KelErrorNLSPart1 = 1,
    KelErrorNLSPart2 = 2,
    KelErrorNLSPart3 = 3,
};

/// A platform error: a message of a catalog, with a severity and NLS message parameters.
class KelError : public KelBaseUnknown {
public:
    /// The error's severity.
    virtual int GetSeverity() = 0;
    /// The name of the message catalog that holds the error's message.
    virtual KelString GetCatalogName() = 0;
    /// The key of the error's message in its catalog.
    virtual KelString GetMessageKey() = 0;

    /// Hands out the message parameters as an array made with new[], which the caller frees with
    /// delete[]; null (with counts of 0) when the error has none of that kind.
    ///   kind 1, 2 or 3: that part's parameters; `count` is their number.
    ///   kind 0: the three parts one after the other (part 1 from index 0, part 2 after it,
    ///   part 3 after that); `count` is the whole-message count (read from index 0), and the three
    ///   part counts are written where the pointers are not null.
    virtual long GetNLSParametersArray(KelUnicodeString*& array, int& count,
                                       KelErrorNLSMsgSpecifier kind, int* part1Count = nullptr,
                                       int* part2Count = nullptr, int* part3Count = nullptr) = 0;

    /// Replace a group of parameters: `count` (1 to 3) followed by that many KelUnicodeString*.
    /// The error keeps copies.
    virtual long SetNLSParameters(int count, ...) = 0;
    /// Replaces the part-1 parameters, as SetNLSParameters does.
    virtual long SetNLSPart1Parameters(int count, ...) = 0;
    /// Replaces the part-2 parameters, as SetNLSParameters does.
    virtual long SetNLSPart2Parameters(int count, ...) = 0;
    /// Replaces the part-3 parameters, as SetNLSParameters does.
    virtual long SetNLSPart3Parameters(int count, ...) = 0;

    /// Makes `value` the session's last error; null clears the error from the session.
    virtual long KelSetLastError(KelError* value) = 0;
};

/// One cell of an error monitor: an error about one object.
class KelIAdpErrorCell : public KelBaseUnknown {
public:
    /// The cell's error, with one reference for the caller.
    virtual long GetError(KelError*& error) = 0;
    /// The identificator of the object the cell is about, with one reference for the caller, or
    /// null when the cell names none.
    virtual long GetIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
};

/// Walks a monitor's cells in the order they were added.
class KelIAdpErrorCellIterator : public KelBaseUnknown {
public:
    /// The next cell, or null once none is left.
    virtual long Next(KelIAdpErrorCell*& cell) = 0;
};

class KelAdpResultIterator;

/// Collects error cells.
class KelIAdpErrorMonitor : public KelBaseUnknown {
public:
    /// `filter` 0 walks every cell.
    virtual long GetErrorCellIterator(KelIAdpErrorCellIterator*& iterator, int filter) = 0;
    /// Adds a cell whose error carries `message` as its first part-3 parameter. The identificator
    /// stays the caller's; the cell takes a reference of its own.
    virtual long AddErrorCell(const KelString& catalog, const KelString& key,
                              const KelUnicodeString& message, int severity,
                              KelIAdpPLMIdentificator* identificator) = 0;
    /// Adds a cell without parameters and always writes `cell`: the new cell with one reference,
    /// or null when none could be made.
    virtual long CreateErrorCell(const KelString& catalog, const KelString& key, int severity,
                                 KelIAdpPLMIdentificator* identificator,
                                 KelIAdpErrorCell*& cell) = 0;
    /// Adds a cell for every error of every row of `iterator`; the iterator stays the caller's and
    /// later walks of it are unaffected.
    virtual long AddErrorsFromResultIterator(KelAdpResultIterator* iterator) = 0;
};

/// Makes error monitors.
/// Makes error monitors.
class KEL_PLATFORM_API KelAdpErrorMonitorFactory {
public:
    /// Exactly 0 with a new, empty monitor; a non-zero code with the pointer null.
    static long CreateErrorMonitor(KelUuid& id, KelIAdpErrorMonitor*& monitor);
};

/// The rows of a simulated deletion. A plain object: its receiver deletes it.
class KEL_PLATFORM_API KelAdpResultIterator {
public:
    KelAdpResultIterator();
    virtual ~KelAdpResultIterator();
    KelAdpResultIterator(const KelAdpResultIterator&) = delete;
    KelAdpResultIterator& operator=(const KelAdpResultIterator&) = delete;

    /// Delivers the row after `position` (0 starts a walk from the first row): the identificator
    /// of its object (one reference, may be null) and its errors, appended to `errors` (one
    /// reference each). Returns 1, delivering nothing, once no row is left; a negative code on
    /// failure, with whatever was delivered still handed over.
    virtual long Next(int& position, KelIAdpPLMIdentificator*& identificator,
                      KelListPtrKelError& errors) = 0;
};

/// The adapter's deletion and its simulation.
/// The adapter's deletion and its simulation.
class KEL_PLATFORM_API KelAdpProtectedDeleteServices {
public:
    /// Deletes the objects, all or nothing. S_OK when everything was deleted; exactly E_FAIL when
    /// some objects were refused, in which case nothing is deleted and `monitor` (may be null)
    /// receives one cell per refused object, naming it; another negative code when the deletion
    /// could not be attempted.
    static long DeleteReferences(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                 KelIAdpErrorMonitor* monitor);
    /// Simulates the deletion: `iterator` receives one row per object, with the errors that would
    /// refuse it. The caller deletes the iterator.
    static long SimulateDeletion(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                 KelAdpResultIterator*& iterator);
};
