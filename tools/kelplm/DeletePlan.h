// SPDX-License-Identifier: Apache-2.0
// The pieces of check and delete: the objects named, their components and delete-object
// records, the business logic's validation of reusable objects, the authorization with every
// reason of every blocked object, what a deletion removes (foretold or done), and the plan as a
// Graphviz graph.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "KelListPtrDeleteObj.h"
#include "Kelplm.h"

namespace kelplm {

// Owns the references of the component lists a command gets back from the services.
class Held {
public:
    Held() = default;
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Takes over the reference of every non-null entry of `list`.
    void Take(const KelListPtrKelIPLMComponent& list);

private:
    std::vector<KelBaseUnknown*> objects_;
};

// The delete-object records of the selection, each with its context, freed as the owner frees
// them: the references they hold given back, then the record.
class Records {
public:
    Records() = default;
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    KelListPtrDeleteObj list;
};

std::string NameOf(const KelHost::ObjectInfo& object);
// The PLM ids of a list's components ("" for one without an identificator).
std::vector<std::string> IdsOf(const KelListPtrKelIPLMComponent& list);
// The PLM id of a component, through its adapter identificator; "" when it has none.
std::string IdOf(KelIPLMComponent* component);

// The objects named on the command line, each once, in order. Every name that names no object
// is reported in one InputError, with the near matches of each.
[[nodiscard]] std::vector<const KelHost::ObjectInfo*> ResolveAll(const Structure& structure,
                                                                 const Options& options);
// A component for each object; `held` owns their references.
KelListPtrKelIPLMComponent ComponentsOf(const std::vector<const KelHost::ObjectInfo*>& objects,
                                        Held& held);

// An object as the plan and the report show it: display name, kind, PLM id.
struct ObjectRef {
    std::string plmId, name, kind;
};
ObjectRef RefOf(const Structure& structure, const std::string& plmId);
ObjectRef RefOf(const KelHost::ObjectInfo& object);
nlohmann::json RefJson(const ObjectRef& object);

// The cells of a monitor by the object they name, in the order first named: every reason.
struct Refusal {
    ObjectRef object;
    std::vector<std::string> reasons;
};
std::vector<Refusal> Refusals(KelIAdpErrorMonitor* monitor, const Structure& structure);

struct RecordStep {
    long built = S_OK;
    int records = 0;
    // By the kind of each record's object.
    int references = 0, instances = 0, representations = 0, representationInstances = 0;
};
// Builds a record per component, its context from the platform (the assembly of an instance; a
// reference is its own), and splits the records by kind.
[[nodiscard]] RecordStep BuildRecords(KelListPtrKelIPLMComponent& components, Held& held,
                                      Records& records, const Structure& structure);

struct ReusableStep {
    long code = S_OK;
    std::vector<std::string> excludedIds;
    std::vector<std::string> messages;
    // The PLM ids the deletion goes on with.
    std::unordered_set<std::string> clearedIds;
    // The validation failed: nothing is deleted.
    bool Failed() const { return code < 0; }
};
// Lets the business logic validate reusable objects; `components` loses the refused ones, their
// children and the parts owning refused mandatory representations.
[[nodiscard]] ReusableStep ManageReusable(const Records& records,
                                          KelListPtrKelIPLMComponent& components, Held& held);

struct Blocked {
    ObjectRef object;
    std::vector<std::string> reasons;
    // For an object still used by an assembly that stays: each use, as a path up to a root.
    std::vector<std::string> usedBy;
};

struct Authorization {
    bool ran = false;
    long code = S_OK;
    std::vector<std::string> authorizedIds;
    std::unordered_set<std::string> authorized;  // the same, indexed
    std::vector<Blocked> blocked;
    std::vector<std::string> keptIds;  // the children of the blocked objects
    // The authorization answered a failure of its own, not a verdict on the objects.
    bool Failed() const { return code < 0 && blocked.empty(); }
};

// IsDeleteAuthorized, error-monitor form, on `components`; `requested` are the objects asked for
// (their uses do not count as uses that stay).
[[nodiscard]] Authorization Authorize(KelListPtrKelIPLMComponent& components,
                                      const std::vector<const KelHost::ObjectInfo*>& requested,
                                      const Structure& structure, Held& held);

// One object a deletion removes: one asked for, or an instance that goes with the reference
// aggregating it.
struct Removal {
    ObjectRef object;
    std::string withId;  // "" for an object asked for
    std::string withName;
};
// Why an object asked for stays.
inline constexpr const char* kWhyRefused = "refused";
inline constexpr const char* kWhyBusinessLogic = "refused by the business logic";
inline constexpr const char* kWhyLeftOut = "left out by the business logic";
inline constexpr const char* kWhyNotValidated = "not validated by the business logic";
inline constexpr const char* kWhySetAside = "set aside with a refused object";
inline constexpr const char* kWhyAllOrNothing = "all or nothing: another object was refused";
inline constexpr const char* kWhyDeletionFailed = "the deletion failed";
struct Kept {
    ObjectRef object;
    std::string why;
};

// The PLM ids of what a deletion removes (foretold or done), with the objects of the structure
// among them marked by their position: the account asks about every object asked for and every
// instance below one, and a mark is read where a sorted set of ids would compare strings.
class Removed {
public:
    Removed() = default;
    Removed(const std::set<std::string>& ids, const Structure& structure);
    // The same from ids in any order, each any number of times.
    Removed(std::vector<std::string> ids, const Structure& structure);
    // Each id once, in order.
    const std::vector<std::string>& Ids() const { return ids_; }
    bool Empty() const { return ids_.empty(); }
    // Whether `object`, one of the structure's, is among them.
    bool Has(const Structure& structure, const KelHost::ObjectInfo& object) const {
        const std::size_t at = structure.IndexOf(object);
        return at < marked_.size() && marked_[at] != 0;
    }
    // How many of the ids are the structure's objects.
    std::size_t InStructure() const { return inStructure_; }

private:
    void Mark(const Structure& structure);

