#!/usr/bin/env bash
# Builds the kit with its tests (release) and runs the whole Linux suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
