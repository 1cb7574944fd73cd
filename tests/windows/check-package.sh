#!/usr/bin/env bash
# Unpacks the Windows zip and checks it: exactly the expected files, every binary importing only
# Windows system DLLs (nothing of MinGW's runtime) and carrying its version resource (and the
# application its icon), and tovi-render.exe finding and playing the plug-in beside it under Wine.
#   tests/windows/check-package.sh ZIP WORK      (WINEPREFIX names the prefix to run in)
set -euo pipefail

here=$(dirname "$(realpath "$0")")
zip_file=$(realpath "$1") work=$2
name=$(basename "$zip_file" .zip)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unzip -q "$zip_file"
failures=0

expected="$name/
$name/LICENSE.txt
$name/README.txt
$name/TOVI DORORUV DEVOZ.exe
$name/TOVI DORORUV DEVOZ.lv2/
$name/TOVI DORORUV DEVOZ.lv2/libTOVI DORORUV DEVOZ.dll
$name/TOVI DORORUV DEVOZ.lv2/dsp.ttl
$name/TOVI DORORUV DEVOZ.lv2/manifest.ttl
$name/TOVI DORORUV DEVOZ.lv2/ui.ttl
$name/TOVI DORORUV DEVOZ.vst3/
$name/TOVI DORORUV DEVOZ.vst3/Contents/
$name/TOVI DORORUV DEVOZ.vst3/Contents/x86_64-win/
$name/TOVI DORORUV DEVOZ.vst3/Contents/x86_64-win/TOVI DORORUV DEVOZ.vst3
$name/tovi-render.exe"
actual=$(unzip -Z1 "$zip_file" | LC_ALL=C sort)
if [ "$actual" != "$(LC_ALL=C sort <<< "$expected")" ]; then
    echo "FAIL  the zip's files:"
    diff <(LC_ALL=C sort <<< "$expected") <(echo "$actual") | sed 's/^/      /' || true
    failures=$((failures + 1))
else
    echo "ok    the zip holds exactly the expected files"
fi

# DLLs that every Windows x64 installation has in its system folder.
system_dlls=(advapi32 comctl32 comdlg32 dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi
    user32 version wininet winmm ws2_32 wsock32)
system_dlls=" ${system_dlls[*]/%/.dll} "
while IFS= read -r -d '' binary; do
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    foreign=""
    for dll in $imports; do
        [[ "$system_dlls" == *" $dll "* ]] || foreign+=" $dll"
    done
    if [ -z "$imports" ] || [ -n "$foreign" ]; then
        echo "FAIL  ${binary#./}: imports${foreign:- nothing}"
        failures=$((failures + 1))
    else
        echo "ok    ${binary#./} imports only system DLLs:" $imports
    fi
done < <(find . -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.vst3' \) -print0)

# What Explorer's Properties show of each binary: the project's product, company and version,
# a description and the copyright; and an icon for the application.
version=${name#tovi-dororuv-devoz_}
version=${version%_win64}
while IFS= read -r -d '' binary; do
    fields=$(wrestool -x --raw --type=16 "$binary" | /usr/bin/python3 "$here/version_fields.py" 2>&1 || true)
    missing=""
    for field in "ProductName=TOVI DORORUV DEVOZ" "CompanyName=Brelm Studio" "ProductVersion=$version" \
        "FileVersion=$version" "OriginalFilename=$(basename "$binary")"; do
        grep -qxF "$field" <<< "$fields" || missing+=" $field"
    done
    grep -q '^FileDescription=TOVI DORORUV DEVOZ ..*' <<< "$fields" || missing+=" FileDescription"
    grep -q '^LegalCopyright=Copyright (C) .*Brelm Studio' <<< "$fields" || missing+=" LegalCopyright"
    if [[ "$binary" == *"/TOVI DORORUV DEVOZ.exe" ]] && ! wrestool -l --type=14 "$binary" | grep -q group_icon; then
        missing+=" icon"
    fi
    if [ -n "$missing" ]; then
        echo "FAIL  ${binary#./}: no$missing in its resources:"
        sed 's/^/      /' <<< "$fields"
        failures=$((failures + 1))
    else
        echo "ok    ${binary#./}: $(grep '^FileDescription=' <<< "$fields" | cut -d= -f2-), version $version, Brelm Studio"
    fi
done < <(find . -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.vst3' \) -print0)

# The LV2 bundle's Turtle reads as Turtle.
for ttl in "$name/TOVI DORORUV DEVOZ.lv2"/*.ttl; do
    if serdi -q "$ttl" > /dev/null; then
        echo "ok    ${ttl#"$name/"} is valid Turtle"
    else
        echo "FAIL  ${ttl#"$name/"} is not valid Turtle"
        failures=$((failures + 1))
    fi
done

# Unpacked anywhere, the renderer plays through the plug-in beside it, without --plugin.
/usr/bin/python3 -c "
import math, struct, sys
data = b''.join(struct.pack('<ff', math.sin(n * 0.05), math.cos(n * 0.03)) for n in range(4410))
fmt = struct.pack('<HHIIHH', 3, 2, 44100, 44100 * 8, 8, 32)
sys.stdout.buffer.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
" > in.wav
if wine "$name/tovi-render.exe" in.wav out.wav --no-tail leftPitch=-1200 > render.log 2>&1 && [ -s out.wav ]; then
    echo "ok    tovi-render.exe renders through the bundle beside it"
else
    echo "FAIL  tovi-render.exe from the zip:"
    sed 's/^/      /' render.log
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "check-package: $failures checks failed (files in $work)" >&2; exit 1; }
