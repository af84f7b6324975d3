// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: each input is a product structure, a deletion request and a fault plan
// (command::RunInput). A failed invariant aborts with the case described, so that libFuzzer
// keeps the input; tests/fuzz/regressions holds the inputs kept so far, replayed by every test
// run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeleteCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string described;
    const std::vector<std::string> problems = command::RunInput(data, size, described);
    if (problems.empty()) return 0;
    std::fprintf(stderr, "invariant failed on this case:\n%s\n", described.c_str());
    for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
    std::abort();
}
