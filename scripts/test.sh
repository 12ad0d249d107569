#!/usr/bin/env bash
# The whole Linux suite, in four timed stages:
#   default  release build with its tests and benchmarks, the suite
#   asan     the same suite built with AddressSanitizer + UBSan
#   tsan     the stress program of tests/stress (one board, many threads,
#            SIGALRM interrupts, the virtual board restarted) under
#            ThreadSanitizer for 20 s; only what it needs is built
#   fuzz     every fuzz target (clang, libFuzzer, ASan + UBSan) for
#            MODELQ_FUZZ_SECONDS (30) from a copy of its seed corpus
# Each stage prints its wall time; a failing stage ends the run.
#
#   MODELQ_JOBS          parallel build and test jobs (default: the cores, at most 4)
#   MODELQ_FUZZ_SECONDS  seconds per fuzz target (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzz dotnet

cores="$(nproc 2>/dev/null || echo 2)"
jobs="${MODELQ_JOBS:-$((cores < 4 ? cores : 4))}"
times=()
started="$(date +%s)"
report() {
  local status=$?
  if ((${#times[@]})); then
    printf '\n== stage times\n' >&2
    printf '  %s\n' "${times[@]}" >&2
    printf '  total %ds\n' "$(($(date +%s) - started))" >&2
  fi
  return "$status"
}
trap report EXIT

stage() {
  local name="$1" begin
  shift
  begin="$(date +%s)"
  printf '\n== %s\n' "$name" >&2
  "$@"
  local took=$(($(date +%s) - begin))
  times+=("$(printf '%-8s %4ds' "$name" "$took")")
  printf '== %s: %ds\n' "$name" "$took" >&2
}

suite() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

# The build preset names the one target it needs (board_stress).
tsan() {
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan
}

fuzz() {
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  local status=0
  ctest --preset fuzz -j "$jobs" || status=$?
  printf "\nfuzz targets: executions and coverage (libFuzzer cov: and ft:)\n" >&2
  cat build/fuzz/fuzz/run/*/summary >&2 2>/dev/null || true
  return "$status"
}

stage default suite default
stage asan suite asan
stage tsan tsan
stage fuzz fuzz
