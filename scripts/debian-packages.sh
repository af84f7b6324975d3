#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of the project, split as Debian's libraries are:
#
#   libkelplmdeleteservices0      the delete services library (runtime); needs a platform:
#                                 libkelplatformhost0 or another package providing kel-platform0
#   libkelplmdeleteservices-dev   its headers and the platform contract's, the .so link, the
#                                 CMake package KelPLMDeleteServices, KelPLMDeleteServices.pc
#   libkelplatformhost0           the reference host (runtime); provides kel-platform0
#   libkelplatformhost-dev        the KelHost headers, the .so link, the CMake package
#                                 KelPlatform, KelPlatform.pc and KelPlatformHost.pc; provides
#                                 kel-platform-dev
#   kelplm                        the delete command and its manual page
#
#   debian-packages.sh BUILD OUTDIR
#
# BUILD is the packages' own build folder: the script configures it, the first time, as a Debian
# package build is (dh's cmake build system): the build type None with the compiler and linker
# flags of dpkg-buildflags, all hardening on (DEB_BUILD_MAINT_OPTIONS=hardening=+all: the stack
# protector, _FORTIFY_SOURCE, relro and -z now), the prefix /usr, the libraries in
# lib/<multiarch triplet>, no tests, and no RPATH (not even in the build folder, whose path
# would leave its length in the libraries); then builds it. A folder that holds another build is refused.
#
# OUTDIR must not exist yet, or be an empty folder: the script writes the packages there and
# never removes anything it did not make.
#
# Each package carries its copyright file and changelog, the runtime packages a shlibs file and
# the ldconfig trigger; dependencies on the system's libraries come from dpkg-shlibdeps. The
# packages' texts are in packaging/debian/.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD OUTDIR" >&2; exit 2; }
build=$(realpath -m "$1")
out=$(realpath -m "$2")
texts=$source_dir/packaging/debian
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
  echo "$2 is not an empty folder: give a folder that does not exist yet, or an empty one" >&2
  exit 1
fi
if [ -f "$build/CMakeCache.txt" ]; then
  if ! grep -qx 'KEL_DEBIAN_PACKAGE_BUILD:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$1 holds a build that is not the packages' own: give a new folder" >&2
    exit 1
  fi
else
  # dpkg-buildflags as dh sets them up (hardening=+all adds -z now to its defaults).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  flag() { dpkg-buildflags --get "$1"; }
  CXXFLAGS="$(flag CXXFLAGS) $(flag CPPFLAGS)" LDFLAGS=$(flag LDFLAGS) \
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_TOOLS=ON \
      -DKEL_BUILD_BENCH=OFF -DCMAKE_SKIP_RPATH=ON -DKEL_DEBIAN_PACKAGE_BUILD:BOOL=ON >/dev/null
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
soversion=${version%%.*}
# The runtime packages' shlibs ask for the first release of this minor version: everything
# added since the last minor version is there, and patch versions change no interface.
minor_version=$(cut -d. -f1,2 <<<"$version").0
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$texts/changelog" | head -n 1)

if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
  echo "$2 is not an empty folder: give a folder that does not exist yet, or an empty one" >&2
  exit 1
fi
mkdir -p "$out"
work=$(mktemp -d "$out/staging.XXXXXX")
for component in DeleteServices PlatformHost Kelplm; do
  DESTDIR=$work/$component cmake --install "$build" --prefix /usr --component "$component" \
    >/dev/null
done

# package_root PACKAGE: the folder that becomes the package's file system, laid out as in a
# source package's debian/ folder, which dpkg-shlibdeps expects.
packages=(libkelplmdeleteservices0 libkelplmdeleteservices-dev libkelplatformhost0
          libkelplatformhost-dev kelplm)
package_root() { echo "$work/source/debian/$1"; }
mkdir -p "$work/source/debian"
{
  echo "Source: kelplmdeleteservices"
  for package in "${packages[@]}"; do printf '\nPackage: %s\nArchitecture: any\n' "$package"; done
} >"$work/source/debian/control"
for package in "${packages[@]}"; do mkdir -p "$(package_root "$package")/DEBIAN"; done

# take COMPONENT PACKAGE PATH...: moves the installed paths (below /usr) into the package.
take() {
  local from=$work/$1/usr to
  to=$(package_root "$2")/usr
  shift 2
  for path in "$@"; do
    mkdir -p "$(dirname "$to/$path")"
    mv "$from/$path" "$to/$path"
  done
}

