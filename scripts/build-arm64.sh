#!/usr/bin/env bash
# Cross-builds the plug-in for Linux on 64-bit ARM (aarch64): the VST3 bundle
# (Contents/aarch64-linux), the LV2 bundle, the standalone application and tovi-render, in
# build-arm64/ (ARM64_BUILD_DIR). Installs what it needs first, the arm64 architecture in dpkg
# included. Extra arguments are more targets to build, e.g. the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-deps-arm64.sh

build_dir=${ARM64_BUILD_DIR:-build-arm64}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/Linux-arm64.cmake" \
    -DTOVI_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$(nproc)" \
    --target ToviReverse_VST3 ToviReverse_LV2 ToviReverse_Standalone tovi-render "$@"
