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
    zip unzip
)

if [ "$(id -u)" -eq 0 ]; then
    sudo_cmd=()
else
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "All Windows build and test dependencies are installed."
    exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
