// SPDX-License-Identifier: Apache-2.0
/// @file
/// The database adapter: errors, error cells and monitors, deletion and its simulation.
///
/// Out-pointers follow the convention of KelPLMComponent.h. Two kinds of objects here are plain
/// objects, not reference counted: result iterators and (in KelAdpQueryServices.h) query rows.
/// The library destroys those it receives with `delete`, through their virtual destructors, so a
/// platform makes them with the global `new`. Parameter arrays (KelError::GetNLSParametersArray)
/// are freed by the library with `delete[]`.
///
/// The reference host answers, beside the codes each member lists, 0x8000FFFF when its database
/// fails during the call, with nothing handed out.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

/// Which message parameters GetNLSParametersArray hands out.
enum KelErrorNLSMsgSpecifier {
    KelErrorNLSAllParts = 0,  ///< every part, with the whole-message and the three part counts
    KelErrorNLSPart1 = 1,     ///< the parameters of part 1
    KelErrorNLSPart2 = 2,     ///< the parameters of part 2
    KelErrorNLSPart3 = 3,     ///< the parameters of part 3
};

/// A platform error: a message of a catalog, with a severity and NLS message parameters.
///
/// The library reads an error's severity, catalog, key and parameters to make a cell of another
/// monitor with the same message, and copies the parameters onto that cell's error with the
/// setters (at most three a group).
class KelError : public KelBaseUnknown {
public:
    /// The error's severity.
    /// @return the severity; the reference host answers 2 for its refusals and 0 once the error
    ///         is unusable.
    virtual int GetSeverity() = 0;
    /// The name of the message catalog that holds the error's message.
    /// @return the catalog's name; empty once the error is unusable.
    virtual KelString GetCatalogName() = 0;
    /// The key of the error's message in its catalog.
    /// @return the key; empty once the error is unusable.
    virtual KelString GetMessageKey() = 0;

    /// Hands out the message parameters as an array made with new[], which the caller frees with
    /// delete[]. The library does not read the result: a null array means "no parameters", and
    /// it reads no more elements than the counts describe.
    /// @param[out] array  receives the array, or null (with counts of 0) when the error has none
    ///                    of that kind.
    /// @param[out] count  kind 1, 2 or 3: the number of that part's parameters. Kind 0: the
    ///                    whole-message count, whose parameters are read from index 0.
    /// @param kind  1, 2 or 3 for that part's parameters; 0 for the three parts one after the
    ///              other (part 1 from index 0, part 2 after it, part 3 after that). The array
    ///              must hold at least as many elements as the largest of `count` and the sum of
    ///              the part counts (the reference host pads it with empty strings).
    /// @param[out] part1Count  kind 0: receives the number of part-1 parameters, where not null.
    /// @param[out] part2Count  kind 0: receives the number of part-2 parameters, where not null.
    /// @param[out] part3Count  kind 0: receives the number of part-3 parameters, where not null.
    /// @retval S_OK          the array and the counts are set (a null array when there are none)
    /// @retval E_INVALIDARG  `kind` is none of the four; array null, counts 0
    /// @retval E_FAIL        the error is unusable; array null, counts 0
    virtual long GetNLSParametersArray(KelUnicodeString*& array, int& count,
                                       KelErrorNLSMsgSpecifier kind, int* part1Count = nullptr,
                                       int* part2Count = nullptr, int* part3Count = nullptr) = 0;

    /// Replaces the whole-message parameters. The error keeps copies. The library does not read
    /// the result.
    /// @param count  1 to 3, followed by that many `KelUnicodeString*` arguments (a null one
    ///               stands for the empty string).
    /// @retval S_OK          the parameters are replaced
    /// @retval E_INVALIDARG  `count` is outside 1..3; nothing is read or changed
    /// @retval E_FAIL        the error is unusable
    virtual long SetNLSParameters(int count, ...) = 0;
    /// Replaces the part-1 parameters, as SetNLSParameters does.
    /// @param count  1 to 3, followed by that many `KelUnicodeString*` arguments.
    /// @retval S_OK          the parameters are replaced
    /// @retval E_INVALIDARG  `count` is outside 1..3; nothing is read or changed
    /// @retval E_FAIL        the error is unusable
    virtual long SetNLSPart1Parameters(int count, ...) = 0;
    /// Replaces the part-2 parameters, as SetNLSParameters does.
    /// @param count  1 to 3, followed by that many `KelUnicodeString*` arguments.
    /// @retval S_OK          the parameters are replaced
    /// @retval E_INVALIDARG  `count` is outside 1..3; nothing is read or changed
    /// @retval E_FAIL        the error is unusable
    virtual long SetNLSPart2Parameters(int count, ...) = 0;
    /// Replaces the part-3 parameters, as SetNLSParameters does. The first part-3 parameter is
    /// the text the library copies into the caller's monitor for a refusal.
    /// @param count  1 to 3, followed by that many `KelUnicodeString*` arguments.
    /// @retval S_OK          the parameters are replaced
    /// @retval E_INVALIDARG  `count` is outside 1..3; nothing is read or changed
    /// @retval E_FAIL        the error is unusable
    virtual long SetNLSPart3Parameters(int count, ...) = 0;

