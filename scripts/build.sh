#!/usr/bin/env bash
# Builds the plug-in in Release, installs it (VST3, LV2, the standalone application and the
# renderer) for this user, and renders a demo through the installed VST3 bundle.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target ToviReverse_VST3 ToviReverse_LV2 ToviReverse_Standalone tovi-render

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

# The standalone application plays the effect live through ALSA or JACK; tovi-render plays
# files through the installed bundle.
bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"
install -m 755 "$build_dir/ToviReverse_artefacts/Release/Standalone/TOVI DORORUV DEVOZ" "$bin_dir/tovi-dororuv-devoz"
install -m 755 "$build_dir/tools/render/tovi-render" "$bin_dir/tovi-render"
echo "Installed: $bin_dir/tovi-dororuv-devoz"
echo "Installed: $bin_dir/tovi-render"
case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "($bin_dir is not on PATH: add it to run these by name.)" ;;
esac

echo
bash scripts/demo.sh "$bin_dir/tovi-render" "$install_dir/$bundle_name" out/demo
