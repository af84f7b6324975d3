#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds kelplm and shows a deletion on a product database: a fresh sample machine, its structure,
# a check of what may go (also written as a page to review, beside the database), the deletion (objects refused and set aside with everything below
# them), the structure again, the journal, and the deletion undone.
#
#   bash scripts/demo.sh [DATABASE]     (default: build/linux/demo/plm.db, made afresh each run)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-packages.sh $(cat scripts/linux-packages.txt)
cmake --preset linux >/dev/null
cmake --build --preset linux --target kelplm -j "$(nproc)" >/dev/null

db=${1:-build/linux/demo/plm.db}
mkdir -p "$(dirname "$db")"
kelplm=./build/linux/bin/kelplm
names=(Drive.1 Drive Motor Gearbox Beam Bolt-M8)

# Runs kelplm with the demo's database, showing the command and, when not 0, its exit status.
run() {
  echo
  echo "\$ kelplm $*"
  local status=0
  "$kelplm" --db "$db" "$@" || status=$?
  case $status in
    0) ;;
    1) echo "(exit status 1: some objects were refused, the rest deleted or deletable)" ;;
    *) echo "(exit status $status)"; return "$status" ;;
  esac
}

echo "A fresh sample database in $db (an older one is replaced):"
run init --force
run tree
page="$(dirname "$db")/plan.html"
run check "${names[@]}" --html "$page"
echo "(the plan as a page to review, for any browser, offline: $page)"
run delete "${names[@]}"
run tree
run history
run undo
echo
echo "The database is as it was before the deletion: kelplm --db $db tree shows the machine whole."
