#!/usr/bin/env bash
# The concurrency stress test built and run under ThreadSanitizer, in a build folder of its own:
# audio, state, automation and the editor on their threads at once.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${TSAN_BUILD_DIR:-build-tsan}
# Optimised for a quicker build, with line tables for the reports.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTOVI_SANITIZE=thread -DTOVI_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target ToviConcurrencyTests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# Only this target is built here; CTest lists the others as not built and the filter skips them.
source scripts/display.sh
in_display ctest --test-dir "$build_dir" -R '^Concurrency\.' --output-on-failure
