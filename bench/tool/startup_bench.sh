#!/bin/sh
# The tool's start against its baselines, whole processes, in the same run
# (hyperfine): `modelq --version` against a C++ program that prints one line,
# and `modelq --port PORT info` against a C program that makes the same six
# requests over libqacs, on one virtual board (modelq-sim). Prints hyperfine's
# tables and the two ratios of the means. Without hyperfine options: 20 warm-up
# runs, then at least 200.
#
#     startup_bench MODELQ MODELQ_SIM HELLO INFO [HYPERFINE OPTIONS...]
set -eu
tool="$1" sim="$2" hello="$3" info="$4"
shift 4
[ $# -gt 0 ] || set -- --warmup 20 --min-runs 200
command -v hyperfine >/dev/null || { echo "startup_bench: hyperfine is not installed" >&2; exit 77; }
out="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$out"' EXIT
"$sim" >"$out/port" 2>/dev/null &
pid=$!
while [ ! -s "$out/port" ]; do sleep 0.05; done
port="$(head -n1 "$out/port")"
hyperfine -N "$@" --export-json "$out/version.json" \
  -n hello "$hello" -n "modelq --version" "$tool --version"
hyperfine -N "$@" --export-json "$out/info.json" \
  -n "C info" "$info $port" -n "modelq info" "$tool --port $port info"
for f in version info; do
  python3 - "$out/$f.json" <<'PY'
import json, sys
base, tool = json.load(open(sys.argv[1]))["results"]
print("%s: %.2f ms against %s: %.2f ms, %.2f x"
      % (tool["command"], tool["mean"] * 1e3, base["command"], base["mean"] * 1e3, tool["mean"] / base["mean"]))
PY
done
