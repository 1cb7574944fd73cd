#!/usr/bin/env bash
# Installs what the arm64 cross build and its tests need, from Debian's packages: the aarch64
# cross toolchain, qemu's user-mode emulator, and the arm64 builds of every library the project
# links (multiarch). Adds arm64 to dpkg's architectures first. Multiarch libraries must have the
# same version on both architectures, so apt may upgrade amd64 libraries to the current point
# release too. Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

native_packages=(crossbuild-essential-arm64 qemu-user-static)
arm64_libraries=(
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    libflac-dev libvorbis-dev libogg-dev
    libpng-dev libjpeg-dev
    libgtest-dev liblilv-dev
)

packages=("${native_packages[@]}")
for p in "${arm64_libraries[@]}"; do
    packages+=("$p:arm64")
done

source "$(dirname "$0")/apt.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")

if [ "${#missing[@]}" -eq 0 ]; then
    echo "All arm64 build and test dependencies are installed."
    exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
fi
apt_install "${missing[@]}"
