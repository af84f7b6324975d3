// SPDX-License-Identifier: Apache-2.0
// Lists, strings, UUIDs and PLM id values.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "HostCore.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelStrings.h"

// Implements one-based lists of pointers and integers, narrow and wide strings, a fixed-size UUID
// and an id value kept as raw bytes. Callers count positions from 1; Slot checks most of them and
// turns them into vector indexes, and a position out of range ends the process here instead of
// returning an error. Wide text passes through code points in both directions: DecodeUtf8 and
// ToWide build it, FromWide and EncodeUtf8 turn it back into UTF-8. Comparisons return int, with 1
// for true and 0 for false.
void KelCollecIndexFault(const char* list, int index, int size) {
    std::fprintf(stderr, "%s: index %d outside 1..%d (size %d)\n", list ? list : "list", index,
                 size, size);
    // Flushed by hand because abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

namespace {

// In a list of 3, position 3 gives index 2, while 0 and 4 abort. An empty list has no valid
// position. The fault does not return, so the subtraction sees only checked values.
std::size_t Slot(int position, int size, const char* list) {
    if (position < 1 || position > size) KelCollecIndexFault(list, position, size);
    return static_cast<std::size_t>(position - 1);
}

// ---- UTF-8 and wide strings ------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; malformed sequences, overlong forms, surrogates and values above U+10FFFF each
// give one replacement character.
std::u32string DecodeUtf8(const char* text) {
    std::u32string out;
    // Read as unsigned bytes: where char is signed, a byte such as 0xC3 would be negative and pass
    // the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        int length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07u;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up costs one byte and
            // one replacement character.
            out.push_back(kReplacement);
            ++p;
            continue;
        }
        // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
        // text stops the loop before reading past it. E2 82 AC runs 0x2, 0x82, 0x20AC.
        int read = 1;
        while (read < length && (p[read] & 0xC0) == 0x80) {
            value = (value << 6) | (p[read] & 0x3Fu);
            ++read;
        }
        // Skips only the bytes accepted so far, so the byte that broke a sequence is decoded again
        // as a lead: C3 41 gives a replacement character and then 'A'.
        p += read;
        // Indexed by sequence length, the smallest value that needs that many bytes. C0 80 decodes
        // to 0, below 0x80, and is rejected as overlong.
        static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (read < length || value < kMinimum[length] || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(kReplacement);
        } else {
            out.push_back(value);
        }
    }
    return out;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which FromWide ensures. 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void EncodeUtf8(char32_t value, std::string& out) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

// wchar_t holds UTF-16 where it has 16 bits (Windows) and UTF-32 elsewhere.
std::wstring ToWide(const std::u32string& code_points) {
    std::wstring out;
    out.reserve(code_points.size());
    for (char32_t value : code_points) {
        if constexpr (sizeof(wchar_t) == 2) {
            if (value >= 0x10000) {
                // 0x1F600 leaves offset 0xF600; its upper bits give 0xD83D and its low ten bits
                // 0xDE00.
                const char32_t offset = value - 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(value));
    }
    return out;
}

std::u32string FromWide(const std::wstring& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Widened through the unsigned type of the same size, so that a signed wchar_t with its
        // top bit set is not sign-extended.
        auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate counts only when a low one follows; the size test keeps a trailing
            // high surrogate from reading past the text.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
                auto low =
                    static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    // The low half is already used up; without this step it would come out again
                    // as a replacement character.
                    ++i;
                    continue;
                }
            }
        }
        // Catches unpaired surrogates with either wchar_t size, and values beyond Unicode where
        // wchar_t has 32 bits.
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) unit = kReplacement;
        out.push_back(unit);
    }
    return out;
}

}  // namespace

// ---- KelRawCollPV ------------------------------------------------------------------------------

KelRawCollPV::KelRawCollPV(int initialCapacity) {
    // A negative capacity would become a huge size_t in the cast, so zero and below reserve
    // nothing.
    if (initialCapacity > 0) items_.reserve(static_cast<std::size_t>(initialCapacity));
}
KelRawCollPV::KelRawCollPV(const KelRawCollPV& other) = default;
KelRawCollPV::~KelRawCollPV() = default;
KelRawCollPV& KelRawCollPV::operator=(const KelRawCollPV& other) = default;

int KelRawCollPV::operator!=(const KelRawCollPV& other) const {
    return items_ == other.items_ ? 0 : 1;
}

// The returned size is also the one-based position of the new entry.
int KelRawCollPV::Append(void* value) {
    items_.push_back(value);
    return Size();
}

int KelRawCollPV::InsertAt(int position, void* value) {
    // Size() + 1 is allowed and appends, which is why Slot, with its stricter upper limit, is not
    // used here.
    if (position < 1 || position > Size() + 1)
        KelCollecIndexFault("KelRawCollPV", position, Size());
    items_.insert(items_.begin() + (position - 1), value);
    return Size();
}

int KelRawCollPV::RemoveNulls() {
    const int before = Size();
    // The remaining entries keep their order but move up, so positions noted earlier may no longer
    // hold.
    std::erase(items_, nullptr);
    return before - Size();
}

int KelRawCollPV::RemovePosition(int position, unsigned int count) {
    const std::size_t first = Slot(position, Size(), "KelRawCollPV");
    // A count beyond the end is cut to what is left: with 5 entries, position 4 and count 10
    // remove 2. Position is checked even when count is 0.
    const std::size_t removed = std::min<std::size_t>(count, items_.size() - first);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
                 items_.begin() + static_cast<std::ptrdiff_t>(first + removed));
    return static_cast<int>(removed);
}

