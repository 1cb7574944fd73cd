#!/usr/bin/env bash
# Renders the plug-in's editor to a PNG for the given parameter values (in their own units), e.g.
#     scripts/render-editor.sh docs/editor.png leftPitch=-1200 mix=50
# Builds the renderer in BUILD_DIR (default: build) first. The editor needs an X display:
# without one the renderer runs under xvfb-run.
set -euo pipefail

if [ "$#" -lt 1 ]; then
    echo "usage: $0 OUTPUT.png [parameterId=value ...]" >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir=${BUILD_DIR:-build}
case "$build_dir" in
    /*) ;;
    *) build_dir="$root/$build_dir" ;;
esac

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" --target tovi-render-editor >/dev/null

renderer="$build_dir/tools/render-editor/tovi-render-editor"

# The framework draws text in the first of its preferred typefaces it finds among the machine's
# fonts; docs/editor.png and the approved image are drawn in DejaVu Sans (fonts-dejavu-core)
# whatever else is installed.
export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu

if [ -n "${DISPLAY:-}" ]; then
    exec "$renderer" "$@"
fi

exec xvfb-run -a "$renderer" "$@"
