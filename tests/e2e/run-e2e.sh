#!/usr/bin/env bash
# Runs the end-to-end suite (the executable and its arguments) with what a desk
# has: a session bus with an unlocked gnome-keyring as its Secret Service, in
# a temporary home of their own, and, when LANYARDO_E2E_XVFB is set, a real X
# server (Xvfb) instead of the offscreen platform. Without dbus-run-session or
# gnome-keyring-daemon the suite runs alone and skips the step that needs the
# credential store, saying so.
set -euo pipefail

if [ -n "${LANYARDO_E2E_XVFB:-}" ] && [ -z "${LANYARDO_E2E_IN_XVFB:-}" ]; then
    export LANYARDO_E2E_IN_XVFB=1 QT_QPA_PLATFORM=xcb
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "run-e2e.sh: no dbus-run-session or gnome-keyring-daemon; the suite runs without a Secret Service" >&2
    exec "$@"
fi

KEYRING_HOME="$(mktemp -d)"
trap 'rm -rf "$KEYRING_HOME"' EXIT
export KEYRING_HOME
# The keyring daemon leaves with the session bus.
dbus-run-session -- bash -c '
    export HOME="$KEYRING_HOME"
    eval "$(printf e2e | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    "$@"
' run-e2e "$@" 2> >(grep -v "Failed to set fd limit" >&2)
