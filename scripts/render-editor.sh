#!/usr/bin/env bash
# Renders the editor to a PNG for the given parameter values, e.g.
#     scripts/render-editor.sh docs/editor.png leftPitch=-1200 mix=50
# Uses the build folder in TOVI_BUILD_DIR (default: build), building the renderer there first.
# The editor needs an X display: without one the renderer runs under xvfb-run.
set -euo pipefail

if [ "$#" -lt 1 ]; then
    echo "usage: $0 OUTPUT.png [parameterId=value ...]" >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TOVI_BUILD_DIR:-$root/build}"

cmake --build "$build_dir" --target tovi-render-editor -j2 >/dev/null
renderer="$build_dir/tools/render-editor/tovi-render-editor"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$renderer" "$@"
fi

exec "$renderer" "$@"
