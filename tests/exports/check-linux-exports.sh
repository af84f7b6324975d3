#!/usr/bin/env bash
# Checks the shared library's dynamic symbols: every member of KelPLMDeleteServices listed in
# expected-members.txt (a name listed twice must be exported twice), the marker unmangled, and
# nothing that would run when the library is loaded or unloaded.
set -euo pipefail
library=$1
expected=$2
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
if ! nm -D --defined-only "$library" | grep -qE ' T MORVANE_ZUL2_INTERNAL_Tarnwick$'; then
  echo "missing unmangled export: MORVANE_ZUL2_INTERNAL_Tarnwick"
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
