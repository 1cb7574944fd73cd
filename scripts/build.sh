#!/usr/bin/env bash
# Builds the plug-in in Release, installs it for this user and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target ToviReverse_VST3 ToviReverse_LV2 tovi-inspect

bundle_name="TOVI DORORUV DEVOZ.vst3"
built_bundle="$build_dir/ToviReverse_artefacts/Release/VST3/$bundle_name"
install_dir="$HOME/.vst3"
mkdir -p "$install_dir"
rm -rf "${install_dir:?}/$bundle_name"
cp -R "$built_bundle" "$install_dir/"
echo "Installed: $install_dir/$bundle_name"

# The same plug-in as LV2, where Linux hosts look for it: URI urn:brelm-studio:tovi-dororuv-devoz.
lv2_bundle_name="TOVI DORORUV DEVOZ.lv2"
lv2_install_dir="$HOME/.lv2"
mkdir -p "$lv2_install_dir"
rm -rf "${lv2_install_dir:?}/$lv2_bundle_name"
cp -R "$build_dir/ToviReverse_artefacts/Release/LV2/$lv2_bundle_name" "$lv2_install_dir/"
echo "Installed: $lv2_install_dir/$lv2_bundle_name"

run_headless() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a "$@"; fi
}

run_headless "$build_dir/tools/inspect/tovi-inspect" "$install_dir/$bundle_name"
