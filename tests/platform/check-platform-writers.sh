#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what the README's "Writing a platform" tells a platform's writer against the build:
#   - the platform's SONAME (the reference host's) is NEEDED by the library and named there;
#   - the virtual package of the Debian packages (scripts/debian-packages.sh) is the one it names;
#   - the data layouts it states hold (contract_layout.cpp, compiled with the given compiler).
#
# Usage: check-platform-writers.sh SOURCE_DIR SERVICES_LIBRARY HOST_LIBRARY COMPILER
set -euo pipefail
source_dir=$1
library=$2
host_library=$3
compiler=$4
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

section=$(awk '/^## Writing a platform$/ {on = 1; next} /^## / {on = 0} on' "$source_dir/README.md")
if [ -z "$section" ]; then
  echo "FAIL: README.md has no section \"## Writing a platform\""
  exit 1
fi

# The platform's SONAME, as the reference host's library carries it, is NEEDED by the library
# and named by the section.
platform_soname=$(objdump -p "$host_library" | awk '$1 == "SONAME" {print $2}')
[ -n "$platform_soname" ] || fail "the host's library has no SONAME"
needed=$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}')
grep -qxF "$platform_soname" <<<"$needed" ||
  fail "the library does not record $platform_soname as NEEDED"
grep -qF "\`$platform_soname\`" <<<"$section" && grep -qF 'NEEDED' <<<"$section" ||
  fail "the section does not say that the library needs $platform_soname"

# The virtual package: kel-platform followed by the library's SONAME version.
soversion=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}' | sed 's/.*\.so\.//')
grep -qF 'Provides: kel-platform$soversion' "$source_dir/scripts/debian-packages.sh" ||
  fail "the reference host's package no longer provides kel-platform\$soversion"
for field in "Provides: kel-platform$soversion" "Conflicts: libkelplatformhost$soversion" \
  "Replaces: libkelplatformhost$soversion"; do
  grep -qF "$field" <<<"$section" || fail "the section's example lacks \"$field\""
done

"$compiler" -std=c++17 -fsyntax-only -I"$source_dir/platform" \
  "$source_dir/tests/platform/contract_layout.cpp" || fail "a stated data layout does not hold"

[ "$failed" -eq 0 ] && echo "the platform writers' section agrees with the build ($platform_soname)"
exit "$failed"
