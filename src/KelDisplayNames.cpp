// SPDX-License-Identifier: Apache-2.0
// Display names: the "DISPLAYNAME" attribute of objects, read from the database for messages.

#include <vector>

#include "KelPLMDeleteServices.h"
#include "KelRef.h"

namespace {

// The rows of one query; the service owns them and deletes them last to first.
class OwnedRows : public KelListPtrKelAdpQueryResult {
public:
    OwnedRows() = default;
    OwnedRows(const OwnedRows&) = delete;
    OwnedRows& operator=(const OwnedRows&) = delete;
    ~OwnedRows() override {
        for (int r = Size(); r >= 1; --r) {
            delete (*this)[r];
            (*this)[r] = nullptr;
        }
    }
};

// Matches one row with one asked-for identificator and appends the row's name when they name the
// same object. Returns the new status: the row's attribute-set code, or E_FAIL when the row
// cannot be read or its first attribute is not the display name.
long MatchRow(KelAdpQueryResult& row, KelIAdpPLMIdentificator* asked,
              KelListValKelUnicodeString& names) {
    KelRef<KelIAdpPLMIdentificator> identificator;
    if (row.GetIdentificator(identificator.Receive()) < 0) return E_FAIL;
    KelAdpAttributeSet attributes;
    long status = row.GetAttributeSet(attributes);
    if (status < 0) return E_FAIL;
    if (!identificator) return E_FAIL;

    unsigned char equal = 0;
    identificator->IsEqual(asked, equal);
    if (equal == 0) return status;

    int position = 0;
    KelString name;
    KelUnicodeString value;
    if (attributes.NextAttribute(position, name, value) != 0) return E_FAIL;
    if (!(name == "DISPLAYNAME")) return E_FAIL;
    names.Append(value);
    return status;
}

}  // namespace

long KelPLMDeleteServices::GetObjectNames(KelListPtrKelIAdpPLMIdentificator& identificators,
                                          KelListValKelUnicodeString& names) {
    if (identificators.Size() == 0) return E_INVALIDARG;
    names.RemoveAll(KelCollec::ReleaseAllocatedMemory);

    KelUuid monitorId;
    KelRef<KelIAdpErrorMonitor> monitor;  // for the query only; nobody reads it
    if (KelAdpErrorMonitorFactory::CreateErrorMonitor(monitorId, monitor.Receive()) != 0) {
        return E_FAIL;
    }
    OwnedRows rows;
    long status = KelAdpProtectedQueryServices::GetDisplayNameFromDataBase(identificators, rows,
                                                                           monitor.Get());
    if (status < 0) return E_FAIL;

    // Rows outside, identificators inside: the names follow the rows' order, and every row is
    // read for every identificator, so that an unreadable row fails the lookup even when it
    // matches nothing. Neither list changes during the matching: each row entry is read once,
    // and the asked identificators once into an array of their own, so that the loop between
    // the platform calls reads no list again.
    const int rowCount = rows.Size();
    std::vector<KelIAdpPLMIdentificator*> asked;
    asked.reserve(static_cast<std::size_t>(identificators.Size()));
    for (int j = 1; j <= identificators.Size(); ++j) asked.push_back(identificators[j]);
    for (int r = 1; r <= rowCount && status >= 0; ++r) {
        KelAdpQueryResult* row = rows[r];
        if (!row) continue;
        for (KelIAdpPLMIdentificator* identificator : asked) {
            status = MatchRow(*row, identificator, names);
            if (status < 0) break;
        }
    }
    return status;
}
