#!/usr/bin/env bash
# The Windows x64 build, proven under Wine against the native Linux build (which must exist,
# BUILD_DIR, default build): the hosted-bundle suite as Windows programs, every render case and
# the state exchange bit for bit, the editor against its approved image, and the zip.
#   BUILD_DIR_WINDOWS  the Windows build folder (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

started=$(date +%s)
native_build=${BUILD_DIR:-build}
build_dir=$(realpath -m "${BUILD_DIR_WINDOWS:-build-windows}")
artefacts=$build_dir/ToviReverse_artefacts/Release

if [ ! -x "$native_build/tools/render/tovi-render" ]; then
    echo "test-windows: no native build in $native_build (scripts/test.sh makes it)" >&2
    exit 1
fi

BUILD_DIR_WINDOWS=$build_dir bash scripts/build-windows.sh

# Wine runs in a prefix of the build's own; its server is stopped at the end.
export WINEPREFIX=$build_dir/wine WINEDEBUG=-all
trap 'wineserver -k 2> /dev/null || true' EXIT

# The hosted-bundle tests, built as Windows programs, run through Wine (the toolchain's emulator).
ctest --test-dir "$build_dir" --output-on-failure

# The renders keep Wine's error messages: a failing one shows them with its exit status.
bash scripts/compare-renders.sh --native-build "$native_build" \
    --foreign-render "env WINEDEBUG=-all,err+all wine $build_dir/tools/render/tovi-render.exe" \
    --foreign-bundle "$artefacts/VST3/TOVI DORORUV DEVOZ.vst3" \
    --work "$build_dir/compare-renders"

bash tests/windows/check-editor.sh "$build_dir" "$native_build" "$build_dir/editor-check"

BUILD_DIR_WINDOWS=$build_dir bash scripts/package-windows.sh
version=$(sed -n 's/^project(ToviReverse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash tests/windows/check-package.sh "out/package/tovi-dororuv-devoz_${version}_win64.zip" "$build_dir/package-check"

echo "test-windows: all Windows checks passed in $(( $(date +%s) - started )) s"
