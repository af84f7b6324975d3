// SPDX-License-Identifier: Apache-2.0
// Every input the fuzzer has kept (tests/fuzz/regressions) replayed through the same delete
// command and invariants, in every build, not only the fuzzing one.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeleteCommand.h"
#include "KelHostTest.h"

namespace {

class FuzzRegressions : public KelHostTest {};

TEST_F(FuzzRegressions, EveryKeptInputKeepsTheInvariants) {
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KEL_FUZZ_REGRESSIONS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
        std::string described;
        const std::vector<std::string> problems = command::RunInput(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), described);
        EXPECT_EQ(problems, std::vector<std::string>{}) << entry.path() << "\n" << described;
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
    KelHost::OpenSession(":memory:");
}

}  // namespace
