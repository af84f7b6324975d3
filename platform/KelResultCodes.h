// SPDX-License-Identifier: Apache-2.0
/// @file
/// Result codes shared by the platform and its client libraries.
///
/// A code is a 32-bit signed value: zero or positive is a success, negative a failure.
///
///   code           value        returned when
///   S_OK           0            the operation did what was asked
///   S_FALSE        1            a success with a reservation (see the operation)
///   E_FAIL         0x80004005   the operation failed, or refused part of what was asked
///   E_INVALIDARG   0x80070057   an argument (typically an empty input list) was refused
///
/// On Windows the codes come from the SDK's <winerror.h>, so a translation unit that sees both
/// this header and the SDK's agrees with it in either include order. Elsewhere every code is a
/// literal of type `long`, without a cast, so that consumers building with -Wold-style-cast see no
/// warning. `long` may have 64 bits there: the failure codes are written as the negative numbers
/// that their 32-bit patterns stand for, so that they stay negative (0x80004005L alone would be a
/// large positive number there and turn failures into successes).
#pragma once

#if defined(_WIN32)
// <winerror.h> casts its codes to HRESULT without declaring it; declare it as <winnt.h> does, so
// that either header may come first without pulling the rest of the Windows headers in.
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef long HRESULT;
#endif
#include <winerror.h>
#else
#ifndef S_OK
/// The operation did what was asked.
#define S_OK 0L
#endif
#ifndef S_FALSE
/// A success with a reservation (see the operation).
#define S_FALSE 1L
#endif
#ifndef E_FAIL
/// The operation failed, or refused part of what was asked: 0x80004005 as a 32-bit signed value,
/// -0x7FFFBFFB.
#define E_FAIL (-0x7FFFBFFBL)
#endif
#ifndef E_INVALIDARG
/// An argument (typically an empty input list) was refused: 0x80070057 as a 32-bit signed value,
/// -0x7FF8FFA9.
#define E_INVALIDARG (-0x7FF8FFA9L)
#endif
#endif
