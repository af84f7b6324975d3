// SPDX-License-Identifier: Apache-2.0
/// @file
/// Platform lists.
///
/// All lists are 1-based. Pointer lists hold raw pointers and never count references: copying,
/// emptying or destroying a list leaves the objects and their reference counts alone. An index
/// outside 1..Size() is a programming error; the platform reports it and stops the process.
///
/// Part of these lists is compiled into the library and its callers, not called in the platform:
/// KelRawCollPV's operator[] and Size() and every member of the two templates are inline, and
/// read the lists' storage (one std::vector of the element type) directly. A platform's library
/// must therefore be built from these very declarations, with the same C++ standard library, so
/// that the storage it fills is the storage the inline members read.
#pragma once

#include <cstddef>
#include <vector>

#include "KelPlatformExport.h"

namespace KelCollec {
/// What RemoveAll does with the list's storage. Either way no element is released or freed.
enum MemoryHandling { KeepAllocatedMemory = 0, ReleaseAllocatedMemory = 1 };
}  // namespace KelCollec

/// Reports an index outside a list's bounds and stops the process; it never returns. The inline
/// members of the lists call it, so the library needs it from the platform.
/// @param list  the name of the list's class, for the report; null allowed.
/// @param index  the index asked for.
/// @param size  the list's size at the time.
[[noreturn]] KEL_PLATFORM_API void KelCollecIndexFault(const char* list, int index, int size);

/// A 1-based list of untyped pointers.
class KEL_PLATFORM_API KelRawCollPV {
public:
    /// An empty list.
    /// @param initialCapacity  reserves room for that many elements; 0 or less reserves none.
    explicit KelRawCollPV(int initialCapacity = 0);
    /// A list of the same pointers.
    /// @param other  the list copied.
    KelRawCollPV(const KelRawCollPV& other);
    virtual ~KelRawCollPV();
    /// Makes this list hold the pointers of `other`.
    /// @param other  the list copied.
    /// @return this list.
    KelRawCollPV& operator=(const KelRawCollPV& other);

    /// Compares the pointers of two lists.
    /// @param other  the list compared with.
    /// @return 0 when both lists hold the same pointers in the same order, else 1.
    int operator!=(const KelRawCollPV& other) const;

    // Inline, as Size(): a loop over pairs of entries reads a list once a pair, and a call into
    // the platform's library for each would cost more than the reading.
    /// The entry at a position, to read or write.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the entry's slot.
    void*& operator[](int position) { return items_[Index(position)]; }
    /// The entry at a position.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the entry.
    void* operator[](int position) const { return items_[Index(position)]; }

    /// Appends a pointer; null is a valid entry.
    /// @param value  the pointer.
    /// @return the new size, or 0 when nothing was changed (the reference host always appends).
    int Append(void* value);
    /// Inserts a pointer before the entry at `position`.
    /// @param position  1 to Size() + 1 (Size() + 1 appends); anything else calls
    ///                  KelCollecIndexFault.
    /// @param value  the pointer.
    /// @return the new size, or 0 when nothing was changed.
    int InsertAt(int position, void* value);
    /// Removes the null entries; the others keep their order.
    /// @return the number of entries removed.
    int RemoveNulls();
    /// Removes entries from a position on.
    /// @param position  the first entry removed, 1 to Size(); anything else calls
    ///                  KelCollecIndexFault.
    /// @param count  how many to remove; fewer are removed when the list ends before.
    /// @return the number removed.
    int RemovePosition(int position, unsigned int count);
    /// Removes the entry at a position; the entries after it move up by one.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    void RemovePosition(int position);
    /// Removes the first entry holding a pointer.
    /// @param value  the pointer looked for.
    /// @return the entry's former position, 0 when no entry holds it.
    int RemoveValue(void* value);
    /// Looks for a pointer.
    /// @param value  the pointer looked for.
    /// @return the position of the first entry holding it, 0 when none does.
    int Locate(void* value) const;
    /// Removes every entry.
    /// @param mode  whether the storage is kept for later entries or given back.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory);

