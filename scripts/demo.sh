#!/usr/bin/env bash
# The suite's main job for a person to watch: installs what is needed, builds, installs the
# suite into a temporary root and runs the service against stand-in servers on 127.0.0.1
# until the first directory export has arrived at the stand-in backend.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_BUILD_TRAY=OFF \
  -DQUORLAN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target supervisor QuorlanHollwickUpdater QuorlanCorvel \
  exportagent_powershell_standin
exec python3 tests/e2e/demo.py --build "$build" "$@"
