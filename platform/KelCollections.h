// SPDX-License-Identifier: Apache-2.0
/// @file
/// Platform lists.
///
/// All lists are 1-based. Pointer lists hold raw pointers and never count references: copying,
/// emptying or destroying a list leaves the objects and their reference counts alone. An index
/// outside 1..Size() is a programming error; the platform reports it and stops the process.
#pragma once

#include <cstddef>
#include <vector>

#include "KelPlatformExport.h"

namespace KelCollec {
/// What RemoveAll does with the list's storage. Either way no element is released or freed.
enum MemoryHandling { KeepAllocatedMemory = 0, ReleaseAllocatedMemory = 1 };
}  // namespace KelCollec

/// Reports an index outside a list's bounds and stops the process.
[[noreturn]] KEL_PLATFORM_API void KelCollecIndexFault(const char* list, int index, int size);

/// A 1-based list of untyped pointers.
class KEL_PLATFORM_API KelRawCollPV {
public:
    /// `initialCapacity` reserves room for that many elements; the list starts empty.
    explicit KelRawCollPV(int initialCapacity = 0);
    /// A list of the same pointers.
    KelRawCollPV(const KelRawCollPV& other);
    virtual ~KelRawCollPV();
    /// Makes this list hold the pointers of `other`; returns this list.
    KelRawCollPV& operator=(const KelRawCollPV& other);

    /// 0 when both lists hold the same pointers in the same order, else 1.
    int operator!=(const KelRawCollPV& other) const;

    // Inline, as Size(): a loop over pairs of entries reads a list once a pair, and a call into
    // the platform's library for each would cost more than the reading.
    /// The entry at `position` (1 to Size()), to read or write.
    void*& operator[](int position) { return items_[Index(position)]; }
    /// The entry at `position` (1 to Size()).
    void* operator[](int position) const { return items_[Index(position)]; }

    /// Appends `value`; returns the new size, or 0 when nothing was changed.
    int Append(void* value);
    /// Inserts `value` at `position` (1 <= position <= Size() + 1); returns the new size, or 0
    /// when nothing was changed.
    int InsertAt(int position, void* value);
    /// Removes the null entries; returns the number of entries removed.
    int RemoveNulls();
    /// Removes `count` entries from `position` on; returns the number removed.
    int RemovePosition(int position, unsigned int count);
    /// Removes the entry at `position`.
    void RemovePosition(int position);
    /// Removes the first entry holding `value`; returns its former position, 0 when absent.
    int RemoveValue(void* value);
    /// The position of the first entry holding `value`, 0 when absent.
    int Locate(void* value) const;
    /// Removes every entry; `mode` says whether the storage is kept.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory);

    /// The number of entries.
    int Size() const { return static_cast<int>(items_.size()); }

private:
    std::size_t Index(int position) const {
        if (position < 1 || position > Size())
            KelCollecIndexFault("KelRawCollPV", position, Size());
        return static_cast<std::size_t>(position - 1);
    }

    std::vector<void*> items_;
};

/// A 1-based list of ints.
class KEL_PLATFORM_API KelRawCollint {
public:
    /// An empty list.
    KelRawCollint();
    /// A list of the same values.
    KelRawCollint(const KelRawCollint& other);
    ~KelRawCollint();
    /// Makes this list hold the values of `other`; returns this list.
    KelRawCollint& operator=(const KelRawCollint& other);

    /// The value at `position` (1 to Size()), to read or write.
    int& operator[](int position);
    /// The value at `position` (1 to Size()).
    int operator[](int position) const;
    /// Appends `value`; returns the new size.
    int Append(int value);
    /// Removes the value at `position`.
    void RemovePosition(int position);
    /// Removes every value; `mode` says whether the storage is kept.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory);
    /// The number of values.
    int Size() const;

private:
    std::vector<int> items_;
};

/// The typed pointer lists, `KelListPtr` + element type, over KelRawCollPV:
/// KelListPtrKelBaseUnknown, KelListPtrKelIPLMComponent, KelListPtrKelIAdpPLMIdentificator,
/// KelListPtrKelError, KelListPtrKelAdpQueryResult and KelListPtrKelIReporterInfo are this list of
/// their element type.
template <class T>
class KelTypedPtrList : public KelRawCollPV {
public:
    /// `initialCapacity` reserves room for that many elements; the list starts empty.
    explicit KelTypedPtrList(int initialCapacity = 0) : KelRawCollPV(initialCapacity) {}

    /// The slot is stored as an untyped pointer and read back as T*, as the platform lists do.
    T*& operator[](int position) {
        return reinterpret_cast<T*&>(KelRawCollPV::operator[](position));
    }
    /// The entry at `position` (1 to Size()).
    T* operator[](int position) const {
        return static_cast<T*>(KelRawCollPV::operator[](position));
    }
    /// Appends `value`; returns the new size, or 0 when nothing was changed.
    int Append(T* value) { return KelRawCollPV::Append(static_cast<void*>(value)); }
    /// Inserts `value` at `position` (1 <= position <= Size() + 1); returns the new size, or 0
    /// when nothing was changed.
    int InsertAt(int position, T* value) {
        return KelRawCollPV::InsertAt(position, static_cast<void*>(value));
    }
    /// Removes the first entry holding `value`; returns its former position, 0 when absent.
    int RemoveValue(T* value) { return KelRawCollPV::RemoveValue(static_cast<void*>(value)); }
    /// The position of the first entry holding `value`, 0 when absent.
    int Locate(T* value) const { return KelRawCollPV::Locate(static_cast<void*>(value)); }
};

/// The typed value lists, `KelListVal` + element type.
template <class T>
class KelTypedValList {
public:
    /// The number of values.
    int Size() const { return static_cast<int>(items_.size()); }
    /// The value at `position` (1 to Size()), to read or write.
    T& operator[](int position) {
        Check(position);
        return items_[static_cast<std::size_t>(position - 1)];
    }
    /// The value at `position` (1 to Size()).
    const T& operator[](int position) const {
        Check(position);
        return items_[static_cast<std::size_t>(position - 1)];
    }
    /// Appends a copy of `value`; returns the new size.
    int Append(const T& value) {
        items_.push_back(value);
        return Size();
    }
    /// Removes every value; `mode` says whether the storage is kept.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory) {
        items_.clear();
        if (mode == KelCollec::ReleaseAllocatedMemory) items_.shrink_to_fit();
    }

private:
    void Check(int position) const {
        if (position < 1 || position > Size()) KelCollecIndexFault("KelListVal", position, Size());
    }
    std::vector<T> items_;
};

class KelBaseUnknown;
class KelIPLMComponent;
class KelIAdpPLMIdentificator;
class KelError;
class KelAdpQueryResult;
class KelIReporterInfo;

/// @cond
#define KEL_DECLARE_PTR_LIST(Element)                             \
    class KelListPtr##Element : public KelTypedPtrList<Element> { \
    public:                                                       \
        explicit KelListPtr##Element(int initialCapacity = 0)     \
            : KelTypedPtrList<Element>(initialCapacity) {}        \
    }

KEL_DECLARE_PTR_LIST(KelBaseUnknown);
KEL_DECLARE_PTR_LIST(KelIPLMComponent);
KEL_DECLARE_PTR_LIST(KelIAdpPLMIdentificator);
KEL_DECLARE_PTR_LIST(KelError);
KEL_DECLARE_PTR_LIST(KelAdpQueryResult);
KEL_DECLARE_PTR_LIST(KelIReporterInfo);
#undef KEL_DECLARE_PTR_LIST
/// @endcond
