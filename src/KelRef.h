// SPDX-License-Identifier: Apache-2.0
// Holders that own platform references, so that every early return gives them back.
//
// Every pointer a platform call hands out carries one reference for the receiver. KelRef owns one
// such reference; KelOwnedList is a working list that owns one reference per entry. Their verbs
// say what they do to the count:
//   Receive()  gives back what the holder owned and lends its slot to a platform out-pointer;
//   Detach()   hands the reference over to someone else (a list entry), count unchanged;
//   Adopt(p)   the list takes over the reference p came with, count unchanged;
//   Share(p)   the list takes a reference of its own on p (AddRef).
#pragma once

#include <type_traits>
#include <utility>

#include "KelCollections.h"

template <class T>
class KelRef {
public:
    KelRef() = default;
    ~KelRef() { Reset(); }
    KelRef(const KelRef&) = delete;
    KelRef& operator=(const KelRef&) = delete;

    // The slot to pass as a platform out-pointer. What the holder owned is given back first, so
    // the slot is null on entry to the call.
    T*& Receive() {
        Reset();
        return pointer_;
    }
    // Hands the reference over; the holder is empty afterwards.
    [[nodiscard]] T* Detach() { return std::exchange(pointer_, nullptr); }
    // Gives the reference back now.
    void Reset() {
        if (T* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
    }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    T* pointer_ = nullptr;
};

// A working pointer list that owns one reference per non-null entry and gives them all back
// when it is destroyed. It is the platform list itself, so it goes wherever the list type does;
// a by-value copy of it is a plain list of the same pointers that owns nothing.
template <class List>
class KelOwnedList : public List {
public:
    using Element = std::remove_pointer_t<decltype(std::declval<const List&>()[1])>;

    KelOwnedList() = default;
    ~KelOwnedList() { ReleaseAll(); }
    KelOwnedList(const KelOwnedList&) = delete;
    KelOwnedList& operator=(const KelOwnedList&) = delete;

    // Appends `entry`, which brings the reference the list now owns.
    void Adopt(Element* entry) { List::Append(entry); }
    // Appends `entry` with a new reference of the list's own.
    void Share(Element* entry) {
        entry->AddRef();
        List::Append(entry);
    }
    // Gives back every entry's reference and empties the list.
    void ReleaseAll() {
        const List& entries = *this;
        for (int i = 1; i <= entries.Size(); ++i) {
            if (Element* entry = entries[i]) entry->Release();
        }
        List::RemoveAll(KelCollec::ReleaseAllocatedMemory);
    }
};

// Appends `entry` to a caller's output list with a new reference that belongs to the caller.
template <class List, class T>
void KelAppendShared(List& list, T* entry) {
    entry->AddRef();
    list.Append(entry);
}
