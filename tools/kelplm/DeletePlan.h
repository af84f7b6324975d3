// The pieces of check and delete: the objects named, their components, the authorization with
// every reason of every blocked object, and the plan as a Graphviz graph.
#pragma once

#include <ostream>
#include <string>
#include <vector>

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

std::string NameOf(const KelHost::ObjectInfo& object);
// The display names of a list's components.
std::vector<std::string> Names(const KelListPtrKelIPLMComponent& list);
// The PLM id of a component, through its adapter identificator; "" when it has none.
std::string IdOf(KelIPLMComponent* component);

// The objects named on the command line, each once, in order. Throws InputError.
std::vector<const KelHost::ObjectInfo*> ResolveAll(const Structure& structure,
                                                   const Options& options);
// A component for each object; `held` owns their references.
KelListPtrKelIPLMComponent ComponentsOf(const std::vector<const KelHost::ObjectInfo*>& objects,
                                        Held& held);

// The cells of a monitor by the object they name, in the order first named: every reason.
struct Refusal {
    std::string name;
    std::vector<std::string> reasons;
};
std::vector<Refusal> Refusals(KelIAdpErrorMonitor* monitor);

struct Blocked {
    std::string name;
    std::string plmId;
    std::vector<std::string> reasons;
    // For an object still used by an assembly that stays: each use, as a path up to a root.
    std::vector<std::string> usedBy;
};

struct Authorization {
    long code = S_OK;
    std::vector<std::string> authorized, authorizedIds;
    std::vector<Blocked> blocked;
    std::vector<std::string> keptWithBlocked, keptIds;
};

// IsDeleteAuthorized, error-monitor form, on `components`; `requested` are the objects asked for
// (their uses do not count as uses that stay).
Authorization Authorize(KelListPtrKelIPLMComponent& components,
                        const std::vector<const KelHost::ObjectInfo*>& requested,
                        const Structure& structure, Held& held);

struct Plan {
    std::vector<const KelHost::ObjectInfo*> requested;
    const Authorization* authorization = nullptr;
    std::vector<std::string> excluded;  // names refused by the business logic
    bool ran = false;                   // the deletion ran: what is gone is marked deleted
};
// Writes the plan as a Graphviz graph, beginning with kPlanHeader: the objects asked for and what
// lies below them, refused ones and the objects set aside with them marked.
void WriteDot(std::ostream& out, const Plan& plan, const Structure& structure);

}  // namespace kelplm
