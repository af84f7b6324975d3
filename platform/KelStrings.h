// SPDX-License-Identifier: Apache-2.0
/// @file
/// Platform strings and the identifier value type.
#pragma once

#include <string>

#include "KelCollections.h"
#include "KelPlatformExport.h"

/// A narrow string, built from and compared with literals.
class KEL_PLATFORM_API KelString {
public:
    /// An empty string.
    KelString();
    /// A string holding a copy of `text` (a null `text` gives the empty string).
    KelString(const char* text);  // NOLINT(google-explicit-constructor): built from literals
    /// A copy of `other`.
    KelString(const KelString& other);
    /// Makes this string a copy of `other`; returns this string.
    KelString& operator=(const KelString& other);
    ~KelString();

    /// 1 when the text equals `text` (a null `text` equals the empty string), else 0.
    int operator==(const char* text) const;
    /// 1 when both strings hold the same text, else 0.
    int operator==(const KelString& other) const;
    /// 0 when the text equals `text`, else 1.
    int operator!=(const char* text) const { return operator==(text) ? 0 : 1; }

    /// The length of the text in characters.
    int GetLengthInChar() const;
    /// The text, NUL-terminated; valid while the string is neither changed nor destroyed.
    const char* CastToCharPtr() const;

private:
    std::string text_;
};

/// A wide string. It is built from and read back as UTF-8, the form the host's database and
/// tools use.
class KEL_PLATFORM_API KelUnicodeString {
public:
    /// An empty string.
    KelUnicodeString();
    /// The string that the UTF-8 text `utf8` spells.
    explicit KelUnicodeString(const char* utf8);
    /// A copy of `other`.
    KelUnicodeString(const KelUnicodeString& other);
    /// Makes this string a copy of `other`; returns this string.
    KelUnicodeString& operator=(const KelUnicodeString& other);
    ~KelUnicodeString();

    /// 1 when both strings hold the same text, else 0.
    int operator==(const KelUnicodeString& other) const;
    /// 0 when both strings hold the same text, else 1.
    int operator!=(const KelUnicodeString& other) const { return operator==(other) ? 0 : 1; }

    /// The length of the text in characters.
    int GetLengthInChar() const;
    /// 1 when the string is empty, else 0.
    int IsEmpty() const { return GetLengthInChar() == 0 ? 1 : 0; }
    /// The text as UTF-8.
    std::string ConvertToUtf8() const;

private:
    std::wstring text_;
};

/// A universally unique identifier. A default-constructed one is the nil value.
class KEL_PLATFORM_API KelUuid {
public:
    /// The nil value.
    KelUuid();
    /// A copy of `other`.
    KelUuid(const KelUuid& other);
    /// Makes this identifier a copy of `other`; returns this identifier.
    KelUuid& operator=(const KelUuid& other);
    ~KelUuid();

    /// 1 when this is the nil value, else 0.
    int IsNil() const;

private:
    unsigned char bytes_[16];
};

/// A 1-based list of narrow strings.
class KelListValKelString : public KelTypedValList<KelString> {};
/// A 1-based list of wide strings.
class KelListValKelUnicodeString : public KelTypedValList<KelUnicodeString> {};
