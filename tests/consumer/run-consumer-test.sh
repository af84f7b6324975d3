#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the consumer project (tests/consumer) against an installation of this project.
#
#   run-consumer-test.sh prefix BUILD WORK CXX [TOOLCHAIN EMULATOR...]
#       installs the build tree BUILD into fresh prefixes below WORK: the library alone, with the
#       host in a prefix of its own standing for the platform (the consumer must build and run
#       with the library's CMake package and with its pkg-config file, and must not find the
#       host's files beside the library; an unknown component must be refused by name), then
#       the library, the host and kelplm in one prefix: the consumer builds at C++17 and runs,
#       and so does the installed kelplm. For a cross build,
#       TOOLCHAIN is the consumer's toolchain file and EMULATOR the command that runs its
#       program; the installation's bin/ is on the program's PATH (Wine's WINEPATH).
#   run-consumer-test.sh deb BUILD WORK
#       makes the Debian packages of BUILD (scripts/debian-packages.sh), checks that the library
#       depends on a platform and that lintian finds nothing unexplained, installs the library's
#       packages and a platform with apt-get and builds the library-only consumer against them,
#       then kelplm and the full consumer, each with CMake and with the compile line pkg-config
#       gives, at C++17; runs them and the installed kelplm, and removes the packages again.
#       Needs root (or sudo).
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

pkg_config_dir() {  # PREFIX: the folder of the prefix's KelPLMDeleteServices.pc or KelPlatform.pc
  find "$1" \( -name KelPLMDeleteServices.pc -o -name KelPlatform.pc \) -printf '%h\n' | head -n 1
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
    echo "-- the library alone, on a platform installed elsewhere, at C++17"
    install_component "$build" "$work/library" DeleteServices
    if found=$(find "$work/library" -name '*KelPlatformHost*' -o -name 'KelPlatform*.cmake' -o -name KelPlatform.pc -o -name KelHost | grep .); then
      echo "the DeleteServices component installs the host's files:"
      echo "$found"
      return 1
    fi
    # The reference host stands for the platform, in a prefix of its own.
    install_component "$build" "$work/platform" PlatformHost
    configure_and_build "$here" "$work/library-build" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_STANDARD=17 -DCMAKE_PREFIX_PATH="$work/library;$work/platform" \
      -DKEL_CONSUMER_LIBRARY_ONLY=ON
    "$work/library-build/kel_consumer_library_only"

    echo "-- pkg-config --cflags --libs KelPLMDeleteServices, the library alone"
    local library_pc platform_pc flags
    library_pc=$(pkg_config_dir "$work/library")
    platform_pc=$(pkg_config_dir "$work/platform")
    flags=$(PKG_CONFIG_PATH="$library_pc:$platform_pc" pkg-config --cflags --libs \
            KelPLMDeleteServices) || return 1
    echo "   $flags"
    # shellcheck disable=SC2086 # the flags are words
    "$cxx" -std=c++17 -DKEL_CONSUMER_STANDARD=201703L -o "$work/library_only_pkg_config" \
      "$here/library_only.cpp" $flags -Wl,-rpath,"$library_pc/..:$platform_pc/.."
    "$work/library_only_pkg_config"

    echo "-- a component the package does not have"
    local log=$work/unknown-component.log
    if cmake -S "$here/unknown-component" -B "$work/unknown-component" \
         -DCMAKE_PREFIX_PATH="$work/library;$work/platform" >"$log" 2>&1; then
      cat "$log"
      echo "find_package accepted the component Nope"
      return 1
    fi
    if ! grep -q 'Nope' "$log"; then
      cat "$log"
      echo "find_package refused the component Nope without naming it"
      return 1
    fi
    grep -A3 'Nope' "$log" | sed 's/^/   /' | head -n 4
  fi

  echo "-- the library and the host, at C++17"
  install_component "$build" "$work/prefix" DeleteServices
  install_component "$build" "$work/prefix" PlatformHost
  install_component "$build" "$work/prefix" Kelplm
  # A cross toolchain finds packages only below its root path: name the package's directory.
  local package_dir
  package_dir=$(dirname "$(find "$work/prefix" -name KelPLMDeleteServicesConfig.cmake | head -n 1)")
  configure_and_build "$here" "$work/build" -DCMAKE_CXX_COMPILER="$cxx" "${cross[@]}" \
    -DCMAKE_CXX_STANDARD=17 -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DKelPLMDeleteServices_DIR="$package_dir"
  if [ -n "$toolchain" ]; then
    WINEPATH="Z:$work/prefix/bin" "${emulator[@]}" "$work/build/kel_consumer.exe"
  else
    "$work/build/kel_consumer"
    echo "-- the installed kelplm, from its prefix"
    local status=0
    env -u LD_LIBRARY_PATH "$work/prefix/bin/kelplm" --db "$work/kelplm.db" init || status=$?
    if [ $status -ne 0 ]; then
      echo "the installed kelplm exits with $status"
      return 1
    fi
  fi
}

