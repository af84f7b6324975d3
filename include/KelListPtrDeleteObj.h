// SPDX-License-Identifier: Apache-2.0
/// @file
/// DeleteObj, the record that pairs a component to delete with its context, and
/// KelListPtrDeleteObj, the 1-based list of record pointers that the delete command passes to the
/// delete-object services of KelPLMDeleteServices.
///
/// Ownership of records: BuildListOfDeleteObjs allocates each record with plain `new` and hands it
/// to its caller, who owns it from then on. When done with a record, the owner releases `Comp` and,
/// when it is not null, `ContextComp`, and then frees the record with `delete`. No service of the
/// library and no operation of the list ever frees a record or touches the references it holds;
/// the services only put the same record pointers into further lists, and
/// RecursviveCompleteAfterParentCall changes the context of records in place.
#pragma once

#include "KelPLMDeleteServicesExport.h"
#include "KelPlatform.h"

/// A component to delete and its context. A plain structure: it frees nothing by itself.
struct DeleteObj {
    /// The component to delete; the record holds one reference on it. Never null in a record
    /// that BuildListOfDeleteObjs made.
    KelIPLMComponent* Comp;
    /// The 1-based position of the context in the context list the record was built from; 0 or
    /// less means that the component is its own context.
    int ContextIndex;
    /// The context component, with one reference held by the record; null when the record has no
    /// context. For a ContextIndex of 0 or less it is Comp itself, so the record then holds two
    /// references on that component.
    KelIPLMComponent* ContextComp;
};

/// A 1-based list of DeleteObj pointers. It never owns its records: copying, assigning, emptying,
/// removing from or destroying the list leaves every record and its references as they were.
/// Each member forwards to the KelRawCollPV operation of the same name.
class KEL_DELETE_SERVICES_API KelListPtrDeleteObj : public KelRawCollPV {
public:
    /// An empty list.
    /// @param initialCapacity  reserves room for that many records; the list starts empty.
    explicit KelListPtrDeleteObj(int initialCapacity = 0);
    /// A list of the same record pointers.
    /// @param other  the list copied.
    KelListPtrDeleteObj(const KelListPtrDeleteObj& other);
    ~KelListPtrDeleteObj() override;
    /// Makes this list hold the record pointers of `other`. Assigning a list to itself does
    /// nothing.
    /// @param other  the list copied.
    /// @return this list.
    KelListPtrDeleteObj& operator=(const KelListPtrDeleteObj& other);

    /// Compares the record pointers of two lists.
    /// @param other  the list compared with.
    /// @return 1 when both lists hold the same record pointers in the same order, else 0.
    int operator==(const KelListPtrDeleteObj& other) const;
    /// Compares the record pointers of two lists.
    /// @param other  the list compared with.
    /// @return 0 when both lists hold the same record pointers in the same order, else 1.
    int operator!=(const KelListPtrDeleteObj& other) const;

    /// The entry at a position, to read or write.
    /// @param position  1 to Size().
    /// @return the entry.
    DeleteObj*& operator[](int position);
    /// The entry at a position.
    /// @param position  1 to Size().
    /// @return the entry.
    DeleteObj* operator[](int position) const;

    /// Appends a record pointer.
    /// @param record  the record; the list takes no ownership.
    /// @return the new size, or 0 when nothing was changed.
    int Append(DeleteObj* record);
    /// Inserts a record pointer.
    /// @param position  1 <= position <= Size() + 1.
    /// @param record  the record; the list takes no ownership.
    /// @return the new size, or 0 when nothing was changed.
    int InsertAt(int position, DeleteObj* record);
    /// Drops every entry; the records stay as they were.
    /// @param mode  whether the list's storage is kept.
    void RemoveAll(KelCollec::MemoryHandling mode = KelCollec::ReleaseAllocatedMemory);
    /// Drops the null entries.
    /// @return how many were dropped.
    int RemoveNulls();
    /// Drops `count` entries from `position` on.
    /// @param position  the first entry dropped.
    /// @param count  how many to drop.
    /// @return how many were dropped.
    int RemovePosition(int position, unsigned int count);
    /// Drops the entry at `position`.
    /// @param position  the entry dropped.
    void RemovePosition(int position);

    /// The number of entries.
    /// @return the number of entries.
    int Size() const;
};