    /// Makes an error the session's last error, or clears it. The library calls it with null on
    /// each error of a simulation's rows once it has read it, and does not read the result.
    /// @param value  the new last error (the session takes a reference of its own); null clears
    ///               the session's last error.
    /// @retval S_OK          done
    /// @retval E_INVALIDARG  `value` is not an error of this platform, or no longer usable; the
    ///                       session's last error is cleared
    /// @retval E_FAIL        the error called is unusable; nothing changed
    virtual long KelSetLastError(KelError* value) = 0;
};

/// One cell of an error monitor: an error about one object.
class KelIAdpErrorCell : public KelBaseUnknown {
public:
    /// The cell's error. The library does not read the result: a null `error` means "none".
    /// @param[out] error  receives the error with one reference for the caller, or null.
    /// @retval S_OK     `error` is set
    /// @retval S_FALSE  the cell has no error; `error` is null
    /// @retval E_FAIL   the cell is unusable; `error` is null
    virtual long GetError(KelError*& error) = 0;
    /// The object the cell is about. The library does not read the result: a null
    /// `identificator` means "none", and such a cell sets no object aside.
    /// @param[out] identificator  receives the identificator with one reference for the caller,
    ///                            or null when the cell names none.
    /// @retval S_OK     `identificator` is set
    /// @retval S_FALSE  the cell names no object; `identificator` is null
    /// @retval E_FAIL   the cell is unusable; `identificator` is null
    virtual long GetIdentificator(KelIAdpPLMIdentificator*& identificator) = 0;
};

/// Walks a monitor's cells in the order they were added.
class KelIAdpErrorCellIterator : public KelBaseUnknown {
public:
    /// The next cell. The library reads the result of the first call only (a negative one ends
    /// the walk before it starts); after that only a null `cell` ends it, so an iterator must
    /// hand out null once the cells are exhausted, also after a failure.
    /// @param[out] cell  receives the next cell with one reference for the caller, or null once
    ///                   none is left.
    /// @retval S_OK     `cell` is the next cell
    /// @retval S_FALSE  no cell is left; `cell` is null
    /// @retval E_FAIL   the iterator is unusable; `cell` is null
    virtual long Next(KelIAdpErrorCell*& cell) = 0;
};

class KelAdpResultIterator;

/// Collects error cells.
class KelIAdpErrorMonitor : public KelBaseUnknown {
public:
    /// A walk over the monitor's cells, from the first. The library uses the iterator only with
    /// a result of zero or more and a non-null pointer.
    /// @param[out] iterator  receives the iterator with one reference for the caller; null on
    ///                       failure.
    /// @param filter  0 walks every cell (what the library asks); another value walks the cells
    ///                of that severity.
    /// @retval S_OK        `iterator` is set
    /// @retval "negative"  no iterator (the reference host: E_FAIL once the monitor is
    ///                     unusable); `iterator` is null
    virtual long GetErrorCellIterator(KelIAdpErrorCellIterator*& iterator, int filter) = 0;
    /// Adds a cell whose error carries `message` as its first part-3 parameter. The library
    /// copies each refusal of a failed deletion into its caller's monitor this way, and does not
    /// read the result.
    /// @param catalog  the message catalog of the cell's error.
    /// @param key  the message key of the cell's error.
    /// @param message  the error's first part-3 parameter.
    /// @param severity  the error's severity.
    /// @param identificator  the object the cell is about; it stays the caller's, and the cell
    ///                       takes a reference of its own. Null allowed.
    /// @retval S_OK    the cell is added
    /// @retval E_FAIL  the monitor is unusable; nothing added
    virtual long AddErrorCell(const KelString& catalog, const KelString& key,
                              const KelUnicodeString& message, int severity,
                              KelIAdpPLMIdentificator* identificator) = 0;
    /// Adds a cell without parameters and hands it out. The library passes `cell` null, does not
    /// read the result and takes a null `cell` for "no cell made".
    /// @param catalog  the message catalog of the cell's error.
    /// @param key  the message key of the cell's error.
    /// @param severity  the error's severity.
    /// @param identificator  the object the cell is about; it stays the caller's, and the cell
    ///                       takes a reference of its own. Null allowed.
    /// @param[out] cell  always written: the new cell with one reference for the caller, or null
    ///                   when none could be made.
    /// @retval S_OK    the cell is added and handed out
    /// @retval E_FAIL  the monitor is unusable; `cell` is null
    virtual long CreateErrorCell(const KelString& catalog, const KelString& key, int severity,
                                 KelIAdpPLMIdentificator* identificator,
                                 KelIAdpErrorCell*& cell) = 0;
    /// Adds a cell for every error of every row of a simulation, in row order, up to and
    /// including the first row delivered with a failure code. The library hands its caller's
    /// monitor the simulation this way and passes a negative result on as its own.
    /// @param iterator  the simulation's rows; it stays the caller's, and later walks of it are
    ///                  unaffected.
    /// @retval S_OK          the cells are added
    /// @retval E_INVALIDARG  `iterator` is null; nothing added
    /// @retval E_FAIL        the monitor is unusable; nothing added
    virtual long AddErrorsFromResultIterator(KelAdpResultIterator* iterator) = 0;
};

