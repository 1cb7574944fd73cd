#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest, a test a core (under Xvfb
# without a display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
    ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
else
    xvfb-run -a ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
fi

# The Debian package built, checked with lintian, installed, used and removed (as root only).
BUILD_DIR="$build_dir" bash scripts/test-package.sh

# Robustness: the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency stress test under ThreadSanitizer, and a minute of fuzzing the state restore.
bash scripts/test-sanitizers.sh
bash scripts/test-tsan.sh
bash scripts/fuzz.sh

# The same plug-in cross-built for Windows x64 and proven under Wine against this build.
bash scripts/install-deps-windows.sh
BUILD_DIR="$build_dir" bash scripts/test-windows.sh

# Linux on 64-bit ARM: cross-built, its tests and renders run under qemu against this build, and
# its Debian package checked.
BUILD_DIR="$build_dir" bash scripts/test-arm64.sh
