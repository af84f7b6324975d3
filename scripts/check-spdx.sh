#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that every tracked source, header and script of the repository names its licence on an
# SPDX line near its top (within its first three lines, so that a shebang may come first):
#   // SPDX-License-Identifier: Apache-2.0      (C++ sources and headers)
#   # SPDX-License-Identifier: Apache-2.0       (shell, CMake and Python)
# Lists every file that lacks it and fails. Files added later are caught the same way.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files)
else
  mapfile -t files < <(find . -path ./build -prune -o -type f -print | sed 's|^\./||')
fi

missing=()
checked=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  case $file in
    *.cpp | *.cc | *.c | *.h | *.hpp | *.sh | *.py | *.cmake | *.cmake.in | CMakeLists.txt | \
      */CMakeLists.txt | .ci/run) ;;
    *) head -c 2 "$file" | grep -q '#!' || continue ;;
  esac
  checked=$((checked + 1))
  head -n 3 "$file" | grep -Eq '^(//|#) SPDX-License-Identifier: Apache-2\.0$' || missing+=("$file")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "${#missing[@]} of $checked sources, headers and scripts lack the line" \
       "'SPDX-License-Identifier: Apache-2.0' in their first three lines:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "all $checked sources, headers and scripts carry their SPDX identifier"
