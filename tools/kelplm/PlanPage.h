// SPDX-License-Identifier: Apache-2.0
// The deletion plan as one self-contained HTML page (--html), for the person who reviews a
// deletion: what goes, what stays and why, where each blocked object is used, as a tree of the
// structure and as a list, with search and a filter by state.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Kelplm.h"

namespace kelplm {

// The first bytes of every page kelplm writes: what tells an existing file it may replace from
// one it must not.
extern const char* const kPageHeader;

// What the plan says of one object. `state` is one of the kState... names below.
struct PageObject {
    std::string state;
    std::string note;                  // "with Drive", a reason to stay, ...
    std::vector<std::string> reasons;  // a blocked object's reasons
    std::vector<std::string> usedBy;   // a blocked object's uses, as paths up to a root
};

inline constexpr const char* kStateAsked = "asked";     // asked for, and goes
inline constexpr const char* kStateGoes = "goes";       // goes with an object asked for
inline constexpr const char* kStateBlocked = "blocked"; // refused by the database
inline constexpr const char* kStateLogic = "logic";     // refused by the business logic
inline constexpr const char* kStateKept = "kept";       // kept with a blocked object
inline constexpr const char* kStateAllOrNothing = "aon";  // stays: all or nothing
inline constexpr const char* kStateStays = "stays";     // stays for another reason

struct PlanPage {
    bool ran = false;     // the report of a deletion that ran, not a plan
    std::string command;  // the command, as a shell would need it, without the database
    std::string database;
    std::string user;
    std::string at;  // when, UTC
    int status = 0;
    std::string outcome;
    std::vector<long long> journal;
    std::vector<std::string> messages;  // the business logic's
    std::vector<std::string> requested;  // PLM ids, in the order asked
    std::map<std::string, PageObject> objects;  // by PLM id: every object of the plan
};

// The time now, UTC, as 2027-01-02T10:11:12Z.
std::string UtcNow();
// The command as a shell would need it, without the database (which may name a secret): the
// options that change the plan, then the names, the first ten of a longer list with the count.
std::string CommandLine(const Options& options, bool check);
// The exit status in words, for a deletion (`deletes`) or a plan.
std::string OutcomeWords(int status, bool deletes);

// Writes the page: the plan's objects with the structure above them (their assemblies up to the
// roots) as data the page's own script shows. Names and every other text are data, never markup.
void WritePage(std::ostream& out, const PlanPage& page, const Structure& structure);

}  // namespace kelplm
