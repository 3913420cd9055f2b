#!/usr/bin/env bash
# Cross-builds the suite for Windows x64 and installs the Windows installation root:
#   scripts/build-windows.sh <installation root>
# The root gets QuorlanHollwick.exe, QuorlanHollwickUpdater.exe,
# modules\QuorlanCorvel\QuorlanCorvel.exe with its scripts\ and
# modules\QuorlanTray\QuorlanTray.exe (the tray program's Win32 view, no Qt), the same layout
# as on Linux. The Windows installer of that root goes into the build folder:
# quorlan-hollwick-<version>-x64.msi (packaging/windows/build-msi.sh). With a signing
# identity in the environment (QUORLAN_SIGN_PKCS12, QUORLAN_SIGN_PASSWORD, optional
# QUORLAN_SIGN_TIMESTAMP) the root's programs are signed before the installer is made, and
# then the installer (Authenticode, scripts/sign-windows.sh); unsigned without one.
# Needs the packages that scripts/install-deps.sh installs; the libraries come from
# scripts/build-windows-deps.sh (cached). The build folder is QUORLAN_WIN_BUILD (default
# build-windows); QUORLAN_WIN_TESTS=ON also builds the tests there (scripts/run-tests.sh does,
# inside scripts/with-wine.sh, since test discovery runs the test programs).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <installation root>" >&2
  exit 2
fi
root="$1"
cd "$(dirname "$0")/.."
build="${QUORLAN_WIN_BUILD:-build-windows}"
tests="${QUORLAN_WIN_TESTS:-OFF}"
sysroot="$(scripts/build-windows-deps.sh)"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQUORLAN_WIN_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release \
  -DQUORLAN_BUILD_TRAY=ON -DQUORLAN_BUILD_TESTS="$tests"
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$root" --strip
echo "Windows installation root: $root"
# The installer of that root, in the build folder.
version="$(sed -n 's/^project(Quorlan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
packaging/windows/build-msi.sh "$root" "$build/quorlan-hollwick-$version-x64.msi"
