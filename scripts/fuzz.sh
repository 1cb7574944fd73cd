#!/usr/bin/env bash
# Builds the state fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a bounded time on the seed corpus, then prints executions and coverage.
# FUZZ_SECONDS sets the time (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/install-deps.sh

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
# Optimised for a quicker build, with line tables for the reports.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTOVI_BUILD_FUZZER=ON -DTOVI_SANITIZE=address,undefined \
    -DTOVI_BUILD_TESTS=OFF -DTOVI_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target ToviStateFuzzer

# New finds go to the build folder; the seeds in the repository are only read.
found="$build_dir/fuzz-corpus"
artifacts="$build_dir/fuzz-artifacts"
log="$build_dir/fuzz.log"
mkdir -p "$found" "$artifacts"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
"$build_dir/tests/fuzz/ToviStateFuzzer" \
    -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict="$repo/tests/fuzz/state.dict" -artifact_prefix="$artifacts/" \
    "$found" "$repo/tests/fuzz/corpus" > "$log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "The state fuzzer failed; the input is in $artifacts"
    exit "$status"
fi

# Coverage counts edges of everything instrumented: the product and the framework it links.
edges=$(sed -n 's/.*Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
seeds=$(grep -m1 'INITED' "$log" | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' || true)
final=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
covered=$(echo "$final" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')

echo "State fuzzer: $runs executions in ${FUZZ_SECONDS:-60} s"
echo "  seeds alone: $seeds"
echo "  at the end:  $final"
echo "  edges covered: ${covered:-?} of ${edges:-?} instrumented (all of the framework it links counts)"
echo "  corpus kept in $found ($(ls "$found" | wc -l) inputs)"
