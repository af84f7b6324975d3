// SPDX-License-Identifier: Apache-2.0
// `kelplm verify`: the whole check of a database, read-only: the engine's own integrity checks,
// the product tables, the structure (unknown kinds, instances that lost what they need, cycles)
// and the journal.

#include <cstdio>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {

int RunVerify(const Options& options) {
    const std::string path = DatabaseName(options);
    const std::string shown =
        IsServerDatabase(path) ? std::string("the PostgreSQL database") : path;
    RequireDatabaseFile(options);
    try {
        KelHost::OpenSession(path, KelHost::OpenMode::ReadOnly);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    std::vector<std::string> problems;
    try {
        problems = KelHost::CheckDatabase(KelHost::kCheckAll);
    } catch (const std::exception& e) {
        problems.push_back(std::string("the check itself failed: ") + e.what());
    }
    KelHost::CloseSession();

    const int status = problems.empty() ? kAllDone : kSomeRefused;
    if (options.json) {
        const nlohmann::json json = {
            {"database", shown}, {"problems", problems}, {"status", status}};
        std::fputs(JsonText(json).c_str(), stdout);
        return status;
    }
    if (problems.empty()) {
        std::printf("%s: no problems found\n", Escaped(shown).c_str());
        return status;
    }
    std::printf("%s: %s %s\n", Escaped(shown).c_str(), Grouped(problems.size()).c_str(),
                problems.size() == 1 ? "problem" : "problems");
    for (const std::string& problem : problems) std::printf("  %s\n", Printable(problem).c_str());
    return status;
}

}  // namespace kelplm
