#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares the whole ABI of the delete services library with the committed baseline (libabigail,
# Debian package abigail-tools): the exported functions with their parameter and return types,
# and the layout of every type the exported headers (include/, platform/) declare and the
# functions reach, the record list KelListPtrDeleteObj among them.
#
#   check-abi.sh LIBRARY BASELINE SOURCE-DIR WORK      compare; fails on any change but additions
#   check-abi.sh --update LIBRARY BASELINE SOURCE-DIR  writes LIBRARY's ABI as the new baseline
#
# A removed or changed function, a removed variable or a change of any type's layout fails; an
# added function or variable is reported and passes. The baseline is the ABI of the last release
# of this major version (the README says when to move it). LIBRARY must carry its debug
# information (a Debug or RelWithDebInfo build). Exits with 77 (skipped) when abidw is missing.
set -euo pipefail
update=no
if [ "${1:-}" = --update ]; then
  update=yes
  shift
  [ $# -eq 3 ] || { echo "usage: $0 --update LIBRARY BASELINE SOURCE-DIR" >&2; exit 2; }
else
  [ $# -eq 4 ] || { echo "usage: $0 LIBRARY BASELINE SOURCE-DIR WORK" >&2; exit 2; }
fi
library=$1
baseline=$2
source_dir=$3
if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
  echo "abidw and abidiff are not installed (Debian package abigail-tools): skipped"
  exit 77
fi
# grep reads all of readelf's output (no -q): under pipefail, readelf cut off by an early exit
# would fail the test at random.
if ! readelf -S "$library" | grep '\.debug_info' >/dev/null; then
  echo "$library has no debug information: its types cannot be compared" >&2
  exit 1
fi
# The public ABI only, without source locations or build paths, so that the description does not
# change with the headers' comments or the build folder.
describe() {  # OUT-FILE
  abidw --headers-dir "$source_dir/include" --headers-dir "$source_dir/platform" \
    --drop-private-types --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --out-file "$1" "$library"
}
if [ $update = yes ]; then
  describe "$baseline"
  echo "wrote the ABI of $library to $baseline"
  exit 0
fi
work=$4
mkdir -p "$work"
current=$work/KelPLMDeleteServices.abi
describe "$current"
status=0
abidiff --no-added-syms "$baseline" "$current" >"$work/abi-changes.txt" || status=$?
if [ $status -ne 0 ]; then
  cat "$work/abi-changes.txt"
  echo "the library's ABI differs from the baseline $baseline (abidiff exit $status; above)"
  exit 1
fi
status=0
abidiff "$baseline" "$current" >"$work/abi-additions.txt" || status=$?
if [ $status -ne 0 ]; then
  echo "additions to the ABI since the baseline (compatible):"
  sed 's/^/  /' "$work/abi-additions.txt"
fi
echo "the library's ABI is that of the baseline$([ $status -ne 0 ] && echo ', with additions')"
