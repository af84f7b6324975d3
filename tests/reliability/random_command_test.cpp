// SPDX-License-Identifier: Apache-2.0
// The whole delete command on thousands of random structures and requests (logical and product
// objects mixed in any order, objects listed twice), each from its own seed: nothing refused is
// deleted, nor anything below a refused object that another object still uses; nothing
// authorized is blocked or below a blocked object; the business logic sees every component of a
// selection that holds a product object; everything authorized and not set aside is deleted; the
// check foretells the deletion; the database stays whole and the ledger balances. A failing case
// prints its seed; run it alone with KEL_RANDOM_SEED=<seed>, or more cases with
// KEL_RANDOM_CASES=<n>.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "DeleteCommand.h"
#include "KelHostTest.h"

namespace {

std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

class RandomCommand : public KelHostTest {};

TEST_F(RandomCommand, EveryRandomStructureAndRequestKeepsTheInvariants) {
    const bool replay = std::getenv("KEL_RANDOM_SEED") != nullptr;
    const std::uint64_t first = FromEnvironment("KEL_RANDOM_SEED", 1);
    const std::uint64_t cases = replay ? 1 : FromEnvironment("KEL_RANDOM_CASES", 3000);
    int failures = 0;
    std::uint64_t objectsBefore = 0, objectsAfter = 0;
    for (std::uint64_t seed = first; seed < first + cases && failures < 5; ++seed) {
        KelHost::OpenSession(":memory:");
        command::SeededChooser choose(seed);
        const command::Request request = command::BuildRandomCase(choose);
        const std::string structure = KelHost::DescribeStructure();
        objectsBefore += KelHost::AllObjects().size();
        const std::vector<std::string> problems = command::RunCommand(request, true);
        objectsAfter += KelHost::AllObjects().size();
        if (problems.empty()) continue;
        ++failures;
        ADD_FAILURE() << "seed " << seed << " (KEL_RANDOM_SEED=" << seed << " replays it)\n"
                      << structure << request.Describe() << "\n"
                      << Joined(problems);
    }
    std::cout << "[random command] cases " << cases << ", objects " << objectsBefore << ", deleted "
              << objectsBefore - objectsAfter << ", failing cases " << failures << "\n";
    KelHost::OpenSession(":memory:");
}

}  // namespace
