#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# kelplm at the size of a real product: makes generated databases of 10,000 and 100,000 objects,
# names the root and every reference under it, and times each command on them (the median of
# three runs) with its peak resident memory, then prints the table.
#
#   bash bench/kelplm-scale.sh [--kelplm PROGRAM] [--sizes "10000 100000"] [--runs 3]
#                              [--earlier K] [--raw] [--without-root] [--server URI --user NAME]
#                              [--beside-sqlite] [--beside-fresh] [--work FOLDER] [--keep]
#
# Each run works on a fresh copy of the database made for its size: check, delete --dry-run,
# delete, undo (of that deletion). With --earlier K the database made holds K such deletions and
# their undos in its journal before it is copied. With --raw each run also times the same
# deletion and its undo done by hand in SQL with the sqlite3 shell on another fresh copy
# (raw-delete: the journal entry with the same request and rows, then the rows removed; raw-undo:
# the rows back and the undo recorded), in one transaction each, and prints kelplm's time over
# it, run by run (min/median/max). With --without-root the root is not named, only every
# reference under it: the deletion refuses what is named, as the root still uses it (no undo
# then, nor --raw). With --server each run works on a new schema of that PostgreSQL database
# (made with psql, init --size, the earlier deletions, then dropped) as the user --user (the
# URI's login, who makes the database), instead of a copy of a file; with --beside-sqlite as well
# each command then runs right after on a fresh copy of a file made alike (the same size and
# names), and the table gives the server's time over the file's, run by run (min/median/max).
# With --earlier K and --beside-fresh each command (and each raw SQL one) also runs right after on
# a fresh copy of a database made alike without the earlier deletions, and the table gives the
# time with them over the time without, run by run (min/median/max).
# Each command's exit status is shown beside its time; the runs
# must agree on it. The databases are made in FOLDER (a new temporary folder by default), which
# is removed afterwards unless --keep is given.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kelplm="$here/build/linux/bin/kelplm"
sizes="10000 100000"
runs=3
earlier=0
raw=0
without_root=0
server=""
user=""
beside=0
beside_fresh=0
work=""
keep=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --kelplm) kelplm=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --earlier) earlier=$2; shift 2 ;;
        --raw) raw=1; shift ;;
        --without-root) without_root=1; shift ;;
        --server) server=$2; shift 2 ;;
        --user) user=$2; shift 2 ;;
        --beside-sqlite) beside=1; shift ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --beside-fresh) beside_fresh=1; shift ;;
        -h|--help) sed -n '2,29p' "$0"; exit 0 ;;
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

if [[ $raw == 1 ]] && ! command -v sqlite3 >/dev/null; then
    echo "kelplm-scale: --raw needs the sqlite3 shell (Debian package sqlite3)" >&2
    exit 2
fi

commands=(check dry-run delete undo)
# Without the root the deletion deletes nothing: nothing to undo, nothing to do by hand.
[[ $without_root == 1 ]] && commands=(check dry-run delete) && raw=0
[[ -n $server ]] && raw=0
[[ -z $server ]] && beside=0
if [[ $beside_fresh == 1 && ( $earlier == 0 || -n $server ) ]]; then
    echo "kelplm-scale: --beside-fresh needs --earlier K on a file" >&2
    exit 2
fi
[[ $raw == 1 ]] && commands+=(raw-delete raw-undo)

# kelplm as the user given, if any.
kel() {
    "$kelplm" ${user:+--user "$user"} "$@"
}

