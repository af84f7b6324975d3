// SPDX-License-Identifier: Apache-2.0
// Deletion through the adapter: the rules that refuse an object, the all-or-nothing deletion and
// its simulation. Both ask the same rules (Refusals), so that a simulation foretells what the
// deletion does.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "HostDatabase.h"
#include "HostObjects.h"

namespace kelhost {
namespace {

constexpr const char* kRulesCatalog = "KelPLMDeleteRules";
constexpr int kErrorSeverity = 2;

// Why an object may not be deleted: the message text and, where there is one, what blocks it.
struct Refusal {
    std::string key;
    std::string message;
    std::string detail;
};

bool IsReference(const KelHost::ObjectInfo& object) {
    return object.kind == KelHost::Kind::Reference || object.kind == KelHost::Kind::RepReference;
}

std::string NameIn(const KelHost::ObjectInfo& object) {
    return object.name.empty() ? object.plmId : object.name;
}

bool LockedByOther(const KelHost::ObjectInfo& object) {
    return !object.lockedBy.empty() && object.lockedBy != State().user;
}

bool Released(const KelHost::ObjectInfo& object) {
    // A view, compared by its length first: the rules ask about every object of a deletion.
    return object.maturity == std::string_view("RELEASED");
}

// Whether the deleter may not delete the object: it belongs to another user and the deleter is
// no administrator.
bool OwnedByOther(const KelHost::ObjectInfo& object, bool administrator) {
    return !administrator && !object.owner.empty() && object.owner != State().user;
}

// The PLM ids of the objects a deletion is asked for. The rules ask it about every use of every
// one of them: a hashed set, not a sorted one, whose lookups compare an id with a score of
// others.
using Named = std::unordered_set<std::string>;

// The reasons that refuse deleting `plmId` when the objects of `named` are deleted with it, in
// the order: its own lock, maturity and owner; for an instance, the lock and maturity of the
// assembly it changes; for a reference, the lock, maturity and owner of the instances it
// aggregates, which go with it; its use by instances that stay. Only the first one when
// `firstOnly`. `administrator`: the deleter is in the administrator role, and may delete what
// others own.
std::vector<Refusal> Refusals(const std::string& plmId, const Named& named, bool firstOnly,
                              bool administrator) {
    // The objects as the session keeps them: the rules read every object of a large deletion,
    // and copy none.
    const KelHost::ObjectInfo* found = db::Kept(plmId);
    if (!found) {
        return {{"ObjectNotFound", plmId + " does not exist", ""}};
    }
    const KelHost::ObjectInfo& object = *found;
    const std::string name = NameIn(object);
    std::vector<Refusal> refusals;
    auto refuse = [&](Refusal refusal) {
        refusals.push_back(std::move(refusal));
        return firstOnly;
    };
    if (LockedByOther(object) &&
        refuse({"ObjectLockedByOtherUser", name + " is locked by " + object.lockedBy,
                object.lockedBy})) {
        return refusals;
    }
    if (Released(object) &&
        refuse({"ObjectReleased", name + " is released and cannot be deleted", ""})) {
        return refusals;
    }
    if (OwnedByOther(object, administrator) &&
        refuse({"ObjectOwnedByOtherUser", name + " belongs to " + object.owner, object.owner})) {
        return refusals;
    }
    const KelHost::ObjectInfo* aggregating =
        IsReference(object) || object.parent.empty() ? nullptr : db::Kept(object.parent);
    if (aggregating) {
        // Deleting an instance changes the assembly that aggregates it.
        const KelHost::ObjectInfo& assembly = *aggregating;
        const std::string assemblyName = NameIn(assembly);
        if (LockedByOther(assembly) &&
            refuse({"AssemblyLockedByOtherUser",
                    name + " cannot be deleted: its assembly " + assemblyName + " is locked by " +
                        assembly.lockedBy,
                    assemblyName})) {
            return refusals;
        }
        if (Released(assembly) &&
            refuse({"AssemblyReleased",
                    name + " cannot be deleted: its assembly " + assemblyName + " is released",
                    assemblyName})) {
            return refusals;
        }
    }
    if (!IsReference(object)) return refusals;
    for (const KelHost::ObjectInfo* instance : db::KeptAggregated(plmId)) {
        // The instances it aggregates are deleted with it.
        const KelHost::ObjectInfo& below = *instance;
        const std::string belowName = NameIn(below);
        if (LockedByOther(below) && refuse({"InstanceLockedByOtherUser",
                                            name + " cannot be deleted: its instance " + belowName +
                                                " is locked by " + below.lockedBy,
                                            belowName})) {
            return refusals;
        }
        if (Released(below) &&
            refuse({"InstanceReleased",
                    name + " cannot be deleted: its instance " + belowName + " is released",
                    belowName})) {
            return refusals;
        }
        if (OwnedByOther(below, administrator) &&
            refuse({"InstanceOwnedByOtherUser",
                    name + " cannot be deleted: its instance " + belowName + " belongs to " +
                        below.owner,
                    belowName})) {
            return refusals;
        }
    }
    // Used by an instance that stays: neither it nor the assembly aggregating it is deleted.
    std::vector<std::string> users;
    for (const KelHost::ObjectInfo* instance : db::KeptInstancesOf(plmId)) {
        const KelHost::ObjectInfo& use = *instance;
        if (named.count(use.plmId) != 0 || named.count(use.parent) != 0) continue;
        std::string user = use.parent.empty() ? MessageName(use.plmId) : MessageName(use.parent);
        if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
    }
    if (!users.empty()) {
        std::string list;
        for (const std::string& user : users) list += (list.empty() ? "" : ", ") + user;
        refusals.push_back({"ObjectStillUsed", name + " is still used by " + list, list});
    }
    return refusals;
}

bool DeleterIsAdministrator() {
    return db::RoleOf(State().user) == KelHost::kAdministratorRole;
}

Error* NewRefusalError(const Refusal& refusal) {
    auto* error = new Error(kRulesCatalog, refusal.key, kErrorSeverity);
    std::vector<KelUnicodeString> parameters{KelUnicodeString(refusal.message.c_str())};
    if (!refusal.detail.empty()) parameters.emplace_back(refusal.detail.c_str());
    error->SetPart(2, std::move(parameters));
    return error;
}

struct Target {
    KelIAdpPLMIdentificator* identificator;
    std::string plmId;
};

// The host identificators of the list, null and foreign entries left out.
std::vector<Target> Targets(const KelListPtrKelIAdpPLMIdentificator& identificators) {
    std::vector<Target> targets;
    for (int i = 1; i <= identificators.Size(); ++i) {
        std::string plmId;
        if (IdOf(identificators[i], plmId)) targets.push_back({identificators[i], plmId});
    }
    return targets;
}

Named NamedOf(const std::vector<Target>& targets) {
    Named named;
    named.reserve(targets.size());
    for (const Target& target : targets) named.insert(target.plmId);
    return named;
}

// Adds a refusal to the caller's monitor: a host monitor takes the cell as it is, another one gets
// it through AddErrorCell (which carries the message only).
void Report(KelIAdpErrorMonitor* monitor, const Refusal& refusal,
            KelIAdpPLMIdentificator* identificator) {
    if (!monitor) return;
    if (auto* own = HostCast<ErrorMonitor>(monitor)) {
        if (own->Usable()) own->Add(new ErrorCell(NewRefusalError(refusal), identificator));
        return;
    }
    monitor->AddErrorCell(kRulesCatalog, refusal.key.c_str(),
                          KelUnicodeString(refusal.message.c_str()), kErrorSeverity, identificator);
}

// One attempt at deleting `targets`, in one transaction that judges and deletes on the same
// consistent database: the refusals it found (and nothing deleted), or none and everything
// deleted.
std::vector<std::pair<const Target*, Refusal>> DeleteOnce(const std::vector<Target>& targets,
                                                          const Named& named) {
    db::Transaction transaction;
    const bool administrator = DeleterIsAdministrator();
    db::ReadAllWhenMany(targets.size());
    std::vector<std::pair<const Target*, Refusal>> refused;
    std::set<std::string> reported;
    for (const Target& target : targets) {
        std::vector<Refusal> refusals = Refusals(target.plmId, named, true, administrator);
        if (!refusals.empty() && reported.insert(target.plmId).second) {
            refused.emplace_back(&target, refusals.front());
            // An adapter that stops at its first refusal reports one object per attempt.
            if (State().firstRefusalOnly) break;
        }
    }
    // With refusals the transaction rolls back as it ends: nothing is deleted. Nothing to delete
    // (no known target) is no deletion, and leaves no journal entry.
    if (!refused.empty() || targets.empty()) return refused;
    // What goes: each target with the instances it aggregates. The journal keeps their rows, in
    // the same transaction, so that the deletion can be undone.
    std::vector<std::string> removed;
    for (const Target& target : targets) {
        for (const KelHost::ObjectInfo* below : db::KeptAggregated(target.plmId))
            removed.push_back(below->plmId);
        removed.push_back(target.plmId);
    }
    // The token recorded in the entry lets a commit whose answer is lost be looked up.
    const std::string token = db::NewToken();
    State().lastToken = token;
    std::int64_t entry = 0;
    try {
        entry = db::Journal(removed, {State().user, db::Login(), State().journalRequest, token});
        db::RemoveAll(removed);
        db::CommitRecorded(transaction, token);
    } catch (const db::RefusedError& server) {
        // The server refused what the rules let through (its protection is the second line):
        // nothing is deleted, and every target is refused with the server's reason.
        for (const Target& target : targets) {
            refused.emplace_back(
                &target, Refusal{"RefusedByServer",
                                 std::string("the server refused: ") + server.what(), ""});
        }
        return refused;
    }
    State().sessionDeletions.push_back(entry);
    return refused;
}

long Delete(const std::vector<Target>& targets, KelIAdpErrorMonitor* monitor) {
    const Named named = NamedOf(targets);

    // A shared database may change under an attempt: one that loses to a concurrent deletion
    // has rolled back and is made again, from the start, on what the database holds then. Only
    // the last attempt's refusals are reported.
    std::vector<std::pair<const Target*, Refusal>> refused;
    try {
        refused = db::RetryOnConflict([&] { return DeleteOnce(targets, named); });
    } catch (const db::ConflictError&) {
        return KelHost::kConcurrentChangeCode;
    } catch (const db::OutcomeUnknownError&) {
        // The deletion may have committed: the journal tells once the server answers again.
        return KelHost::kOutcomeUnknownCode;
    } catch (const db::BusyError&) {
        // The wait for another connection already took the time the limit allows: it is not
        // run again.
        return KelHost::kDatabaseBusyCode;
    }
    if (refused.empty()) return S_OK;
    for (const auto& [target, refusal] : refused) Report(monitor, refusal, target->identificator);
    return E_FAIL;
}

}  // namespace

std::vector<ResultRow> SimulatedRows(const KelListPtrKelIAdpPLMIdentificator& identificators) {
    const std::vector<Target> targets = Targets(identificators);
    const Named named = NamedOf(targets);
    std::vector<ResultRow> rows;
    try {
        const bool administrator = DeleterIsAdministrator();
        db::ReadAllWhenMany(targets.size());
        for (const Target& target : targets) {
            ResultRow row;
            row.identificator = NewIdentificator(target.plmId);
            rows.push_back(row);
            for (const Refusal& refusal : Refusals(target.plmId, named, false, administrator)) {
                rows.back().errors.push_back(NewRefusalError(refusal));
            }
        }
    } catch (...) {
        for (ResultRow& row : rows) {
            ReleaseIf(row.identificator);
            for (KelError*& error : row.errors) ReleaseIf(error);
        }
        throw;
    }
    return rows;
}

ResultRow DeliveredRow(const KelHost::FaultItem& item) {
    ResultRow row;
    if (!item.object.empty()) row.identificator = NewIdentificator(ResolveObject(item.object));
    for (const KelHost::FaultError& error : item.errors) row.errors.push_back(NewError(error));
    row.code = item.code;
    return row;
}

// ---- Result iterators ------------------------------------------------------------------------

ResultIterator::ResultIterator(std::vector<ResultRow> rows)
    : rows_(std::move(rows)), generation_(State().generation) {
    RegisterPlain(this, "result iterator (" + std::to_string(rows_.size()) + " rows)");
}

ResultIterator::~ResultIterator() {
    // The rows' objects belong to the session the iterator was made in; once it has ended they
    // are no longer there to give back.
    if (generation_ != State().generation) return;
    UnregisterPlain(this);
    for (ResultRow& row : rows_) {
        ReleaseIf(row.identificator);
        for (KelError*& error : row.errors) ReleaseIf(error);
    }
}

long ResultIterator::Next(int& position, KelIAdpPLMIdentificator*& identificator,
                          KelListPtrKelError& errors) {
    const Call call(Op<"KelAdpResultIterator::Next">());
    if (call.Skips()) {
        if (call.ClearsOutputs()) identificator = nullptr;
        return call.Result(0);
    }
    identificator = nullptr;
    if (position < 0) return call.Result(E_INVALIDARG);
    if (static_cast<std::size_t>(position) >= rows_.size()) return call.Result(1);
    const ResultRow& row = rows_[static_cast<std::size_t>(position)];
    ++position;
    if (row.identificator && !call.NullsOutput()) {
        row.identificator->AddRef();
        identificator = row.identificator;
    }
    KelListPtrKelError found;
    for (KelError* error : row.errors) {
        error->AddRef();
        found.Append(error);
    }
    HandOverReferences(call, found, errors);
    return call.Result(row.code);
}

}  // namespace kelhost

