#!/bin/sh
# Builds the export agent's WAN benchmark (Release, no sanitizers) and runs it; arguments go to
# the benchmark (--quick leaves out the 1,000,000-row run). Linux only.
#   bench/run_wan_benchmark.sh [--quick] [--rtt-ms 30] [--rounds 3]
# QUORLAN_BENCH_BUILD names the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLAN_BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_SANITIZE=OFF \
  -DQUORLAN_BUILD_TESTS=ON \
  -DQUORLAN_BUILD_BENCHMARKS=ON -DQUORLAN_BUILD_TRAY=OFF >/dev/null
cmake --build "$build" --target exportagent_wan_benchmark -j2
exec "$build/bench/exportagent_wan_benchmark" "$@"
