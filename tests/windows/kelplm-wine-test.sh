#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kelplm.exe end to end under Wine: a sample database, its tree, a deletion with a refusal set
# aside, the journal, undo giving the structure back, and a bad name refused with the database
# unchanged.
#
#   kelplm-wine-test.sh KELPLM_EXE EMULATOR...
set -euo pipefail
exe=$1
shift
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "kelplm under Wine: $*" >&2; exit 1; }
# Runs kelplm.exe in the work folder; output without the carriage returns of Windows lines.
kelplm() {
  local status=0
  "${emulator[@]}" "$exe" --db plm.db --user alice "$@" >out.txt 2>err.txt || status=$?
  tr -d '\r' <out.txt >out
  tr -d '\r' <err.txt >err
  return "$status"
}

kelplm init || fail "init: $(cat err)"
kelplm tree || fail "tree: $(cat err)"
cp out tree-before
grep -qx '    Motor.1 -> Motor (reference, owner bob, locked by bob)' out || fail "tree: $(cat out)"

status=0
kelplm delete Drive.1 Drive Motor || status=$?
[ "$status" -eq 1 ] || fail "delete: exit status $status, $(cat out) $(cat err)"
grep -q '^deletion: 996: deleted after the refused objects were set aside$' out || fail "delete: $(cat out)"
grep -q '^  refused: Motor: Motor is locked by bob$' out || fail "delete: $(cat out)"
grep -q '^    Motor.1 (instance, PLM-[0-9]*): goes with Drive$' out || fail "delete: $(cat out)"

kelplm history --json || fail "history: $(cat err)"
grep -q '"request": "kelplm --db plm.db --user alice delete Drive.1 Drive Motor"' out ||
  fail "history: $(cat out)"

cp plm.db before-bad-input.db
status=0
kelplm delete "x'; DROP TABLE objects; --" || status=$?
[ "$status" -eq 2 ] || fail "a bad name: exit status $status"
grep -q '^kelplm: error: no object ' err || fail "a bad name: $(cat err)"
cmp -s plm.db before-bad-input.db || fail "a bad name changed the database"

# A Windows device is written directly, as /dev/null is on Linux: the plan goes nowhere, and the
# command says nothing about it.
for device in NUL nul; do
  status=0
  kelplm check Press-Logic --dot "$device" || status=$?
  [ "$status" -eq 0 ] || fail "--dot $device: exit status $status, $(cat err)"
  [ ! -s err ] || fail "--dot $device: $(cat err)"
  grep -q '^  may go: Press-Logic$' out || fail "--dot $device: $(cat out)"
done
[ ! -e NUL ] && [ ! -e nul ] || fail "--dot NUL made a file: $(ls -a)"

kelplm undo || fail "undo: $(cat err)"
kelplm tree || fail "tree: $(cat err)"
cmp -s out tree-before || fail "the tree after undo differs: $(diff tree-before out)"
# Names outside ASCII, in a UTF-8 locale: a database file named with an accent is made under
# that name, found again, and not made twice; a login name with an accent becomes the sample's
# administrator, is found when named with --user and is journaled as it is.
export LANG=C.UTF-8
accented() {
  local status=0
  "${emulator[@]}" "$exe" "$@" >out.txt 2>err.txt || status=$?
  tr -d '\r' <out.txt >out
  tr -d '\r' <err.txt >err
  return "$status"
}
accented --db "é.db" --user alice init || fail "init é.db: $(cat err)"
[ -f "é.db" ] || fail "init é.db made: $(ls)"
accented --db "é.db" --user alice tree || fail "tree é.db: $(cat err)"
grep -qx '    Motor.1 -> Motor (reference, owner bob, locked by bob)' out || fail "tree é.db: $(cat out)"
cp "é.db" before-second-init.db
status=0
accented --db "é.db" --user alice init --size 50 || status=$?
[ "$status" -eq 2 ] || fail "a second init on é.db: exit status $status, $(cat out)"
grep -q 'exists' err || fail "a second init on é.db: $(cat err)"
cmp -s "é.db" before-second-init.db || fail "a second init changed é.db"

USER=José accented --db "José.db" init || fail "init as José: $(cat err)"
accented --db "José.db" --user José delete Press-Logic || fail "delete as José: $(cat out) $(cat err)"
accented --db "José.db" --user José history --json || fail "history as José: $(cat err)"
grep -q '"user": "José"' out || fail "history as José: $(cat out)"
echo "kelplm under Wine: passed"
