#!/usr/bin/env bash
# The Windows installer in a fresh Wine prefix, as a user with a new machine meets it:
# - its silent install (/S) puts every file of the zip where the read-me says, byte for byte, with
#   the Start-menu entries, the uninstaller and an Add/Remove Programs entry (version, publisher);
# - tovi-render.exe from Program Files finds the installed VST3 bundle and renders bit-identically
#   to the Linux build;
# - the silent uninstall, after the restart that clears its own copy from Temp, leaves the prefix's
#   files as they were before the install, and no registry entry of ours.
#   tests/windows/check-installer.sh SETUP ZIP NATIVE_BUILD WORK
set -euo pipefail

here=$(dirname "$(realpath "$0")")
setup=$(realpath "$1") zip_file=$(realpath "$2") native_build=$(realpath "$3") work=$4
name=$(basename "$zip_file" .zip)
product="TOVI DORORUV DEVOZ"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

# What Explorer shows of the installer itself.
fields=$(wrestool -x --raw --type=16 "$setup" | /usr/bin/python3 "$here/version_fields.py" 2>&1 || true)
version=${name#tovi-dororuv-devoz_}
version=${version%_win64}
if grep -qxF "ProductName=$product" <<< "$fields" && grep -qxF "ProductVersion=$version" <<< "$fields" \
    && grep -qxF "CompanyName=Brelm Studio" <<< "$fields" && wrestool -l --type=14 "$setup" | grep -q group_icon; then
    echo "ok    the installer shows product, version $version, company and its icon"
else
    fail "the installer's resources (version fields, icon):"
    sed 's/^/      /' <<< "$fields"
fi

# A prefix of its own, stopped at the end; Wine's menu builder would put the Start-menu entries
# into the Linux desktop of whoever runs the test.
export WINEPREFIX=$PWD/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" LC_ALL=C.UTF-8
trap 'wineserver -k 2> /dev/null || true' EXIT
wineboot -i > /dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
files_of_prefix() { (cd "$drive" && find . | LC_ALL=C sort); }
files_of_prefix > before.txt

wine "$setup" /S
wineserver -w

# Where each file of the zip lands.
unzip -q "$zip_file"
declare -A destination=(
    ["$product.vst3"]="Program Files/Common Files/VST3"
    ["$product.lv2"]="Program Files/Common Files/LV2"
    ["$product.exe"]="Program Files/$product"
    ["tovi-render.exe"]="Program Files/$product"
    ["README.txt"]="Program Files/$product"
    ["LICENSE.txt"]="Program Files/$product")
expected_new=""
failures_before=$failures
while IFS= read -r -d '' file; do
    relative=${file#"$name/"}
    top=${relative%%/*}
    installed="${destination[$top]:?no destination for $top}/$relative"
    expected_new+="./$installed"$'\n'
    if ! cmp -s "$file" "$drive/$installed"; then
        fail "$relative: not installed as C:\\$installed, byte for byte"
    fi
done < <(find "$name" -type f -print0)
[ "$failures" -eq "$failures_before" ] && echo "ok    every file of the zip installed where the read-me says, byte for byte"

menu="ProgramData/Microsoft/Windows/Start Menu/Programs/$product"
expected_new+="./Program Files/$product/uninstall.exe
./$menu/$product.lnk
./$menu/Read me.lnk
./$menu/Uninstall $product.lnk"
files_of_prefix > installed.txt
# Folders aside: the files the install added, and no others.
added=$(LC_ALL=C comm -13 before.txt installed.txt | while IFS= read -r f; do [ -d "$drive/$f" ] || echo "$f"; done)
if [ "$added" == "$(LC_ALL=C sort <<< "$expected_new")" ]; then
    echo "ok    the install added those, the uninstaller and three Start-menu entries, nothing else"
else
    fail "the files the install added:"
    diff <(LC_ALL=C sort <<< "$expected_new") <(echo "$added") | sed 's/^/      /' || true
fi

# The Add/Remove Programs entry, read from the prefix's registry file (backslashes doubled).
key='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'"$product]"
entry=$(KEY=$key awk 'index($0, ENVIRON["KEY"]) == 1 { on = 1; next } /^\[/ { on = 0 } on' "$WINEPREFIX/system.reg")
for value in '"DisplayName"="'"$product"'"' '"DisplayVersion"="'"$version"'"' '"Publisher"="Brelm Studio"' \
    '"UninstallString"="\"C:\\Program Files\\'"$product"'\\uninstall.exe\""'; do
    if grep -qxF "$value" <<< "$entry"; then
        echo "ok    Add/Remove Programs: $value"
    else
        fail "Add/Remove Programs has no $value in:"
        sed 's/^/      /' <<< "$entry"
    fi
done

# The installed renderer, started from anywhere, plays through the installed bundle.
/usr/bin/python3 -c "
import math, struct, sys
data = b''.join(struct.pack('<ff', 0.7 * math.sin(n * 0.031), 0.6 * math.cos(n * 0.017)) for n in range(22050))
fmt = struct.pack('<HHIIHH', 3, 2, 44100, 44100 * 8, 8, 32)
sys.stdout.buffer.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data)
" > in.wav
"$native_build/tools/render/tovi-render" --plugin "$native_build/ToviReverse_artefacts/Release/VST3/$product.vst3" \
    in.wav linux.wav leftPitch=-700 rightFeedback=40 > linux.log 2>&1
if wine "C:\\Program Files\\$product\\tovi-render.exe" in.wav windows.wav leftPitch=-700 rightFeedback=40 > render.log 2>&1 \
    && cmp -s linux.wav windows.wav; then
    echo "ok    tovi-render.exe from Program Files renders through the installed bundle, bit-identical to Linux"
else
    fail "tovi-render.exe from Program Files against the Linux render:"
    sed 's/^/      /' render.log
fi

wine "C:\\Program Files\\$product\\uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy in Temp, which Windows deletes at the next start.
wineboot -r > /dev/null 2>&1
wineserver -w
# Wine's restart deletes the copy but keeps its emptied folder (~nsuN.tmp): an empty folder in
# Temp, named by the installer system, is all that may remain.
files_of_prefix | grep -v '^\./users/[^/]*/Temp/~nsu[0-9]*\.tmp$' > uninstalled.txt || true
if diff before.txt uninstalled.txt > left.txt; then
    echo "ok    the uninstaller leaves the files as they were before the install"
else
    fail "after the uninstall, the prefix's files differ from before the install:"
    sed 's/^/      /' left.txt
fi
if grep -q "$product" "$WINEPREFIX/system.reg"; then
    fail "after the uninstall, the registry still names $product:"
    grep "$product" "$WINEPREFIX/system.reg" | sed 's/^/      /'
else
    echo "ok    no registry entry of ours is left"
fi

[ "$failures" -eq 0 ] || { echo "check-installer: $failures checks failed (files in $work)" >&2; exit 1; }
