// SPDX-License-Identifier: Apache-2.0
// The reference-counted and plain objects the host hands out.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostCore.h"
#include "KelPlatform.h"

namespace kelhost {

// Implements the reference counting of `Interface` over the ledger.
template <class Interface>
class HostObject : public Interface, public LedgerObject {
public:
    long QueryInterface(const char* name, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!Usable()) return E_FAIL;
        const Call call(Op<"KelBaseUnknown::QueryInterface">());
        if (call.Skips()) return call.Result(0);
        if (!name ||
            (std::strcmp(name, "KelBaseUnknown") != 0 && std::strcmp(name, InterfaceName()) != 0)) {
            return call.Is(FaultMode::Answer) ? call.Result(0) : kNoInterface;
        }
        if (!call.NullsOutput()) {
            TakeReference();
            *object = static_cast<Interface*>(this);
        }
        return call.Result(S_OK);
    }
    unsigned long AddRef() override { return TakeReference(); }
    unsigned long Release() override { return GiveBackReference(); }

protected:
    explicit HostObject(std::string_view description) : LedgerObject(description) {}
    HostObject() = default;

    virtual const char* InterfaceName() const = 0;

    // A member operation with one out-pointer: a call on a dead object is recorded and fails.
    template <class T, class Work>
    long Out(Operation& operation, T*& out, Work&& work) {
        if (!Usable()) {
            out = nullptr;
            return E_FAIL;
        }
        return RunOut(operation, out, std::forward<Work>(work));
    }
};

