// SPDX-License-Identifier: Apache-2.0
/// @file
/// Export macro of the host platform's libraries.
///
/// The platform's symbols live in the host libraries (here: the reference host). They are exported
/// while a host library is built (KEL_PLATFORM_BUILD) and imported by everyone else.
#pragma once

#if defined(_WIN32)
#if defined(KEL_PLATFORM_BUILD)
#define KEL_PLATFORM_API __declspec(dllexport)
#else
#define KEL_PLATFORM_API __declspec(dllimport)
#endif
#else
/// Exports a platform symbol from the host library that defines it, and imports it elsewhere.
#define KEL_PLATFORM_API __attribute__((visibility("default")))
#endif
