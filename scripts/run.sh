#!/usr/bin/env bash
# Builds the demo flavour of Lanyardo and runs it beside the sandbox platform.
# Usage: scripts/run.sh [build-dir]
# Options for the sandbox go in SANDBOX_ARGS, e.g. SANDBOX_ARGS="--mfa" scripts/run.sh;
# SANDBOX_ARGS=--system-printers adds this computer's printers, simulated
# (docs/sandbox-platform.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${1:-build-demo}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANYARDO_DEMO=ON \
    -DLANYARDO_BUILD_TESTS=OFF -DLANYARDO_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR"

PORT="$(sed -n 's/^LANYARDO_SANDBOX_PORT:STRING=//p' "$BUILD_DIR/CMakeCache.txt")"
PORT="${PORT:-8765}"
LOG="$BUILD_DIR/sandbox.log"

# The sandbox runs in the background and stops when the program exits.
# shellcheck disable=SC2086 # SANDBOX_ARGS holds several options
"$BUILD_DIR/bin/lanyardo-sandbox" --port "$PORT" ${SANDBOX_ARGS:-} >"$LOG" 2>&1 &
SANDBOX_PID=$!
trap 'kill "$SANDBOX_PID" 2>/dev/null || true; wait "$SANDBOX_PID" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 50); do
    if grep -q "Demo account" "$LOG" 2>/dev/null || ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
    echo "The sandbox platform did not start; its output:" >&2
    cat "$LOG" >&2
    exit 1
fi

# With --system-printers the sandbox also runs a private CUPS scheduler; the
# program's print system (libcups) is pointed at it, never at this computer's own.
case " ${SANDBOX_ARGS:-} " in
*" --system-printers "*)
    for _ in $(seq 1 200); do
        if grep -q "^CUPS_SERVER=" "$LOG" 2>/dev/null || ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    CUPS_SERVER="$(sed -n 's/^CUPS_SERVER=//p' "$LOG")"
    if [ -z "$CUPS_SERVER" ]; then
        echo "The sandbox's printers did not start; its output:" >&2
        cat "$LOG" >&2
        exit 1
    fi
    export CUPS_SERVER
    ;;
esac

echo
echo "Sandbox platform: http://localhost:$PORT (its log: $LOG)"
echo "Sign in with platform URL http://localhost:$PORT and the demo account below:"
cat "$LOG"
echo

"$BUILD_DIR/bin/lanyardo"
