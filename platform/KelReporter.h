// SPDX-License-Identifier: Apache-2.0
/// @file
/// Reporters: where commands collect problems for the user.
#pragma once

#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPlatformExport.h"
#include "KelStrings.h"

class KelError;

/// One entry of a reporter.
class KelIReporterInfo : public KelBaseUnknown {
public:
    /// The entry's error. The library skips an entry on a negative result or a null error.
    /// @param[out] error  receives the error with one reference for the caller, or null.
    /// @retval S_OK        `error` is set
    /// @retval S_FALSE     the entry has no error; `error` is null
    /// @retval "negative"  no error (the reference host: E_FAIL once the entry is unusable);
    ///                     `error` is null
    virtual long GetError(KelError*& error) = 0;
};

/// A reporter. It is not reference counted: its owner keeps it alive. The caller of a service
/// implements it (the reference host offers KelHost::Reporter); the library only calls it.
class KelIReporter {
public:
    /// Adds an entry for an error. The library adds the errors of the first blocked object this
    /// way, gives the entry back at once and does not read the result.
    /// @param[out] entry  receives the new entry with one reference for the caller; null on
    ///                    failure.
    /// @param name  the name the entry is filed under (the library: the blocked object's display
    ///              name, empty when none can be read).
    /// @param error  the error; it stays the caller's, and the entry takes a reference of its
    ///               own.
    /// @retval S_OK        the entry is added and handed out
    /// @retval "negative"  nothing added; `entry` is null
    virtual long AddInfo(KelIReporterInfo*& entry, const KelUnicodeString& name,
                         KelError* error) = 0;
    /// The reporter's entries.
    /// @return the reporter's own list, in the order the entries were added; the library copies
    ///         it, which takes no references.
    virtual const KelListPtrKelIReporterInfo& GetInfos() = 0;

protected:
    /// For the implementations only.
    KelIReporter() = default;
    /// For the implementations only.
    KelIReporter(const KelIReporter&) = default;
    /// For the implementations only: copies nothing, the interface has no state.
    /// @return this reporter.
    KelIReporter& operator=(const KelIReporter&) = default;
    virtual ~KelIReporter() = default;
};

/// Reports a failed check. The library reports a reporter passed by a null reference this way, and
/// does not read the result.
/// @param expression  the failed check, as text.
/// @param detail1  optional detail; null allowed.
/// @param detail2  optional detail; null allowed.
/// @param detail3  optional detail; null allowed.
/// @param file  the source file of the check (the library passes its file name, without
///              folders).
/// @param line  the line of the check.
/// @return the number of failed checks reported in the session so far, this one included.
KEL_PLATFORM_API int KelSysCheckFailure(const char* expression, const char* detail1,
                                        const char* detail2, const char* detail3, const char* file,
                                        int line);
