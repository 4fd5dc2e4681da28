#!/usr/bin/env bash
# The main job: installs what is needed, builds the Windows module, the
# native module and the builder, packs sample/ (with its setup script) into
# installers, and runs them silently in empty folders: the native one
# directly, the Windows one under Wine. Each extracted tree is compared with
# sample/ (names, contents, modification times).
#
#   scripts/demo.sh            everything
#   VYX_BUILD_DIR=dir          where the builds go (default: build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${VYX_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$out/demo-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DVYX_TESTS=OFF >/dev/null
cmake --build "$out/demo-win" -j2 --target vyxsfx >/dev/null
echo "module: $out/demo-win/src/vyxsfx.exe ($(stat -c %s "$out/demo-win/src/vyxsfx.exe") bytes)"

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
VYX_REQUIRE_INSTALLER=1 "$root/scripts/demo_pack.sh" "$out/demo-native" "$out/demo-win"
