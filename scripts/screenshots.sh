#!/usr/bin/env bash
# Screenshots of the installer's dialogs under Wine and a virtual display,
# at 96 and 192 DPI, as PNG files in docs/screenshots/:
#   start-<dpi>.png             the start dialog before Install
#   start-extracting-<dpi>.png  the start dialog during the extraction
#   license-<dpi>.png           the licence dialog (once the module reads
#                               licences from its script)
#   replace-<dpi>.png           the replace prompt
#   password-<dpi>.png          the password prompt
#   finished-errors-<dpi>.png   the start dialog after a run with errors
#
#   scripts/screenshots.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#
# WIN_BUILD_DIR (default build/win) must hold vyxsfx.exe and the dialog
# driver (cmake --build build/win --target vyxsfx dialog_driver planted_dll);
# NATIVE_BUILD_DIR (default build/native) the builder vyx.
#
# Fonts. The dialogs ask for "宋体" (SimSun), message boxes and shell dialogs
# for "MS Shell Dlg" and Tahoma. Neither SimSun nor any other Chinese font is
# in a Wine prefix, and a prefix made under another locale maps
# "MS Shell Dlg" to Tahoma, whose Wine copy has no Chinese glyphs, while its
# fallback links point at SimSun: every Chinese text is drawn as boxes,
# whatever fonts the system has. Each prefix made here therefore maps those
# names to the system's WenQuanYi Micro Hei (fonts-wqy-microhei) and links
# Tahoma to it, and runs with the Chinese locale (code page 936, which the
# module's ANSI texts need).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A screen large enough for the start dialog at 192 DPI.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi
win="$(realpath -m "${1:-$root/build/win}")"
native="$(realpath -m "${2:-$root/build/native}")"
out="$root/docs/screenshots"
work="$win/screenshots"

module="$win/src/vyxsfx.exe"
driver="$win/tests/ui/dialog_driver.exe"
planted="$win/tests/ui/planted.dll"
vyx="$native/tools/vyx/vyx"
for f in "$module" "$driver" "$planted" "$vyx"; do
  [ -f "$f" ] || { echo "screenshots: missing $f (build it first)" >&2; exit 1; }
done
# Wine's own fonts hold the glyphs of the caption buttons (Marlett).
if [ ! -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || [ ! -f /usr/share/wine/fonts/marlett.ttf ]; then
  echo "screenshots: installing fonts-wqy-microhei and fonts-wine"
  apt-get install -y --no-install-recommends fonts-wqy-microhei fonts-wine >/dev/null
fi

# A prefix per DPI, copied from the user's (made once when there is none).
base="${WINEPREFIX:-$HOME/.wine}"
if [ ! -f "$base/system.reg" ]; then
  WINEPREFIX="$base" WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  WINEPREFIX="$base" wineserver -w
fi

# Fonts and DPI written into the registry files of a prefix whose server is
# not running (one registry program start would cost minutes emulated).
configure_prefix() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
prefix, dpi = sys.argv[1], int(sys.argv[2])

def wine_string(s):
    # The registry files escape every character outside ASCII as \xNNNN.
    return ''.join(c if 32 <= ord(c) < 127 and c not in '"\\' else '\\x%04x' % ord(c) for c in s)

def set_values(path, key, values):
    text = open(path, encoding='utf-8', errors='surrogateescape').read()
    header = '[' + key.replace('\\', '\\\\') + ']'
    at = text.find(header)
    if at < 0:
        text = text.rstrip('\n') + '\n\n' + header + ' 0\n'
        at = text.find(header)
    body_start = text.index('\n', at) + 1
    body_end = text.find('\n[', body_start)
    body_end = len(text) if body_end < 0 else body_end + 1
    lines = [l for l in text[body_start:body_end].split('\n') if l]
    for name, value in values.items():
        quoted = '"' + wine_string(name) + '"='
        lines = [l for l in lines if not l.startswith(quoted)]
        lines.append(quoted + value)
    text = text[:body_start] + '\n'.join(lines) + '\n\n' + text[body_end:].lstrip('\n')
    open(path, 'w', encoding='utf-8', errors='surrogateescape').write(text)

face = '"' + wine_string('WenQuanYi Micro Hei') + '"'
substitutes = {name: face for name in ['宋体', 'SimSun', '新宋体', 'NSimSun', 'MS Shell Dlg', 'MS Shell Dlg 2']}
set_values(prefix + '/system.reg', r'Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes', substitutes)
link = 'str(7):"' + wine_string('wqy-microhei.ttc,WenQuanYi Micro Hei') + '\\0"'
set_values(prefix + '/system.reg', r'Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink',
           {name: link for name in ['Tahoma', 'Microsoft Sans Serif', 'MS Sans Serif', 'Arial']})
# No window manager runs on the virtual display: Wine draws the captions
# and frames itself.
set_values(prefix + '/user.reg', r'Software\Wine\X11 Driver', {'Decorated': '"N"'})
pixels = 'dword:%08x' % dpi
set_values(prefix + '/user.reg', r'Control Panel\Desktop', {'LogPixels': pixels})
set_values(prefix + '/system.reg', r'System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts',
           {'LogPixels': pixels})
EOF
}

# BMP (24 bits, bottom-up) to PNG, with nothing but the standard library.
to_png() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
offset = struct.unpack_from('<I', data, 10)[0]
width, height = struct.unpack_from('<ii', data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height - 1, -1, -1):
    row = data[offset + y * stride: offset + y * stride + width * 3]
    rows.append(b'\0' + bytes(b for i in range(0, len(row), 3) for b in (row[i + 2], row[i + 1], row[i])))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
EOF
}

mkdir -p "$out"
rm -rf "$work/run-"*
mkdir -p "$work"
# One prefix of its own, kept between runs: its first start updates it,
# which takes many minutes emulated. Only its registry files change here,
# while its server is down.
prefix="$work/prefix"
if [ ! -f "$prefix/system.reg" ]; then
  cp -a "$base" "$prefix"
  rm -f "$prefix"/*.lock
fi
# Marlett draws the caption buttons; a prefix made before fonts-wine was
# installed lacks it.
cp -n /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
export WINEPREFIX="$prefix" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
for dpi in 96 192; do
  echo "== $dpi DPI"
  wineserver -w 2>/dev/null || true
  configure_prefix "$prefix" "$dpi"
  bash "$root/tests/ui/dialog_scenarios.sh" "$module" "$driver" "$planted" "$vyx" \
    "$work/run-$dpi" "$root/tests/ui/screenshot_scenarios.txt" || echo "(some scenarios failed; see above)"
  for bmp in "$work/run-$dpi"/shots/*.bmp; do
    [ -f "$bmp" ] || continue
    name="$(basename "$bmp" .bmp)"
    to_png "$bmp" "$out/$name-$dpi.png"
    echo "   $out/$name-$dpi.png"
  done
done
