// SPDX-License-Identifier: Apache-2.0
// Random product structures and deletion requests, the whole delete command run on them at
// library level, and the invariants that must hold after it. The random test draws its choices
// from a seeded generator, the fuzz target from its input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

namespace command {

// Where the choices come from.
class Chooser {
public:
    virtual ~Chooser() = default;
    // A number in [0, bound); bound >= 1.
    virtual unsigned Next(unsigned bound) = 0;
    bool Chance(unsigned percent) { return Next(100) < percent; }
};

class SeededChooser final : public Chooser {
public:
    explicit SeededChooser(std::uint64_t seed) : random_(seed) {}
    unsigned Next(unsigned bound) override {
        return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_);
    }

private:
    std::mt19937_64 random_;
};

// Takes one byte a choice (two for bounds above 256); 0 once the bytes are used up.
class BytesChooser final : public Chooser {
public:
    BytesChooser(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned Next(unsigned bound) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A deletion request: the objects named, in the order asked (a name may come twice), the context
// index of each, the context components the indices designate, the form of the command, and
// whether the adapter stops at its first refusal.
struct Request {
    std::vector<std::string> names;
    std::vector<int> contextIndices;
    std::vector<std::string> contexts;
    bool reporterForm = false;
    bool firstRefusalOnly = false;
    std::string Describe() const;
};

// Builds a random structure in the open session: references (with shared uses, several
// instances of one child, no cycle), representation references and their instances, logical and
// functional objects, locks by another user and by the current one, released objects, reusable
// objects and mandatory representations. Returns a request on it, which may mix logical and
// product objects in any order and list an object twice.
Request BuildRandomCase(Chooser& choose);

// A fault planned for the command: `operation` misbehaves on its `call`-th call (0: every call).
struct PlannedFault {
    std::string operation;
    int mode = 0;  // 0 Fail(E_FAIL), 1 Fail(other code), 2 NullOut, 3 FillEmpty, 4 FillTwice
    long long call = 0;
};
std::vector<PlannedFault> ChooseFaults(Chooser& choose, unsigned count);
void PlanFaults(const std::vector<PlannedFault>& faults);
std::string Describe(const std::vector<PlannedFault>& faults);

// Runs the delete command on the request: the records built and split by kind, their
// components managed for reusable objects, then the check and the deletion (error-monitor form:
// IsDeleteAuthorized, then RunDelete on what it authorized; reporter form: RunDelete checking
// all or nothing), with every reference given back. Returns the invariants that failed; with
// `honestPlatform` false (faults were planned) only those that must hold whatever the platform
// does: nothing refused, not asked for or reported is deleted, a failed deletion deletes nothing,
// a check that reported a blocked object authorized nothing, the database stays whole and the
// ledger balances. On an honest platform also: nothing authorized is blocked or below a blocked
// object, and the business logic validated every component of a selection that holds a product
// object and none of a logical one.
std::vector<std::string> RunCommand(const Request& request, bool honestPlatform);

// One fuzz input: a structure, a request and up to three faults drawn from its bytes, run in a
// fresh in-memory session. Returns the invariants that failed; `described` receives the case.
std::vector<std::string> RunInput(const std::uint8_t* data, std::size_t size,
                                  std::string& described);

}  // namespace command
