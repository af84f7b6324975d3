// SPDX-License-Identifier: Apache-2.0
/// @file
//// @file
/// Export macro of the KelPLMDeleteServices library.
#pragma once

#if defined(_WIN32)
#if defined(KEL_DELETE_SERVICES_BUILD)
#define KEL_DELETE_SERVICES_API __declspec(dllexport)
#else
#define KEL_DELETE_SERVICES_API __declspec(dllimport)
#endif
#else
/// Exports a symbol of the library while it is built, and imports it elsewhere.
#define KEL_DELETE_SERVICES_API __attribute__((visibility("default")))
#endif