// Gives back one reference of `object` when it is not null.
template <class T>
void ReleaseIf(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// ---- Components and identificators -------------------------------------------------------------

class Identificator final : public HostObject<KelIAdpPLMIdentificator> {
public:
    KELHOST_ARENA_ALLOCATED
    Identificator(std::string plmId, std::string name);
    // With the key of the PLM id known already (a component's): no lookup.
    Identificator(std::string plmId, std::uint32_t plmIdKey, std::string name);
    long IsEqual(KelIAdpPLMIdentificator* other, unsigned char& equal) override;
    const std::string& PlmId() const { return plmId_; }
    // The same for every identificator and component of the session that names the same object.
    std::uint32_t PlmIdKey() const { return QuickKey(Quick()); }
    const std::string& Name() const { return name_; }

protected:
    const char* InterfaceName() const override { return "KelIAdpPLMIdentificator"; }
    std::string DescribeSelf() const override {
        return "identificator " + (name_.empty() ? plmId_ : name_);
    }

private:
    // 1 when `other` is a usable identificator of the session naming the same object, else 0.
    [[gnu::always_inline]] unsigned char Names(KelIAdpPLMIdentificator* other) const {
        const auto* own = HostCast<Identificator>(other);
        return own && own->Usable() && own->PlmIdKey() == PlmIdKey() ? 1 : 0;
    }
    [[gnu::noinline]] long IsEqualSlowly(KelIAdpPLMIdentificator* other, unsigned char& equal);
    [[gnu::noinline]] long IsEqualUnderFault(Operation& operation, KelIAdpPLMIdentificator* other,
                                             unsigned char& equal);

    // The PLM id's key is the ledger's quick key, beside its count.
    std::string plmId_;
    std::string name_;
};

class ComponentType final : public HostObject<KelIPLMComponentType> {
public:
    ComponentType(int kind, const std::string& name);
    long GetKind(int& kind) override;

protected:
    const char* InterfaceName() const override { return "KelIPLMComponentType"; }

private:
    int kind_;
};

class Component final : public HostObject<KelIPLMComponent> {
public:
    KELHOST_ARENA_ALLOCATED
    explicit Component(const KelHost::ObjectInfo& object);
    long GetAdpIdentificator(KelIAdpPLMIdentificator*& identificator) override;
    long GetComponentType(KelIPLMComponentType*& type) override;
    const std::string& PlmId() const { return plmId_; }
    std::uint32_t PlmIdKey() const { return plmIdKey_; }
    const std::string& Name() const { return name_; }
    const std::string& TypeName() const { return type_; }
    int KindValue() const { return kind_; }

    // For the quick path of the PLM-id comparison: whether `component` is plainly one of ours,
    // told by its vtable pointer alone (see SameVtable; any other object, another module's copy
    // of the vtable included, is not, and takes the slow path); then its quick word, from which
    // BothUsable and KeyOf read what HostCast, Usable and PlmIdKey would say.
    [[gnu::always_inline]] static bool Plainly(const KelIPLMComponent* component) {
        if (!component) return false;
        const void* objectVtable = nullptr;
        std::memcpy(&objectVtable, static_cast<const void*>(component), sizeof(void*));
        return objectVtable == vtable;
    }
    [[gnu::always_inline]] static std::uint64_t QuickWordOf(const KelIPLMComponent* component) {
        return static_cast<const Component*>(component)->Quick();
    }
    [[gnu::always_inline]] static bool BothUsable(std::uint64_t first, std::uint64_t second) {
        return ((first | second) & kUnusable) == 0;
    }
    [[gnu::always_inline]] static std::uint32_t KeyOf(std::uint64_t word) { return QuickKey(word); }

protected:
    const char* InterfaceName() const override { return "KelIPLMComponent"; }
    std::string DescribeSelf() const override {
        return "component " + (name_.empty() ? plmId_ : name_);
    }
    void LastReferenceGone() override;

private:
    // The vtable pointer of this class's KelIPLMComponent part, as the first component made
    // found it.
    static inline const void* vtable = nullptr;
    std::uint32_t plmIdKey_;
    int kind_;
    std::string plmId_;
    std::string name_;
    std::string type_;
};

// A new identificator of the object with that PLM id (which need not exist), one reference.
Identificator* NewIdentificator(const std::string& plmId);
// The name an identificator's object goes by in messages: its display name when the
// identificator was made, or the PLM id when it had none.
inline std::string NameInMessages(const Identificator& identificator) {
    return identificator.Name().empty() ? identificator.PlmId() : identificator.Name();
}
// The PLM id a host identificator names; false for a null, foreign or dead one (a dead one is
// recorded as used after release).
bool IdOf(KelIAdpPLMIdentificator* identificator, std::string& plmId);
bool IdOf(KelIPLMComponent* component, std::string& plmId);
// The session's component of the object, with one reference for the caller; null when there is
// no such object. No trace entry: the platform operations and the fixtures share it.
Component* SessionComponent(const std::string& plmId);
// The session's component, kept alive by the session and borrowed by the caller (no reference).
KelIPLMComponent* BorrowedComponent(const std::string& plmId);
// The PLM id of an object named by display name or PLM id; a name that matches nothing is
// taken as a PLM id as it is.
std::string ResolveObject(const std::string& idOrName);
// The display name of an object, "" when there is no such object.
std::string DisplayName(const std::string& plmId);
// The name used in messages: the display name, or the PLM id when it has none.
std::string MessageName(const std::string& plmId);

// ---- Errors, cells and monitors ----------------------------------------------------------------

class Error final : public HostObject<KelError> {
public:
    Error(std::string catalog, std::string key, int severity);
    explicit Error(const KelHost::FaultError& planned);

    int GetSeverity() override;
    KelString GetCatalogName() override;
    KelString GetMessageKey() override;
    long GetNLSParametersArray(KelUnicodeString*& array, int& count, KelErrorNLSMsgSpecifier kind,
                               int* part1Count, int* part2Count, int* part3Count) override;
    long SetNLSParameters(int count, ...) override;
    long SetNLSPart1Parameters(int count, ...) override;
    long SetNLSPart2Parameters(int count, ...) override;
    long SetNLSPart3Parameters(int count, ...) override;
    long KelSetLastError(KelError* value) override;

    void SetPart(int part, std::vector<KelUnicodeString> parameters);
    // The parameters of part 0, 1 or 2, and the whole-message ones SetNLSParameters set.
    const std::vector<KelUnicodeString>& Part(int part) const { return parts_[part]; }
    const std::vector<KelUnicodeString>& Whole() const { return whole_; }
    const std::string& Catalog() const { return catalog_; }
    const std::string& Key() const { return key_; }
    int Severity() const { return severity_; }
    // The first part-3 parameter as UTF-8, "" when there is none.
    std::string Message() const;

protected:
    const char* InterfaceName() const override { return "KelError"; }

private:
    std::string catalog_;
    std::string key_;
    int severity_;
    std::vector<KelUnicodeString> parts_[3];
    std::vector<KelUnicodeString> whole_;
    bool wholeSet_ = false;
    // Planned counts of kind 0, in place of the real ones.
    std::optional<int> wholeCount_;
    std::optional<int> partCounts_[3];
    bool noParameters_ = false;
};

class ErrorCell final : public HostObject<KelIAdpErrorCell> {
public:
    // Takes over the reference `error` comes with and takes one of its own on `identificator`.
    ErrorCell(Error* error, KelIAdpPLMIdentificator* identificator);
    long GetError(KelError*& error) override;
    long GetIdentificator(KelIAdpPLMIdentificator*& identificator) override;
    KelError* PeekError() const { return error_; }
    KelIAdpPLMIdentificator* PeekIdentificator() const { return identificator_; }

protected:
    const char* InterfaceName() const override { return "KelIAdpErrorCell"; }
    void LastReferenceGone() override;

private:
    KelError* error_;
    KelIAdpPLMIdentificator* identificator_;
};

class ErrorMonitor final : public HostObject<KelIAdpErrorMonitor> {
public:
    ErrorMonitor();
    long GetErrorCellIterator(KelIAdpErrorCellIterator*& iterator, int filter) override;
    long AddErrorCell(const KelString& catalog, const KelString& key,
                      const KelUnicodeString& message, int severity,
                      KelIAdpPLMIdentificator* identificator) override;
    long CreateErrorCell(const KelString& catalog, const KelString& key, int severity,
                         KelIAdpPLMIdentificator* identificator, KelIAdpErrorCell*& cell) override;
    long AddErrorsFromResultIterator(KelAdpResultIterator* iterator) override;

    // Appends a cell; the monitor takes over the reference it comes with.
    void Add(ErrorCell* cell) { cells_.push_back(cell); }
    const std::vector<ErrorCell*>& CellList() const { return cells_; }

protected:
    const char* InterfaceName() const override { return "KelIAdpErrorMonitor"; }
    void LastReferenceGone() override;

private:
    std::vector<ErrorCell*> cells_;
};

class ErrorCellIterator final : public HostObject<KelIAdpErrorCellIterator> {
public:
    // Takes a reference on the monitor; walks the cells whose severity matches `filter`.
    ErrorCellIterator(ErrorMonitor* monitor, int filter);
    long Next(KelIAdpErrorCell*& cell) override;

protected:
    const char* InterfaceName() const override { return "KelIAdpErrorCellIterator"; }
    void LastReferenceGone() override;

private:
    ErrorMonitor* monitor_;
    int filter_;
    std::size_t position_ = 0;
};

// A new error from a planned one, one reference.
Error* NewError(const KelHost::FaultError& planned);
// A cell for an injected item: its object resolved, its first error (if any).
ErrorCell* NewDeliveredCell(const KelHost::FaultItem& item);

// ---- Result iterators ------------------------------------------------------------------------

struct ResultRow {
    KelIAdpPLMIdentificator* identificator = nullptr;  // one reference, may be null
    std::vector<KelError*> errors;                     // one reference each
    long code = S_OK;
};

class ResultIterator final : public KelAdpResultIterator {
public:
    // Takes over the references of the rows.
    explicit ResultIterator(std::vector<ResultRow> rows);
    ~ResultIterator() override;
    ResultIterator(const ResultIterator&) = delete;
    ResultIterator& operator=(const ResultIterator&) = delete;

    long Next(int& position, KelIAdpPLMIdentificator*& identificator,
              KelListPtrKelError& errors) override;
    const std::vector<ResultRow>& Rows() const { return rows_; }

private:
    std::vector<ResultRow> rows_;
    std::uint64_t generation_;
};

// The rows of a simulated deletion: one per non-null identificator.
std::vector<ResultRow> SimulatedRows(const KelListPtrKelIAdpPLMIdentificator& identificators);
ResultRow DeliveredRow(const KelHost::FaultItem& item);

}  // namespace kelhost
