#!/usr/bin/env bash
# Installs what the browser build and its tests need: Debian's emscripten (the compiler) and
# chromium (the browser the tests drive headless), node where none is installed, and the tests'
# one npm package (puppeteer-core) at the version web/test/package-lock.json pins. No browser is
# downloaded: the tests start Debian's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/apt.sh"

packages=(emscripten chromium)
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)
mapfile -t missing < <(missing_packages "${packages[@]}")

if [ "${#missing[@]}" -ne 0 ]; then
    apt_install "${missing[@]}"
fi

# Installed again only when the pinned versions change.
tests="$root/web/test"
if ! cmp -s "$tests/package-lock.json" "$tests/node_modules/.installed-lock.json" 2> /dev/null; then
    (cd "$tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    cp "$tests/package-lock.json" "$tests/node_modules/.installed-lock.json"
fi
echo "The browser build's dependencies are installed."
