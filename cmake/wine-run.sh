#!/usr/bin/env bash
# Runs one cross-built program under Wine for CTest and test discovery. When
# many programs start at once, Wine now and then fails to start one: it exits
# non-zero without a byte of output. Such a start is tried again (three tries
# at most); any program that printed something keeps its result.
set -u
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for try in 1 2 3; do
  wine "$@" >"$out" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$try" -eq 3 ]; then
    cat "$out"
    exit "$rc"
  fi
  echo "wine-run: $1 exited with $rc before any output; trying again" >&2
done
