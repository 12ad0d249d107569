#!/usr/bin/env bash
# Builds the kit and runs its main job: a short session of the modelq tool
# (ports, info, config, drive, status, two seconds of monitor) on a virtual board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

bin=build/default/tools
modelq=$bin/cli/modelq
step() { printf '\n$ modelq %s\n' "$*"; }

step ports
"$modelq" ports

# The tool embeds a virtual board (--sim); one command shows it.
step --sim info
"$modelq" --sim info

# With exactly one USB bridge attached, the session reads the real board behind
# it (the reading commands take that bridge themselves once its board answers;
# the others are given its serial number); it drives the motor only when asked
# with --drive, since a demo must not move a real motor unasked.
listing=$("$modelq" ports --json)
bridges=$(printf '%s' "$listing" | grep -o '"serial":"' | wc -l || true)
if [ "$bridges" -eq 1 ]; then
  serial=$(printf '%s' "$listing" | grep -o '"serial":"[^"]*"' | sed 's/^"serial":"//; s/"$//')
  echo
  echo "one USB bridge attached ($serial): the session runs on the board behind it"
  real() { step "$@"; "$modelq" "$@"; }
  real info
  real config
  real status
  if [ "${1:-}" = "--drive" ]; then
    real --serial "$serial" drive 300
    real --serial "$serial" monitor --for 2
    real --serial "$serial" stop
  else
    echo "(drive and monitor skipped on real hardware; run scripts/demo.sh --drive to include them)"
  fi
  echo
  echo "demo finished"
  exit 0
fi

# The session itself runs on one virtual board that lives for all commands,
# so that what one command changes the next one sees. A demo never drives a
# real motor, also when a board is attached.
simout=$(mktemp)
"$bin/sim/modelq-sim" --serial D3M0 >"$simout" 2>/dev/null &
simpid=$!
trap 'kill "$simpid" 2>/dev/null; rm -f "$simout"' EXIT
for _ in $(seq 50); do [ -s "$simout" ] && break; sleep 0.1; done
port=$(head -n1 "$simout")
if [ -z "$port" ]; then
  echo "demo: the virtual board did not start" >&2
  exit 1
fi
echo
echo "virtual board on $port (modelq-sim)"

run() { step --port "$port" "$@"; "$modelq" --port "$port" "$@"; }
run info
run config
run config ReplyPeriod 250
run drive 300
run status
run monitor --for 2
run stop
echo
echo "demo finished"
