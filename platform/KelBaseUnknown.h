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
///
/// The library calls AddRef and Release only, and reads neither result; it never calls
/// QueryInterface. Its own references follow the rule of the file's description: every reference
/// it receives or takes is given back before the service that took it returns, except those it
/// hands to its caller.
class KelBaseUnknown {
public:
    /// Asks for another interface of the same object.
    /// @param interfaceName  the name of the interface, as its class is named ("KelError").
    /// @param[out] object  receives the interface with one reference for the caller; null when
    ///                     the object does not offer it.
    /// @retval 0           `object` holds the interface
    /// @retval "negative"  the object does not offer it (the reference host answers 0x80004002,
    ///                     or E_INVALIDARG for a null `object`); `object` is null
    virtual long QueryInterface(const char* interfaceName, void** object) = 0;
    /// Takes one reference.
    /// @return the new count, for diagnostics only: callers must not decide anything by it.
    virtual unsigned long AddRef() = 0;
    /// Gives back one reference; the last one destroys the object.
    /// @return the new count, for diagnostics only: callers must not decide anything by it.
    virtual unsigned long Release() = 0;

protected:
    /// For the implementations only.
    KelBaseUnknown() = default;
    /// For the implementations only.
    KelBaseUnknown(const KelBaseUnknown&) = default;
    /// For the implementations only: copies nothing, the base has no state.
    /// @return this object.
    KelBaseUnknown& operator=(const KelBaseUnknown&) = default;
    /// Objects are destroyed by their last Release, never through this base.
    virtual ~KelBaseUnknown() = default;
};
