#!/usr/bin/env bash
# The installer's dialogs end to end under Wine: makes the installers of the
# scenarios in dialog_scenarios.txt with the native builder, then plays all
# of them in one run of the driver (one Wine session).
#
#   dialog_scenarios.sh MODULE DRIVER PLANTED_DLL VYX WORKDIR [SCENARIOS]
#
# MODULE is vyxsfx.exe, DRIVER dialog_driver.exe, PLANTED_DLL planted.dll,
# VYX the native builder. WORKDIR is emptied and receives one folder per
# scenario and the screenshots the scenarios take (shots/*.bmp).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
module=$(realpath "$1") driver=$(realpath "$2") planted=$(realpath "$3")
vyx=$(realpath -m "$4") work=$(realpath -m "$5")
scenarios=$(realpath "${6:-$here/dialog_scenarios.txt}")
if [ ! -x "$vyx" ]; then
  echo "dialog_scenarios: the native builder $vyx is missing (build the native tree first)" >&2
  exit 1
fi

# A small file system left mounted by an earlier run would stop the removal.
umount "$work/disk-full/small" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/shots" "$work/src"
cd "$work/src"

# Makes installer $1 from the files $3... with script $2 ("-" for none);
# extra builder options go in VYX_OPTS.
pack() {
  local out=$1 script=$2
  shift 2
  local opts=(-q ${VYX_OPTS:-})
  [ "$script" != - ] && opts+=(-z "$script")
  "$vyx" a "${opts[@]}" --sfx "${MODULE:-$module}" "$out" "$@"
}

# Libraries the installer loads at run time, planted beside it and in its
# current folder: none may ever be loaded from there.
plant() {
  local dir
  for dir in "$@"; do
    mkdir -p "$dir"
    for name in riched32 riched20 msftedit comctl32 comdlg32 shell32 shlwapi ole32 oleaut32 \
      uxtheme version urlmon mshtml ieframe; do
      cp "$planted" "$dir/$name.dll"
    done
  done
}

printf 'hello' >readme.txt
for i in 1 2 3 4 5; do printf 'new %s' $i >a$i.txt; done
printf 'secret one' >s1.txt
printf 'secret two' >s2.txt
# Text of 6 MB that the context model packs well and decodes slowly: long
# enough an extraction to see and cancel under emulation.
python3 - <<'EOF'
import random
rng = random.Random(11)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
with open('big.txt', 'w') as f:
    n = 0
    while n < 6 << 20:
        line = ' '.join(rng.choice(words) for _ in range(12)) + '\n'
        f.write(line)
        n += len(line)
EOF
head -c 300000 big.txt >part.txt

# A clean run, with planted libraries beside the installer (bin/) and in
# the current folder; one planted copy is loaded on purpose to show the
# copies work.
mkdir -p "$work/interactive/bin"
pack "$work/interactive/bin/setup.exe" - readme.txt
plant "$work/interactive" "$work/interactive/bin"
mkdir -p "$work/interactive/check"
cp "$planted" "$work/interactive/check/planted-check.dll"

# A catalog in front of the archive: translated texts, the start dialog
# scaled to 120 % x 110 %.
mkdir -p "$work/catalog"
python3 - "$module" "$work/catalog/module.exe" <<'EOF'
import sys, zlib
def key(kind, context, text):
    return '%08x' % (zlib.crc32((kind + context).encode('gbk') + text.encode('gbk')) & 0xffffffff)
lines = ['**' + '*messages**',
         key('$', 'STARTDLG', '') + '="120*110"',
         key('$', 'STARTDLG', 'Orvex 自解压文件') + '="Translated Setup"',
         key('$', 'STARTDLG', '安装') + '="Install"',
         key('$', 'STARTDLG', '取消') + '="Cancel"',
         key('s', '', '选择目标文件夹') + '="Pick the target folder"']
with open(sys.argv[1], 'rb') as f:
    module = f.read()
with open(sys.argv[2], 'wb') as f:
    f.write(module + ('\r\n'.join(lines) + '\r\n').encode('ascii'))
EOF
MODULE="$work/catalog/module.exe" pack "$work/catalog/setup.exe" - readme.txt
rm "$work/catalog/module.exe"

mkdir -p "$work/cancel-during"
VYX_OPTS="-m5 -mc=ppm" pack "$work/cancel-during/setup.exe" - big.txt

# Existing files for every answer of the replace prompt.
for run in replace-answers replace-no-to-all replace-cancel; do
  mkdir -p "$work/$run"
  pack "$work/$run/setup.exe" - a1.txt a2.txt a3.txt a4.txt a5.txt
  for i in 1 2 3 4 5; do printf 'old' >"$work/$run/a$i.txt"; done
done