    std::vector<std::string> ids_;
    std::vector<char> marked_;
    std::size_t inStructure_ = 0;
};

// What goes when the objects `removed` go, in the order of the request: each object asked for,
// followed by the instances that go with it.
[[nodiscard]] std::vector<Removal> Ordered(const Removed& removed,
                                           const std::vector<const KelHost::ObjectInfo*>& requested,
                                           const Structure& structure);
// What the deletion of `authorizedIds` removes: each with the instances it aggregates.
[[nodiscard]] std::set<std::string> Foretold(const std::vector<std::string>& authorizedIds,
                                             const Structure& structure);
// Why each object asked for and not in `removed` stays; `refusedIds` are those the database
// refused.
[[nodiscard]] std::vector<Kept> KeptOf(const std::vector<const KelHost::ObjectInfo*>& requested,
                                       const Structure& structure, const Removed& removed,
                                       const ReusableStep& reusable,
                                       const std::unordered_set<std::string>& refusedIds);

struct Plan {
    std::vector<const KelHost::ObjectInfo*> requested;
    std::vector<std::string> excludedIds;  // refused by the business logic
    std::vector<Removal> removals;         // foretold, or done when `ran`
    std::vector<Refusal> refused;          // blocked by the authorization, or refused when `ran`
    std::vector<std::string> keptIds;      // the children of the blocked objects, when known
    std::vector<Kept> kept;                // why each object asked for stays
    bool ran = false;                      // the deletion ran
};
// Writes the plan as a Graphviz graph, beginning with kPlanHeader: the objects asked for and what
// goes with them, refused ones and the objects set aside with them marked.
void WriteDot(std::ostream& out, const Plan& plan, const Structure& structure);

}  // namespace kelplm
