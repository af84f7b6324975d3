#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the consumer project (tests/consumer) against an installation of this project.
#
#   run-consumer-test.sh prefix BUILD WORK CXX [TOOLCHAIN EMULATOR...]
#       installs the build tree BUILD into fresh prefixes below WORK: the library alone, with the
#       host in a prefix of its own standing for the platform (the consumer must build and run
#       with the library's CMake package and with its pkg-config file, and must not find the
#       host's files beside the library; an unknown component must be refused by name; a build
#       of the two libraries alone, told where the platform goes, installed apart: a program
#       that calls only the marker must start), then
#       the library, the host and kelplm in one prefix: the consumer builds at C++17 and runs,
#       and so does the installed kelplm. For a cross build,
#       TOOLCHAIN is the consumer's toolchain file and EMULATOR the command that runs its
#       program; the installation's bin/ is on the program's PATH (Wine's WINEPATH).
#   run-consumer-test.sh deb BUILD WORK
#       makes the Debian packages in the build folder BUILD (scripts/debian-packages.sh), and
#       again in another folder: the two give the same files; checks that the library
#       depends on a platform and that lintian finds nothing unexplained, installs the library's
#       packages and a platform with apt-get and builds the library-only consumer against them,
#       then kelplm and the full consumer, each with CMake and with the compile line pkg-config
#       gives, at C++17; runs them and the installed kelplm, and removes the packages again.
#       Needs root (or sudo).
#   run-consumer-test.sh subproject SOURCE WORK CXX [CMAKE-ARGUMENT...]
#       builds in WORK the consumer project tests/consumer/subproject, which takes the source tree
#       SOURCE in with FetchContent, with the compiler CXX and the CMake arguments given (CI: a
#       Release build); GoogleTest, Google Benchmark, CLI11 and nlohmann-json must not be needed.
#       Unless the arguments ask for -DKEL_WARNINGS_AS_ERRORS=ON, no warning may be an error.
#       Runs the full consumer, the library-only one and the one that calls only the marker.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# cmake --build's parallel jobs (CMAKE_BUILD_PARALLEL_LEVEL if set), at most 4 by default.
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
# What a build of the libraries alone must not look for.
no_test_or_tool_packages=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                          -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                          -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
                          -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)

configure_and_build() {  # SOURCE-DIR BUILD-DIR CMAKE-ARGUMENT...
  local build=$2
  if ! { cmake -S "$1" -B "$build" "${@:3}" && cmake --build "$build" -j "$build_jobs"; } \
       >"$build.log" 2>&1; then
    cat "$build.log"
    echo "the consumer project failed to configure or build (log above)"
    return 1
  fi
}

install_component() {  # BUILD PREFIX COMPONENT
  cmake --install "$1" --prefix "$2" --component "$3" >/dev/null
}

# test_apart WORK CXX: builds the project's two libraries alone (no tests or tools, so none of
# GoogleTest, Google Benchmark, CLI11 and nlohmann-json may be looked for) and installs the
# library and the platform in prefixes apart, the library told where the platform is
# (KEL_PLATFORM_LIBDIR). A program that calls only the library's marker, and so does not list
# the platform, must start without LD_LIBRARY_PATH, built with the CMake package and with
# pkg-config.
test_apart() {
  local work=$1 cxx=$2
  mkdir -p "$work"
  configure_and_build "$here/../.." "$work/build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Debug -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_TOOLS=OFF -DKEL_BUILD_BENCH=OFF \
    "${no_test_or_tool_packages[@]}" -DCMAKE_INSTALL_LIBDIR=lib \
    -DKEL_PLATFORM_LIBDIR="$work/platform/lib"
  install_component "$work/build" "$work/library" DeleteServices
  install_component "$work/build" "$work/platform" PlatformHost
  configure_and_build "$here" "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$work/library;$work/platform" -DKEL_CONSUMER_MARKER_ONLY=ON
  env -u LD_LIBRARY_PATH "$work/consumer/kel_consumer_marker_only"
  if grep -q -- '-DKEL_PLATFORM_LIBDIR=' "$work/consumer.log"; then
    cat "$work/consumer.log"
    echo "the package warns that the library will not find its platform, which it does"
    return 1
  fi
  local flags
  flags=$(PKG_CONFIG_PATH="$work/library/lib/pkgconfig:$work/platform/lib/pkgconfig" \
          pkg-config --cflags --libs KelPLMDeleteServices) || return 1
  # shellcheck disable=SC2086 # the flags are words
  "$cxx" -o "$work/marker_only_pkg_config" "$here/marker_only.cpp" $flags \
    -Wl,--as-needed -Wl,-rpath,"$work/library/lib"
  env -u LD_LIBRARY_PATH "$work/marker_only_pkg_config"
}

