#!/usr/bin/env bash
# Builds the kit and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "(the command-line tool is not built yet)"
