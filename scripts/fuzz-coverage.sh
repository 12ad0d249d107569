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

for target in "${targets[@]}"; do
  corpus=build/fuzz/fuzz/run/$target/corpus
  [ -d "$corpus" ] || corpus=fuzz/corpus/$target
  out="$build/profiles/$target"
  rm -rf "$out"
  mkdir -p "$out"
  LLVM_PROFILE_FILE="$out/%p.profraw" "$build/fuzz/$target" -runs=0 "$corpus" >"$out/log" 2>&1
  llvm-profdata merge -sparse "$out"/*.profraw -o "$out/merged.profdata"
  # The kit's shared libraries that the target loads (static ones are inside it).
  objects=()
  for lib in libqfmt/libqfmt.so libqacs/libqacs.so objectapi/libOrvane.Kinetrix.ModelQ.so; do
    ldd "$build/fuzz/$target" | grep -q "$build/$lib" && objects+=(-object "$build/$lib")
  done
  printf '\n== %s (%s inputs from %s)\n' "$target" "$(find "$corpus" -type f | wc -l)" "$corpus"
  llvm-cov report "$build/fuzz/$target" "${objects[@]}" -instr-profile="$out/merged.profdata" \
    -ignore-filename-regex="^(/usr/|$PWD/(fuzz|tests|build)/)|/scripted_" |
    awk '/^TOTAL/ { printf "%-48s %6d %7d %7.1f%%\n", "files reached", lines, missed, 100 * (lines - missed) / lines; next }
         NF >= 10 && $8 ~ /^[0-9]+$/ && $9 != $8 { printf "%-48s %6d %7d %8s\n", $1, $8, $9, $10; lines += $8; missed += $9 }
         NR == 1 { printf "%-48s %6s %7s %8s\n", "file", "lines", "missed", "covered" }'
done
