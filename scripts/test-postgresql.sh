#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throwaway PostgreSQL cluster for the tests (ctest starts and stops it around the PostgreSQL
# runs of the suites):
#
#   bash scripts/test-postgresql.sh start FOLDER    initdb in FOLDER/data, a server listening on a
#                                                   Unix socket in FOLDER only, the database kel
#   bash scripts/test-postgresql.sh stop FOLDER     stops the server and removes FOLDER
#   bash scripts/test-postgresql.sh uri FOLDER      the URI of its database kel
#
# The server runs as the calling user, or, when that is root (initdb refuses root), as the
# unprivileged user postgres (nobody where there is none). It trusts local connections: nothing
# but the socket in FOLDER reaches it, and it only ever holds test data. Without the Debian
# package postgresql, start says so and fails.
set -euo pipefail
action=${1:?start, stop or uri}
folder=${2:?the cluster folder}
folder=$(realpath -m "$folder")

uri() { echo "postgresql:///kel?host=$folder&user=kel"; }

bindir() {
  local initdb
  initdb=$(ls -d /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n 1 || true)
  [ -z "$initdb" ] && initdb=$(command -v initdb || true)
  [ -n "$initdb" ] && dirname "$initdb"
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$server_user" -- "$@"
  else
    "$@"
  fi
}

server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  server_user=postgres
  id postgres >/dev/null 2>&1 || server_user=nobody
fi

stop() {
  local bin
  bin=$(bindir || true)
  if [ -n "$bin" ] && [ -f "$folder/data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}

case $action in
  uri) uri ;;
  stop) stop ;;
  start)
    bin=$(bindir || true)
    if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
      echo "PostgreSQL server not installed (Debian package postgresql):" \
           "the PostgreSQL tests cannot run" >&2
      exit 1
    fi
    stop  # what an interrupted run left
    mkdir -p "$folder"
    [ "$(id -u)" -eq 0 ] && chown "$server_user" "$folder"
    chmod 700 "$folder"
    as_server "$bin/initdb" -D "$folder/data" -U kel --auth=trust --encoding=UTF8 --no-locale \
      --no-sync >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
    # No TCP at all; a throwaway cluster needs no durability.
    if ! as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses= -k $folder -c fsync=off -c synchronous_commit=off" \
        -o "-c full_page_writes=off -c max_connections=200" start >/dev/null; then
      cat "$folder/server.log" >&2
      exit 1
    fi
    as_server "$bin/createdb" -h "$folder" -U kel kel
    echo "PostgreSQL $("$bin/pg_ctl" --version | awk '{print $3}') for the tests: $(uri)"
    ;;
  *) echo "unknown action $action" >&2; exit 2 ;;
esac