lib=$libdir
take DeleteServices libkelplmdeleteservices0 "$lib/libKelPLMDeleteServices.so.$soversion" \
  "$lib/libKelPLMDeleteServices.so.$version"
take DeleteServices libkelplmdeleteservices-dev include/KelPLMDeleteServices \
  "$lib/libKelPLMDeleteServices.so" "$lib/cmake/KelPLMDeleteServices" \
  "$lib/pkgconfig/KelPLMDeleteServices.pc"
take PlatformHost libkelplatformhost0 "$lib/libKelPlatformHost.so.$soversion" \
  "$lib/libKelPlatformHost.so.$version"
take PlatformHost libkelplatformhost-dev include/KelPLMDeleteServices/KelHost \
  "$lib/libKelPlatformHost.so" "$lib/cmake/KelPlatform" "$lib/pkgconfig/KelPlatform.pc" \
  "$lib/pkgconfig/KelPlatformHost.pc"
take Kelplm kelplm bin/kelplm share/man/man1/kelplm.1
# The licence texts that `cmake --install` puts in share/doc/KelPLMDeleteServices: each package's
# copyright file holds them instead (packaging/debian/copyright), as Debian's policy wants.
for component in DeleteServices PlatformHost Kelplm; do
  rm -r "$work/$component/usr/share/doc/KelPLMDeleteServices"
done
for component in DeleteServices PlatformHost Kelplm; do
  if leftover=$(find "$work/$component" -type f -o -type l | grep .); then
    echo "installed files that no package takes:" >&2
    echo "$leftover" >&2
    exit 1
  fi
done

# What a binary linked against the two libraries needs. The delete services take any platform
# (kel-platform0: a library of the SONAME libKelPlatformHost.so.0 and the contract's symbols);
# everything else that links the host uses the reference host itself.
shlibs_services="libKelPLMDeleteServices $soversion libkelplmdeleteservices0 (>= $minor_version)"
shlibs_host="libKelPlatformHost $soversion libkelplatformhost0 (>= $minor_version)"
printf '%s\n%s\n' "$shlibs_services" \
  "libKelPlatformHost $soversion libkelplatformhost0 (>= $minor_version) | kel-platform$soversion" \
  >"$work/shlibs.any-platform"
printf '%s\n%s\n' "$shlibs_services" "$shlibs_host" >"$work/shlibs.host"

# shlibs_depends SHLIBS BINARY...: the Depends that dpkg-shlibdeps finds for the binaries.
shlibs_depends() {
  local shlibs=$1
  shift
  (cd "$work/source" && dpkg-shlibdeps -O -L"$shlibs" \
     -l"$(package_root libkelplmdeleteservices0)/usr/$lib" \
     -l"$(package_root libkelplatformhost0)/usr/$lib" "$@") |
    sed -n 's/^shlibs:Depends=//p'
}

# Debian's stripping: no symbol table, no comments or notes (the build tree keeps the symbols).
strip_binaries() {  # PACKAGE
  local root
  root=$(package_root "$1")
  find "$root" -type f -name '*.so.*' -exec strip --remove-section=.comment \
    --remove-section=.note --strip-unneeded {} +
  find "$root/usr/bin" -type f -exec strip --remove-section=.comment --remove-section=.note {} + \
    2>/dev/null || true
}

