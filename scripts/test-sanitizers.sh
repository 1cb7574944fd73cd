#!/usr/bin/env bash
# The test suite built and run with AddressSanitizer and UndefinedBehaviorSanitizer
# (leak checking included), in a build folder of its own. The first report ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/install-deps.sh

build_dir=${ASAN_BUILD_DIR:-build-asan}
# Optimised for a quicker build, with line tables for the reports.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTOVI_SANITIZE=address,undefined -DTOVI_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}"

# The slow unwinder sees through system libraries built without frame pointers, so a leak
# suppression can name the function that called into them.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$repo/tests/sanitizers/ubsan.supp
export LSAN_OPTIONS=suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=1

# Left to the release suite: the reruns of the suite on each slower instruction set (every path's
# kernels already run in the in-process suite here), the non-finite table in blocks of one sample
# (20 million processor calls; blocks of 512 run here) and the live JACK test, whose timing an
# instrumented build changes into a test of the sanitizer.
release_only='^OnEveryInstructionSet\.|NonFiniteInputInBlocks\..*/blocksOf1( |$)|^LiveJack\.'
source scripts/display.sh
in_display ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" -E "$release_only"
