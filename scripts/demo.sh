#!/usr/bin/env bash
# Builds the project and runs the example: a sample product structure in a database file, three
# components checked for deletion (what may go, what is blocked and why), then deleted, the
# database refusing one, and a reusable part that the business logic keeps in one assembly because
# another still uses it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh $(cat scripts/linux-packages.txt)
cmake --preset linux >/dev/null
cmake --build --preset linux --target kelplm-example -j "$(nproc)" >/dev/null
./build/linux/bin/kelplm-example "${1:-build/linux/example.db}"
