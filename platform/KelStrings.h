// SPDX-License-Identifier: Apache-2.0
/// @file
/// Platform strings and the identifier value type.
///
/// The library makes, copies and destroys these values on its own stack and in value lists, so
/// their sizes and members are part of the contract: a KelString holds one std::string, a
/// KelUnicodeString one std::wstring, a KelUuid 16 bytes.
#pragma once

#include <string>

#include "KelCollections.h"
#include "KelPlatformExport.h"

/// A narrow string, built from and compared with literals.
class KEL_PLATFORM_API KelString {
public:
    /// An empty string.
    KelString();
    /// A string holding a copy of a text.
    /// @param text  the NUL-terminated text; null gives the empty string.
    KelString(const char* text);  // NOLINT(google-explicit-constructor): built from literals
    /// A copy of another string.
    /// @param other  the string copied.
    KelString(const KelString& other);
    /// Makes this string a copy of another.
    /// @param other  the string copied.
    /// @return this string.
    KelString& operator=(const KelString& other);
    ~KelString();

    /// Compares the text with a literal.
    /// @param text  the NUL-terminated text; null equals the empty string.
    /// @return 1 when the texts are equal, else 0.
    int operator==(const char* text) const;
    /// Compares two strings.
    /// @param other  the string compared with.
    /// @return 1 when both hold the same text, else 0.
    int operator==(const KelString& other) const;
    /// Compares the text with a literal.
    /// @param text  the NUL-terminated text; null equals the empty string.
    /// @return 0 when the texts are equal, else 1.
    int operator!=(const char* text) const { return operator==(text) ? 0 : 1; }

    /// The length of the text.
    /// @return the number of characters (bytes) of the text.
    int GetLengthInChar() const;
    /// The text.
    /// @return the text, NUL-terminated, never null; valid while the string is neither changed
    ///         nor destroyed.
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
    /// The string that a UTF-8 text spells.
    /// @param utf8  the NUL-terminated UTF-8 text; null gives the empty string. The reference
    ///              host reads each malformed sequence as one U+FFFD.
    explicit KelUnicodeString(const char* utf8);
    /// A copy of another string.
    /// @param other  the string copied.
    KelUnicodeString(const KelUnicodeString& other);
    /// Makes this string a copy of another.
    /// @param other  the string copied.
    /// @return this string.
    KelUnicodeString& operator=(const KelUnicodeString& other);
    ~KelUnicodeString();

    /// Compares two strings.
    /// @param other  the string compared with.
    /// @return 1 when both hold the same text, else 0.
    int operator==(const KelUnicodeString& other) const;
    /// Compares two strings.
    /// @param other  the string compared with.
    /// @return 0 when both hold the same text, else 1.
    int operator!=(const KelUnicodeString& other) const { return operator==(other) ? 0 : 1; }

    /// The length of the text.
    /// @return the number of characters (code points) of the text.
    int GetLengthInChar() const;
    /// Whether the string is empty.
    /// @return 1 when the string is empty, else 0.
    int IsEmpty() const { return GetLengthInChar() == 0 ? 1 : 0; }
    /// The text as UTF-8.
    /// @return the text, encoded as UTF-8.
    std::string ConvertToUtf8() const;

private:
    std::wstring text_;
};

/// A universally unique identifier. A default-constructed one is the nil value.
class KEL_PLATFORM_API KelUuid {
public:
    /// The nil value.
    KelUuid();
    /// A copy of another identifier.
    /// @param other  the identifier copied.
    KelUuid(const KelUuid& other);
    /// Makes this identifier a copy of another.
    /// @param other  the identifier copied.
    /// @return this identifier.
    KelUuid& operator=(const KelUuid& other);
    ~KelUuid();

    /// Whether this is the nil value.
    /// @return 1 when all 16 bytes are 0, else 0.
    int IsNil() const;

private:
    unsigned char bytes_[16];
};

/// A 1-based list of narrow strings.
class KelListValKelString : public KelTypedValList<KelString> {};
/// A 1-based list of wide strings.
class KelListValKelUnicodeString : public KelTypedValList<KelUnicodeString> {};
