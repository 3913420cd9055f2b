#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) in their own
# build folder and runs each for the given seconds on a working copy of its seed corpus.
#
#   scripts/fuzz.sh <seconds per target> [target ...]
#
# 0 seconds only builds the targets.
#
# Targets are the files fuzz/<target>_fuzz.cpp; without names, all of them. Environment:
#   QUORLAN_FUZZ_BUILD  build folder (default build-fuzz)
#   QUORLAN_FUZZ_JOBS   targets run side by side (default 1)
#   QUORLAN_FUZZ_BUILD_JOBS  parallel compile jobs (default: the number of cores)
#   QUORLAN_FUZZ_TMPDIR  where the targets make their scratch folders (default /dev/shm)
#   QUORLAN_FUZZ_FRESH=1  start from the seed corpus again instead of the grown working corpus
# The working corpus (grown by earlier runs), the logs and any crashing inputs stay in the
# build folder: fuzz-corpus/<target>, fuzz-logs/<target>.log, fuzz-artifacts/<target>/.
# Prints one table line per target (seconds, executions, final coverage, crashing inputs) and
# fails when any target found a crash, a leak, a time-out or a broken property.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <seconds per target> [target ...]" >&2
  exit 2
fi
seconds=$1
shift
build=${QUORLAN_FUZZ_BUILD:-build-fuzz}
jobs=${QUORLAN_FUZZ_JOBS:-1}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    targets+=("$name")
  done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORLAN_FUZZ=ON \
    -DQUORLAN_BUILD_TESTS=OFF -DQUORLAN_BUILD_TRAY=OFF -DQUORLAN_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"${QUORLAN_FUZZ_BUILD_JOBS:-$(nproc)}" --target quorlan_fuzz_targets
[ "$seconds" -gt 0 ] || exit 0

mkdir -p "$build/fuzz-logs"
# The INI and package targets write and sync files for every input: a memory file system
# keeps the disk out of their speed.
if [ -z "${QUORLAN_FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
elif [ -n "${QUORLAN_FUZZ_TMPDIR:-}" ]; then
  export TMPDIR=$QUORLAN_FUZZ_TMPDIR
fi
run_one() {
  local target=$1 seconds=$2 build=$3
  local corpus="$build/fuzz-corpus/$target" artifacts="$build/fuzz-artifacts/$target/"
  local log="$build/fuzz-logs/$target.log"
  if [ "${QUORLAN_FUZZ_FRESH:-0}" = 1 ]; then rm -rf "$corpus"; fi
  mkdir -p "$corpus" "$artifacts"
  cp -n "fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  local dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  local start=$SECONDS status=0
  # -timeout: one input taking longer counts as a hang; -rss_limit_mb: as a memory fault.
  "$build/fuzz/fuzz_$target" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" \
    >"$log" 2>&1 || status=$?
  local ran=$((SECONDS - start))
  local execs cov crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$artifacts" -type f | wc -l)
  printf '%-22s %6ss %12s execs  cov %6s  crashing inputs %s%s\n' "$target" "$ran" \
    "${execs:-?}" "${cov:-?}" "$crashes" "$([ "$status" -ne 0 ] && echo "  FAILED (see $log)")"
  return "$status"
}
export -f run_one
export QUORLAN_FUZZ_FRESH

printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
