#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time from a copy of its seed corpus
# and fails on anything the target or a sanitizer reports.
#
#   run.sh TARGET SEED_DIR WORK_DIR SECONDS
#
# WORK_DIR is emptied first; it receives corpus/ (the seeds, then whatever the
# run adds), log (the fuzzer's output), summary (one line: executions and
# coverage) and any crash, leak or time-out input. MODELQ_FUZZ_SECONDS, when
# set, overrides SECONDS.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 TARGET SEED_DIR WORK_DIR SECONDS" >&2; exit 2; }
target="$1" seeds="$2" work="$3" seconds="${MODELQ_FUZZ_SECONDS:-$4}"
name="$(basename "$target")"

rm -rf "$work"
mkdir -p "$work/corpus"
cp -R "$seeds/." "$work/corpus/"

# Any report ends the run: UBSan halts like ASan; leaks are checked after
# every input that allocated more than it freed.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
status=0
# A target that outlives its time three times over (plus start-up) is stopped.
timeout --kill-after=10 "$((seconds * 3 + 120))" \
  "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || status=$?

seeds_n="$(find "$seeds" -type f | wc -l)"
corpus_n="$(find "$work/corpus" -type f | wc -l)"
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n1 || true)"
execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)"
cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
printf '%-26s %11s executions in %3ss  cov: %-5s ft: %-6s corpus: %s -> %s\n' "$name" "${execs:-?}" "$seconds" \
  "${cov:-?}" "${ft:-?}" "$seeds_n" "$corpus_n" | tee "$work/summary"

reports="$(grep -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer|==[0-9]+== ?ERROR' "$work/log" || true)"
artifacts="$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)"
if [ "$status" -ne 0 ] || [ -n "$reports" ] || [ -z "$done_line" ] || [ -n "$artifacts" ]; then
  echo "$name FAILED (exit $status)" >&2
  [ -z "$artifacts" ] || { echo "inputs kept:" >&2; echo "$artifacts" >&2; }
  tail -n 60 "$work/log" >&2
  exit 1
fi
