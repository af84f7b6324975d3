#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the shared library's dynamic symbols: every member of KelPLMDeleteServices listed in
# expected-members.txt (a name listed twice must be exported twice), every symbol of the record
# list KelListPtrDeleteObj listed in expected-list-symbols.txt (members, vtable, typeinfo), the
# marker unmangled, nothing else, and nothing that would run when the library is loaded or
# unloaded.
#
# usage: check-linux-exports.sh LIBRARY EXPECTED_MEMBERS EXPECTED_LIST_SYMBOLS
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 LIBRARY EXPECTED_MEMBERS EXPECTED_LIST_SYMBOLS" >&2
  exit 2
fi
library=$1
expected=$2
expected_list=$3
status=0
demangled=$(nm -D -C --defined-only "$library")
while read -r member count; do
  [ -z "$member" ] && continue
  found=$(grep -cF "KelPLMDeleteServices::${member}(" <<<"$demangled" || true)
  if [ "$found" -lt "$count" ]; then
    echo "missing export: KelPLMDeleteServices::${member} (found $found, want $count)"
    status=1
  fi
done < <(sort "$expected" | uniq -c | awk '{print $2, $1}')
# The demangled names alone, without address and symbol type.
names=$(sed -E 's/^[[:xdigit:]]+ [[:alpha:]] //' <<<"$demangled")
while read -r symbol; do
  if ! grep -qxF "$symbol" <<<"$names"; then
    echo "missing export: $symbol"
    status=1
  fi
done < <(sed -e 's/#.*//' -e 's/^linux: //' -e 's/[[:space:]]*$//' "$expected_list" |
         grep -v '^$')
# grep reads a captured listing: with -q it stops at the first match, and under pipefail the
# writer of a pipe it stopped reading would fail the check.
if ! grep -qE ' T MORVANE_ZUL2_INTERNAL_Tarnwick$' <<<"$(nm -D --defined-only "$library")"; then
  echo "missing unmangled export: MORVANE_ZUL2_INTERNAL_Tarnwick"
  status=1
fi
# Nothing but the API: the service class, the delete-object list class with its virtual table
# and type information, and the marker (standard-library instantiations stay inside).
if unexpected=$(sed -E 's/^[[:xdigit:]]+ [[:alpha:]] //' <<<"$demangled" |
                grep -vE '^(KelPLMDeleteServices::|KelListPtrDeleteObj::)' |
                grep -vxE '((vtable|typeinfo|typeinfo name) for KelListPtrDeleteObj)' |
                grep -vx 'MORVANE_ZUL2_INTERNAL_Tarnwick'); then
  echo "exported beyond the library's API:"
  sed 's/^/  /' <<<"$unexpected"
  status=1
fi
if nm -C "$library" | grep -E '_GLOBAL__sub_I|_GLOBAL__sub_D'; then
  echo "the library has static initialisation or destruction code"
  status=1
fi
if nm -D --undefined-only "$library" | grep -E '__cxa_atexit|__cxa_guard_acquire'; then
  echo "the library registers objects to destroy at exit or guards static initialisation"
  status=1
fi
[ $status -eq 0 ] && echo "exports and load-time checks passed"
exit $status
