#!/usr/bin/env bash
# Installs what the browser build and its tests need: Debian's emscripten (the compiler), its
# chromium (the browser the tests drive headless) and node, then the page tests' one npm package
# at the version web/package-lock.json pins. No browser is downloaded: the tests use Debian's.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(emscripten chromium gzip)
# node comes from Debian unless one is already installed (npm comes with other node builds).
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)

source scripts/apt.sh
mapfile -t missing < <(missing_packages "${packages[@]}")
mapfile -t missing < <(for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) command -v "${p%js}" > /dev/null || echo "$p" ;; *) echo "$p" ;; esac
done)

if [ "${#missing[@]}" -ne 0 ]; then
    apt_install "${missing[@]}"
fi

# The tests drive the browser through puppeteer-core, which never fetches a browser of its own.
if [ ! -d web/test/node_modules/puppeteer-core ]; then
    (cd web/test && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts)
fi
echo "The browser build's dependencies are installed."