for run in password-right password-wrong password-cancel; do
  mkdir -p "$work/$run"
  VYX_OPTS="-psecret" pack "$work/$run/setup.exe" - s1.txt s2.txt
done

# Two volumes; the second is renamed, so the installer asks for it.
mkdir -p "$work/next-volume"
VYX_OPTS="-m0 -v 400k" pack "$work/next-volume/setup.exe" - part.txt
mv "$work/next-volume/setup.v00" "$work/next-volume/moved.v00"
plant "$work/next-volume"

# The sample's title and HTML text (shown as plain text: the tests run
# without the browser engine).
mkdir -p "$work/sample"
sed -n '/^Title=/p;/^Text/,/^}/p' "$root/sample/setup-script.txt" >sample-script.txt
pack "$work/sample/setup.exe" sample-script.txt readme.txt

# A destination below a file cannot be entered.
mkdir -p "$work/no-entry"
pack "$work/no-entry/setup.exe" - readme.txt
printf 'x' >"$work/no-entry/blocker"

# A licence, accepted in one run and declined in the other.
printf 'License=Terms\r\n{\r\nUse it kindly & well.\r\n}\r\n' >license-script.txt
for run in license-accept license-decline; do
  mkdir -p "$work/$run"
  pack "$work/$run/setup.exe" license-script.txt readme.txt
done

# Unattended runs with a log: the licence accepted by switch or declined,
# and a password from a file that the log never shows.
for run in unattended unattended-decline; do
  mkdir -p "$work/$run"
  pack "$work/$run/setup.exe" license-script.txt readme.txt
done
mkdir -p "$work/unattended-password"
VYX_OPTS="-psecret" pack "$work/unattended-password/setup.exe" - s1.txt s2.txt
printf 'secret\r\n' >"$work/unattended-password/pw.txt"

# Silent modes 1 and 2, with data that takes a while to decode: the
# window of mode 2 is up long enough to be seen, and mode 1 had the time
# to show one.
for mode in 1 2; do
  mkdir -p "$work/silent-$mode"
  printf 'Silent=%s\r\n' $mode >silent-$mode.txt
  VYX_OPTS="-m5 -mc=ppm" pack "$work/silent-$mode/setup.exe" silent-$mode.txt part.txt
done

# An author's own icon (a red disc, 32 x 32), put in by vyx sfx: the
# screenshots show it in the caption.
mkdir -p "$work/author-icon"
python3 - author.ico <<'EOF'
import struct, sys
n = 32
pixels = b''
for y in range(n - 1, -1, -1):  # bottom-up rows
    for x in range(n):
        inside = (x - 15.5) ** 2 + (y - 15.5) ** 2 <= 14.5 ** 2
        pixels += bytes((40, 40, 200, 255)) if inside else bytes(4)
image = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0) + pixels + bytes(n * 4)
entry = struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(image), 22)
open(sys.argv[1], 'wb').write(struct.pack('<HHH', 0, 1, 1) + entry + image)
EOF
"$vyx" sfx -q --module "$module" --icon author.ico "$work/author-icon/setup.exe" readme.txt

# A destination on a full disk: a 256 KiB file system of its own (root may
# mount one; elsewhere the scenario is left out).
mkdir -p "$work/disk-full/small"
head -c 1000000 /dev/urandom >noise.bin
VYX_OPTS="-m0" pack "$work/disk-full/setup.exe" - noise.bin
if mount -t tmpfs -o size=256k tmpfs "$work/disk-full/small" 2>/dev/null; then
  trap 'umount "$work/disk-full/small" 2>/dev/null || true' EXIT
else
  echo "dialog_scenarios: no small file system could be mounted; the disk-full scenario is left out"
  python3 - "$scenarios" "$work/scenarios.txt" <<'EOF'
import sys
blocks = open(sys.argv[1], encoding='utf-8').read().split('\nscenario ')
kept = [b for b in blocks if not b.startswith('disk-full')]
open(sys.argv[2], 'w', encoding='utf-8').write('\nscenario '.join(kept))
EOF
  scenarios="$work/scenarios.txt"
fi

# Wine's own Windows path of the work folder.
winwork="Z:$(printf '%s' "$work" | tr / '\\')"
winscen="Z:$(printf '%s' "$scenarios" | tr / '\\')"
export WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=zh_CN.UTF-8
# The browser engine is switched off: the text views show their plain-text
# form, and Wine never offers to download the engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d;mscoree,mshtml="
# The driver's output goes through a file (see scripts/wine_run.sh).
run="wine '$driver' '$winscen' '$winwork' >'$work/driver.log' 2>&1 </dev/null; status=\$?; cat '$work/driver.log'; exit \$status"
if [ -n "${VYX_WINE_SESSION:-}" ]; then
  bash -c "$run"
else
  "$root/scripts/wine_session.sh" "$run"
fi
