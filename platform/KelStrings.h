// Platform strings and the identifier value type.
#pragma once

#include <string>

#include "KelCollections.h"
#include "KelPlatformExport.h"

// A narrow string, built from and compared with literals.
class KEL_PLATFORM_API KelString {
public:
    KelString();
    KelString(const char* text);  // NOLINT(google-explicit-constructor): built from literals
    KelString(const KelString& other);
    KelString& operator=(const KelString& other);
    ~KelString();

    // 1 when the text equals `text` (a null `text` equals the empty string), else 0.
    int operator==(const char* text) const;
    int operator==(const KelString& other) const;
    int operator!=(const char* text) const { return operator==(text) ? 0 : 1; }

    int GetLengthInChar() const;
    // The text, NUL-terminated; valid while the string is neither changed nor destroyed.
    const char* CastToCharPtr() const;

private:
    std::string text_;
};

// A wide string. It is built from and read back as UTF-8, the form the host's database and
// tools use.
class KEL_PLATFORM_API KelUnicodeString {
public:
    KelUnicodeString();
    explicit KelUnicodeString(const char* utf8);
    KelUnicodeString(const KelUnicodeString& other);
    KelUnicodeString& operator=(const KelUnicodeString& other);
    ~KelUnicodeString();

    int operator==(const KelUnicodeString& other) const;
    int operator!=(const KelUnicodeString& other) const { return operator==(other) ? 0 : 1; }

    int GetLengthInChar() const;
    int IsEmpty() const { return GetLengthInChar() == 0 ? 1 : 0; }
    // The text as UTF-8.
    std::string ConvertToUtf8() const;

private:
    std::wstring text_;
};

// A universally unique identifier. A default-constructed one is the nil value.
class KEL_PLATFORM_API KelUuid {
public:
    KelUuid();
    KelUuid(const KelUuid& other);
    KelUuid& operator=(const KelUuid& other);
    ~KelUuid();

    int IsNil() const;

private:
    unsigned char bytes_[16];
};

class KelListValKelString : public KelTypedValList<KelString> {};
class KelListValKelUnicodeString : public KelTypedValList<KelUnicodeString> {};
