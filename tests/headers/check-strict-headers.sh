#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compiles every exported header (include/, platform/, host/include/KelHost/) alone, as a
# consumer's project does that includes it with -I (not -isystem, which would hide warnings) and
# builds with strict warnings as errors. Each header gets a translation unit of its own that
# includes it first, then uses the result codes as consumer code does and checks their types and
# values (they are ABI: a failure code must stay a negative long). One more unit instantiates the
# platform's list templates, whose members a header alone does not compile.
#
# Usage: check-strict-headers.sh SOURCE_DIR [-IGENERATED_DIR...] [COMPILER...]
# (-I names a folder of generated headers, KelPLMDeleteServicesVersion.h's in the build.)
# Every compiler given runs, and g++ and clang++ as well where they are installed; each runs at
# C++17 (the library's requirement) and C++20.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
shift

flags=(-fsyntax-only -Wall -Wextra -Wpedantic -Wold-style-cast -Wconversion -Wsign-conversion
       -Wzero-as-null-pointer-constant -Werror
       -I"$source_dir/include" -I"$source_dir/platform" -I"$source_dir/host/include")
while [ $# -gt 0 ] && [ "${1#-I}" != "$1" ]; do
  flags+=("$1")
  shift
done

compilers=()
seen=()
add_compiler() {
  local path real
  path=$(command -v "$1" 2>/dev/null) || return 0
  real=$(readlink -f "$path")
  for known in "${seen[@]+"${seen[@]}"}"; do [ "$known" = "$real" ] && return 0; done
  seen+=("$real")
  compilers+=("$path")
}
for compiler in "$@" g++ clang++; do add_compiler "$compiler"; done
[ ${#compilers[@]} -gt 0 ] || { echo "no C++ compiler found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

headers=()
for folder in include platform host/include/KelHost; do
  for header in "$source_dir/$folder"/*.h; do headers+=("${header#"$source_dir/"}"); done
done

# The include line a consumer writes for a header: KelHost.h under its folder, the others by name.
include_name() {
  case $1 in
    host/include/*) echo "${1#host/include/}" ;;
    *) basename "$1" ;;
  esac
}

units=()
for header in "${headers[@]}"; do
  unit="$work/$(echo "$header" | tr '/.' '__').cpp"
  cat >"$unit" <<UNIT
#include "$(include_name "$header")"

#include <type_traits>

#include "KelResultCodes.h"

static_assert(std::is_same<decltype(S_OK), long>::value, "S_OK is a long");
static_assert(std::is_same<decltype(S_FALSE), long>::value, "S_FALSE is a long");
static_assert(std::is_same<decltype(E_FAIL), long>::value, "E_FAIL is a long");
static_assert(std::is_same<decltype(E_INVALIDARG), long>::value, "E_INVALIDARG is a long");
static_assert(S_OK == 0 && S_FALSE == 1, "the success codes");
static_assert(E_FAIL == -2147467259L, "E_FAIL is 0x80004005 as a 32-bit signed value");
static_assert(E_INVALIDARG == -2147024809L, "E_INVALIDARG is 0x80070057 as a 32-bit signed value");
static_assert(E_FAIL < 0 && E_INVALIDARG < 0, "failures are negative");

long KelStrictHeaderCode(int which) {
    const long codes[] = {S_OK, S_FALSE, E_FAIL, E_INVALIDARG};
    return which >= 0 && which < 4 ? codes[which] : E_FAIL;
}
UNIT
  units+=("$unit")
done

unit="$work/templates.cpp"
cat >"$unit" <<'UNIT'
#include "KelHost/KelHost.h"
#include "KelPLMDeleteServices.h"
#include "KelPlatform.h"

template class KelTypedPtrList<KelIPLMComponent>;
template class KelTypedPtrList<KelIAdpPLMIdentificator>;
template class KelTypedPtrList<KelError>;
template class KelTypedPtrList<KelAdpQueryResult>;
template class KelTypedValList<KelString>;
template class KelTypedValList<KelUnicodeString>;
template class KelTypedValList<KelPLMID>;
template class KelTypedValList<KelIInstance_var>;
UNIT
units+=("$unit")

failed=0
for compiler in "${compilers[@]}"; do
  for standard in c++17 c++20; do
    for unit in "${units[@]}"; do
      if ! output=$("$compiler" -std=$standard "${flags[@]}" "$unit" 2>&1); then
        echo "FAIL: $compiler -std=$standard, $(head -n 1 "$unit")"
        echo "$output" | head -n 20
        failed=$((failed + 1))
      fi
    done
  done
  echo "$compiler: ${#units[@]} units at C++17 and C++20"
done
if [ "$failed" -ne 0 ]; then
  echo "$failed compilations failed"
  exit 1
fi
echo "every exported header compiles clean: ${#headers[@]} headers"
