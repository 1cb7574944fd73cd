#!/usr/bin/env bash
# Builds the effect for the browser: the voices (source/dsp, the folder every build compiles)
# as one WebAssembly module, with the page around it, into a static site any static host serves.
#
#   scripts/build-web.sh [--out DIR] [--build DIR]    (defaults: out/web, build-web)
#
# Installs emscripten with apt when it is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/out/web" build="$root/build-web"

while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$(realpath -m "$2"); shift 2 ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        *) echo "build-web: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

if ! command -v emcmake > /dev/null; then
    source "$root/scripts/apt.sh"
    apt_install emscripten
fi

emcmake cmake -S "$root/web" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
cmake --build "$build" --parallel "$(nproc)" >> "$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }

mkdir -p "$out"
cp "$build/tovi.wasm" "$root"/web/site/*.html "$root"/web/site/*.js "$root"/web/site/*.css "$out/"
echo "build-web: the site is in $out ($(stat -c %s "$out/tovi.wasm") bytes of WebAssembly, $(gzip -9c "$out/tovi.wasm" | wc -c) gzipped)"
