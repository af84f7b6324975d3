// SPDX-License-Identifier: Apache-2.0
// KelListPtrDeleteObj: the exported list of DeleteObj pointers. Every member forwards to the
// platform list; none of them frees a record or touches its references. All members are defined
// here, out of line, so that the library exports each of them.

#include "KelListPtrDeleteObj.h"

KelListPtrDeleteObj::KelListPtrDeleteObj(int initialCapacity) : KelRawCollPV(initialCapacity) {}

KelListPtrDeleteObj::KelListPtrDeleteObj(const KelListPtrDeleteObj& other) : KelRawCollPV(other) {}

KelListPtrDeleteObj::~KelListPtrDeleteObj() = default;

KelListPtrDeleteObj& KelListPtrDeleteObj::operator=(const KelListPtrDeleteObj& other) {
    if (this != &other) KelRawCollPV::operator=(other);
    return *this;
}

int KelListPtrDeleteObj::operator==(const KelListPtrDeleteObj& other) const {
    return KelRawCollPV::operator!=(other) == 0 ? 1 : 0;
}

int KelListPtrDeleteObj::operator!=(const KelListPtrDeleteObj& other) const {
    return KelRawCollPV::operator!=(other);
}

DeleteObj*& KelListPtrDeleteObj::operator[](int position) {
    // The slot is stored as an untyped pointer and read back as a record pointer, as the
    // platform's typed lists do.
    return reinterpret_cast<DeleteObj*&>(KelRawCollPV::operator[](position));
}

DeleteObj* KelListPtrDeleteObj::operator[](int position) const {
    return static_cast<DeleteObj*>(KelRawCollPV::operator[](position));
}

int KelListPtrDeleteObj::Append(DeleteObj* record) {
    return KelRawCollPV::Append(record);
}

int KelListPtrDeleteObj::InsertAt(int position, DeleteObj* record) {
    return KelRawCollPV::InsertAt(position, record);
}

void KelListPtrDeleteObj::RemoveAll(KelCollec::MemoryHandling mode) {
    KelRawCollPV::RemoveAll(mode);
}

int KelListPtrDeleteObj::RemoveNulls() {
    return KelRawCollPV::RemoveNulls();
}

int KelListPtrDeleteObj::RemovePosition(int position, unsigned int count) {
    return KelRawCollPV::RemovePosition(position, count);
}

void KelListPtrDeleteObj::RemovePosition(int position) {
    KelRawCollPV::RemovePosition(position);
}

int KelListPtrDeleteObj::Size() const {
    return KelRawCollPV::Size();
}
