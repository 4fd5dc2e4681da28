#!/usr/bin/env bash
# Writes vyx-made seed archives for the archive fuzzer into
# fuzz/corpus/archive_fuzz/ (files named vyx_*, or PREFIX_*). Each seed is
# one byte that tells the fuzzer whether the password "fuzz" is known (odd)
# or not (even), followed by the archive. Run after building vyx:
#   tests/builder/make_fuzz_seeds.sh [BUILD_DIR [PREFIX]]
# The fuzz build derives keys in a few rounds (scripts/fuzz.sh), so its
# fuzzer cannot decrypt the encrypted seeds of a normal build: run this once
# more with build-fuzz and the prefix "fastkeys" for seeds it can decrypt
# (only the encrypted ones differ).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
vyx="${1:-$root/build-g}/tools/vyx/vyx"
prefix="${2:-vyx}"
out="$root/fuzz/corpus/archive_fuzz"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs: text, a folder with a Unicode name, a 24-bit bitmap, 16-bit audio
# and x86 code with many relative calls, so that the filters come into play.
mkdir -p in/文件夹
for i in $(seq 1 60); do echo "line $i of the seed text, line $((i * 7 % 13))"; done >in/text.txt
printf 'short\n' >in/文件夹/短.txt
python3 - <<'PY'
import struct, math
w = h = 24
row = bytearray()
pix = bytearray()
for y in range(h):
    for x in range(w):
        pix += bytes((x * 10 % 256, y * 10 % 256, (x + y) * 5 % 256))
bmp = b'BM' + struct.pack('<IHHI', 54 + len(pix), 0, 0, 54)
bmp += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pix), 2835, 2835, 0, 0) + pix
open('in/image.bmp', 'wb').write(bmp)
samples = b''.join(struct.pack('<h', int(8000 * math.sin(i / 9.0))) for i in range(1500))
wav = b'RIFF' + struct.pack('<I', 36 + len(samples)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 22050, 44100, 2, 16)
wav += b'data' + struct.pack('<I', len(samples)) + samples
open('in/sound.wav', 'wb').write(wav)
code = bytearray()
for i in range(400):
    code += bytes((0x55, 0x8B, 0xEC, 0xE8)) + struct.pack('<i', -(i * 37 % 4000)) + bytes((0x5D, 0xC3))
open('in/code.exe', 'wb').write(b'MZ' + bytes(62) + code)
PY
printf 'Title=Seed\nText=%s\nSilent=1\n' "种子" >script.txt

seed() {  # NAME PASSWORD-BYTE VYX-OPTIONS... INPUTS
  local name="$1" pw="$2"
  shift 2
  "$vyx" a -q a.vyx "$@"
  { printf "\\x$pw"; cat a.vyx; } >"$out/${prefix}_$name"
  rm -f a.vyx
}
seed store 00 -m0 -z script.txt in/text.txt in/文件夹
seed lz 00 -m3 in/text.txt in/文件夹
seed solid 00 -m3 -s in/text.txt in/文件夹 in/sound.wav
seed ppm 00 -m3 -mc=ppm:4:2 in/text.txt
seed filters 00 -m3 in/image.bmp in/sound.wav in/code.exe
seed encrypted 01 -m3 -pfuzz in/text.txt
seed headers 01 -m0 -hpfuzz -z script.txt in/文件夹
seed nopassword 00 -m0 -pfuzz in/文件夹
ls -l "$out/${prefix}"_*
