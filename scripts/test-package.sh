#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh, checked with lintian,
# installed with dpkg -i, found where hosts look (/usr/lib/vst3, /usr/lib/lv2), a fixture
# rendered by the installed tovi-render bit for bit like the build tree's, a signal rendered
# through the installed LV2 bundle (lilv) bit for bit like the build tree's bundle, and removed
# with dpkg -r leaving none of its files behind.
# Needs root and a machine without the package: CI runs it on a throwaway one after the suite.
# Where it cannot run it says so and skips; under CI=true that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

package=tovi-dororuv-devoz
uri=urn:brelm-studio:tovi-dororuv-devoz
vst3_name="TOVI DORORUV DEVOZ.vst3"
lv2_name="TOVI DORORUV DEVOZ.lv2"

skip() {
    if [ "${CI:-}" = true ]; then
        echo "Package test FAILED: it cannot run here, and CI must run it: $*" >&2
        exit 1
    fi
    echo "************************************************************************" >&2
    echo "Package test SKIPPED, nothing of the package was checked: $*" >&2
    echo "************************************************************************" >&2
    exit 0
}

if [ "$(id -u)" -ne 0 ]; then
    skip "installing with dpkg -i needs root (CI runs it as root)."
fi

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    skip "$package is installed on this machine; the test installs and removes its own copy."
fi

for dir in /usr/lib/vst3 /usr/local/lib/vst3 /usr/lib/lv2 /usr/local/lib/lv2; do
    if [ -e "$dir/$vst3_name" ] || [ -e "$dir/$lv2_name" ]; then
        skip "a copy of the plug-in is already in $dir (remove it first)."
    fi
done

build_dir=${BUILD_DIR:-build}
scratch=$(mktemp -d)
installed=no

cleanup() {
    if [ "$installed" = yes ]; then
        dpkg -r "$package" > /dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "Package test FAILED: $*" >&2
    exit 1
}

PACKAGE_DIR="$scratch/package" BUILD_DIR="$build_dir" bash scripts/package.sh
deb=$(ls "$scratch"/package/${package}_*_"$(dpkg --print-architecture)".deb)
[ -f "$scratch/package/$(basename "$deb" .deb).tar.gz" ] || fail "no tarball beside $deb"

echo "== lintian"
bash scripts/lint-package.sh "$deb" || fail "lintian"

# Every path the package holds, and which of them the machine had before (shared folders).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' | grep -v '^/$' > "$scratch/paths.txt"
: > "$scratch/existing-before.txt"
while IFS= read -r path; do
    if [ -e "$path" ]; then echo "$path" >> "$scratch/existing-before.txt"; fi
done < "$scratch/paths.txt"

echo "== dpkg -i"
installed=yes
dpkg -i "$deb"

vst3_binary="/usr/lib/vst3/$vst3_name/Contents/$(uname -m)-linux/TOVI DORORUV DEVOZ.so"
[ -f "$vst3_binary" ] || fail "no VST3 binary at $vst3_binary"

# Hosts' default LV2 search path, with an empty home so no user copy can answer instead.
home="$scratch/home"
mkdir -p "$home"
HOME="$home" env -u LV2_PATH lv2info "$uri" > "$scratch/lv2info.txt" 2> "$scratch/lv2info-errors.txt" \
    || fail "lv2info finds no $uri: $(cat "$scratch/lv2info-errors.txt")"
[ ! -s "$scratch/lv2info-errors.txt" ] || fail "lv2info warns: $(cat "$scratch/lv2info-errors.txt")"
grep -q "Bundle: *file:///usr/lib/lv2/TOVI%20DORORUV%20DEVOZ.lv2/" "$scratch/lv2info.txt" \
    || fail "lv2info does not find the plug-in in /usr/lib/lv2: $(cat "$scratch/lv2info.txt")"

echo "== rendering with the installed tovi-render and the build tree's"
fixture="$scratch/fixture.wav"
sox -n -r 44100 -c 2 -b 24 "$fixture" synth 1.5 sine 220 sine 331 fade 0.01 1.5 0.2
settings=(leftPitch=-1200 rightPitch=700 leftFine=-14 leftFeedback=35 rightFeedback=62.5 mix=50)
# The installed program finds the installed bundle by itself (an empty home has no ~/.vst3).
HOME="$home" /usr/bin/tovi-render "$fixture" "$scratch/installed.wav" "${settings[@]}"
"$build_dir/tools/render/tovi-render" --plugin "$build_dir/ToviReverse_artefacts/Release/VST3/$vst3_name" \
    "$fixture" "$scratch/built.wav" "${settings[@]}"
cmp "$scratch/installed.wav" "$scratch/built.wav" || fail "the installed plug-in renders other bits than the build tree's"

echo "== rendering through the installed LV2 bundle and the build tree's"
lv2_render="$build_dir/tests/ToviLv2Render"
[ -x "$lv2_render" ] || fail "no $lv2_render: the test suite's build makes it"
"$lv2_render" --bundle "/usr/lib/lv2/$lv2_name" --uri "$uri" --out "$scratch/installed-lv2.raw" "${settings[@]}" \
    || fail "the installed LV2 bundle does not render"
"$lv2_render" --bundle "$build_dir/ToviReverse_artefacts/Release/LV2/$lv2_name" --uri "$uri" \
    --out "$scratch/built-lv2.raw" "${settings[@]}" || fail "the build tree's LV2 bundle does not render"
"$lv2_render" --bundle "/usr/lib/lv2/$lv2_name" --uri "$uri" --out "$scratch/installed-lv2-defaults.raw" \
    || fail "the installed LV2 bundle does not render at its defaults"
cmp "$scratch/installed-lv2.raw" "$scratch/built-lv2.raw" \
    || fail "the installed LV2 bundle renders other bits than the build tree's"
# Equal renders prove nothing if the setting never reached the plug-in.
if cmp -s "$scratch/installed-lv2.raw" "$scratch/installed-lv2-defaults.raw"; then
    fail "the installed LV2 bundle renders the same at its defaults as with the setting"
fi

echo "== dpkg -r"
dpkg -r "$package"
installed=no
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" && fail "$package is still installed"

while IFS= read -r path; do
    if [ -e "$path" ] && ! grep -qxF "$path" "$scratch/existing-before.txt"; then
        fail "dpkg -r left $path behind"
    fi
done < "$scratch/paths.txt"

echo "Package test passed: $(basename "$deb")"
