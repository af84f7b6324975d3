#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: Linux, Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer, the Debian packages, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh $(cat scripts/linux-packages.txt)
jobs=$(nproc)
for preset in linux linux-asan; do
  echo "==== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The Debian packages of the Linux build, installed on this machine for the time of the test
# (after the other tests, which use the build tree's libraries) and removed again.
echo "==== Debian packages"
bash tests/consumer/run-consumer-test.sh deb build/linux build/linux/deb-test
if [ -f scripts/windows-leg.sh ]; then
  echo "==== windows"
  bash scripts/windows-leg.sh
fi
