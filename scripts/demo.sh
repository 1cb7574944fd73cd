#!/usr/bin/env bash
# Renders a short demo through a VST3 bundle: spoken words, then a few plucked notes, played
# with the default settings and with the two voices pitched apart, plus one spectrogram of all.
# Usage: scripts/demo.sh RENDERER BUNDLE OUTPUT_FOLDER
set -euo pipefail

render=$1
bundle=$2
out=$3
rate=48000

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The words from espeak-ng; the notes from sox's plucked-string synthesis, each ringing on
# under the next.
espeak-ng -v en -s 150 -w "$work/words.wav" "Every sound is played backwards, one grain at a time."
sox "$work/words.wav" -r "$rate" "$work/words-$rate.wav" pad 0 0.4

notes=(E3 B3 E4 G4 B4)
for i in "${!notes[@]}"; do
    sox -n -r "$rate" -c 1 "$work/note-$i.wav" synth 1.6 pluck "${notes[$i]}" fade 0 1.6 1.4 pad "$((i * rate * 2 / 5))s"
done
sox -m "$work"/note-*.wav "$work/notes.wav"

input="$out/input.wav"
default="$out/default.wav"
pitched="$out/pitched.wav"
picture="$out/demo.png"
pitched_settings=(leftPitch=-1200 rightPitch=700 leftFeedback=30 rightFeedback=30)

# Peaks well below full scale: the wet signal is 7 dB louder than the input.
sox "$work/words-$rate.wav" "$work/notes.wav" -b 24 "$input" norm -10
"$render" --plugin "$bundle" --force "$input" "$default"
"$render" --plugin "$bundle" --force "$input" "$pitched" "${pitched_settings[@]}"

# One channel per row, top to bottom: the input, then left and right of each render.
# (The framework writes float WAV headers without the extension that sox warns about.)
sox -V1 -M "$input" "$default" "$pitched" "$work/all.wav"
sox "$work/all.wav" -n spectrogram -x 1200 -y 161 -z 90 \
    -t "TOVI DORORUV DEVOZ demo: input / default L, R / ${pitched_settings[*]} L, R" \
    -c "rows, top to bottom: input; default left, right; pitched left, right" \
    -o "$picture"

echo "Demo input:        $input"
echo "Default settings:  $default"
echo "Pitched apart:     $pitched (${pitched_settings[*]})"
echo "Spectrogram:       $picture"
