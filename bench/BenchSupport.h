// SPDX-License-Identifier: Apache-2.0
// What every benchmark case shares: the heap watch, the timing of one call, the generated
// product structures, and the runner that measures a service and its platform floor side by side.
//
// A case measures two things on the same data in every iteration: the service, and the host's
// own bulk calls that any caller would make to get the same work done without the library (the
// floor). The service's time is the benchmark's time; the floor's time, their ratio and the heap
// peak of each are counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"
#include "KelPlatform.h"

namespace kelbench {

// ---- Heap watch ------------------------------------------------------------------------------

// Bytes of C++ heap in use now (every operator new of the process: the library's lists and the
// host's objects alike), and the highest level since the last ResetPeak.
std::int64_t HeapInUse();
std::int64_t HeapPeak();
void ResetPeak();

// ---- One measured call -------------------------------------------------------------------------

struct Measured {
    double seconds = 0;
    std::int64_t peakBytes = 0;  // the heap's peak during the call, above its level at the start
};

template <class Work>
Measured Measure(Work&& work) {
    ResetPeak();
    const std::int64_t before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    Measured measured;
    measured.seconds = std::chrono::duration<double>(stop - start).count();
    measured.peakBytes = HeapPeak() - before;
    return measured;
}

// ---- Generated structures ----------------------------------------------------------------------

// A product of `references` references (a multiple of 10) in a fresh session: each
// group of ten is one assembly followed by nine parts, and the assembly aggregates one instance
// of each of its parts. With `refusedEvery` > 0, every `refusedEvery`-th reference counted from
// the first part is locked by another user, so that the adapter refuses it; with a multiple of
// 10 these are all parts, which have nothing below them. With `reusableEvery` > 0, the parts
// counted the same way are reusable instead, which the business logic refuses to delete while
// their assembly uses them.
struct Product {
    std::vector<std::string> references;  // PLM ids, in the order added
    std::vector<std::string> assemblies;
    std::vector<std::string> parts;
    std::vector<std::string> instances;
    std::vector<std::string> refused;
};
// `database` names where the session opens: a new in-memory one by default, or a fresh empty
// database of another backend.
Product BuildProduct(int references, int refusedEvery = 0, int reusableEvery = 0,
                     const std::string& database = ":memory:");

// The session's components of `ids`, one reference each, appended in order.
void AppendComponents(const std::vector<std::string>& ids, KelListPtrKelIPLMComponent& components);
// The adapter identificators of `components`, one reference each, appended in order.
void AppendIdentificators(const KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIAdpPLMIdentificator& identificators);

// ---- The runner ------------------------------------------------------------------------------

// One case: `setUp` makes the data for size n in a new session and `tearDown` ends it; `floor`
// and `service` each do their work on it, `prepare` (when set) readies what one call consumes
// and `cleanup` (when set) disposes of what it made, both untimed. A destructive case (one that
// deletes from the database) gets a new session for each call; the others share one session
// for a few rounds. Floor and service take turns at going first, round after round. `service`
// returns false when its result is not the one the case expects, which stops the case with an
// error.
struct Case {
    std::function<void(int n)> setUp;
    std::function<void()> prepare;
    std::function<void()> floor;
    std::function<bool()> service;
    std::function<void()> cleanup;
    std::function<void()> tearDown;
    bool destructive = false;
    // Where the floor is more than one platform call: the seconds of its first call, set by
    // `floor` in each round, reported as the ratio to that call alone.
    std::shared_ptr<double> floorFirstCall;
};

// RunDelete (error-monitor form) on every reference of a product, every `refusedEvery`-th one
// refused (0: none), against DeleteReferences on the same identificators. The product is built in
// a new in-memory database, or in the one `makeDatabase` gives, which `dropDatabase` removes.
Case RunDeleteCase(int refusedEvery, std::function<std::string()> makeDatabase = {},
                   std::function<void(const std::string&)> dropDatabase = {});

void Run(benchmark::State& state, const Case& work);

// Registers `name` over the given sizes, with manual time and complexity reporting.
benchmark::internal::Benchmark* Register(const std::string& name,
                                         void (*function)(benchmark::State&),
                                         const std::vector<int>& sizes);

// The sizes every case is measured at where it finishes in reasonable time, the sizes of the
// cases whose work is quadratic by contract, and of those where each of the n^2 steps reads a
// query row.
inline const std::vector<int> kLinearSizes{100, 1000, 10000, 100000};
inline const std::vector<int> kQuadraticSizes{100, 1000, 10000};
inline const std::vector<int> kRowPairSizes{100, 300, 1000, 3000};

// The child query on `parents` as the services ask it (instances and representations, no type
// filter, every level): the record set, or null; the caller releases it.
KelIPLMCompRecordReadSet* ChildRecords(const KelListPtrKelIPLMComponent& parents);

// Reads each row once as a caller of the display-name query must (its identificator, attribute
// set and first attribute), and deletes the rows.
void ReadRowsOnce(KelListPtrKelAdpQueryResult& rows);

}  // namespace kelbench
