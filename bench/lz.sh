#!/bin/sh
# Method-29 LZ benchmark on the fixed corpus (bench/corpus.sh), against
# gzip -9, zstd -19 --long=22 and xz -9 measured in the same run.
#
#   bench/lz.sh            (needs g++, cmake, gzip, zstd, xz, python3)
#
# Sizes: our packed stream (-m3, -m5) and the peers' files, with ratios
# ours/theirs (< 1 is smaller for us). Speeds in MB/s of input, from the
# processor time of the processes (the machine is shared, so wall time says
# little); decoding is the median of 5 runs of whole commands, single
# thread: `vyx t` (decode and check) against `gzip -dc >/dev/null`, `vyx x`
# into a temporary folder against `gzip -dc >file` there, ratios
# ours/theirs (> 1 is faster for us). Goals: decoding at least 1.0x gzip -dc
# on every file; -m5 at most 0.85x gzip -9 on the whole corpus; -m3 encoding
# at least 10 MB/s.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$root/bench/out/corpus
[ -f "$corpus/text.txt" ] || "$root/bench/corpus.sh" >/dev/null
build=${VYX_BENCH_BUILD:-$root/bench/out/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF >/dev/null
nice cmake --build "$build" -j2 --target vyx >/dev/null
vyx=$build/tools/vyx/vyx
tool=$build/lz_tool
nice g++ -std=c++17 -O2 -DNDEBUG -I"$root/src" -o "$tool" "$root/bench/lz_tool.cpp" \
  "$root"/src/pack/*.cpp "$root"/src/unpack/*.cpp "$root"/src/crypt/*.cpp "$root/src/base/base.cpp" -lpthread

runs=5
t() { python3 "$root/bench/timecmd.py" "$runs" "$1" | cut -d' ' -f1; }
mbs() { awk -v b="$1" -v s="$2" 'BEGIN { if (s <= 0) print "-"; else printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0 || a == "-") print "-"; else printf "%.2f", a / b }'; }
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

echo "method-29 LZ benchmark ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
echo
printf "%-14s %9s %9s %9s %9s %9s %9s %6s %6s %6s %6s\n" file bytes m3 m5 gzip-9 zstd-19 xz-9 \
  m5/gz m5/zs m5/xz m3MB/s
tot_in=0; tot3=0; tot5=0; totgz=0; totzs=0; totxz=0; totc3=0
speeds=$tmp/speeds
: > "$speeds"
for path in "$corpus"/*; do
  f=$(basename "$path")
  size=$(stat -c %s "$path")
  r3=$(nice "$tool" "$path" 3 1 1)
  r5=$(nice "$tool" "$path" 5 1 1)
  s3=$(field "$r3" size); c3=$(field "$r3" enc_cpu); s5=$(field "$r5" size); d5=$(field "$r5" dec_cpu)
  gz=$(gzip -9 -c "$path" | tee "$tmp/$f.gz" | wc -c)
  zs=$(nice zstd -q -19 --long=22 -c "$path" | tee "$tmp/$f.zst" | wc -c)
  xzs=$(nice xz -9 -c "$path" | tee "$tmp/$f.xz" | wc -c)
  printf "%-14s %9d %9d %9d %9d %9d %9d %6s %6s %6s %6s\n" "$f" "$size" "$s3" "$s5" "$gz" "$zs" "$xzs" \
    "$(ratio "$s5" "$gz")" "$(ratio "$s5" "$zs")" "$(ratio "$s5" "$xzs")" "$(mbs "$size" "$c3")"
  tot_in=$((tot_in + size)); tot3=$((tot3 + s3)); tot5=$((tot5 + s5))
  totgz=$((totgz + gz)); totzs=$((totzs + zs)); totxz=$((totxz + xzs))
  totc3=$(awk -v a="$totc3" -v b="$c3" 'BEGIN { print a + b }')

  # Decoding: whole commands, the -m5 archive of this one file.
  nice "$vyx" a -q -m5 "$tmp/$f.vyx" "$path"
  mkdir -p "$tmp/x"
  vt=$(t "$vyx t -q '$tmp/$f.vyx'")
  vx=$(t "cd '$tmp/x' && $vyx x -q -y '$tmp/$f.vyx'")
  gt=$(t "gzip -dc '$tmp/$f.gz' >/dev/null")
  gx=$(t "gzip -dc '$tmp/$f.gz' >'$tmp/x/$f'")
  zt=$(t "zstd -q -dc '$tmp/$f.zst' >/dev/null")
  xt=$(t "xz -dc '$tmp/$f.xz' >/dev/null")
  echo "$f $size $vt $vx $gt $gx $zt $xt $d5" >> "$speeds"
  rm -rf "$tmp/x"
done
printf "%-14s %9d %9d %9d %9d %9d %9d %6s %6s %6s %6s\n" all "$tot_in" "$tot3" "$tot5" "$totgz" "$totzs" \
  "$totxz" "$(ratio "$tot5" "$totgz")" "$(ratio "$tot5" "$totzs")" "$(ratio "$tot5" "$totxz")" \
  "$(mbs "$tot_in" "$totc3")"
echo "goal: m5/gz for all <= 0.85; m3 encoding >= 10 MB/s"

echo
echo "decoding, MB/s (processor time, median of $runs):"
printf "%-14s %8s %8s %6s %8s %6s %9s %8s %8s\n" file "vyx t" "gzip -dc" "t/gz" "vyx x" "x/gz" \
  "decoder" "zstd -dc" "xz -dc"
while read -r f size vt vx gt gx zt xt d5; do
  printf "%-14s %8s %8s %6s %8s %6s %9s %8s %8s\n" "$f" "$(mbs "$size" "$vt")" "$(mbs "$size" "$gt")" \
    "$(ratio "$gt" "$vt")" "$(mbs "$size" "$vx")" "$(ratio "$gx" "$vx")" "$(mbs "$size" "$d5")" \
    "$(mbs "$size" "$zt")" "$(mbs "$size" "$xt")"
done < "$speeds"
echo "decoder: the decoder alone, in process (bench/lz_tool), without the command's start-up"
echo "goal: t/gz and x/gz >= 1.0 on every file (stretch 1.5)"

echo
echo "x86 DLLs, filters on and off:"
dll=$corpus/x86_dlls.bin
for level in 3 5; do
  on=$(field "$(nice "$tool" "$dll" $level 1 1 1)" size)
  off=$(field "$(nice "$tool" "$dll" $level 1 1 0)" size)
  printf "  -m%s  filters %9d   no filters %9d   on/off %s\n" "$level" "$on" "$off" "$(ratio "$on" "$off")"
done
