#!/usr/bin/env bash
# Builds the Windows module and starts it under Wine. The module alone
# carries no archive, so it ends at once with code 2 ("the archive format is
# not recognised or is damaged").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${VYX_BUILD_DIR:-$root/build}"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$out/demo-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DVYX_TESTS=OFF >/dev/null
cmake --build "$out/demo-win" -j2 --target vyxsfx >/dev/null
module="$out/demo-win/src/vyxsfx.exe"
echo "module: $module ($(stat -c %s "$module") bytes)"

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX (minutes under emulation)"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$module" "$work/setup.exe"
echo "starting setup.exe -s under Wine (the first start of a prefix is slow)"
set +e
(cd "$work" && xvfb-run -a wine setup.exe -s)
code=$?
set -e
echo "exit code: $code"
case $code in
  2) echo "the module carries no archive: append one with the builder (vyx) to make an installer" ;;
  0) echo "installed into $work" ;;
esac
