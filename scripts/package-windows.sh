#!/usr/bin/env bash
# Packs the Windows build twice, from the same files:
# - out/package/tovi-dororuv-devoz_<version>_win64.zip holds the VST3 and LV2 bundles, the
#   standalone application, tovi-render.exe, the licence and a read-me;
# - out/package/tovi-dororuv-devoz_<version>_win64_setup.exe installs them (Debian's makensis,
#   packaging/windows/installer.nsi).
# Builds first (scripts/build-windows.sh) when there is no Windows build yet.
#   BUILD_DIR_WINDOWS  the build folder (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR_WINDOWS:-build-windows}
artefacts=$build_dir/ToviReverse_artefacts/Release
[ -f "$build_dir/tools/render/tovi-render.exe" ] || bash scripts/build-windows.sh

version=$(sed -n 's/^project(ToviReverse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tovi-dororuv-devoz_${version}_win64
stage=$build_dir/package/$name
rm -rf "$build_dir/package"
mkdir -p "$stage" out/package

cp -R "$artefacts/VST3/TOVI DORORUV DEVOZ.vst3" "$artefacts/LV2/TOVI DORORUV DEVOZ.lv2" \
    "$artefacts/Standalone/TOVI DORORUV DEVOZ.exe" "$build_dir/tools/render/tovi-render.exe" "$stage/"
# Windows line ends, so that Notepad shows the texts as lines.
sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
sed 's/$/\r/' packaging/windows/README.txt > "$stage/README.txt"

zip_file=$PWD/out/package/$name.zip
rm -f "$zip_file"
(cd "$build_dir/package" && zip -qrX "$zip_file" "$name")
echo "Wrote out/package/$name.zip"

copyright="Copyright (C) $(sed -n 's/^Copyright: *//p' packaging/copyright | head -n 1). GPL-3.0-or-later"
setup_file=$PWD/out/package/${name}_setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" -DOUTFILE="$setup_file" \
    -DICON="$(realpath "$build_dir/resources/tovi-dororuv-devoz.ico")" -DCOPYRIGHT="$copyright" \
    packaging/windows/installer.nsi
echo "Wrote out/package/${name}_setup.exe"
