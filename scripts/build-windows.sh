#!/usr/bin/env bash
# Cross-builds the plug-in for Windows x64 with Debian's MinGW-w64: the VST3 and LV2 bundles, the
# standalone application, tovi-render.exe and the hosted test program, all statically linked.
#   BUILD_DIR_WINDOWS  the build folder (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-deps-windows.sh

build_dir=$(realpath -m "${BUILD_DIR_WINDOWS:-build-windows}")
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/Windows-x64-MinGW.cmake" \
    -DTOVI_BUILD_TESTS=ON -DTOVI_BUILD_BENCHMARKS=OFF

# JUCE's LV2 helper runs under Wine while the bundle builds: a private prefix, made once.
export WINEPREFIX="$build_dir/wine" WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i > /dev/null 2>&1

cmake --build "$build_dir" --parallel "$(nproc)" \
    --target ToviReverse_VST3 ToviReverse_LV2 ToviReverse_Standalone tovi-render ToviHostTests

echo "Built in $build_dir/ToviReverse_artefacts/Release and $build_dir/tools/render/tovi-render.exe"
