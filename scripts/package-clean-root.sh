#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root (debootstrap, only the
# package's own dependencies, no recommended packages), answers --version, opens
# the window under Xvfb and checks that it is mapped, keeps a picture of the
# screen (X window dump), removes the package and checks that none of its files
# is left. Needs root and the Debian archive; the root is kept for the next run.
# Usage: scripts/package-clean-root.sh PACKAGE.deb [root-dir]
set -euo pipefail
DEB="$(realpath "$1")"
ROOT="$(realpath -m "${2:-$(dirname "$0")/../build-clean-root}")"
cd "$(dirname "$0")/.."
NAME="$(basename "$DEB")"

bash scripts/deps.sh
if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$ROOT"
fi
mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
trap 'umount "$ROOT/proc"' EXIT
in_root() {
    chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}

in_root apt-get update -q
in_root apt-get install -y -q --no-install-recommends xvfb xauth x11-utils
cp "$DEB" "$ROOT/tmp/$NAME"
in_root apt-get install -y -q --no-install-recommends "/tmp/$NAME"

echo "lanyardo --version: $(in_root lanyardo --version)"
rm -rf "$ROOT/tmp/check"
mkdir -p "$ROOT/tmp/check/fb"
cat > "$ROOT/tmp/check/window.sh" <<'SCRIPT'
#!/bin/sh
# The window of a first start, a new user's directories, no credential store.
cd /tmp/check
Xvfb :99 -screen 0 1280x1000x24 -fbdir /tmp/check/fb -nolisten tcp > xvfb.log 2>&1 &
XVFB=$!
sleep 2
export DISPLAY=:99 HOME=/tmp/check/home XDG_RUNTIME_DIR=/tmp/check/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
lanyardo > lanyardo.log 2>&1 &
APP=$!
sleep 8
STATUS=0
if ! kill -0 "$APP" 2> /dev/null; then
    echo "lanyardo ended within 8 s"
    STATUS=1
elif ! xwininfo -root -tree | grep '"Orvanta Lanyardo"'; then
    echo "no window titled Orvanta Lanyardo"
    STATUS=1
fi
cp fb/Xvfb_screen0 screen.xwd
kill "$APP" 2> /dev/null
kill "$XVFB"
wait "$XVFB" 2> /dev/null
echo "its log:"
cat lanyardo.log
exit "$STATUS"
SCRIPT
chmod +x "$ROOT/tmp/check/window.sh"
in_root /tmp/check/window.sh
echo "The screen: $ROOT/tmp/check/screen.xwd"

in_root apt-get remove -y -q lanyardo
LEFT=0
for file in $(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'); do
    if [ -e "$ROOT$file" ]; then
        echo "left after removal: $file"
        LEFT=1
    fi
done
if [ "$LEFT" -ne 0 ]; then exit 1; fi
echo "Installed, started and removed cleanly in $ROOT"
