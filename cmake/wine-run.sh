#!/usr/bin/env bash
# Runs one cross-built program under Wine for CTest and test discovery:
#   wine-run.sh WINE PROGRAM [ARGS...]
# When many programs start at once, Wine now and then fails to start one: it
# exits non-zero without a byte of output. Such a start is tried again (three
# tries at most); any program that printed something keeps its result. Output
# streams through as it comes, so a test that CTest stops on time-out keeps it.
set -u
wine="$1"
shift
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  "$wine" "$@" 2> >(tee "$err" >&2) | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 3 ]; then
    exit "$rc"
  fi
  echo "wine-run: ${1:-$wine} exited with $rc before any output; trying again" >&2
done
