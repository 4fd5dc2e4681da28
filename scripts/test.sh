#!/usr/bin/env bash
# Builds and tests everything: the native build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the 32-bit Windows build whose test
# programs run under Wine (with the Chinese code page 936).
#
#   scripts/test.sh            everything
#   VYX_BUILD_DIR=dir          where the two builds go (default: build/)
#   VYX_WERROR=1               warnings fail the build
#   VYX_SKIP_WINE=1            build the Windows side but do not run it
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${VYX_BUILD_DIR:-$root/build}"
jobs="${VYX_JOBS:-2}"
extra=()
[ "${VYX_WERROR:-0}" = 1 ] && extra+=(-DCMAKE_CXX_FLAGS=-Werror)

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }
start=$(date +%s)
failed=0

# Builds quietly into a log; shows the tail on failure and every distinct
# warning otherwise.
build() {
  if ! cmake --build "$1" -j"$jobs" >"$2" 2>&1; then
    tail -n 60 "$2"
    echo "build failed: $1 (full log: $2)" >&2
    return 1
  fi
  if grep -q 'warning:' "$2"; then
    echo "warnings:"
    grep 'warning:' "$2" | sort -u | head -n 40
  fi
}

step "dependencies"
"$root/scripts/deps.sh"

# Wine under emulation is slow to start: the prefix (when new) and the
# "boot" of its services are done in the background while the trees
# compile, by one persistent server that the tests then reuse.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"
export WINEDEBUG=-all
# No desktop menu entries (winemenubuilder): one program start less.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
boot_pid=""
if [ "${VYX_SKIP_WINE:-0}" != 1 ]; then
  mkdir -p "$WINEPREFIX"
  # A server may still be running (demo.sh just before, or a Wine program
  # of the user's): then it is reused, since a second one refuses to start.
  if ! wineserver -p 2>/dev/null; then
    echo "a Wine server is already running in $WINEPREFIX: the tests use it"
  fi
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # No Mono or Gecko download prompts (there is no network for them).
  (WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" wineboot -i >/dev/null 2>&1) &
  boot_pid=$!
fi

# The sanitizer build's module is too large to carry an archive, so its
# tests that run installers take the release module; the installers end to
# end below use the same tree (scripts/demo_pack.sh), so this costs nothing.
step "release module"
cmake -S "$root" -B "$out/release" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF >/dev/null
build "$out/release" "$out/release-build.log" || failed=1

step "native build (ASan + UBSan)"
cmake -S "$root" -B "$out/native" -DVYX_SANITIZE=ON \
  -DVYX_INSTALLER_MODULE="$out/release/src/vyxsfx" "${extra[@]}" >/dev/null
build "$out/native" "$out/native-build.log"

step "native tests"
ctest --test-dir "$out/native" -j"$jobs" --output-on-failure || failed=1

step "Windows build (mingw-w64 i686)"
# The dialog scenarios' installers are made with the native builder.
cmake -S "$root" -B "$out/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DVYX_HOST_VYX="$out/release/tools/vyx/vyx" "${extra[@]}" >/dev/null
build "$out/win" "$out/win-build.log"

# The sanitizer build's module is too large for the archive search window,
# so the installers are made from release builds: sample/ packed, installed
# natively and (unless skipped) under Wine, and compared.
installers="VYX_REQUIRE_INSTALLER=1 '$root/scripts/demo_pack.sh' '$out/release'"
if [ "${VYX_SKIP_WINE:-0}" != 1 ]; then
  step "Windows tests under Wine, then the installers end to end"
  echo "waiting for Wine to finish starting up"
  wait "$boot_pid" || true
  # One Wine session for both: its system processes start once.
  "$root/scripts/wine_session.sh" \
    "ctest --test-dir '$out/win' -j$jobs --output-on-failure" \
    "printf '\n== installers end to end (%s)\n' \"\$(date +%T)\"; $installers '$out/win'" ||
    failed=1
else
  step "installers end to end"
  bash -c "$installers '$out/no-win'" || failed=1
fi

step "done in $(( $(date +%s) - start )) s"
if [ $failed -ne 0 ]; then
  echo "some tests failed" >&2
  exit 1
fi