    /// The number of entries.
    /// @return the number of entries.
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
    /// @param other  the list copied.
    KelRawCollint(const KelRawCollint& other);
    ~KelRawCollint();
    /// Makes this list hold the values of `other`.
    /// @param other  the list copied.
    /// @return this list.
    KelRawCollint& operator=(const KelRawCollint& other);

    /// The value at a position, to read or write.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the value's slot.
    int& operator[](int position);
    /// The value at a position.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the value.
    int operator[](int position) const;
    /// Appends a value.
    /// @param value  the value.
    /// @return the new size.
    int Append(int value);
    /// Removes the value at a position; the values after it move up by one.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    void RemovePosition(int position);
    /// Removes every value.
    /// @param mode  whether the storage is kept for later values or given back.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory);
    /// The number of values.
    /// @return the number of values.
    int Size() const;

private:
    std::vector<int> items_;
};

/// The typed pointer lists, `KelListPtr` + element type, over KelRawCollPV:
/// KelListPtrKelBaseUnknown, KelListPtrKelIPLMComponent, KelListPtrKelIAdpPLMIdentificator,
/// KelListPtrKelError, KelListPtrKelAdpQueryResult and KelListPtrKelIReporterInfo are this list of
/// their element type. Every member is inline and forwards to KelRawCollPV.
template <class T>
class KelTypedPtrList : public KelRawCollPV {
public:
    /// An empty list.
    /// @param initialCapacity  reserves room for that many elements; 0 or less reserves none.
    explicit KelTypedPtrList(int initialCapacity = 0) : KelRawCollPV(initialCapacity) {}

    /// The entry at a position, to read or write. The slot is stored as an untyped pointer and
    /// read back as T*, as the platform lists do.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the entry's slot.
    T*& operator[](int position) {
        return reinterpret_cast<T*&>(KelRawCollPV::operator[](position));
    }
    /// The entry at a position.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the entry.
    T* operator[](int position) const {
        return static_cast<T*>(KelRawCollPV::operator[](position));
    }
    /// Appends a pointer; null is a valid entry.
    /// @param value  the pointer; the list takes no reference.
    /// @return the new size, or 0 when nothing was changed.
    int Append(T* value) { return KelRawCollPV::Append(static_cast<void*>(value)); }
    /// Inserts a pointer before the entry at `position`.
    /// @param position  1 to Size() + 1; anything else calls KelCollecIndexFault.
    /// @param value  the pointer; the list takes no reference.
    /// @return the new size, or 0 when nothing was changed.
    int InsertAt(int position, T* value) {
        return KelRawCollPV::InsertAt(position, static_cast<void*>(value));
    }
    /// Removes the first entry holding a pointer; its reference, if any, stays with the caller.
    /// @param value  the pointer looked for.
    /// @return the entry's former position, 0 when no entry holds it.
    int RemoveValue(T* value) { return KelRawCollPV::RemoveValue(static_cast<void*>(value)); }
    /// Looks for a pointer.
    /// @param value  the pointer looked for.
    /// @return the position of the first entry holding it, 0 when none does.
    int Locate(T* value) const { return KelRawCollPV::Locate(static_cast<void*>(value)); }
};

/// The typed value lists, `KelListVal` + element type. Every member is inline: the list is a
/// std::vector of the element type, filled and read on both sides of the platform's boundary.
template <class T>
class KelTypedValList {
public:
    /// The number of values.
    /// @return the number of values.
    int Size() const { return static_cast<int>(items_.size()); }
    /// The value at a position, to read or write.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the value.
    T& operator[](int position) {
        Check(position);
        return items_[static_cast<std::size_t>(position - 1)];
    }
    /// The value at a position.
    /// @param position  1 to Size(); anything else calls KelCollecIndexFault.
    /// @return the value.
    const T& operator[](int position) const {
        Check(position);
        return items_[static_cast<std::size_t>(position - 1)];
    }
    /// Appends a copy of a value.
    /// @param value  the value copied.
    /// @return the new size.
    int Append(const T& value) {
        items_.push_back(value);
        return Size();
    }
    /// Removes every value (destroying the list's copies).
    /// @param mode  whether the storage is kept for later values or given back.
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
