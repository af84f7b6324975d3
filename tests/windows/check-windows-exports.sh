#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks KelPLMDeleteServices.dll from the build machine (no Wine needed):
#   - its export table holds MORVANE_ZUL2_INTERNAL_Tarnwick undecorated, and, demangled, every
#     member of KelPLMDeleteServices listed in the expected-members file (a name listed n times
#     must be exported at least n times, e.g. both assignment operators), and every symbol of the
#     record list KelListPtrDeleteObj listed in the expected-list-symbols file (its members, its
#     vtable and its typeinfo), less the lines marked for Linux only;
#   - nothing of ours runs when the DLL is loaded or unloaded: no DllMain of ours (the only one
#     allowed is the MinGW runtime's empty default, from its dllmain.c), no DllMain exported, no
#     static initialisation or destruction functions (_GLOBAL__sub_I_/_GLOBAL__sub_D_), and no
#     guarded initialisation of function-local statics (__cxa_guard_acquire imported).
# The symbol table is read from the unstripped DLL; a DLL without one fails the check.
#
# usage: check-windows-exports.sh DLL EXPECTED_MEMBERS EXPECTED_LIST_SYMBOLS OBJDUMP CXXFILT
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 DLL EXPECTED_MEMBERS EXPECTED_LIST_SYMBOLS OBJDUMP CXXFILT" >&2
  exit 2
fi
dll=$1
expected=$2
expected_list=$3
objdump=$4
cxxfilt=$5
status=0

headers=$("$objdump" -p "$dll")
symbols=$("$objdump" -t "$dll")

# The export names: the lines of the "[Ordinal/Name Pointer] Table" section, "[   n] name".
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && /^[[:space:]]*$/     { inside = 0 }
               inside && /^[[:space:]]*\[ *[0-9]+\] / { print $NF }' <<<"$headers")
if [ -z "$exports" ]; then
  echo "$dll exports nothing"
  exit 1
fi
demangled=$("$cxxfilt" <<<"$exports")

while read -r count member; do
  # Anchored: the demangled name must start with the member, not merely mention it.
  found=$(awk -v prefix="KelPLMDeleteServices::${member}(" \
            'index($0, prefix) == 1 { n++ } END { print n + 0 }' <<<"$demangled")
  if [ "$found" -lt "$count" ]; then
    echo "missing export: KelPLMDeleteServices::${member} (exported $found times, want $count)"
    status=1
  fi
done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e 's/^[[:space:]]*//' "$expected" |
         grep -v '^$' | sort | uniq -c)

while read -r symbol; do
  if ! grep -qxF "$symbol" <<<"$demangled"; then
    echo "missing export: $symbol"
    status=1
  fi
done < <(sed -e 's/#.*//' -e '/^linux: /d' -e 's/[[:space:]]*$//' "$expected_list" |
         grep -v '^$')

if ! grep -qx 'MORVANE_ZUL2_INTERNAL_Tarnwick' <<<"$exports"; then
  echo "missing undecorated export: MORVANE_ZUL2_INTERNAL_Tarnwick"
  grep -i 'Tarnwick' <<<"$exports" | sed 's/^/  exported instead: /' || true
  status=1
fi
if grep -qE '^(DllMain|DllEntryPoint)(@[0-9]+)?$' <<<"$exports"; then
  echo "the DLL exports its entry point DllMain"
  status=1
fi

# objdump -t: a ".file" entry (storage class 103) names the source file of the symbols after it.
if ! grep -q ' MORVANE_ZUL2_INTERNAL_Tarnwick$' <<<"$symbols"; then
  echo "$dll has no symbol table (stripped?): the load-time checks cannot be made"
  exit 1
fi
entry_points=$(awk '/\(scl 103\)/ { file = $NF; next }
                    /\(sec +[1-9][0-9]*\)/ && ($NF == "DllMain" || $NF == "DllEntryPoint") {
                      print $NF " " file }' <<<"$symbols")
while read -r name file; do
  [ -z "$name" ] && continue
  case "$name:$file" in
    DllMain:dllmain.c | DllEntryPoint:dllentry.c) ;;  # the MinGW runtime's empty defaults
    *)
      echo "$name is defined by $file, not by the MinGW runtime: code of ours runs at load"
      status=1
      ;;
  esac
done <<<"$entry_points"
if static_init=$(grep -E '_GLOBAL__sub_[ID]_' <<<"$symbols"); then
  echo "the DLL has static initialisation or destruction functions:"
  sed 's/^/  /' <<<"$static_init"
  status=1
fi
if grep -qE '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+__cxa_guard_acquire$' \
     <<<"$headers"; then
  echo "the DLL guards the initialisation of function-local statics (imports __cxa_guard_acquire)"
  status=1
fi

[ $status -eq 0 ] && echo "exports and load-time checks passed ($(wc -l <<<"$exports") exports)"
exit $status