# The packages, and how to become root; global, for the EXIT trap that removes the packages.
deb_packages=(kelplm libkelplatformhost-dev libkelplmdeleteservices-dev libkelplatformhost0
              libkelplmdeleteservices0)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

apt_install() {  # LOG DEB...
  local log=$1
  shift
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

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
  bash "$here/../../scripts/debian-packages.sh" "$build" "$work/packages" >"$work/packages.log" 2>&1 ||
    { cat "$work/packages.log"; return 1; }
  local deb
  deb() { echo "$work/packages/$1_"*.deb; }
  for package in "${deb_packages[@]}"; do
    [ -f "$(deb "$package")" ] || { echo "no package $package was made"; return 1; }
    echo "-- $package: $(dpkg-deb -f "$(deb "$package")" Depends)"
  done
  # The library runs on any platform, but never on none.
  if ! dpkg-deb -f "$(deb libkelplmdeleteservices0)" Depends |
       grep -Eq '(^|, )libkelplatformhost0 \(>= [0-9.]+\) \| kel-platform0(,|$)'; then
    echo "libkelplmdeleteservices0 does not depend on a platform"
    return 1
  fi

  echo "-- lintian --pedantic: no error or warning that packaging/debian/lintian-overrides does not explain"
  command -v lintian >/dev/null || { echo "lintian is not installed"; return 1; }
  if ! lintian --pedantic -I --fail-on error,warning "$work"/packages/*.deb >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    echo "lintian found errors or warnings (above)"
    return 1
  fi
  grep -v 'root privileges' "$work/lintian.log" | sed 's/^/   /' || true

  trap 'DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" dpkg -P "${deb_packages[@]}" >/dev/null ||
          echo "could not remove the packages ${deb_packages[*]}: remove them by hand"' EXIT
  echo "-- the library's packages and a platform: CMake and pkg-config at C++17"
  apt_install "$work/apt-library.log" "$(deb libkelplmdeleteservices-dev)" \
    "$(deb libkelplmdeleteservices0)" "$(deb libkelplatformhost0)" "$(deb libkelplatformhost-dev)"
  configure_and_build "$here" "$work/library-build" -DKEL_CONSUMER_LIBRARY_ONLY=ON
  "$work/library-build/kel_consumer_library_only"
  local flags
  flags=$(pkg-config --cflags --libs KelPLMDeleteServices)
  echo "   pkg-config --cflags --libs KelPLMDeleteServices: $flags"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++17 -DKEL_CONSUMER_STANDARD=201703L -o "$work/library_only_pkg_config" \
    "$here/library_only.cpp" $flags
  "$work/library_only_pkg_config"

  echo "-- the host and kelplm: CMake and pkg-config at C++17, /usr/bin/kelplm"
  apt_install "$work/apt-kelplm.log" "$(deb kelplm)"
  configure_and_build "$here" "$work/build"
  "$work/build/kel_consumer"
  flags=$(pkg-config --cflags --libs KelPlatformHost KelPLMDeleteServices)
  echo "   pkg-config --cflags --libs KelPlatformHost KelPLMDeleteServices: $flags"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++17 -DKEL_CONSUMER_STANDARD=201703L -o "$work/kel_consumer_pkg_config" \
    "$here/consumer.cpp" $flags
  "$work/kel_consumer_pkg_config"
  kelplm --db "$work/kelplm.db" init
  dpkg -L kelplm | grep -qx /usr/share/man/man1/kelplm.1.gz ||
    { echo "the kelplm package has no manual page"; return 1; }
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
