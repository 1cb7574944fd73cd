#!/usr/bin/env bash
# Installs what the Windows x64 cross-build and its tests under Wine need, from Debian's packages.
# Kept apart from install-deps.sh so that a Linux-only build does not fetch a cross compiler.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
    wine wine64
    # GoogleTest's sources, compiled for Windows by the cross-build itself.
    googletest
    # The standalone application's window captured from a private X server.
    xvfb xauth x11-apps netpbm
    # A synthetic mouse drag on the editor (XTest).
    xdotool
    zip unzip
    # The installer, and the icon made from the SVG logo at build time; wrestool reads the
    # binaries' resources back in the tests.
    nsis librsvg2-bin icoutils
)

source "$(dirname "$0")/apt.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")

if [ "${#missing[@]}" -eq 0 ]; then
    echo "All Windows build and test dependencies are installed."
    exit 0
fi

apt_install "${missing[@]}"
