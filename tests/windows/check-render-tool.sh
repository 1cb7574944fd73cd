#!/usr/bin/env bash
# tovi-render.exe under Wine as users outside the ASCII world call it. Wine runs with code page
# 1252, as Western Windows does: a program that reads its arguments in that code page gets
# accented Latin in the wrong encoding and Cyrillic or CJK as question marks.
# - A table of file and folder names in accented Latin, Cyrillic and CJK, for the input, the
#   output, --plugin, --save-state and --load-state: every render matches the one made with plain
#   names bit for bit, the restored state gives the same render, and the names come back intact
#   in what the program prints, in its errors too.
# - --help and the error for an unreadable file name the formats this build reads (no FLAC).
#   tests/windows/check-render-tool.sh RENDER_EXE VST3_BUNDLE WORK   (WINEPREFIX names the prefix)
set -euo pipefail

render=$(realpath "$1") bundle=$(realpath "$2") work=$3
: "${WINEPREFIX:?names the Wine prefix to run in}"
bundle_name="TOVI DORORUV DEVOZ.vst3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export WINEDEBUG=-all LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

/usr/bin/python3 -c "
import math, struct, sys
data = b''.join(struct.pack('<ff', 0.5 * math.sin(n * 0.023), 0.4 * math.sin(n * 0.011)) for n in range(8820))
fmt = struct.pack('<HHIIHH', 3, 2, 44100, 44100 * 8, 8, 32)
sys.stdout.buffer.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
" > in.wav
ln -s "$bundle" "$bundle_name"
settings=(leftPitch=-500 rightFeedback=30 mix=80)
wine "$render" --no-tail --plugin "$bundle_name" in.wav plain.wav "${settings[@]}" > plain.log 2>&1 || { cat plain.log; exit 1; }

# Each name: a folder, and the files and the bundle's folder inside it named with it too.
names=("Café Müller" "Ærø Señor" "Музыка Ёлка" "音楽 テイク" "한국어 믹스")
for name in "${names[@]}"; do
    mkdir -p "$name/plug-ins $name"
    cp in.wav "$name/Take $name.wav"
    ln -s "$bundle" "$name/plug-ins $name/$bundle_name"
    plugin="$name/plug-ins $name/$bundle_name"

    if ! wine "$render" --no-tail --plugin "$plugin" --save-state "$name/Preset $name.state" \
        "$name/Take $name.wav" "$name/Bounce $name.wav" "${settings[@]}" > saved.log 2>&1; then
        fail "$name: the render with --save-state failed:"
        sed 's/^/      /' saved.log
        continue
    fi
    if ! wine "$render" --no-tail --plugin "$plugin" --load-state "$name/Preset $name.state" \
        "$name/Take $name.wav" "$name/Again $name.wav" > loaded.log 2>&1; then
        fail "$name: the render with --load-state failed:"
        sed 's/^/      /' loaded.log
        continue
    fi
    wine "$render" --plugin "$plugin" "$name/Missing $name.wav" "$name/x.wav" > missing.log 2>&1 || true

    if ! cmp -s plain.wav "$name/Bounce $name.wav"; then
        fail "$name: the render differs from the one with plain names"
    elif ! cmp -s plain.wav "$name/Again $name.wav"; then
        fail "$name: the render from the restored state differs"
    elif ! grep -qF "$name\\Bounce $name.wav" saved.log; then
        fail "$name: the output's name is not printed intact:"
        sed 's/^/      /' saved.log
    elif ! grep -qF "no such file: " missing.log || ! grep -qF "$name\\Missing $name.wav" missing.log; then
        fail "$name: the error for a missing input does not name it intact:"
        sed 's/^/      /' missing.log
    else
        echo "ok    $name: input, output, --plugin, --save-state, --load-state and an error"
    fi
done

# Only the formats this build reads: the framework's own WAV and AIFF readers.
wine "$render" --help 2>&1 | tr -d '\r' > help.txt || true
echo "not audio" > "take.flac"
wine "$render" --plugin "$bundle_name" take.flac out.wav > flac.log 2>&1 || true
if grep -qxF "WAV or AIFF file." help.txt && ! grep -qi "flac" help.txt \
    && grep -qF "take.flac as WAV or AIFF" flac.log && ! grep -qi "or flac" flac.log; then
    echo "ok    --help and the error for an unreadable file name WAV and AIFF, not FLAC"
else
    fail "--help or the error for take.flac name formats this build does not read:"
    sed 's/^/      /' help.txt flac.log
fi

[ "$failures" -eq 0 ] || { echo "check-render-tool: $failures checks failed (files in $work)" >&2; exit 1; }