# check_licences PREFIX: the project's licence and notice are installed, and for every
# third-party component that is (a runtime DLL beside ours) or that kelplm compiles in, its
# licence text, which NOTICE names.
check_licences() {
  local doc=$1/share/doc/KelPLMDeleteServices name
  local wanted=("$doc/LICENSE" "$doc/NOTICE")
  [ -n "$(find "$1" -path '*/bin/kelplm*' -print -quit)" ] &&
    wanted+=("$doc/third-party/CLI11.copyright" "$doc/third-party/nlohmann-json.copyright")
  while IFS= read -r name; do
    wanted+=("$doc/third-party/$name.copyright")
  done < <(find "$1" -path '*/bin/*.dll' ! -name 'Kel*.dll' -printf '%f\n')
  for name in "${wanted[@]}"; do
    if [ ! -s "$name" ]; then
      echo "the installation has no ${name#"$1"/}"
      return 1
    fi
    case $name in
      */third-party/*)
        name=$(basename "$name" .copyright)
        grep -qF "$name" "$doc/NOTICE" || { echo "NOTICE does not name $name"; return 1; } ;;
    esac
  done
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
    check_licences "$work/library" || return 1
    # The reference host stands for the platform, in a prefix of its own.
    install_component "$build" "$work/platform" PlatformHost
    check_licences "$work/platform" || return 1
    configure_and_build "$here" "$work/library-build" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_STANDARD=17 -DCMAKE_PREFIX_PATH="$work/library;$work/platform" \
      -DKEL_CONSUMER_LIBRARY_ONLY=ON
    "$work/library-build/kel_consumer_library_only"
    # Built without KEL_PLATFORM_LIBDIR, the library does not know the platform's prefix: the
    # package says so.
    if ! grep -q -- '-DKEL_PLATFORM_LIBDIR=' "$work/library-build.log"; then
      cat "$work/library-build.log"
      echo "the package does not warn that the library will not find its platform"
      return 1
    fi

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

    echo "-- the library and its platform in prefixes apart, a program that uses no platform symbol"
    test_apart "$work/apart" "$cxx"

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
  check_licences "$work/prefix" || return 1
  # Nothing installed holds the folders of the sources or of the build.
  local source_dir
  source_dir=$(cd "$here/../.." && pwd)
  if found=$(grep -rlF -e "$source_dir" -e "$build" "$work/prefix" | grep .); then
    echo "installed files that hold the build's folders ($source_dir, $build):"
    echo "$found"
    return 1
  fi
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
  local packager=$here/../../scripts/debian-packages.sh
  echo "-- debian-packages.sh refuses a folder that holds anything, and leaves it as it was"
  mkdir -p "$work/occupied"
  echo "someone else's" >"$work/occupied/notes.txt"
  local occupied
  for occupied in "$work/occupied" .; do
    if (cd "$work/occupied" && bash "$packager" "$build" "$occupied") >"$work/occupied.log" 2>&1
    then
      cat "$work/occupied.log"
      echo "debian-packages.sh wrote into the folder $occupied, which holds a file"
      return 1
    fi
    if [ "$(ls -A "$work/occupied")" != notes.txt ] ||
       [ "$(cat "$work/occupied/notes.txt")" != "someone else's" ]; then
      echo "debian-packages.sh, refused, changed the folder $occupied"
      ls -la "$work/occupied"
      return 1
    fi
  done
  sed 's/^/   /' "$work/occupied.log"
  bash "$packager" "$build" "$work/packages" >"$work/packages.log" 2>&1 ||
    { cat "$work/packages.log"; return 1; }
  echo "-- the packages made again in another build folder hold the same files"
  bash "$packager" "$work/build-elsewhere" "$work/packages-elsewhere" \
    >"$work/packages-elsewhere.log" 2>&1 || { cat "$work/packages-elsewhere.log"; return 1; }
  local made deb_file
  for made in packages packages-elsewhere; do
    mkdir -p "$work/$made-files"
    for deb_file in "$work/$made"/*.deb; do
      dpkg-deb -x "$deb_file" "$work/$made-files/$(basename "$deb_file")"
      dpkg-deb -e "$deb_file" "$work/$made-files/$(basename "$deb_file")/DEBIAN"
    done
  done
  if ! diff -r --no-dereference "$work/packages-files" "$work/packages-elsewhere-files" >"$work/elsewhere.diff"; then
    head -n 20 "$work/elsewhere.diff"
    echo "the packages built in $work/build-elsewhere differ from those of $build"
    return 1
  fi
  local deb
  deb() { echo "$work/packages/$1_"*.deb; }
  for package in "${deb_packages[@]}"; do
    [ -f "$(deb "$package")" ] || { echo "no package $package was made"; return 1; }
    echo "-- $package: $(dpkg-deb -f "$(deb "$package")" Depends)"
  done
  echo "-- no RPATH or RUNPATH in the packages (everything is in the system's library folder)"
  local unpacked=$work/unpacked file
  for package in "${deb_packages[@]}"; do
    dpkg-deb -x "$(deb "$package")" "$unpacked"
  done
  while IFS= read -r -d '' file; do
    if readelf -d "$file" 2>/dev/null | grep -E '\((RPATH|RUNPATH)\)'; then
      echo "${file#"$unpacked"} has a library search path"
      return 1
    fi
  done < <(find "$unpacked" -type f \( -name '*.so*' -o -path '*/bin/*' \) -print0)
  echo "-- kelplm's copyright file names what it compiles in, with the licences"
  local copyright=$unpacked/usr/share/doc/kelplm/copyright
  for name in CLI11 nlohmann/json '^License: BSD-3-clause$' '^License: Expat$'; do
    grep -q "$name" "$copyright" || { echo "kelplm's copyright file lacks $name"; return 1; }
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
  # Built with Debian's hardening flags, and no override that lintian does not need.
  if grep -E 'hardening-no-|unused-override' "$work/lintian.log"; then
    echo "lintian finds a binary built without hardening, or an override it does not use (above)"
    return 1
  fi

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

test_subproject() {
  local source work cxx=$3
  source=$(realpath "$1")
  work=$(realpath -m "$2")
  local arguments=("${@:4}")
  rm -rf "$work"
  mkdir -p "$work"
  echo "-- the project taken in with FetchContent: ${arguments[*]}"
  configure_and_build "$here/subproject" "$work/build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DKEL_SOURCE_DIR="$source" "${no_test_or_tool_packages[@]}" "${arguments[@]}"
  local flags
  flags=$(find "$work/build/_deps" -name flags.make -path '*KelPLMDeleteServices.dir*' -exec cat {} +)
  if ! grep -q -- '-Wall' <<<"$flags"; then
    echo "the subproject's library is built without its warnings"
    return 1
  fi
  if [[ " ${arguments[*]} " != *" -DKEL_WARNINGS_AS_ERRORS=ON "* ]] &&
     grep -q -- '-Werror' <<<"$flags"; then
    echo "the subproject turns warnings into errors without being asked to"
    return 1
  fi
  for program in kel_consumer kel_consumer_library_only kel_consumer_marker_only; do
    env -u LD_LIBRARY_PATH "$work/build/$program"
  done
}

case ${1:-} in
  subproject)
    if [ $# -ge 4 ]; then
      shift
      test_subproject "$@"
      exit
    fi
    ;;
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
echo "usage: $0 prefix BUILD WORK CXX [TOOLCHAIN EMULATOR...] | deb BUILD WORK |" \
     "subproject SOURCE WORK CXX [CMAKE-ARGUMENT...]" >&2
exit 2
