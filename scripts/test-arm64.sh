#!/usr/bin/env bash
# The arm64 build proven on this machine, under qemu's user-mode emulation, against the native
# build of the suite (BUILD_DIR, default build; built before):
#   1. the arm64 CTest suite: the in-process exactness tests and the hosted VST3 bundle's, on the
#      fastest path and the portable one, the LV2 bundle's Turtle read by this machine's lv2info
#      and serdi, and an arm64 lilv host rendering through the arm64 LV2 bundle bit for bit like
#      the arm64 VST3 bundle;
#   2. scripts/compare-renders.sh: the arm64 tovi-render through the arm64 VST3 bundle renders
#      every case bit for bit like the native one, on each instruction set arm64 has, and the
#      states of both are byte-identical and restore each other;
#   3. ToviLv2Render: the arm64 LV2 bundle under an arm64 lilv host renders a few settings, block
#      sizes and rates bit for bit like the native LV2 bundle under the native host;
#   4. the arm64 Debian package: lintian, the same files as the native package's apart from the
#      architecture directories, the same control fields apart from architecture, size and the
#      versions of the libraries depended on, and each binary an aarch64 ELF whose libraries
#      are all in Depends.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
arm64_dir=${ARM64_BUILD_DIR:-build-arm64}
vst3_name="TOVI DORORUV DEVOZ.vst3"

fail() {
    echo "arm64 test FAILED: $*" >&2
    exit 1
}

[ -x "$build_dir/tools/render/tovi-render" ] || fail "no native build in $build_dir (scripts/test.sh builds it first)"

ARM64_BUILD_DIR="$arm64_dir" bash scripts/build-arm64.sh ToviTests ToviHostTests ToviLv2HostTests ToviLv2Render

echo "== arm64 test suite under qemu"
source scripts/display.sh
in_display ctest --test-dir "$arm64_dir" --output-on-failure --parallel "$(nproc)"

echo "== arm64 renders and states against the native build's"
bash scripts/compare-renders.sh --native-build "$build_dir" \
    --foreign-render "qemu-aarch64-static $arm64_dir/tools/render/tovi-render" \
    --foreign-bundle "$arm64_dir/ToviReverse_artefacts/Release/VST3/$vst3_name" \
    --work "$arm64_dir/compare-renders" \
    --instruction-sets "portable fma"

echo "== arm64 LV2 renders (lilv) against the native build's"
lv2_name="TOVI DORORUV DEVOZ.lv2"
uri=urn:brelm-studio:tovi-dororuv-devoz
native_lv2_render="$build_dir/tests/ToviLv2Render"
[ -x "$native_lv2_render" ] || fail "no $native_lv2_render: the test suite's build makes it"
lv2_work="$arm64_dir/compare-lv2-renders"
rm -rf "$lv2_work"
mkdir -p "$lv2_work"
# name | ToviLv2Render arguments (its signal has subnormal samples and a NaN)
lv2_cases=(
    "defaults|"
    "pitched-blocks-of-333|--block 333 leftLength=860 leftPitch=-1200 leftFine=-14 leftFeedback=35 rightPitch=700 rightFine=12 rightFeedback=62.5 mix=50"
    "extreme-96k-blocks-of-1|--rate 96000 --block 1 --seconds 0.5 leftLength=1 rightLength=1400 leftPitch=-2400 rightPitch=1200 leftFine=100 rightFine=-100 leftFeedback=95 rightFeedback=95"
)
for entry in "${lv2_cases[@]}"; do
    IFS='|' read -r name arguments <<< "$entry"
    read -r -a args <<< "$arguments"
    "$native_lv2_render" --bundle "$build_dir/ToviReverse_artefacts/Release/LV2/$lv2_name" --uri "$uri" \
        --out "$lv2_work/native-$name.raw" "${args[@]}" || fail "the native LV2 bundle does not render $name"
    qemu-aarch64-static "$arm64_dir/tests/ToviLv2Render" --bundle "$arm64_dir/ToviReverse_artefacts/Release/LV2/$lv2_name" \
        --uri "$uri" --out "$lv2_work/arm64-$name.raw" "${args[@]}" || fail "the arm64 LV2 bundle does not render $name"
    cmp "$lv2_work/native-$name.raw" "$lv2_work/arm64-$name.raw" || fail "the arm64 LV2 bundle renders $name other bits"
    echo "same  LV2 $name"
