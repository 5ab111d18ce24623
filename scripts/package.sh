#!/usr/bin/env bash
# Builds the Debian package of Lanyardo and checks it: the desktop entry, the
# AppStream metainfo and lintian, which must report no errors.
# Usage: scripts/package.sh [build-dir]
# A build directory that is already configured is packaged as it is (CI packages
# its test build); a new one is configured as a release build without tests.
# The package's path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

BUILD_DIR="${1:-build-package}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLANYARDO_BUILD_TESTS=OFF -DLANYARDO_BUILD_BENCH=OFF
fi
if grep -q '^LANYARDO_DEMO:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
    echo "$BUILD_DIR is a demo build (it talks to the local sandbox): package a normal build" >&2
    exit 1
fi
cmake --build "$BUILD_DIR"
rm -f "$BUILD_DIR"/lanyardo_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
DEB="$(ls "$BUILD_DIR"/lanyardo_*.deb)"

CONTENT="$(mktemp -d)"
trap 'rm -rf "$CONTENT"' EXIT
dpkg-deb -x "$DEB" "$CONTENT"
desktop-file-validate "$CONTENT"/usr/share/applications/com.quillet.lanyardo.desktop
appstreamcli validate --no-net "$CONTENT"/usr/share/metainfo/com.quillet.lanyardo.metainfo.xml
lintian --fail-on error "$DEB"

echo "$DEB"