# Runs one command on database $1 with the names in file $2; appends "seconds peak_KiB status"
# to $3. The raw commands run the SQL files that raw_sql wrote for the size $5.
timed() {
    local db=$1 names=$2 out=$3 command=$4 size=$5
    local program=("$kelplm" ${user:+--user "$user"} --db "$db")
    case "$command" in
        check | dry-run | delete)
            mapfile -t list <"$names"
            case "$command" in
                check) program+=(check "${list[@]}") ;;
                dry-run) program+=(delete --dry-run "${list[@]}") ;;
                delete) program+=(delete "${list[@]}") ;;
            esac
            ;;
        undo) program+=(undo) ;;
        raw-delete | raw-undo) program=(sqlite3 -bail "$db" ".read $work/$command-$size.sql") ;;
    esac
    local status=0 start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "${program[@]}" >"$work/output" 2>&1 || status=$?
    end=$(date +%s%N)
    # /usr/bin/time writes a line of its own first when the program fails.
    echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $(tail -n 1 "$work/time") $status" >>"$out"
}

# The deletion that kelplm's delete just committed in $1, done by hand: SQL files for the
# sqlite3 shell that journal the same rows with the same request and remove them, and that put
# them back and record the undo, each in one transaction.
raw_sql() {
    local db=$1 size=$2
    sqlite3 "$db" "SELECT writefile('$work/request-$size', request) FROM deletions
                   WHERE id = (SELECT max(id) FROM deletions)" >/dev/null
    sqlite3 "$db" "SELECT plm_id FROM deleted_objects
                   WHERE deletion = (SELECT max(id) FROM deletions) ORDER BY seq" >"$work/ids-$size"
    local columns='plm_id, kind, type, name, locked_by, maturity, reusable, mandatory, parent, instance_of, owner'
    cat >"$work/raw-delete-$size.sql" <<SQL
BEGIN IMMEDIATE;
CREATE TEMP TABLE gone (plm_id TEXT PRIMARY KEY);
.import $work/ids-$size gone
INSERT INTO deletions (at, "user", login, request, token)
  VALUES (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'raw', '',
          CAST(readfile('$work/request-$size') AS TEXT), lower(hex(randomblob(16))));
INSERT INTO deleted_objects (deletion, seq, $columns)
  SELECT (SELECT max(id) FROM deletions), seq, $columns FROM objects
  WHERE plm_id IN (SELECT plm_id FROM gone);
DELETE FROM objects WHERE plm_id IN (SELECT plm_id FROM gone);
COMMIT;
SQL
    cat >"$work/raw-undo-$size.sql" <<SQL
BEGIN IMMEDIATE;
INSERT INTO objects (seq, $columns)
  SELECT seq, $columns FROM deleted_objects
  WHERE deletion = (SELECT max(id) FROM deletions) ORDER BY seq;
INSERT INTO undos (deletion, at, "user", login, token)
  VALUES ((SELECT max(id) FROM deletions), strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'raw', '',
          lower(hex(randomblob(16))));
COMMIT;
SQL
}

# A fresh copy of database $1 at $2.
fresh_copy() {
    rm -f "$2" "$2-wal" "$2-shm"
    cp "$1" "$2"
}

# The median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "min/median/max" of the ratios of the times in files $1 over $2, run by run.
ratios() {
    paste -d ' ' <(awk '{ print $1 }' "$1") <(awk '{ print $1 }' "$2") |
        awk '{ printf "%.2f\n", $1 / $2 }' | sort -g >"$work/ratios"
    echo "$(head -n 1 "$work/ratios")/$(median <"$work/ratios")/$(tail -n 1 "$work/ratios")"
}

declare -A time_of memory_of status_of named_of objects_of ratio_of
# A new schema of the server for run $2 of size $1: its URI.
new_schema() {
    local schema="kelplm_scale_$$_$1_$2"
    psql -X -q -v ON_ERROR_STOP=1 "$server" -c "CREATE SCHEMA $schema" >/dev/null
    local separator='?'
    [[ $server == *\?* ]] && separator='&'
    echo "$server${separator}options=-csearch_path%3D$schema"
}
drop_schema() {
    psql -X -q "$server" -c "DROP SCHEMA IF EXISTS kelplm_scale_$$_$1_$2 CASCADE" >/dev/null 2>&1 || true
}

