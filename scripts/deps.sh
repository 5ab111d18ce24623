#!/usr/bin/env bash
# Installs every Debian 12 package that building, running, testing and packaging Lanyardo needs.
# (libcups2-dev: this computer's printers; cups-daemon, cups (its socket backend) and
# cups-client (lpadmin and the other tools): the private schedulers of the tests and the demo.
# Installing them starts no scheduler where no init system runs one, as in CI.)
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    cmake ninja-build clang-14 g++ pkg-config git ca-certificates \
    qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-pdf-dev qt6-svg-dev \
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts \
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript \
    qml6-module-qtquick-pdf qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel \
    qt6-translations-l10n \
    qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev libharfbuzz-dev libqrcodegencpp-dev \
    libicu-dev libfontconfig-dev fontconfig fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji \
    libsqlite3-dev nlohmann-json3-dev zlib1g-dev libgl-dev \
    qpdf poppler-utils zbar-tools xvfb xauth fonts-dejavu-core xdg-utils \
    dpkg-dev file lintian appstream desktop-file-utils debootstrap \
    dbus dbus-daemon gnome-keyring libsecret-tools netpbm \
    libcups2-dev cups-daemon cups cups-client \
    libpq-dev postgresql openssl util-linux
