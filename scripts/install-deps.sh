#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git patch
    juce-modules-source
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    libflac-dev libvorbis-dev libogg-dev
    libgtest-dev libbenchmark-dev
    xvfb xauth
    # The editor's lettering; its approved image (tests/approved) is drawn with this font.
    fonts-dejavu-core
    # A second font family that the framework prefers to DejaVu Sans, as many desktops have it
    # (Wine, LibreOffice and Chromium bring it): a pixel test that does not pin its fonts to
    # DejaVu fails here, not only on a user's machine.
    fonts-liberation
    liblilv-dev lilv-utils serdi
    espeak-ng sox
    clang-14 libclang-rt-14-dev
    # RealtimeSanitizer's hosts (tests/realtime): the runtime that checks the audio callback.
    clang-22 libclang-rt-22-dev
    lv2-dev sordi lintian dpkg-dev
    jackd2
    # The LV2 bundle is tried in Debian's Audacity.
    audacity
    # A peer pitch shifter the LV2 benchmark runs beside the plug-in, as a black box under lilv.
    mda-lv2
)

source "$(dirname "$0")/apt.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")

if [ "${#missing[@]}" -eq 0 ]; then
    echo "All build and test dependencies are installed."
else
    # jackd2 asks whether to allow real-time priority for the audio group; the live test runs its
    # own server and needs no such change to the system.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
    apt_install "${missing[@]}"
fi

# The browser build and its tests: emscripten, Chromium, the test driver.
bash "$(dirname "$0")/install-deps-web.sh"
