#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: Linux, Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the Windows build under Wine.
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
if [ -f scripts/windows-leg.sh ]; then
  echo "==== windows"
  bash scripts/windows-leg.sh
fi
