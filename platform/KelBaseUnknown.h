// SPDX-License-Identifier: Apache-2.0
/// @file
/// The common base of every reference-counted platform interface.
///
/// A pointer handed out through an out-parameter carries one reference that belongs to the
/// receiver, who gives it back with Release. QueryInterface, AddRef and Release come first in every
/// interface, in that order.
#pragma once

#include "KelPlatformExport.h"

/// The base of every reference-counted platform interface.
/// The base of every reference-counted platform interface.
class KelBaseUnknown {
public:
    /// Asks for another interface of the same object, named by `interfaceName`. On success `object`
    /// receives it with one reference for the caller and the result is 0; otherwise `object` is set
    /// to null and the result is negative.
    virtual long QueryInterface(const char* interfaceName, void** object) = 0;
    /// Takes one reference. The result is the new count, for diagnostics only.
    virtual unsigned long AddRef() = 0;
    /// Gives back one reference; the last one destroys the object. The result is the new count,
    /// for diagnostics only.
    virtual unsigned long Release() = 0;

protected:
    /// For the implementations only.
    KelBaseUnknown() = default;
    /// For the implementations only.
    KelBaseUnknown(const KelBaseUnknown&) = default;
    /// For the implementations only.
    KelBaseUnknown& operator=(const KelBaseUnknown&) = default;
    /// Objects are destroyed by their last Release, never through this base.
    virtual ~KelBaseUnknown() = default;
};
