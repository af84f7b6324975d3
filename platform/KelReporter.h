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
    /// The entry's error with one reference for the caller, or null.
    virtual long GetError(KelError*& error) = 0;
};

/// A reporter. It is not reference counted: its owner keeps it alive.
class KelIReporter {
public:
    /// Adds an entry for `error` (which stays the caller's) under `name`, and hands the entry out
    /// with one reference.
    virtual long AddInfo(KelIReporterInfo*& entry, const KelUnicodeString& name,
                         KelError* error) = 0;
    /// The reporter's own list of entries; copying it takes no references.
    virtual const KelListPtrKelIReporterInfo& GetInfos() = 0;

protected:
    /// For the implementations only.
    KelIReporter() = default;
    /// For the implementations only.
    KelIReporter(const KelIReporter&) = default;
    /// For the implementations only.
    KelIReporter& operator=(const KelIReporter&) = default;
    virtual ~KelIReporter() = default;
};

/// Reports a failed check (`expression`, at `file`:`line`); the three texts are optional detail.
/// Returns the number of failed checks reported in the session so far.
KEL_PLATFORM_API int KelSysCheckFailure(const char* expression, const char* detail1,
                                        const char* detail2, const char* detail3, const char* file,
                                        int line);
