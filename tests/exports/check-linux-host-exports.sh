#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the reference host's dynamic symbols: it exports the platform's API and that of the
# KelHost namespace, that is entities named Kel... with the virtual tables and type information
# of such classes, and nothing else (no standard-library instantiations over its types).
set -euo pipefail
library=$1
exports=$(nm -D -C --defined-only "$library" | sed -E 's/^[0-9a-f]* *[A-Za-z] //')
if ! grep -q '^KelHost::OpenSession(' <<<"$exports"; then
  echo "$library does not export KelHost::OpenSession"
  exit 1
fi
# A name of ours up to its first "::" or "(": "KelPLMID* std::__do_uninit_copy<...>" is not.
if unexpected=$(grep -vE '^((vtable|typeinfo|typeinfo name) for )?Kel[A-Za-z0-9_]*(::|\(|$)' \
                <<<"$exports"); then
  echo "exported beyond the host's API:"
  sed 's/^/  /' <<<"$unexpected"
  exit 1
fi
echo "host exports checked ($(wc -l <<<"$exports") symbols)"