# finish PACKAGE CONTROL-FIELDS: documentation, permissions, control files, and the .deb.
finish() {
  local package=$1 fields=$2 root doc
  root=$(package_root "$package")
  doc=$root/usr/share/doc/$package
  mkdir -p "$doc" "$root/DEBIAN"
  cp "$texts/copyright" "$doc/copyright"
  gzip -9n <"$texts/changelog" >"$doc/changelog.gz"
  if [ -d "$root/usr/share/man" ]; then
    find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi
  if grep -q "^$package: " "$texts/lintian-overrides"; then
    mkdir -p "$root/usr/share/lintian/overrides"
    # An override and the comment lines above it that explain it.
    awk -v package="$package" '
      /^#/ { comment = comment $0 "\n"; next }
      /^$/ { comment = ""; next }
      index($0, package ": ") == 1 { printf "%s%s\n", comment, $0 }
      { comment = "" }' "$texts/lintian-overrides" \
      >"$root/usr/share/lintian/overrides/$package"
  fi
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  [ -d "$root/usr/bin" ] && find "$root/usr/bin" -type f -exec chmod 0755 {} +
  local size
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  {
    echo "Package: $package"
    echo "Source: kelplmdeleteservices"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    printf '%s\n' "$fields"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --build "$root" "$out/${package}_${version}_${arch}.deb" >/dev/null
}

# runtime_library PACKAGE SHLIBS-LINE: the shlibs file and the ldconfig trigger.
runtime_library() {
  local root
  root=$(package_root "$1")
  mkdir -p "$root/DEBIAN"
  echo "$2" >"$root/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
  chmod 0644 "$root/DEBIAN/shlibs" "$root/DEBIAN/triggers"
}

for package in libkelplmdeleteservices0 libkelplatformhost0 kelplm; do
  strip_binaries "$package"
done
services_so=$(package_root libkelplmdeleteservices0)/usr/$lib/libKelPLMDeleteServices.so.$version
host_so=$(package_root libkelplatformhost0)/usr/$lib/libKelPlatformHost.so.$version

runtime_library libkelplmdeleteservices0 "$shlibs_services"
finish libkelplmdeleteservices0 "Depends: $(shlibs_depends "$work/shlibs.any-platform" "$services_so")
Section: libs
Priority: optional
Multi-Arch: same
Description: delete services of the PLM client platform
 The delete services decide whether product-structure objects (references,
 instances, representation references) may be deleted, delete them with a
 retry that sets refused objects and everything below them aside, turn
 errors and reporter entries into error-monitor cells, prepare delete-object
 lists and validate reusable objects first.
 .
 This package holds the shared library. It runs on a platform: the
 reference host (libkelplatformhost0) or another package that provides
 kel-platform$soversion."

finish libkelplmdeleteservices-dev "Depends: libkelplmdeleteservices0 (= $version), libkelplatformhost-dev (= $version) | kel-platform-dev
Section: libdevel
Priority: optional
Multi-Arch: same
Description: delete services of the PLM client platform (development files)
 The delete services decide whether product-structure objects may be
 deleted and delete them, setting refused objects aside.
 .
 This package holds the C++17 headers of the library and of the platform's
 contract, the link to the shared library, the CMake package
 KelPLMDeleteServices (Kel::DeleteServices) and the pkg-config file
 KelPLMDeleteServices."

runtime_library libkelplatformhost0 "$shlibs_host"
finish libkelplatformhost0 "Depends: $(shlibs_depends "$work/shlibs.host" "$host_so")
Provides: kel-platform$soversion
Section: libs
Priority: optional
Multi-Arch: same
Description: reference host of the PLM client platform
 The reference host implements the platform's contract that the delete
 services run on, over a product database: a SQLite file on one
 workstation, or a PostgreSQL database (through libpq) that many users
 share. It applies the deletion rules, journals every deletion so that it
 can be undone, tracks every reference-counted object it hands out and can
 make any platform operation misbehave for tests.
 .
 This package holds the shared library."

finish libkelplatformhost-dev "Depends: libkelplatformhost0 (= $version), libkelplmdeleteservices-dev (= $version)
Provides: kel-platform-dev
Section: libdevel
Priority: optional
Multi-Arch: same
Description: reference host of the PLM client platform (development files)
 The reference host implements the platform's contract that the delete
 services run on, over a SQLite or PostgreSQL product database.
 .
 This package holds the C++17 KelHost headers, the link to the shared
 library, the CMake package KelPlatform (Kel::Platform, Kel::PlatformHost)
 and the pkg-config files KelPlatform and KelPlatformHost."

finish kelplm "Depends: $(shlibs_depends "$work/shlibs.host" "$(package_root kelplm)/usr/bin/kelplm")
Section: utils
Priority: optional
Multi-Arch: foreign
Description: delete command for PLM product databases
 kelplm deletes objects of a product database (a SQLite file or a
 PostgreSQL database) the way a delete command of the PLM client platform
 does, through the delete services: it shows the structure, checks what may
 be deleted and why not, deletes, and journals every deletion so that it
 can be undone."

rm -rf "$work"
ls "$out"/*.deb
