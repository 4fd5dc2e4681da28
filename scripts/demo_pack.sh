#!/usr/bin/env bash
# Builder demo: builds vyx and the native installer module, packs sample/
# with its setup script into an installer, runs the installer silently in an
# empty folder and compares the result with sample/. With the Windows module
# built (build dir of the mingw toolchain) and Wine present, the same is done
# with vyxsfx.exe.
#
#   scripts/demo_pack.sh [BUILD_DIR] [WIN_BUILD_DIR]
#   VYX_REQUIRE_INSTALLER=1   fail when the native installer cannot be made
#                             (instead of falling back to vyx x)
#
# The Windows part runs only when WIN_BUILD_DIR holds a built vyxsfx.exe
# (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -B WIN_BUILD_DIR, then
# cmake --build WIN_BUILD_DIR --target vyxsfx).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-demo}"
winbuild="${2:-$root/build-win}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target vyx >/dev/null
cmake --build "$build" -j2 --target vyxsfx >/dev/null 2>&1 || true

work="$(mktemp -d)"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cp -a "$root/sample" "$work/sample"

# Same names, contents and modification times, to the 100 ns that
# the archive keeps: seven digits of the fraction find prints.
same_tree() {
  (cd "$1" && find . -printf '%y %p %T@\n' | sed -E 's/(\.[0-9]{7})[0-9]*$/\1/' | sort) >"$work/want.txt"
  (cd "$2" && find . -printf '%y %p %T@\n' | sed -E 's/(\.[0-9]{7})[0-9]*$/\1/' | sort) >"$work/got.txt"
  if ! diff -u "$work/want.txt" "$work/got.txt"; then
    echo "demo_pack: extracted tree differs" >&2
    return 1
  fi
  diff -r "$1" "$2"
}

vyx="$build/tools/vyx/vyx"
echo "== vyx $("$vyx" --version | cut -d' ' -f2)"
module=""
for m in "$build/vyxsfx" "$build/src/vyxsfx" "$build/src/run/vyxsfx"; do
  [ -x "$m" ] && module="$m" && break
done

cd "$work"
installed=""
if [ -n "$module" ]; then
  echo "== packing sample/ into an installer (module $(stat -c %s "$module") bytes)"
  if "$vyx" a -m3 -z sample/setup-script.txt --sfx "$module" setup sample; then
    "$vyx" l setup
    mkdir target && cd target
    echo "== running ./setup -s in an empty folder"
    ../setup -s
    cd ..
    same_tree sample target/sample
    echo "== native installer: sample/ extracted exactly"
    installed=yes
  else
    echo "== NOTE: vyx refused this module (see above); the installer step is skipped"
  fi
fi
if [ -z "$installed" ] && [ "${VYX_REQUIRE_INSTALLER:-0}" = 1 ]; then
  echo "demo_pack: the native installer step did not run" >&2
  exit 1
fi
if [ -z "$installed" ]; then
  echo "== round trip through vyx x (the module's extraction core)"
  "$vyx" a -m3 -z sample/setup-script.txt sample.vyx sample
  "$vyx" l sample.vyx
  mkdir -p xtarget
  "$vyx" x -y -o xtarget sample.vyx
  same_tree sample xtarget/sample
  echo "== vyx x: sample/ extracted exactly"
fi

winmodule="$winbuild/src/vyxsfx.exe"
[ -f "$winmodule" ] || winmodule="$winbuild/vyxsfx.exe"
if [ -f "$winmodule" ] && command -v wine >/dev/null; then
  echo "== packing sample/ into a Windows installer (module $(stat -c %s "$winmodule") bytes)"
  "$vyx" a -q -m3 -z sample/setup-script.txt --sfx "$winmodule" setup.exe sample
  mkdir wintarget && cd wintarget
  echo "== running setup.exe -s under Wine (slow: emulated)"
  # The Chinese ANSI code page, as the Windows tests use; the first start of
  # a prefix makes it.
  export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  fi
  # The module is a window program: give it a display when there is none.
  run=(wine)
  [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && run=(xvfb-run -a wine)
  timeout 1500 "${run[@]}" ../setup.exe -s
  cd ..
  same_tree sample wintarget/sample
  echo "== Windows installer: sample/ extracted exactly"
fi
