#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under Wine in a throwaway Wine prefix (the build directory's own).
#
#   wine-run.sh PREFIX PROGRAM [ARGUMENT...]   runs PROGRAM, creating PREFIX first when needed
#   wine-run.sh PREFIX --init                  only creates PREFIX
#   wine-run.sh PREFIX --shutdown              ends PREFIX's wineserver and waits for it
#
# This is the CMAKE_CROSSCOMPILING_EMULATOR of the Windows build (see
# cmake/toolchain-mingw-w64-x86_64.cmake). Creating a prefix (wineboot) takes several seconds
# and must not happen twice at once: the first caller creates it under a lock while the others
# wait, and ctest does it once up front in the setup test kel_windows_wineprefix.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGUMENT...] | PREFIX --init | PREFIX --shutdown" >&2
  exit 2
fi
prefix=$1
shift
case $prefix in
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a browser, and wineboot would try to install them.
# No winemenubuilder: it would write menu entries into the home directory.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# Debian's /usr/bin/wine picks the 32-bit loader when wine32 is installed; ask for 64 bits.
if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
elif command -v wine64 >/dev/null; then
  wine=$(command -v wine64)
else
  wine=$(command -v wine) || { echo "wine-run.sh: Wine is not installed" >&2; exit 127; }
fi
export WINELOADER=$wine
if [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
else
  wineserver=$(command -v wineserver64 || command -v wineserver) ||
    { echo "wine-run.sh: wineserver is not installed" >&2; exit 127; }
fi

ready=$prefix/.kel-prefix-ready

create_prefix() {
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  local lock=$prefix.lock
  exec 9>"$lock"
  flock 9
  if [ ! -f "$ready" ]; then
    # A prefix left half-made by an interrupted run is started afresh.
    rm -rf "$prefix"
    echo "wine-run.sh: creating the Wine prefix $prefix" >&2
    if ! "$wine" wineboot --init 9>&- >"$prefix.log" 2>&1; then
      echo "wine-run.sh: wineboot failed:" >&2
      cat "$prefix.log" >&2
      exit 1
    fi
    "$wineserver" -w 9>&-
    [ -f "$prefix/system.reg" ] || { echo "wine-run.sh: wineboot made no prefix" >&2; exit 1; }
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
}

case $1 in
  --init)
    create_prefix
    ;;
  --shutdown)
    if [ -d "$prefix" ]; then
      "$wineserver" -k 2>/dev/null || true
      "$wineserver" -w 2>/dev/null || true
    fi
    ;;
  *)
    create_prefix
    exec "$wine" "$@"
    ;;
esac
