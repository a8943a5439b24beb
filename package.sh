#!/usr/bin/env bash
# ./package.sh [BUILD_DIR] — installs what is missing, builds for /usr (Release, Debian's
# hardening flags) and makes the six Debian packages: libquvchecksum2, gir1.2-quv-2.7,
# quvchecksum-about, libquvchecksum-dev, quvchecksum and quvchecksum-demo, in BUILD_DIR/packages/
# (BUILD_DIR: build/package).
# Prints their paths. Install them with: sudo apt-get install ./build/package/packages/*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
source "$root/cmake/ensure_packages.sh"
ensure_packages "${QUV_BUILD_PACKAGES[@]}" "${QUV_PACKAGING_PACKAGES[@]}"

build=${1:-$root/build/package}
# Debian's hardening flags, all of them, without its -g and -O2: the Release build's -O3
# stays, and the engine image that the library carries is built without debugging sections.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags=$(cd "$root" && dpkg-buildflags --get CPPFLAGS && dpkg-buildflags --get CXXFLAGS)
# shellcheck disable=SC2086  # one flag a line
flags=$(printf '%s\n' $flags | grep -vxE -- '-g|-O[0-9s]?' | tr '\n' ' ')
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
      -DQUVCHECKSUM_BUILD_TESTS=OFF -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF \
      -DQUVCHECKSUM_BUILD_DEMO=ON >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
# cpack's log, with its expected warnings (the About module has no versioned SONAME for the
# shlibs file; postinst and postrm are named but absent: see cmake/QuvDebianPackages.cmake).
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls "$build"/packages/*.deb