void KelRawCollPV::RemovePosition(int position) {
    RemovePosition(position, 1u);
}

// Removes the first match alone and returns the position it had, or 0 when the value is absent.
int KelRawCollPV::RemoveValue(void* value) {
    const int position = Locate(value);
    if (position != 0) items_.erase(items_.begin() + (position - 1));
    return position;
}

int KelRawCollPV::Locate(void* value) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == value) return static_cast<int>(i + 1);
    }
    return 0;
}

// Drops the pointers without deleting what they point to. Clearing leaves the vector's capacity in
// place, so giving memory back takes the separate shrink request.
void KelRawCollPV::RemoveAll(KelCollec::MemoryHandling mode) {
    items_.clear();
    if (mode == KelCollec::ReleaseAllocatedMemory) items_.shrink_to_fit();
}

// ---- KelRawCollint
// -------------------------------------------------------------------------------

KelRawCollint::KelRawCollint() = default;
KelRawCollint::KelRawCollint(const KelRawCollint& other) = default;
KelRawCollint::~KelRawCollint() = default;
KelRawCollint& KelRawCollint::operator=(const KelRawCollint& other) = default;

// The reference points into the vector, so an Append that reallocates leaves it dangling.
int& KelRawCollint::operator[](int position) {
    return items_[Slot(position, Size(), "KelRawCollint")];
}
int KelRawCollint::operator[](int position) const {
    return items_[Slot(position, Size(), "KelRawCollint")];
}
int KelRawCollint::Append(int value) {
    items_.push_back(value);
    return Size();
}
void KelRawCollint::RemovePosition(int position) {
    items_.erase(items_.begin() +
                 static_cast<std::ptrdiff_t>(Slot(position, Size(), "KelRawCollint")));
}
void KelRawCollint::RemoveAll(KelCollec::MemoryHandling mode) {
    items_.clear();
    if (mode == KelCollec::ReleaseAllocatedMemory) items_.shrink_to_fit();
}
int KelRawCollint::Size() const {
    return static_cast<int>(items_.size());
}

// ---- KelString ---------------------------------------------------------------------------------

KelString::KelString() = default;
// Null becomes empty text, since std::string must not be built from a null pointer.
KelString::KelString(const char* text) : text_(text ? text : "") {}
KelString::KelString(const KelString& other) = default;
KelString& KelString::operator=(const KelString& other) = default;
KelString::~KelString() = default;

int KelString::operator==(const char* text) const {
    return text_ == (text ? text : "") ? 1 : 0;
}
int KelString::operator==(const KelString& other) const {
    return text_ == other.text_ ? 1 : 0;
}
// Counts bytes: a character that takes two bytes in UTF-8 adds 2.
int KelString::GetLengthInChar() const {
    return static_cast<int>(text_.size());
}
// The pointer belongs to this string and must not be kept past its destruction or the next
// assignment.
const char* KelString::CastToCharPtr() const {
    return text_.c_str();
}

// ---- KelUnicodeString --------------------------------------------------------------------------

KelUnicodeString::KelUnicodeString() = default;
KelUnicodeString::KelUnicodeString(const char* utf8)
    : text_(ToWide(DecodeUtf8(utf8 ? utf8 : ""))) {}
KelUnicodeString::KelUnicodeString(const KelUnicodeString& other) = default;
KelUnicodeString& KelUnicodeString::operator=(const KelUnicodeString& other) = default;
KelUnicodeString::~KelUnicodeString() {
    // Runs while text_ is still alive, and for copies and temporaries as well.
    kelhost::ForgetParameterArray(this);
}

// Compares stored units without normalising, so a precomposed accented letter differs from a base
// letter plus combining accent.
int KelUnicodeString::operator==(const KelUnicodeString& other) const {
    return text_ == other.text_ ? 1 : 0;
}

// Counted in characters (code points), so that the length is the same with either wchar_t.
int KelUnicodeString::GetLengthInChar() const {
    return static_cast<int>(FromWide(text_).size());
}

std::string KelUnicodeString::ConvertToUtf8() const {
    std::string out;
    for (char32_t value : FromWide(text_)) EncodeUtf8(value, out);
    return out;
}

// ---- KelUuid
// -------------------------------------------------------------------------------------

KelUuid::KelUuid() : bytes_{} {}
KelUuid::KelUuid(const KelUuid& other) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
}
KelUuid& KelUuid::operator=(const KelUuid& other) {
    // memmove allows source and target to overlap, so assigning a UUID to itself is well defined.
    std::memmove(bytes_, other.bytes_, sizeof bytes_);
    return *this;
}
KelUuid::~KelUuid() = default;

int KelUuid::IsNil() const {
    for (unsigned char byte : bytes_) {
        if (byte != 0) return 0;
    }
    return 1;
}

// ---- KelPLMID ----------------------------------------------------------------------------------

KelPLMID::KelPLMID() = default;
KelPLMID::KelPLMID(const char* bytes, int size) {
    // The length comes from size and not from a terminator, so zero bytes inside the id are kept.
    // Null bytes or a size below 1 leave the id empty.
    if (bytes && size > 0) bytes_.assign(bytes, static_cast<std::size_t>(size));
}
KelPLMID::KelPLMID(const KelPLMID& other) = default;
KelPLMID& KelPLMID::operator=(const KelPLMID& other) = default;
KelPLMID::~KelPLMID() = default;

int KelPLMID::Size() const {
    return static_cast<int>(bytes_.size());
}
std::string KelPLMID::ToString() const {
    return bytes_;
}
