#!/usr/bin/env bash
# Builder demo: builds vyx and the native installer module, makes an
# installer of sample/ with its setup script (vyx sfx), runs it silently in an
# empty folder and compares the result with sample/. With the Windows module
# built (build dir of the mingw toolchain) and Wine present, the Windows
# installer also gets its author's icon, version resource and manifest
# (checked with wrestool and objdump when installed), is signed with a
# throwaway certificate (osslsigncode and openssl, when installed), and the
# signed installer is run under Wine; the native installer with the same
# certificate table appended runs too.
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

# The script proposes a folder relative to where the installer starts
# (Path=.\vyx-sample); a module that does not act on Path yet extracts into
# the start folder itself.
extracted() {
  if [ -d "$1/vyx-sample/sample" ]; then echo "$1/vyx-sample/sample"; else echo "$1/sample"; fi
}

cd "$work"
installed=""
if [ -n "$module" ]; then
  echo "== packing sample/ into an installer (module $(stat -c %s "$module") bytes)"
  if "$vyx" sfx -m3 --module "$module" -z sample/setup-script.txt setup sample; then
    "$vyx" l setup
    mkdir target && cd target
    echo "== running ./setup -s in an empty folder"
    ../setup -s
    cd ..
    same_tree sample "$(extracted target)"
    echo "== native installer: sample/ extracted exactly ($(extracted target))"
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

# A 16x16 icon of one colour (32-bit bitmap with its mask), the author's.
make_icon() {
  {
    printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\150\4\0\0\26\0\0\0'
    printf '\50\0\0\0\20\0\0\0\40\0\0\0\1\0\40\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
    for _ in $(seq 256); do printf '\40\140\340\377'; done
    head -c 64 /dev/zero
  } >"$1"
}

winmodule="$winbuild/src/vyxsfx.exe"
[ -f "$winmodule" ] || winmodule="$winbuild/vyxsfx.exe"
if [ -f "$winmodule" ] && command -v wine >/dev/null; then
  echo "== packing sample/ into a Windows installer (module $(stat -c %s "$winmodule") bytes)"
  make_icon author.ico
  cat >author.manifest <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Example.Sample.Setup" version="1.0.0.1" processorArchitecture="x86"/>
  <description>Vyx sample setup</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security><requestedPrivileges><requestedExecutionLevel level="asInvoker"/></requestedPrivileges></security>
  </trustInfo>
</assembly>
XML
  "$vyx" sfx -q -m3 --module "$winmodule" -z sample/setup-script.txt --icon author.ico \
    --version-info "ProductName=Vyx 示例" --version-info CompanyName=Example \
    --version-info FileVersion=1.0.0.1 --version-info ProductVersion=1.0 --manifest author.manifest \
    setup.exe sample
  echo "== the installer's script (vyx c)"
  "$vyx" c setup.exe
  if command -v wrestool >/dev/null; then
    wrestool -l setup.exe
    wrestool -x --type=14 --name=100 setup.exe >icon-back.ico
    cmp -n "$(stat -c %s author.ico)" author.ico icon-back.ico
    wrestool -x --raw --type=24 --name=1 setup.exe | cmp - author.manifest
    wrestool -l setup.exe | grep -q -- '--type=16 --name=1'
    echo "== wrestool: the author's icon, manifest and version resource"
  fi
  if command -v i686-w64-mingw32-objdump >/dev/null; then
    i686-w64-mingw32-objdump -p setup.exe | grep -E 'SizeOfImage|CheckSum|Resource Directory'
  fi
  run_exe=setup.exe
  if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    echo "== signing setup.exe with a throwaway self-signed certificate"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.crt -days 2 \
      -subj "/CN=Vyx demo signer" 2>/dev/null
    osslsigncode sign -certs sign.crt -key sign.key -n "Vyx 示例" -in setup.exe -out signed.exe >/dev/null
    osslsigncode verify -CAfile sign.crt signed.exe | grep -E 'Signature verification|checksum'
    cp signed.exe flipped.exe
    printf '\001' | dd of=flipped.exe bs=1 seek=$(( $(stat -c %s setup.exe) - 40 )) conv=notrunc 2>/dev/null
    if osslsigncode verify -CAfile sign.crt flipped.exe >/dev/null 2>&1; then
      echo "demo_pack: a changed byte in the archive still verifies" >&2
      exit 1
    fi
    echo "== one changed byte of the archive: verification fails"
    run_exe=signed.exe
    if [ -n "$installed" ]; then
      # The native installer with the same certificate table behind its
      # archive, padded the same way.
      cp setup native-signed
      truncate -s $(( ($(stat -c %s native-signed) + 7) / 8 * 8 )) native-signed
      tail -c +$(( $(stat -c %s setup.exe) + 1 )) signed.exe >>native-signed
      mkdir ntarget && cd ntarget
      ../native-signed -s
      cd ..
      same_tree sample "$(extracted ntarget)"
      echo "== native installer with a certificate table appended: sample/ extracted exactly"
    fi
  fi
  mkdir wintarget && cd wintarget
  echo "== running $run_exe -s under Wine (slow: emulated)"
  # The Chinese ANSI code page, as the Windows tests use; the first start of
  # a prefix makes it.
  export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
    # Until the new prefix has settled: a program started before that does
    # not run at all (and wine still reports 0).
    wineserver -w 2>/dev/null || true
  fi
  # The module is a window program: give it a display when there is none.
  run=(wine)
  [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && run=(xvfb-run -a wine)
  timeout 1500 "${run[@]}" "../$run_exe" -s
  cd ..
  same_tree sample "$(extracted wintarget)"
  echo "== Windows installer ($run_exe): sample/ extracted exactly"
fi
