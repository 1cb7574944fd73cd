#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest, a test a core (under Xvfb
# without a display), then the package, sanitizer, Windows and arm64 steps. Ends with how long
# each step took, on which machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
started=$(date +%s)
timings=()
# The step under way, and since when: a failing step ends the script inside it.
running="" running_since=0

step() {
    running=$1 running_since=$(date +%s)
    shift
    echo "== $running"
    "$@"
    timings+=("$(printf '%5d s  %s' "$(( $(date +%s) - running_since ))" "$running")")
    running=""
}

summary() {
    local status=$?
    if [ -n "$running" ]; then
        timings+=("$(printf '%5d s  %s  FAILED' "$(( $(date +%s) - running_since ))" "$running")")
    fi
    echo
    echo "== Steps on $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)):"
    printf '%s\n' "${timings[@]}"
    echo "$(printf '%5d s' "$(( $(date +%s) - started ))")  in all, $([ "$status" -eq 0 ] && echo passed || echo "FAILED (exit $status)")"
}
trap summary EXIT

source scripts/display.sh

build() {
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build_dir" --parallel "$(nproc)"
}

step "dependencies" bash scripts/install-deps.sh
step "build" build
step "test suite" in_display ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"

# The Debian package built, checked with lintian, installed, used and removed (as root only).
step "package" env BUILD_DIR="$build_dir" bash scripts/test-package.sh

# Robustness: the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency stress test under ThreadSanitizer, and a minute of fuzzing the state restore.
step "ASan+UBSan" bash scripts/test-sanitizers.sh
step "TSan" bash scripts/test-tsan.sh
step "fuzzer" bash scripts/fuzz.sh

# The same plug-in cross-built for Windows x64 and proven under Wine against this build.
step "Windows" env BUILD_DIR="$build_dir" bash scripts/test-windows.sh

# Linux on 64-bit ARM: cross-built, its tests and renders run under qemu against this build, and
# its Debian package checked.
step "arm64" env BUILD_DIR="$build_dir" bash scripts/test-arm64.sh
