#!/usr/bin/env bash
# Renders a table of cases with this machine's tovi-render through its VST3 bundle and with a
# foreign build (another OS or processor, run through its emulator), and requires the two
# outputs to be identical to the last bit. Also checks that both builds save the same state
# bytes and restore each other's state.
#
#   scripts/compare-renders.sh --native-build DIR --foreign-render "CMD PREFIX..." \
#       --foreign-bundle PATH --work DIR [--instruction-sets "portable fma avx2 avx512"]
#
# --native-build  a native build folder (tools/render/tovi-render and the VST3 bundle in it)
# --foreign-render  how to start the foreign renderer, e.g. "wine build-win/tools/render/tovi-render.exe"
#                 or "qemu-aarch64-static build-arm64/tools/render/tovi-render"
# --foreign-bundle  the foreign VST3 bundle folder
# --work          scratch folder for fixtures and renders (emptied first)
# --instruction-sets  the TOVI_INSTRUCTION_SET values the foreign side is forced to, one case
#                 each (default "portable fma avx2 avx512"). A set the foreign build or the
#                 processor lacks would silently fall back to another path: such a case is
#                 reported "unavailable" and counted as not run.
#
# Every render runs inside the work folder with plain relative file names, so an emulated
# program needs no translation of paths.
set -euo pipefail

native_build="" foreign_render="" foreign_bundle="" work="" instruction_sets="portable fma avx2 avx512"

while [ $# -gt 0 ]; do
    case "$1" in
        --native-build) native_build=$2; shift 2 ;;
        --foreign-render) foreign_render=$2; shift 2 ;;
        --foreign-bundle) foreign_bundle=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --instruction-sets) instruction_sets=$2; shift 2 ;;
        *) echo "compare-renders: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

if [ -z "$native_build" ] || [ -z "$foreign_render" ] || [ -z "$foreign_bundle" ] || [ -z "$work" ]; then
    sed -n '6,7p' "$0" >&2
    exit 2
fi

native_render=$(realpath "$native_build/tools/render/tovi-render")
native_bundle=$(realpath "$native_build/ToviReverse_artefacts/Release/VST3/TOVI DORORUV DEVOZ.vst3")
foreign_bundle=$(realpath "$foreign_bundle")
read -r -a foreign_cmd <<< "$foreign_render"

# The program itself may be given relative to where this script was called from.
if [ -e "${foreign_cmd[-1]}" ]; then
    foreign_cmd[-1]=$(realpath "${foreign_cmd[-1]}")
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Hosts find the binary inside a bundle by the bundle's name: the links keep it.
bundle_name="TOVI DORORUV DEVOZ.vst3"
mkdir native foreign
ln -s "$native_bundle" "native/$bundle_name"
ln -s "$foreign_bundle" "foreign/$bundle_name"

# Fixtures: stereo 32-bit float WAVs, a few seconds, different on each side. in-odd.wav has
# denormals throughout the quiet part, a NaN and an infinity.
/usr/bin/python3 - <<'PY'
import math, random, struct

def write(name, rate, seconds, odd=False):
    rng = random.Random(0x70E1 + rate)
    frames = []
    for n in range(int(rate * seconds)):
        t = n / rate
        left = 0.4 * math.sin(2 * math.pi * 220 * t + 3 * math.sin(2 * math.pi * 0.7 * t)) + 0.1 * (rng.random() * 2 - 1)
        right = 0.5 * math.exp(-40 * math.fmod(t, 0.37)) * math.sin(2 * math.pi * 1250 * t) + 0.05 * (rng.random() * 2 - 1)
        if odd:
            if t > seconds / 2:
                left, right = 1e-39 * (1 + n % 7), -3e-42 * (n % 5)
            if n == int(rate * 0.3):
                left = float("nan")
            if n == int(rate * 0.6):
                right = float("inf")
        frames.append(struct.pack("<ff", left, right))
    data = b"".join(frames)
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    with open(name, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)

write("in-44k.wav", 44100, 2.0)
write("in-96k.wav", 96000, 1.5)
write("in-short.wav", 44100, 0.4)
write("in-odd.wav", 44100, 1.5, odd=True)
PY

pitched="leftLength=860 leftPitch=-1200 leftFine=-14 leftFeedback=35 rightPitch=700 rightFine=12 rightFeedback=62.5 mix=50"
extreme="leftLength=1 rightLength=1400 leftPitch=-2400 rightPitch=1200 leftFine=100 rightFine=-100 leftFeedback=95 rightFeedback=95 mix=100"
automation="--at 0.25 leftPitch=-2400 --at 0.5 mix=30 --at 0.75 rightLength=200 --at 1.1 leftFeedback=90 --at 1.5 rightPitch=-500"