# Makes the database $1 of $2 objects with the earlier deletions in its journal; the names to
# delete go to $work/names-$2 the first time.
make_database() {
    local db=$1 size=$2
    echo "kelplm-scale: making a database of $size objects" >&2
    made=$(kel --db "$db" init --size "$size")
    objects_of[$size]=$(sed -n 's/.*structure of \([0-9,]*\) objects.*/\1/p' <<<"$made")
    if [[ ! -s "$work/names-$size" ]]; then
        # The whole structure: the root and every reference under it (each instance's
        # reference, once), so that the deletion deletes all that its rules let go.
        kel --db "$db" tree |
            sed -n -e 's/^\([^ ].*\) (reference.*$/\1/p' -e 's/^ .* -> \(.*\) (reference.*$/\1/p' |
            sort -u >"$work/names-$size"
        if [[ $without_root == 1 ]]; then
            root=$(kel --db "$db" tree | sed -n '1s/ (reference.*$//p')
            grep -vxF -- "$root" "$work/names-$size" >"$work/names-$size.under" || true
            mv "$work/names-$size.under" "$work/names-$size"
        fi
    fi
    mapfile -t list <"$work/names-$size"
    for ((done_before = 1; done_before <= earlier; ++done_before)); do
        echo "kelplm-scale: $size objects, earlier deletion $done_before of $earlier" >&2
        kel --db "$db" delete "${list[@]}" >/dev/null 2>&1 || true
        kel --db "$db" undo >/dev/null
    done
}

declare -A time_of memory_of status_of named_of objects_of ratio_of
# The median time, the largest peak and the exit statuses of the runs in file $3, as those of
# size $1 and key $2 (a command, or file-COMMAND for the file beside the server).
summarise() {
    time_of[$1,$2]=$(awk '{ print $1 }' "$3" | median)
    memory_of[$1,$2]=$(awk '{ printf "%.0f\n", $2 / 1024 }' "$3" | sort -g | tail -n 1)
    status_of[$1,$2]=$(awk '{ print $3 }' "$3" | sort -u | paste -sd/)
}
for size in $sizes; do
    made_db="$work/made-$size.db"
    db="$work/scale-$size.db"
    rm -f "$work/names-$size"
    if [[ -z $server || $beside == 1 ]]; then
        rm -f "$made_db" "$made_db-wal" "$made_db-shm"
        make_database "$made_db" "$size"
    fi
    fresh_made="$work/fresh-made-$size.db"
    if [[ $beside_fresh == 1 ]]; then
        # The same structure (the same seed), its journal empty.
        rm -f "$fresh_made" "$fresh_made-wal" "$fresh_made-shm"
        kept_earlier=$earlier
        earlier=0
        make_database "$fresh_made" "$size"
        earlier=$kept_earlier
    fi
    for command in "${commands[@]}"; do
        : >"$work/runs-$size-$command"
        : >"$work/runs-$size-file-$command"
        : >"$work/runs-$size-fresh-$command"
    done
    for ((run = 1; run <= runs; ++run)); do
        if [[ -n $server ]]; then
            db=$(new_schema "$size" "$run")
            make_database "$db" "$size"
            [[ $beside == 1 ]] && fresh_copy "$made_db" "$work/file-$size.db"
        else
            fresh_copy "$made_db" "$db"
            [[ $beside_fresh == 1 ]] && fresh_copy "$fresh_made" "$work/fresh-$size.db"
        fi
        for command in "${commands[@]}"; do
            echo "kelplm-scale: $size objects, run $run of $runs: $command" >&2
            # The raw deletion and its undo run on a fresh copy of their own.
            [[ $command == raw-delete ]] && fresh_copy "$made_db" "$db"
            timed "$db" "$work/names-$size" "$work/runs-$size-$command" "$command" "$size"
            [[ $command == delete && $raw == 1 ]] && raw_sql "$db" "$size"
            if [[ $beside == 1 ]]; then
                timed "$work/file-$size.db" "$work/names-$size" "$work/runs-$size-file-$command" \
                    "$command" "$size"
            fi
            if [[ $beside_fresh == 1 ]]; then
                [[ $command == raw-delete ]] && fresh_copy "$fresh_made" "$work/fresh-$size.db"
                timed "$work/fresh-$size.db" "$work/names-$size" \
                    "$work/runs-$size-fresh-$command" "$command" "$size"
            fi
        done
        [[ -n $server ]] && drop_schema "$size" "$run"
    done
    named_of[$size]=$(wc -l <"$work/names-$size")
    for command in "${commands[@]}"; do summarise "$size" "$command" "$work/runs-$size-$command"; done
    if [[ $raw == 1 ]]; then
        ratio_of[$size,delete]=$(ratios "$work/runs-$size-delete" "$work/runs-$size-raw-delete")
        ratio_of[$size,undo]=$(ratios "$work/runs-$size-undo" "$work/runs-$size-raw-undo")
    fi
    if [[ $beside == 1 ]]; then
        for command in "${commands[@]}"; do
            file="$work/runs-$size-file-$command"
            summarise "$size" "file-$command" "$file"
            ratio_of[$size,file-$command]=$(ratios "$work/runs-$size-$command" "$file")
        done
    fi
    if [[ $beside_fresh == 1 ]]; then
        for command in "${commands[@]}"; do
            file="$work/runs-$size-fresh-$command"
            summarise "$size" "fresh-$command" "$file"
            ratio_of[$size,fresh-$command]=$(ratios "$work/runs-$size-$command" "$file")
        done
    fi
