#!/usr/bin/env bash
# Installs what the build needs, builds everything from scratch and runs every test: the Linux
# build (with the sanitizers on), the Debian package (installed into a throwaway overlay of this
# machine) and the Windows build (cross-built with mingw-w64, its tests and its installer run
# under Wine). Extra arguments go to both ctest runs (for example: -LE e2e to leave out the
# end-to-end group). QUORLAN_WINDOWS=OFF leaves out the Windows build. Last comes a short run
# of every fuzz target (QUORLAN_FUZZ_SECONDS per target, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The layout of every C++ and CMake file, checked before anything is built (a few seconds), so
# that a wrongly laid out line fails the run at once. The layer rule is a test of the Linux
# build (tests/layers).
scripts/check-format.sh
# Stored passwords are protected with a key derived from the machine identity; a bare
# container may have none, so give it one (an existing identity is never touched).
if [ ! -s /etc/machine-id ] && [ ! -s /var/lib/dbus/machine-id ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' | $sudo tee /etc/machine-id >/dev/null
fi

# --- Linux ------------------------------------------------------------------------------------
build=build-test
rm -rf "$build"
# -O1 and line tables only: the sanitizers' advice, and half the compile time of -O2 -g (the
# longest part of the whole run); reports keep their file and line numbers.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLAN_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQUORLAN_BUILD_BENCHMARKS=ON
cmake --build "$build" -j"$(nproc)"

# Slow builds that come later run in the background while tests run: the Linux tests mostly
# wait and the end-to-end groups even more (the service's passes keep their real sleeps).
# One compile job each, at a lower priority, so a core stays with the tests; the output goes to
# a log that is shown when the build fails.
declare -A background_pids=() background_logs=()
stop_background() {
  local name
  for name in "${!background_pids[@]}"; do
    kill -- "-${background_pids[$name]}" 2>/dev/null || true
    wait "${background_pids[$name]}" 2>/dev/null || true
  done
}
trap stop_background EXIT
start_in_background() {
  local name="$1"
  background_logs[$name]="$2"
  shift 2
  # A process group of its own, so that an early end of this script ends the whole build.
  setsid nice -n 10 "$@" >"${background_logs[$name]}" 2>&1 &
  background_pids[$name]=$!
}
finish_background() {
  local name="$1" status=0
  [ -n "${background_pids[$name]:-}" ] || return 0
  wait "${background_pids[$name]}" || status=$?
  unset "background_pids[$name]"
  if [ "$status" -ne 0 ]; then
    cat "${background_logs[$name]}" >&2
    echo "background build $name failed (exit code $status)" >&2
    exit "$status"
  fi
}

# The Debian package (a Release build of its own) beside the Linux tests.
deb_build=build-test-deb
rm -rf "$deb_build"
start_in_background deb "$build/deb-build.log" \
  env QUORLAN_DEB_BUILD="$deb_build" QUORLAN_DEB_JOBS=1 scripts/build-deb.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Two at a time: most of these tests wait (on time-outs, servers, child programs), and those
# that share something machine-wide (the suite's program names, the service, the Samba DC's
# fixed ports) hold a CTest resource lock that keeps them apart.
ctest --test-dir "$build" --output-on-failure --timeout 600 -j2 -LE e2e "$@"

# The Windows libraries (cached: nothing to do when the sysroot is there) beside the Linux
# end-to-end tests.
if [ "${QUORLAN_WINDOWS:-ON}" = "ON" ]; then
  start_in_background windows-deps "$build/windows-deps.log" \
    env QUORLAN_WIN_DEPS_JOBS=1 scripts/build-windows-deps.sh
fi
ctest --test-dir "$build" --output-on-failure --timeout 600 -L e2e "$@"

# The package's contents, lintian, and its installation, upgrade, removal and purge in a
# throwaway overlay of this machine (needs root for the mount namespace).
finish_background deb
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo python3 packaging/linux/test_deb.py "$deb_build"/quorlan-hollwick_*.deb
finish_background windows-deps

# --- Windows, under Wine ----------------------------------------------------------------------
if [ "${QUORLAN_WINDOWS:-ON}" = "ON" ]; then
  version="$(sed -n 's/^project(Quorlan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  export QUORLAN_WIN_BUILD=build-test-windows QUORLAN_WIN_TESTS=ON
  rm -rf "$QUORLAN_WIN_BUILD"
  # Test discovery runs the Windows test programs during the build, so Wine runs from here on.
  scripts/with-wine.sh bash -c '
    set -euo pipefail
    scripts/build-windows.sh "$QUORLAN_WIN_BUILD/root"
    scripts/check-windows-root.sh "$QUORLAN_WIN_BUILD/root" "$0"
    # The release signing step, on a copy of that root with a throwaway certificate.
    packaging/windows/test_signing.sh "$QUORLAN_WIN_BUILD/root"
    # Now and then a Wine process fails before the test program runs (no output at all);
    # such a test gets one more run. A test that fails twice fails the run.
    ctest --test-dir "$QUORLAN_WIN_BUILD" --output-on-failure --timeout 300 \
      --repeat until-pass:2 -LE e2e "${@}"
  ' "$version" "$@"
fi

# The fuzz targets are built (clang, in their own folder) beside the Windows end-to-end
# tests and the installer's tests, which make a Wine prefix of their own each and mostly wait:
# two run at a time (the suite's own two hold a lock that keeps them apart).
rm -rf build-test-fuzz
start_in_background fuzz "$build/fuzz-build.log" \
  env QUORLAN_FUZZ_BUILD=build-test-fuzz QUORLAN_FUZZ_BUILD_JOBS=1 scripts/fuzz.sh 0
if [ "${QUORLAN_WINDOWS:-ON}" = "ON" ]; then
  ctest --test-dir "$QUORLAN_WIN_BUILD" --output-on-failure --timeout 600 -j2 -L e2e "$@"
fi
finish_background fuzz

# --- Fuzz smoke run -------------------------------------------------------------------------
# Last, so that a fault it finds does not hide the results of the two suites. Each target
# runs a few seconds on its seed corpus, and a crash, a leak, a hang or a broken property
# fails the run. The long campaign is scripts/fuzz.sh with more seconds.
QUORLAN_FUZZ_BUILD=build-test-fuzz QUORLAN_FUZZ_JOBS="$(nproc)" QUORLAN_FUZZ_FRESH=1 \
  scripts/fuzz.sh "${QUORLAN_FUZZ_SECONDS:-10}"
