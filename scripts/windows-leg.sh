#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# CI leg for Windows: cross-builds with MinGW-w64 and runs the whole test suite under Wine.
#
#   1. installs what the leg needs and the machine lacks (apt-get update runs once, and only when
#      something is missing): the MinGW-w64 compilers, Wine, GoogleTest's sources, CMake, make,
#      and npm (which fetches SQLite's amalgamation once per build directory);
#   2. runs `cmake --workflow --preset windows`: configure, build, test (build/windows).
# Any failure fails the leg. The build and the tests run with as many jobs as there are cores
# (KEL_JOBS overrides).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake make)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
# npm may come with a nodejs that is not Debian's; only its absence matters.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

jobs=${KEL_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
export CTEST_PARALLEL_LEVEL=$jobs
start=$SECONDS
cmake --workflow --preset windows
echo "windows leg: passed in $((SECONDS - start)) s with $jobs jobs"
