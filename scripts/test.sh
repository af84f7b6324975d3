#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, then builds and runs every test: Linux, Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer (each on SQLite and on a throwaway PostgreSQL cluster), the
# service tests under Clang and under valgrind, a Release build with GCC as a subproject, the
# fuzzer for a fixed time, the Debian packages, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh $(cat scripts/linux-packages.txt)
# ctest starts a throwaway PostgreSQL cluster for each build's PostgreSQL tests and stops it
# after them; should ctest itself be interrupted, it is stopped here.
stop_clusters() {
  for folder_file in build/*/kel-postgresql-folder.txt; do
    [ -f "$folder_file" ] && bash scripts/test-postgresql.sh stop "$(cat "$folder_file")"
  done
  return 0
}
trap stop_clusters EXIT
jobs=$(nproc)
for preset in linux linux-asan; do
  echo "==== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The API reference: Doxygen on the exported headers, the platform's contract and KelHost.h,
# failing on any warning (build/linux/docs/html/index.html).
echo "==== API reference"
cmake --build --preset linux --target docs
# The library's tests once more under Clang, with the compiler chosen as an integrator would
# (CXX): the library, the host and the service tests only, on SQLite, to keep it short.
echo "==== clang"
CXX=clang++ cmake --preset linux -B build/linux-clang -DKEL_BUILD_TOOLS=OFF -DKEL_BUILD_BENCH=OFF
if ! grep -q 'CMAKE_CXX_COMPILER_ID "Clang"' build/linux-clang/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  echo "CXX=clang++ did not choose the compiler of the linux preset"
  exit 1
fi
cmake --build build/linux-clang -j "$jobs" --target kel_service_tests
build/linux-clang/bin/kel_service_tests --gtest_brief=1
# The service tests once under valgrind's memcheck (the Linux build). Left out, to keep it
# affordable, are what the other builds run in full: most random cases, the scale tests on a
# small stack, the older random deletions, the combinations of who may delete and the tests of
# several processes.
echo "==== valgrind memcheck"
KEL_RANDOM_CASES=100 valgrind -q --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  build/linux/bin/kel_service_tests --gtest_brief=1 \
  --gtest_filter=-RetryLoop.*SmallStack*:DeleteObjCompletion.ALongChain*:RandomRunDelete.*:DeletingProcesses.*:WhoMayDelete.*
# As an integrator builds: GCC at Release (-O3), the project taken into another with
# FetchContent, without GoogleTest, Google Benchmark, CLI11 or nlohmann-json; the libraries and
# the consumer programs, which run. Warnings are errors here, as in the presets.
echo "==== Release, GCC, as a subproject"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs bash tests/consumer/run-consumer-test.sh subproject . \
  build/subproject-release g++ -DCMAKE_BUILD_TYPE=Release -DKEL_WARNINGS_AS_ERRORS=ON
# The libFuzzer target: the kept inputs, then fuzzing for a fixed time.
echo "==== fuzzing"
cmake --preset linux-fuzz
cmake --build --preset linux-fuzz -j "$jobs"
ctest --preset linux-fuzz
bash scripts/fuzz.sh "${KEL_FUZZ_SECONDS:-60}"
# The Debian packages, built as Debian builds them (dpkg-buildflags, hardening), twice in two
# folders to compare, installed on this machine for the time of the test and removed again.
echo "==== Debian packages"
bash tests/consumer/run-consumer-test.sh deb build/deb build/deb-test
if [ -f scripts/windows-leg.sh ]; then
  echo "==== windows"
  bash scripts/windows-leg.sh
fi
