#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kelplm at the size of a real product: makes generated databases of 10,000 and 100,000 objects,
# names the root and every reference under it, and times each command on them (the median of
# three runs) with its peak resident memory, then prints the table.
#
#   bash bench/kelplm-scale.sh [--kelplm PROGRAM] [--sizes "10000 100000"] [--runs 3]
#                              [--work FOLDER] [--keep]
#
# Per run, on the same database: check, delete --dry-run, delete, undo (which gives the
# deletion back, so that every run starts from the same database). Each command's exit status is
# shown beside its time; the runs must agree on it. The databases are made in FOLDER (a new
# temporary folder by default), which is removed afterwards unless --keep is given.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kelplm="$here/build/linux/bin/kelplm"
sizes="10000 100000"
runs=3
work=""
keep=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --kelplm) kelplm=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "kelplm-scale: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [[ ! -x "$kelplm" ]]; then
    echo "kelplm-scale: no program $kelplm (cmake --build --preset linux, or --kelplm PROGRAM)" >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "kelplm-scale: /usr/bin/time is needed for the peak memory (Debian package time)" >&2
    exit 2
fi
if [[ -z "$work" ]]; then
    work=$(mktemp -d /tmp/kelplm-scale.XXXXXX)
    [[ $keep == 1 ]] || trap 'rm -rf "$work"' EXIT
else
    mkdir -p "$work"
fi

commands=(check dry-run delete undo)

# Runs one command of kelplm on database $1 with the names in file $2; appends "seconds peak_KiB
# status" to $3.
timed() {
    local db=$1 names=$2 out=$3 command=$4
    local args=()
    case "$command" in
        check) args=(check) ;;
        dry-run) args=(delete --dry-run) ;;
        delete) args=(delete) ;;
        undo) args=(undo) ;;
    esac
    local status=0
    if [[ $command == undo ]]; then
        /usr/bin/time -f '%e %M' -o "$work/time" "$kelplm" --db "$db" undo >"$work/output" 2>&1 \
            || status=$?
    else
        mapfile -t list <"$names"
        /usr/bin/time -f '%e %M' -o "$work/time" "$kelplm" --db "$db" "${args[@]}" "${list[@]}" \
            >"$work/output" 2>&1 || status=$?
    fi
    # /usr/bin/time writes a line of its own first when the program fails.
    echo "$(tail -n 1 "$work/time") $status" >>"$out"
}

# The median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A time_of memory_of status_of named_of objects_of
for size in $sizes; do
    db="$work/scale-$size.db"
    rm -f "$db" "$db-wal" "$db-shm"
    echo "kelplm-scale: making a database of $size objects" >&2
    made=$("$kelplm" --db "$db" init --size "$size")
    objects_of[$size]=$(sed -n 's/.*structure of \([0-9]*\) objects.*/\1/p' <<<"$made")
    # The whole structure: the root and every reference under it (each instance's reference,
    # once), so that the deletion deletes all that its rules let go.
    "$kelplm" --db "$db" tree |
        sed -n -e 's/^\([^ ].*\) (reference.*$/\1/p' -e 's/^ .* -> \(.*\) (reference.*$/\1/p' |
        sort -u >"$work/names-$size"
    named_of[$size]=$(wc -l <"$work/names-$size")
    for command in "${commands[@]}"; do : >"$work/runs-$size-$command"; done
    for ((run = 1; run <= runs; ++run)); do
        for command in "${commands[@]}"; do
            echo "kelplm-scale: $size objects, run $run of $runs: $command" >&2
            timed "$db" "$work/names-$size" "$work/runs-$size-$command" "$command"
        done
    done
    for command in "${commands[@]}"; do
        file="$work/runs-$size-$command"
        time_of[$size,$command]=$(awk '{ print $1 }' "$file" | median)
        memory_of[$size,$command]=$(awk '{ printf "%.0f\n", $2 / 1024 }' "$file" | sort -g | tail -n 1)
        status_of[$size,$command]=$(awk '{ print $3 }' "$file" | sort -u | paste -sd/)
    done
done

echo
echo "kelplm on generated databases, $(date -u +%Y-%m-%d), $(nproc) cores; seconds (median of $runs runs), peak resident MB (the largest of the runs), exit status"
echo
header="| command |"
rule="|---|"
for size in $sizes; do
    header+=" ${objects_of[$size]} objects, ${named_of[$size]} references named |"
    rule+="---|"
done
echo "$header"
echo "$rule"
for command in "${commands[@]}"; do
    case "$command" in
        check) label='`check`' ;;
        dry-run) label='`delete --dry-run`' ;;
        delete) label='`delete`' ;;
        undo) label='`undo`' ;;
    esac
    line="| $label |"
    for size in $sizes; do
        line+=" ${time_of[$size,$command]} s, ${memory_of[$size,$command]} MB, exit ${status_of[$size,$command]} |"
    done
    echo "$line"
done
