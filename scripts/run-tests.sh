#!/usr/bin/env bash
# Installs what the build needs, builds everything from scratch with the sanitizers on and
# runs every test. Extra arguments go to ctest (for example: -LE e2e to leave out the
# end-to-end group).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Stored passwords are protected with a key derived from the machine identity; a bare
# container may have none, so give it one (an existing identity is never touched).
if [ ! -s /etc/machine-id ] && [ ! -s /var/lib/dbus/machine-id ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' | $sudo tee /etc/machine-id >/dev/null
fi
build=build-test
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLAN_SANITIZE=ON \
  -DQUORLAN_BUILD_BENCHMARKS=ON
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