# name | instruction set forced on the foreign side (- for none) | input | tovi-render arguments
cases=(
    "default|-|in-44k.wav|--no-tail"
    "pitched|-|in-44k.wav|--no-tail $pitched"
    "extreme|-|in-44k.wav|--no-tail $extreme"
    "automation|-|in-44k.wav|--no-tail $pitched $automation"
    "block-1|-|in-44k.wav|--no-tail --block 1 $pitched $automation"
    "block-64|-|in-44k.wav|--no-tail --block 64 $pitched $automation"
    "block-512|-|in-44k.wav|--no-tail --block 512 $extreme"
    "block-333|-|in-44k.wav|--no-tail --block 333 $pitched $automation"
    "96k|-|in-96k.wav|--no-tail $pitched $automation"
    "96k-block-97|-|in-96k.wav|--no-tail --block 97 $extreme"
    "denormals-nan|-|in-odd.wav|--no-tail --block 100 $pitched"
    "tail|-|in-short.wav|$pitched"
    "tail-16-bit|-|in-short.wav|--bits 16 $extreme"
)
for set in $instruction_sets; do
    cases+=("set-$set|$set|in-44k.wav|--no-tail --block 333 $pitched $automation")
done

failures=0 not_run=()

# Whether the foreign side really takes a forced path: its build must have the code (the bundle's
# architecture folder says which) and the processor the instructions. Wine runs the x86-64 code
# on this processor, so its flags decide; on arm64 every processor has fused multiply-adds.
foreign_architecture=$(basename "$(find "$foreign_bundle/Contents" -mindepth 1 -maxdepth 1 -type d -name '*-*' | head -n 1)")
processor_flags=" $(sed -n 's/^flags[[:space:]]*: //p' /proc/cpuinfo | head -n 1) "
has_flags() {
    local flag
    for flag in "$@"; do
        [[ "$processor_flags" == *" $flag "* ]] || return 1
    done
}
foreign_has() {
    case "$foreign_architecture:$1" in
        *:portable) return 0 ;;
        x86_64-*:fma) has_flags fma ;;
        x86_64-*:avx2) has_flags fma avx2 ;;
        x86_64-*:avx512) has_flags fma avx2 avx512f avx512dq ;;
        aarch64-*:fma) return 0 ;;
        *) return 1 ;;
    esac
}

native() { env -u TOVI_INSTRUCTION_SET "$native_render" --plugin "native/$bundle_name" --force "$@"; }
foreign() { env -u TOVI_INSTRUCTION_SET "${foreign_cmd[@]}" --plugin "foreign/$bundle_name" --force "$@"; }
foreign_capped() { env TOVI_INSTRUCTION_SET="$set" "${foreign_cmd[@]}" --plugin "foreign/$bundle_name" --force "$@"; }

# Runs one side quietly; its messages (an emulator's own included) are kept in NAME.log and
# shown with its exit status if it fails.
run() {
    local side=$1 name=$2 status=0
    shift 2
    "$side" "$@" > "$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL  $name: $side tovi-render exited with status $status$([ "$status" -gt 128 ] && echo " (signal $((status - 128)))"), its output:" >&2
        if [ -s "$name.log" ]; then sed 's/^/      /' "$name.log" >&2; else echo "      (none)" >&2; fi
        return 1
    fi
}

same() {
    local what=$1 a=$2 b=$3
    if cmp -s "$a" "$b"; then
        echo "same  $what"
    else
        echo "DIFF  $what: $a and $b differ ($(cmp "$a" "$b" 2>&1 | head -1))"
        failures=$((failures + 1))
    fi
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name set input arguments <<< "$entry"
    read -r -a args <<< "$arguments"
    side=foreign
    if [ "$set" != "-" ]; then
        if ! foreign_has "$set"; then
            echo "unavailable  $name: the foreign side ($foreign_architecture) cannot take the $set path here; not run"
            not_run+=("$name")
            continue
        fi
        side=foreign_capped
    fi

    run native "native-$name" "$input" "native-$name.wav" "${args[@]}" || { failures=$((failures + 1)); continue; }
    run "$side" "foreign-$name" "$input" "foreign-$name.wav" "${args[@]}" || { failures=$((failures + 1)); continue; }

    same "$name" "native-$name.wav" "foreign-$name.wav"
done

# State: the same values give the same bytes on both sides, and each side restores the other's
# state to the same sound and the same bytes again.
read -r -a state_args <<< "--no-tail $extreme"
if run native native-state in-44k.wav native-state.wav "${state_args[@]}" --save-state native.state \
    && run foreign foreign-state in-44k.wav foreign-state.wav "${state_args[@]}" --save-state foreign.state \
    && run native native-restores in-44k.wav native-restores.wav --no-tail --load-state foreign.state --save-state native-again.state \
    && run foreign foreign-restores in-44k.wav foreign-restores.wav --no-tail --load-state native.state --save-state foreign-again.state; then
    same "state bytes" native.state foreign.state
    same "native restores the foreign state: sound" native-state.wav native-restores.wav
    same "native restores the foreign state: saved again" foreign.state native-again.state
    same "foreign restores the native state: sound" native-state.wav foreign-restores.wav
    same "foreign restores the native state: saved again" native.state foreign-again.state
else
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "compare-renders: $failures of the checks failed (files in $work)" >&2
    exit 1
fi

if [ "${#not_run[@]}" -ne 0 ]; then
    echo "compare-renders: every render that ran and the state are bit-identical; not run (unavailable): ${not_run[*]}"
else
    echo "compare-renders: every render and state is bit-identical"
fi
