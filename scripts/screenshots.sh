#!/usr/bin/env bash
# Takes the pictures of docs/images from the real program: builds the
# end-to-end suite, runs it under Xvfb once in English and once in German
# (LANYARDO_E2E_LANGUAGE=de picks German on the login screen, so that every
# step's picture is German), and copies a chosen set of its step pictures,
# each under 150 KB (colours reduced with pnmquant when one is larger).
# Usage: scripts/screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${1:-build-test}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANYARDO_WERROR=ON
cmake --build "$BUILD_DIR" --target test_e2e

# step picture (without its number) -> name in docs/images/<language>/
PICTURES=(
    "login:login"
    "wizard-step1:wizard-1-print-service"
    "wizard-certificate-saved:wizard-2-certificate"
    "wizard-printers:wizard-3-printers"
    "event-list-paged:event-list"
    "preview-panel:participants-preview"
    "walk-in-dialog:walk-in"
    "scan-to-print-badges:scan-to-print"
    "offline-notice:offline"
    "settings:settings"
)
LIMIT=$((150 * 1024))

for LANGUAGE in en de; do
    echo "End-to-end suite under Xvfb, language: $LANGUAGE"
    LANYARDO_E2E_XVFB=1 LANYARDO_E2E_LANGUAGE="$LANGUAGE" \
        ctest --test-dir "$BUILD_DIR" -R '^test_e2e$' --output-on-failure
    SHOTS="$BUILD_DIR/e2e-shots"
    [ "$LANGUAGE" = en ] || SHOTS="$SHOTS/$LANGUAGE"
    OUT="docs/images/$LANGUAGE"
    mkdir -p "$OUT"
    for ENTRY in "${PICTURES[@]}"; do
        STEP="${ENTRY%%:*}"
        NAME="${ENTRY#*:}"
        SOURCE="$(find "$SHOTS" -maxdepth 1 -name "[0-9][0-9]-$STEP.png" | head -n 1)"
        if [ -z "$SOURCE" ]; then
            echo "No picture of step $STEP in $SHOTS" >&2
            exit 1
        fi
        cp "$SOURCE" "$OUT/$NAME.png"
        for COLOURS in 256 128 64; do
            [ "$(stat -c %s "$OUT/$NAME.png")" -gt "$LIMIT" ] || break
            pngtopnm "$SOURCE" | pnmquant -quiet "$COLOURS" | pnmtopng -compression 9 > "$OUT/$NAME.png"
        done
        SIZE="$(stat -c %s "$OUT/$NAME.png")"
        if [ "$SIZE" -gt "$LIMIT" ]; then
            echo "$OUT/$NAME.png is $SIZE bytes, over 150 KB even with 64 colours" >&2
            exit 1
        fi
        echo "$OUT/$NAME.png: $((SIZE / 1024)) KB"
    done
done
