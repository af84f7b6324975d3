#!/usr/bin/env bash
# Builds and runs the consumer project (tests/consumer) against an installation of this project.
#
#   run-consumer-test.sh prefix BUILD WORK CXX [TOOLCHAIN EMULATOR...]
#       installs the build tree BUILD into fresh prefixes below WORK: the library alone (the
#       consumer must compile against it, and must not find the host there), then both
#       components; builds the consumer against the second and runs it. For a cross build,
#       TOOLCHAIN is the consumer's toolchain file and EMULATOR the command that runs its
#       program; the installation's bin/ is on the program's PATH (Wine's WINEPATH).
#   run-consumer-test.sh deb BUILD WORK
#       makes the Debian packages of BUILD (cpack), installs them with apt-get, builds the
#       consumer against them with CMake and with the compile line pkg-config gives, runs both,
#       and removes the packages again. Needs root (or sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

configure_and_build() {  # SOURCE-DIR BUILD-DIR CMAKE-ARGUMENT...
  local build=$2
  if ! { cmake -S "$1" -B "$build" "${@:3}" && cmake --build "$build"; } >"$build.log" 2>&1; then
    cat "$build.log"
    echo "the consumer project failed to configure or build (log above)"
    return 1
  fi
}

install_component() {  # BUILD PREFIX COMPONENT
  cmake --install "$1" --prefix "$2" --component "$3" >/dev/null
}

test_prefix() {
  local build work cxx=$3 toolchain=${4:-}
  build=$(realpath "$1")
  work=$(realpath -m "$2")
  local emulator=("${@:5}")
  rm -rf "$work"
  mkdir -p "$work"
  local cross=()
  [ -n "$toolchain" ] && cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

  if [ -z "$toolchain" ]; then
    echo "-- the library alone"
    install_component "$build" "$work/library" DeleteServices
    if found=$(find "$work/library" -name '*KelPlatformHost*' -o -name KelHost | grep .); then
      echo "the DeleteServices component installs the host's files:"
      echo "$found"
      return 1
    fi
    configure_and_build "$here" "$work/library-build" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$work/library" -DKEL_CONSUMER_LIBRARY_ONLY=ON
  fi

  echo "-- the library and the host"
  install_component "$build" "$work/prefix" DeleteServices
  install_component "$build" "$work/prefix" PlatformHost
  # A cross toolchain finds packages only below its root path: name the package's directory.
  configure_and_build "$here" "$work/build" -DCMAKE_CXX_COMPILER="$cxx" "${cross[@]}" \
    -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DKelPLMDeleteServices_DIR="$work/prefix/lib/cmake/KelPLMDeleteServices"
  if [ -n "$toolchain" ]; then
    WINEPATH="Z:$work/prefix/bin" "${emulator[@]}" "$work/build/kel_consumer.exe"
  else
    "$work/build/kel_consumer"
  fi
}

# The packages, and how to become root; global, for the EXIT trap that removes the packages.
deb_packages=(kelplatformhost kelplmdeleteservices)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

test_deb() {
  local build work
  build=$(realpath "$1")
  work=$(realpath -m "$2")
  for package in "${deb_packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$package is installed on this machine already; the test installs and removes it:"
      echo "remove it first (dpkg -r $package)"
      return 1
    fi
  done
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; return 1; }
  local debs=("$work"/packages/*.deb)
  [ ${#debs[@]} -eq 2 ] || { echo "cpack made ${#debs[@]} packages, not 2"; return 1; }
  for deb in "${debs[@]}"; do
    echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  done

  trap 'DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" dpkg -P "${deb_packages[@]}" >/dev/null ||
          echo "could not remove the packages ${deb_packages[*]}: remove them by hand"' EXIT
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }

  echo "-- CMake, the installed packages"
  configure_and_build "$here" "$work/build"
  "$work/build/kel_consumer"

  echo "-- pkg-config --cflags --libs KelPlatformHost KelPLMDeleteServices"
  local flags
  flags=$(pkg-config --cflags --libs KelPlatformHost KelPLMDeleteServices)
  echo "   $flags"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 -o "$work/kel_consumer_pkg_config" "$here/consumer.cpp" $flags
  "$work/kel_consumer_pkg_config"
}

case ${1:-} in
  prefix)
    if [ $# -ge 4 ]; then
      shift
      test_prefix "$@"
      exit
    fi
    ;;
  deb)
    if [ $# -eq 3 ]; then
      shift
      test_deb "$@"
      exit
    fi
    ;;
esac
echo "usage: $0 prefix BUILD WORK CXX [TOOLCHAIN EMULATOR...] | deb BUILD WORK" >&2
exit 2
