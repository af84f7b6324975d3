// SPDX-License-Identifier: Apache-2.0
// RunDelete on the two backends of the product database, each against its own floor: a SQLite
// file, and a PostgreSQL database when KEL_BENCH_DATABASE names one (a postgresql:// URI; every
// call gets a scratch schema of its own there). The floor is the one of RunDelete/...: the
// adapter's DeleteReferences on the same identificators, then, with refusals, on those that can
// go. On PostgreSQL every statement is a round trip to the server, which sets both.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "KelPLMDeleteServices.h"

namespace kelbench {
namespace {

enum class Backend { SqliteFile, Postgresql };

bool IsServer(const std::string& name) {
    return name.rfind("postgresql://", 0) == 0;
}

// A fresh, empty database of `backend`; "" when there is no server to make one on.
std::string FreshDatabase(Backend backend) {
    if (backend == Backend::SqliteFile) {
        const std::string path = "kel_bench_backend.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
        return path;
    }
    const char* server = std::getenv("KEL_BENCH_DATABASE");
    if (!server || !*server) return {};
    return KelHost::NewScratchDatabase(server);
}

void Drop(const std::string& name) {
    if (IsServer(name)) {
        KelHost::DropScratchDatabase(name);
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((name + suffix).c_str());
}

void RunOn(benchmark::State& state, Backend backend, int refusedEvery) {
    Run(state, RunDeleteCase(
                   refusedEvery, [backend] { return FreshDatabase(backend); }, Drop));
}

void SqliteNoRefusal(benchmark::State& state) {
    RunOn(state, Backend::SqliteFile, 0);
}
void SqliteOnePercentRefused(benchmark::State& state) {
    RunOn(state, Backend::SqliteFile, 100);
}
void PostgresqlNoRefusal(benchmark::State& state) {
    RunOn(state, Backend::Postgresql, 0);
}
void PostgresqlOnePercentRefused(benchmark::State& state) {
    RunOn(state, Backend::Postgresql, 100);
}

// At 10,000 objects, and at 100 for the tests' smoke run; the PostgreSQL cases only when
// KEL_BENCH_DATABASE names a server.
[[maybe_unused]] const bool registered = [] {
    const std::vector<int> sizes{100, 10000};
    Register("RunDeleteOnBackend/sqlite_file/none_refused", SqliteNoRefusal, sizes);
    Register("RunDeleteOnBackend/sqlite_file/1pc_refused", SqliteOnePercentRefused, sizes);
    // The PostgreSQL cases only where there is a server to run them on.
    const char* server = std::getenv("KEL_BENCH_DATABASE");
    if (!server || !*server) return true;
    Register("RunDeleteOnBackend/postgresql/none_refused", PostgresqlNoRefusal, sizes);
    Register("RunDeleteOnBackend/postgresql/1pc_refused", PostgresqlOnePercentRefused, sizes);
    return true;
}();

}  // namespace
}  // namespace kelbench
