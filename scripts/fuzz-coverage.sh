#!/usr/bin/env bash
# Line coverage of the fuzz targets: builds them once more with clang's
# source-based coverage (build/fuzz-cov), replays each target's corpus, by
# default the one its last run in build/fuzz left behind, else its seeds, and
# prints llvm-cov's report of the kit's sources that the target reaches.
#
#   scripts/fuzz-coverage.sh [TARGET...]     (default: every target)
#   MODELQ_JOBS   parallel build jobs (default: the cores, at most 4)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzz
cores="$(nproc 2>/dev/null || echo 2)"
jobs="${MODELQ_JOBS:-$((cores < 4 ? cores : 4))}"
build=build/fuzz-cov
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(sed -n 's/^ *modelq_fuzz_target(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

# The kit's own sources, not the targets, the tests' stand-ins or the headers of the standard library.
objects=()
for lib in libqfmt/libqfmt.so libqacs/libqacs.so modelq/libOrvane.Kinetrix.ModelQ.so; do
  [ -e "$build/$lib" ] && objects+=(-object "$build/$lib")
done
for target in "${targets[@]}"; do
  corpus=build/fuzz/fuzz/run/$target/corpus
  [ -d "$corpus" ] || corpus=fuzz/corpus/$target
  out="$build/profiles/$target"
  rm -rf "$out"
  mkdir -p "$out"
  LLVM_PROFILE_FILE="$out/%p.profraw" "$build/fuzz/$target" -runs=0 "$corpus" >"$out/log" 2>&1
  llvm-profdata merge -sparse "$out"/*.profraw -o "$out/merged.profdata"
  printf '\n== %s (%s inputs from %s)\n' "$target" "$(find "$corpus" -type f | wc -l)" "$corpus"
  llvm-cov report "$build/fuzz/$target" "${objects[@]}" -instr-profile="$out/merged.profdata" \
    -ignore-filename-regex='(/usr/|/fuzz/|/tests/|/scripted_)' |
    awk 'NR <= 2 { print; next }
         /^TOTAL/ { printf "reached files: %d of %d lines covered (%.1f%%)\n", lines - missed, lines, 100 * (lines - missed) / lines; next }
         NF >= 10 && $9 != $8 { print; lines += $8; missed += $9 }'
done
