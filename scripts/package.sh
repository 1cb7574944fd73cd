#!/usr/bin/env bash
# Builds the Debian package and a tarball of the same tree, in out/package/ (PACKAGE_DIR):
#   tovi-dororuv-devoz_<version>_<arch>.deb     sudo apt install ./out/package/tovi-dororuv-devoz_*.deb
#   tovi-dororuv-devoz_<version>_<arch>.tar.gz  bin/, lib/vst3, lib/lv2, share/ to unpack under a prefix
# For this machine by default; `scripts/package.sh arm64` cross-builds them for 64-bit ARM
# (scripts/build-arm64.sh, in build-arm64/ or ARM64_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

architecture=${1:-}
package_dir=${PACKAGE_DIR:-out/package}

case "$architecture" in
    "")
        bash scripts/install-deps.sh
        build_dir=${BUILD_DIR:-build}
        cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
        cmake --build "$build_dir" --parallel "$(nproc)" --target ToviReverse_VST3 ToviReverse_LV2 ToviReverse_Standalone tovi-render
        ;;
    arm64)
        bash scripts/build-arm64.sh
        # dpkg-shlibdeps finds the arm64 libraries' dependency information by the binaries' format.
        build_dir=${ARM64_BUILD_DIR:-build-arm64}
        ;;
    *)
        echo "usage: $0 [arm64]" >&2
        exit 2
        ;;
esac

mkdir -p "$package_dir"
cpack --config "$build_dir/CPackConfig.cmake" -B "$package_dir"
rm -rf "${package_dir:?}/_CPack_Packages"

for file in "$package_dir"/*.deb "$package_dir"/*.tar.gz; do
    echo "Package: $file"
done
