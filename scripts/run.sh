#!/usr/bin/env bash
# Builds the demo flavour of Lanyardo and runs it beside the sandbox platform.
# Usage: scripts/run.sh [build-dir]
# Options for the sandbox go in SANDBOX_ARGS, e.g. SANDBOX_ARGS="--mfa" scripts/run.sh;
# SANDBOX_ARGS=--system-printers adds this computer's printers, simulated;
# SANDBOX_ARGS="--desks 2" starts two desks side by side on one shared record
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

# The value of the sandbox's line NAME=value, waiting up to SECONDS for it;
# without it, says that WHAT did not start and ends the demo.
log_value() {
    local name="$1" seconds="$2" what="$3" value=""
    for _ in $(seq 1 $((seconds * 10))); do
        value="$(sed -n "s/^$name=//p" "$LOG" 2>/dev/null)"
        if [ -n "$value" ] || ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if [ -z "$value" ]; then
        echo "$what did not start; the sandbox's output:" >&2
        cat "$LOG" >&2
        exit 1
    fi
    echo "$value"
}

# With --system-printers the sandbox also runs a private CUPS scheduler; the
# program's print system (libcups) is pointed at it, never at this computer's own.
case " ${SANDBOX_ARGS:-} " in
*" --system-printers "*)
    CUPS_SERVER="$(log_value CUPS_SERVER 20 "The sandbox's printers")"
    export CUPS_SERVER
    ;;
esac

# With --desks N the sandbox also runs a private PostgreSQL server, and N
# desks start on it, each with its own settings and history under the build
# folder, so that each is a desk of its own.
DESKS=0
# shellcheck disable=SC2086 # SANDBOX_ARGS holds several options
set -- ${SANDBOX_ARGS:-}
while [ $# -gt 0 ]; do
    case "$1" in
    --desks) DESKS="${2:-0}"; shift ;;
    --desks=*) DESKS="${1#--desks=}" ;;
    esac
    shift
done
if [ "$DESKS" -gt 0 ] 2>/dev/null; then
    PGPASSFILE="$(log_value PGPASSFILE 60 "The desks' shared record")"
fi

echo
echo "Sandbox platform: http://localhost:$PORT (its log: $LOG)"
echo "Sign in with platform URL http://localhost:$PORT and the demo account below:"
cat "$LOG"
echo

if [ "$DESKS" -le 0 ] 2>/dev/null; then
    "$BUILD_DIR/bin/lanyardo"
    exit
fi

# Each desk's "shared-desk.json" names the sandbox's server (on a new port at
# each start); a desk keeps its station id from one run to the next. The
# password reaches the desks (the demo build) through their environment only,
# never a log or their credential store.
PGPORT="$(sed -n 's/^PGPORT=//p' "$LOG")"
PGDATABASE="$(sed -n 's/^PGDATABASE=//p' "$LOG")"
PGUSER="$(sed -n 's/^PGUSER=//p' "$LOG")"
DESK_PASSWORD="$(cut -d: -f5- "$PGPASSFILE")"
DESK_PIDS=()
trap 'kill "${DESK_PIDS[@]}" 2>/dev/null || true; wait "${DESK_PIDS[@]}" 2>/dev/null || true;
      kill "$SANDBOX_PID" 2>/dev/null || true; wait "$SANDBOX_PID" 2>/dev/null || true' EXIT
# Side by side across the screen where its size can be read; otherwise the
# window manager places them. (-qwindowgeometry is Qt's own option.)
GEOMETRY_WIDTH=0
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null; then
    read -r SCREEN_WIDTH SCREEN_HEIGHT < <(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1 \2/p') || true
    GEOMETRY_WIDTH=$((${SCREEN_WIDTH:-0} / DESKS))
fi
for desk in $(seq 1 "$DESKS"); do
    home="$PWD/$BUILD_DIR/desks/desk-$desk"
    settings="$home/data/com.quillet.lanyardo/shared-desk.json"
    mkdir -p "$home/config" "$(dirname "$settings")"
    station_id="$(sed -n 's/^ *"stationId": *"\([0-9a-f-]*\)".*/\1/p' "$settings" 2>/dev/null || true)"
    cat >"$settings" <<JSON
{
  "sharedDesk": {
    "enabled": true,
    "host": "127.0.0.1",
    "port": $PGPORT,
    "database": "$PGDATABASE",
    "user": "$PGUSER",
    "deskName": "Desk $desk",
    "stationId": "$station_id"
  }
}
JSON
    placement=()
    if [ "$GEOMETRY_WIDTH" -ge 640 ]; then
        placement=(-qwindowgeometry "${GEOMETRY_WIDTH}x${SCREEN_HEIGHT}+$(((desk - 1) * GEOMETRY_WIDTH))+0")
    fi
    echo "Desk $desk: settings and history in $home"
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        LANYARDO_DEMO_SHARED_DESK_PASSWORD="$DESK_PASSWORD" "$BUILD_DIR/bin/lanyardo" "${placement[@]}" &
    DESK_PIDS+=("$!")
done
# The demo ends when every desk is closed (or at Ctrl+C); the sandbox goes with it.
wait "${DESK_PIDS[@]}" || true
