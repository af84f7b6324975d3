#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two builds of kelplm side by side on generated databases: for each size, round after round, each
# command runs on a fresh copy of the same database with the one build, then with the other, and
# the table gives the new build's time over the old one's, round by round (min/median/max), with
# the medians and the largest peak resident memory of each.
#
#   bash bench/kelplm-compare.sh OLD NEW [--sizes "10000 100000"] [--runs 3] [--without-root]
#
# OLD and NEW are kelplm programs (a build's bin/kelplm; a wrapper that sets LD_LIBRARY_PATH and
# execs one works too). The names are those of bench/kelplm-scale.sh: the root and every
# reference under it, or with --without-root every reference under the root but not the root.
# Commands: check, delete --dry-run, delete, and undo (after that build's delete, on its copy).
# The old build makes the database; the new build's copy is first taken to its schema version with
# its own `kelplm upgrade` (not timed; nothing to do when both builds read the same version).
set -euo pipefail

old=${1:?the old kelplm}
new=${2:?the new kelplm}
shift 2
sizes="10000 100000"
runs=3
without_root=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --without-root) without_root=1; shift ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) echo "kelplm-compare: unknown argument $1" >&2; exit 2 ;;
    esac
done
work=$(mktemp -d /tmp/kelplm-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
commands=(check dry-run delete undo)
[[ $without_root == 1 ]] && commands=(check dry-run delete)

# Runs command $3 of program $1 on database $2; prints "seconds peak_KiB status".
timed() {
    local program=$1 db=$2 command=$3
    local args=()
    case "$command" in
        check) args=(check "${list[@]}") ;;
        dry-run) args=(delete --dry-run "${list[@]}") ;;
        delete) args=(delete "${list[@]}") ;;
        undo) args=(undo) ;;
    esac
    local status=0 start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$program" --db "$db" "${args[@]}" >/dev/null 2>&1 ||
        status=$?
    end=$(date +%s%N)
    echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $(tail -n 1 "$work/time") $status"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "kelplm $new over $old, $(date -u +%Y-%m-%d), $(nproc) cores$([[ $without_root == 1 ]] && echo ", the root not named")"
for size in $sizes; do
    made="$work/made-$size.db"
    "$old" --db "$made" init --size "$size" >/dev/null
    "$old" --db "$made" tree |
        sed -n -e 's/^\([^ ].*\) (reference.*$/\1/p' -e 's/^ .* -> \(.*\) (reference.*$/\1/p' |
        sort -u >"$work/names"
    if [[ $without_root == 1 ]]; then
        root=$("$old" --db "$made" tree | sed -n '1s/ (reference.*$//p')
        grep -vxF -- "$root" "$work/names" >"$work/names.under" || true
        mv "$work/names.under" "$work/names"
    fi
    mapfile -t list <"$work/names"
    for build in old new; do for command in "${commands[@]}"; do : >"$work/$build-$command"; done; done
    for ((run = 1; run <= runs; ++run)); do
        for build in old new; do
            program=$old
            [[ $build == new ]] && program=$new
            rm -f "$work/db" "$work/db-wal" "$work/db-shm"
            cp "$made" "$work/db"
            if [[ $build == new ]] && ! "$program" --db "$work/db" upgrade >"$work/upgrade" 2>&1; then
                echo "kelplm-compare: the new build cannot upgrade the old build's database:" >&2
                cat "$work/upgrade" >&2
                exit 2
            fi
            for command in "${commands[@]}"; do
                echo "kelplm-compare: $size objects, run $run of $runs: $build $command" >&2
                timed "$program" "$work/db" "$command" >>"$work/$build-$command"
            done
        done
    done
    echo
    echo "$size objects, ${#list[@]} names, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
    echo
    echo "| command | old: median s, peak MB, exit | new: median s, peak MB, exit | new over old (min/median/max) |"
    echo "|---|---|---|---|"
    for command in "${commands[@]}"; do
        line="| $command |"
        for build in old new; do
            file="$work/$build-$command"
            line+=" $(awk '{ print $1 }' "$file" | median) s, $(awk '{ printf "%.0f\n", $2 / 1024 }' "$file" | sort -g | tail -n 1) MB, exit $(awk '{ print $3 }' "$file" | sort -u | paste -sd/) |"
        done
        paste -d ' ' <(awk '{ print $1 }' "$work/new-$command") <(awk '{ print $1 }' "$work/old-$command") |
            awk '{ printf "%.2f\n", $1 / $2 }' | sort -g >"$work/ratios"
        line+=" $(head -n 1 "$work/ratios")/$(median <"$work/ratios")/$(tail -n 1 "$work/ratios") |"
        echo "$line"
    done
done