long KelAdpProtectedDeleteServices::DeleteReferences(
    const KelListPtrKelIAdpPLMIdentificator& identificators, KelIAdpErrorMonitor* monitor) {
    const kelhost::Call call(kelhost::Op<"KelAdpProtectedDeleteServices::DeleteReferences">());
    if (call.Skips()) return call.Result(0);
    if (call.Delivers()) {
        auto* own = kelhost::HostCast<kelhost::ErrorMonitor>(monitor);
        if (own && own->Usable()) {
            for (const KelHost::FaultItem& item : call.Items()) {
                own->Add(kelhost::NewDeliveredCell(item));
            }
        }
        return call.Result(0);
    }
    long rc = S_OK;
    try {
        rc = kelhost::Delete(kelhost::Targets(identificators), monitor);
    } catch (const std::exception& error) {
        rc = kelhost::Failed(error);
    }
    return call.Result(rc);
}

long KelAdpProtectedDeleteServices::SimulateDeletion(
    const KelListPtrKelIAdpPLMIdentificator& identificators, KelAdpResultIterator*& iterator) {
    const kelhost::Call call(kelhost::Op<"KelAdpProtectedDeleteServices::SimulateDeletion">());
    if (call.Skips()) {
        if (call.ClearsOutputs()) iterator = nullptr;
        return call.Result(0);
    }
    std::vector<kelhost::ResultRow> rows;
    long rc = S_OK;
    if (call.Delivers()) {
        for (const KelHost::FaultItem& item : call.Items()) {
            rows.push_back(kelhost::DeliveredRow(item));
        }
    } else {
        try {
            rows = kelhost::SimulatedRows(identificators);
        } catch (const std::exception& error) {
            iterator = nullptr;
            return call.Result(kelhost::Failed(error));
        }
    }
    iterator = new kelhost::ResultIterator(std::move(rows));
    if (call.NullsOutput()) {
        delete iterator;
        iterator = nullptr;
    }
    return call.Result(rc);
}
