#!/usr/bin/env bash
# Builds the demo flavour of Lanyardo and runs it. Usage: scripts/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${1:-build-demo}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANYARDO_DEMO=ON
cmake --build "$BUILD_DIR"
exec "$BUILD_DIR/bin/lanyardo"