done

echo
echo "kelplm on generated databases$([[ -n $server ]] && echo " on PostgreSQL"), $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg), $earlier earlier deletions in the journal$([[ $without_root == 1 ]] && echo ", the root not named"); seconds (median of $runs runs, each on a fresh database), peak resident MB (the largest of the runs), exit status"
echo
# How the table names a command.
label_of() {
    case "$1" in
        check) echo '`check`' ;;
        dry-run) echo '`delete --dry-run`' ;;
        delete) echo '`delete`' ;;
        undo) echo '`undo`' ;;
        raw-delete) echo 'the deletion in raw SQL' ;;
        raw-undo) echo 'the undo in raw SQL' ;;
    esac
}
header="| command |"
rule="|---|"
for size in $sizes; do
    header+=" ${objects_of[$size]} objects, ${named_of[$size]} references named |"
    rule+="---|"
done
echo "$header"
echo "$rule"
# A row of the table: label $1, then the time, peak and status of key $2 at each size.
time_row() {
    local line="| $1 |" size
    for size in $sizes; do
        line+=" ${time_of[$size,$2]} s, ${memory_of[$size,$2]} MB, exit ${status_of[$size,$2]} |"
    done
    echo "$line"
}
for command in "${commands[@]}"; do time_row "$(label_of "$command")" "$command"; done
if [[ $raw == 1 ]]; then
    for command in delete undo; do
        line="| \`$command\` over raw SQL (min/median/max of the runs) |"
        for size in $sizes; do line+=" ${ratio_of[$size,$command]} |"; done
        echo "$line"
    done
fi
if [[ $beside == 1 ]]; then
    for command in "${commands[@]}"; do
        time_row "$(label_of "$command") on a file just after" "file-$command"
    done
    for command in "${commands[@]}"; do
        line="| $(label_of "$command"), the server over the file (min/median/max of the runs) |"
        for size in $sizes; do line+=" ${ratio_of[$size,file-$command]} |"; done
        echo "$line"
    done
fi
if [[ $beside_fresh == 1 ]]; then
    for command in "${commands[@]}"; do
        time_row "$(label_of "$command") without the earlier deletions, just after" \
            "fresh-$command"
    done
    for command in "${commands[@]}"; do
        line="| $(label_of "$command"), with the earlier deletions over without (min/median/max of the runs) |"
        for size in $sizes; do line+=" ${ratio_of[$size,fresh-$command]} |"; done
        echo "$line"
    done
fi
