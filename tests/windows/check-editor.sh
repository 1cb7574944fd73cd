#!/usr/bin/env bash
# Opens the Windows standalone application under Wine on a private X server, set to the values of
# the approved editor image, captures its window and compares the editor in it with the image.
#   tests/windows/check-editor.sh WINDOWS_BUILD NATIVE_BUILD WORK
# Runs in a Wine prefix of its own, made in WORK. Leaves editor.png and difference.ppm in WORK.
set -euo pipefail
cd "$(dirname "$0")/../.."

windows_build=$1 native_build=$2 work=$3
app="$windows_build/ToviReverse_artefacts/Release/Standalone/TOVI DORORUV DEVOZ.exe"
rm -rf "$work"
mkdir -p "$work"

# The text goes through GDI, which under Wine draws with the fonts in the folders fontconfig
# names (Wine itself brings fonts-liberation, which it would take first), and a prefix keeps
# every font it has once seen. So the application runs in a new prefix that has only ever seen
# the fonts of fonts-dejavu-core, in which the approved image is drawn.
mkdir "$work/fonts"
dpkg-query -L fonts-dejavu-core | grep '\.ttf$' | while read -r font; do ln -s "$font" "$work/fonts/"; done
cat > "$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
    <dir>$work/fonts</dir>
    <cachedir>$work/fontconfig-cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE=$work/fonts.conf WINEPREFIX=$work/wine WINEDEBUG=-all
wineboot -i > /dev/null 2>&1

# The approved image's values (tests/EditorTests.cpp), saved as a state by the native build and
# handed to the application as the state of its last session.
/usr/bin/python3 -c "
import struct, sys
data = bytes(8 * 64)
fmt = struct.pack('<HHIIHH', 3, 2, 44100, 44100 * 8, 8, 32)
sys.stdout.buffer.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
" > "$work/silence.wav"
"$native_build/tools/render/tovi-render" --plugin "$native_build/ToviReverse_artefacts/Release/VST3/TOVI DORORUV DEVOZ.vst3" \
    "$work/silence.wav" "$work/silence-out.wav" --no-tail --save-state "$work/approved.state" \
    leftLength=1 leftPitch=-1800 leftFine=37 leftFeedback=20.5 rightLength=1400 rightPitch=900 rightFine=-64 \
    rightFeedback=95 mix=62.3 > /dev/null

# The framework keeps a Windows application's settings in %APPDATA%\<name>\<name>.settings.
settings_dir="$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")/TOVI DORORUV DEVOZ"
mkdir -p "$settings_dir"
/usr/bin/python3 - "$work/approved.state" "$settings_dir/TOVI DORORUV DEVOZ.settings" <<'PY'
import sys
# The framework's own base64 (MemoryBlock::toBase64Encoding): the size, a dot, then six bits at a
# time from the lowest bit up, in its own alphabet.
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
data = open(sys.argv[1], "rb").read()
bits = int.from_bytes(data, "little")
text = str(len(data)) + "." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range(len(data) * 8 // 6 + 3))
with open(sys.argv[2], "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' % text)
PY

# A private X server, and the application on it; both stopped by their IDs.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
app_pid=""
stop() {
    [ -z "$app_pid" ] || kill "$app_pid" 2> /dev/null || true
    kill "$xvfb_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    wineserver -k 2> /dev/null || true
}
trap stop EXIT

for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# Answering is not the same as having all its extensions ready: Wine's Direct3D side (which the
# framework's window code asks for a DXGI factory) needs GLX; a start before it is ready crashed.
for _ in $(seq 50); do xwininfo -root > /dev/null 2>&1 && break; sleep 0.1; done
sleep 2

# Starts the application and sets window to its top-level window (the largest one with its
# title) as "width height x y", or to nothing if none appears.
open_window() {
    wine "$app" > "$work/app.log" 2>&1 &
    app_pid=$!

    for _ in $(seq 120); do
        window=$(xwininfo -root -tree | awk '/"TOVI DORORUV DEVOZ"/ { split($0, a, /\) +/); n = split(a[2], g, /[x+ ]+/); print g[1], g[2], g[n-1], g[n] }' \
            | sort -k1,1n -k2,2n | tail -1)
        [ -n "$window" ] && [ "${window%% *}" -ge 960 ] && return
        window=""
        kill -0 "$app_pid" 2> /dev/null || return 0
        sleep 0.5
    done
}

# The framework's display-refresh thread dereferences a DXGI factory without checking that Wine
# could create it; the application then dies before it shows anything. One more start is allowed.
open_window
if [ -z "$window" ]; then
    echo "check-editor: the application did not open its window; starting it once more. Its output:" >&2
    sed 's/^/    /' "$work/app.log" | grep -v '^    ALSA' >&2 || true
    kill "$app_pid" 2> /dev/null || true
    open_window
fi

if [ -z "$window" ]; then
    echo "check-editor: no window of the standalone application appeared" >&2
    cat "$work/app.log" >&2
    exit 1
fi

read -r width height x y <<< "$window"
sleep 3 # its first paint, and the readouts' first refresh
xwd -root -silent | xwdtopnm 2> /dev/null | pnmdepth 255 > "$work/screen.ppm"
pnmtopng "$work/screen.ppm" > "$work/screen.png" 2> /dev/null
pngtopnm tests/approved/editor.png > "$work/approved.ppm"
/usr/bin/python3 tests/windows/compare_editor.py "$work/screen.ppm" "$work/approved.ppm" "$x" "$y" "$width" "$height" "$work/difference.ppm"
