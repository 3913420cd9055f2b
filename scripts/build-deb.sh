#!/usr/bin/env bash
# Builds the Debian package quorlan-hollwick (Release, with the tray program) and prints the
# package's path on standard output. The build folder is QUORLAN_DEB_BUILD (default
# build-deb); QUORLAN_DEB_JOBS sets the compile jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QUORLAN_DEB_BUILD:-build-deb}"
jobs="${QUORLAN_DEB_JOBS:-$(nproc)}"
# Debian's hardening flags, as its own packages get them (no debug information: the programs
# are stripped).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
{
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BUILD_TESTS=OFF \
    -DQUORLAN_DEB_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/opt/quorlan/hollwick \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  cmake --build "$build" -j"$jobs"
  rm -f "$build"/quorlan-hollwick_*.deb
  (cd "$build" && cpack -G DEB)
} >&2
ls "$(realpath "$build")"/quorlan-hollwick_*.deb
