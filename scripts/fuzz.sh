#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzes the delete command for a fixed time (first argument, seconds; 60 by default) with the
# libFuzzer target of the linux-fuzz build. The corpus grows in build/linux-fuzz/corpus from the
# inputs kept in tests/fuzz/regressions. An input that crashes or breaks an invariant fails the
# run and is copied into tests/fuzz/regressions, where every later test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/linux-fuzz
fuzzer=$build/bin/kel_fuzz_delete_command
mkdir -p "$build/corpus" "$build/artifacts"
rm -f "$build"/artifacts/*
set +e
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
    "$build/corpus" tests/fuzz/regressions > "$build/fuzz.log" 2>&1
status=$?
set -e
grep -v -E '^#[0-9]+' "$build/fuzz.log" | tail -n 60
kept=0
for input in "$build"/artifacts/*; do
  [ -f "$input" ] || continue
  cp "$input" "tests/fuzz/regressions/$(basename "$input")"
  kept=$((kept + 1))
done
if [ "$status" -ne 0 ] || [ "$kept" -ne 0 ]; then
  echo "fuzzing failed (status $status); $kept input(s) kept in tests/fuzz/regressions" >&2
  exit 1
fi