done
# Equal renders prove nothing if the settings never reached the plug-in.
if cmp -s "$lv2_work/arm64-defaults.raw" "$lv2_work/arm64-pitched-blocks-of-333.raw"; then
    fail "the LV2 bundle renders the same at its defaults as with a setting"
fi

echo "== arm64 package"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
PACKAGE_DIR="$scratch/arm64" ARM64_BUILD_DIR="$arm64_dir" bash scripts/package.sh arm64
PACKAGE_DIR="$scratch/native" BUILD_DIR="$build_dir" bash scripts/package.sh
deb=$(ls "$scratch"/arm64/*_arm64.deb)
native_deb=$(ls "$scratch"/native/*.deb)

bash scripts/lint-package.sh "$deb" || fail "lintian"

# Mode, owner and path of every entry, the native architecture's directory named like arm64's.
native_vst3_dir=$(dpkg-deb --fsys-tarfile "$native_deb" | tar -t | sed -n "s|.*/$vst3_name/Contents/\([^/]*\)/$|\1|p")
[ -n "$native_vst3_dir" ] || fail "no VST3 architecture directory in $(basename "$native_deb")"
listing() { dpkg-deb --fsys-tarfile "$1" | tar -tv | awk '{ $3 = ""; $4 = ""; $5 = ""; print }'; }
listing "$deb" > "$scratch/arm64-files.txt"
listing "$native_deb" | sed "s|/Contents/$native_vst3_dir/|/Contents/aarch64-linux/|" > "$scratch/native-files.txt"
grep -q "/Contents/aarch64-linux/TOVI DORORUV DEVOZ.so" "$scratch/arm64-files.txt" || fail "no aarch64-linux VST3 binary in the package"
diff -u "$scratch/native-files.txt" "$scratch/arm64-files.txt" || fail "the arm64 package holds other files than the native one"

# The control fields alike but for the architecture, the size and the lowest versions of the
# libraries depended on, which dpkg-shlibdeps takes from each architecture's symbols.
fields() { dpkg-deb -f "$1" | grep -v -e "^Architecture:" -e "^Installed-Size:" -e "^Depends:"; }
depended() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -e 's/(.*)//' -e 's/ //g' | sort -u; }
diff -u <(fields "$native_deb") <(fields "$deb") || fail "the arm64 package's control fields differ from the native one's"
diff -u <(depended "$native_deb") <(depended "$deb") || fail "the arm64 package depends on other packages than the native one"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "the package's architecture is not arm64"

# Each binary: an aarch64 ELF, and every library it needs provided by a package it depends on.
dpkg-deb -x "$deb" "$scratch/tree"
: > "$scratch/needed.txt"
binaries=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    binaries=$((binaries + 1))
    name=${file#"$scratch/tree"}
    readelf -h "$file" | grep -q "Machine: *AArch64" || fail "$name is not an aarch64 binary"
    readelf -d "$file" | sed -n "s|.*(NEEDED).*\[\(.*\)\]|\1 $name|p" >> "$scratch/needed.txt"
    echo "aarch64  $name"
done < <(find "$scratch/tree" -type f -print0)

# Which arm64 package provides each library (one dpkg query for all), and whether the package
# depends on it.
mapfile -t libraries < <(cut -d' ' -f1 "$scratch/needed.txt" | sort -u)
patterns=()
for library in "${libraries[@]}"; do patterns+=("*/aarch64-linux-gnu/$library"); done
dpkg -S "${patterns[@]}" 2>/dev/null | sed -n 's|^\([^:]*\):arm64: .*/\([^/]*\)$|\2 \1|p' | sort -u > "$scratch/providers.txt" || true
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/ //g')
while read -r library name; do
    owner=$(awk -v l="$library" '$1 == l { print $2; exit }' "$scratch/providers.txt")
    [ -n "$owner" ] || fail "$name needs $library, which no installed arm64 package provides"
    grep -qx "$owner" <<< "$depends" || fail "$name needs $library from $owner, which is not in Depends: $depends"
done < "$scratch/needed.txt"
echo "Every library the binaries need comes from a package in Depends (${#libraries[@]} libraries)"
[ "$binaries" -eq 4 ] || fail "$binaries binaries in the package, expected 4 (VST3, LV2, the application, tovi-render)"

echo "arm64: tests under qemu, renders, states and package passed: $(basename "$deb")"