/// Makes error monitors.
class KEL_PLATFORM_API KelAdpErrorMonitorFactory {
public:
    /// Makes a new, empty monitor. The library makes one for each deletion attempt and for each
    /// display-name lookup; the lookup fails unless the result is exactly 0, the deletion needs a
    /// non-null monitor to read the refusals from.
    /// @param[in,out] id  the monitor's identifier; the library passes a nil one, which the
    ///                    reference host leaves unchanged.
    /// @param[out] monitor  receives the monitor with one reference for the caller; null on
    ///                      failure.
    /// @retval 0           `monitor` is a new, empty monitor
    /// @retval "non-zero"  no monitor; `monitor` is null
    static long CreateErrorMonitor(KelUuid& id, KelIAdpErrorMonitor*& monitor);
};

/// The rows of a simulated deletion. A plain object: its receiver deletes it.
class KEL_PLATFORM_API KelAdpResultIterator {
public:
    /// For the implementations only.
    KelAdpResultIterator();
    /// Destroys the iterator and gives back what its rows still hold.
    virtual ~KelAdpResultIterator();
    KelAdpResultIterator(const KelAdpResultIterator&) = delete;
    KelAdpResultIterator& operator=(const KelAdpResultIterator&) = delete;

    /// Delivers the row after a position. The library walks the rows twice, each time from
    /// position 0 with one variable that this member advances, and tells the end by exactly 1.
    /// @param[in,out] position  0 starts a walk from the first row; advanced past the row
    ///                          delivered.
    /// @param[out] identificator  receives the identificator of the row's object with one
    ///                            reference for the caller; null when the row names none, and
    ///                            at the end.
    /// @param[in,out] errors  receives, behind what it held, the row's errors with one reference
    ///                        each for the caller.
    /// @retval 0           a row is delivered (a row without errors may be deleted); the library
    ///                     takes every success code but 1 the same way
    /// @retval 1           no row is left; nothing delivered
    /// @retval "negative"  failure; whatever was delivered is still handed over, and the
    ///                     library's walk ends after this row (the reference host answers
    ///                     E_INVALIDARG for a negative position, and a planned row's code)
    virtual long Next(int& position, KelIAdpPLMIdentificator*& identificator,
                      KelListPtrKelError& errors) = 0;
};

/// The adapter's deletion and its simulation.
class KEL_PLATFORM_API KelAdpProtectedDeleteServices {
public:
    /// Deletes objects, all or nothing.
    ///
    /// The library's retry depends on exactly E_FAIL: it then reads the refused objects from
    /// `monitor`, sets them and what lies below them aside and tries the rest again. Any other
    /// negative code ends the deletion with that code.
    /// @param identificators  the objects; only read. Null and unknown entries are skipped.
    /// @param monitor  receives one cell per refused object, naming it, with the reason as its
    ///                 error; null allowed (the reporter form of RunDelete passes none).
    /// @retval S_OK        everything was deleted (also when no entry named an object)
    /// @retval E_FAIL      some objects were refused: nothing is deleted, and `monitor` has the
    ///                     cells
    /// @retval "negative"  the deletion could not be attempted; nothing deleted. The reference
    ///                     host answers KelHost::kConcurrentChangeCode, kDatabaseBusyCode and
    ///                     kOutcomeUnknownCode (which may have deleted) on a shared database
    static long DeleteReferences(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                 KelIAdpErrorMonitor* monitor);
    /// Simulates the deletion: which objects the deletion would refuse, and why.
    ///
    /// The library passes a negative result on. A success with a null iterator has no rows to
    /// read: the monitor form of IsDeleteAuthorized answers E_FAIL on it, the reporter form
    /// authorizes everything. A success other than S_OK is a reservation on which the reporter
    /// form authorizes everything without reading the rows (and RunDelete deletes nothing).
    /// @param identificators  the objects; only read. Null and unknown entries are skipped.
    /// @param[out] iterator  receives an iterator with one row per object, in order, with the
    ///                       errors that would refuse it; null on failure. The caller deletes
    ///                       it.
    /// @retval S_OK        `iterator` is set
    /// @retval "negative"  no simulation; `iterator` is null
    static long SimulateDeletion(const KelListPtrKelIAdpPLMIdentificator& identificators,
                                 KelAdpResultIterator*& iterator);
};
