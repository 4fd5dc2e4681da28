#!/bin/sh
# LZ decoding as a user meets it: whole commands against zlib's and
# libdeflate's command-line tools on the corpus (bench/corpus.sh) and on text
# of 100 KB to 100 MB, like with like:
#   vyx t            against  pigz -t -p1            (test mode, nothing written)
#   vyx x -o DIR     against  pigz -dc -p1 > FILE    (decompression to a file)
#   the decoder alone (in process, bench/lz_tool)  against  libdeflate-gunzip -t
# Archives are -m3 (LZ), the peers' files gzip -9 from pigz. Times are the
# processor time of the whole process, median of $VYX_BENCH_RUNS (default 5)
# paired runs (ours and the peer in turn), with min-max of the pair ratios;
# a ratio > 1 means ours is faster. Writes its table into bench/README.md.
#   bench/lz_decode.sh     (needs g++, cmake, python3, pigz, libdeflate-tools)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${VYX_BENCH_RUNS:-5}
for tool in pigz libdeflate-gunzip python3 cmake g++; do
  command -v "$tool" >/dev/null || {
    echo "$tool not found (apt-get install pigz libdeflate-tools python3 cmake g++)" >&2
    exit 2
  }
done
corpus=$root/bench/out/corpus
[ -f "$corpus/text.txt" ] || sh "$root/bench/corpus.sh" >/dev/null
build=${VYX_BENCH_BUILD:-$root/bench/out/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF >/dev/null
nice cmake --build "$build" -j2 --target vyx >/dev/null
vyx=$build/tools/vyx/vyx
tool=$build/lz_tool
nice g++ -std=c++17 -O2 -DNDEBUG -I"$root/src" -o "$tool" "$root/bench/lz_tool.cpp" \
  "$root"/src/pack/*.cpp "$root"/src/unpack/*.cpp "$root"/src/crypt/*.cpp "$root/src/base/base.cpp" -lpthread

# Text of fixed sizes: the corpus text and headers over and over.
cat "$corpus/text.txt" "$corpus/headers.tar" > "$tmp/unit"
mkdir -p "$tmp/files"
for size in 100000 1000000 10000000 100000000; do
  python3 -c "
import sys
unit = open(sys.argv[1], 'rb').read()
n = int(sys.argv[2])
data = unit * (n // len(unit) + 1)
open(sys.argv[3], 'wb').write(data[:n])" "$tmp/unit" "$size" "$tmp/files/text_$size"
done
cp "$corpus"/* "$tmp/files/"

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
med() { echo "$1" | cut -d, -f1; }
spread() { echo "$1" | awk -F, '{ printf "%.2fx (%.2f-%.2f)", $1, $2, $3 }'; }
ms() { awk -v s="$(med "$1")" 'BEGIN { printf "%.1f", s * 1000 }'; }

table=$tmp/table
{
  echo "## LZ decoding, whole commands (bench/lz_decode.sh)"
  echo
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'); \`bench/lz_decode.sh\`, $runs paired runs."
  echo "Processor time of the whole process (ms, median); ratio = peer time / our time, median"
  echo "(min-max) of the pairs, > 1 = ours faster. Archives -m3, peers' files gzip -9 (pigz)."
  echo
  echo "| file | bytes | vyx t | pigz -t -p1 | t ratio | vyx x | pigz -dc >file | x ratio |" \
    "decoder MB/s | libdeflate-gunzip -t MB/s | decoder ratio |"
  echo "|---|---:|---:|---:|---|---:|---:|---|---:|---:|---|"
} > "$table"

for path in "$tmp"/files/*; do
  f=$(basename "$path")
  size=$(stat -c %s "$path")
  "$vyx" a -q -m3 "$tmp/$f.vyx" "$path"
  pigz -9 -c < "$path" > "$tmp/$f.gz"
  mkdir -p "$tmp/x"
  t=$(python3 "$root/bench/pairtime.py" "$runs" "$vyx t -q $tmp/$f.vyx" "pigz -t -p1 $tmp/$f.gz")
  x=$(python3 "$root/bench/pairtime.py" "$runs" "$vyx x -q -y -o $tmp/x $tmp/$f.vyx" \
    "pigz -dc -p1 $tmp/$f.gz > $tmp/x/$f.out")
  cmp -s "$tmp/x/$f" "$path" || { echo "extraction of $f differs" >&2; exit 1; }
  rm -rf "$tmp/x"
  # The decoder alone (median of the runs, in process) against the fastest
  # gzip decoder's whole command.
  dec=$(field "$(nice "$tool" "$path" 3 "$runs" 1 1)" dec_cpu)
  ld=$(python3 "$root/bench/pairtime.py" "$runs" "libdeflate-gunzip -t $tmp/$f.gz" \
    "libdeflate-gunzip -t $tmp/$f.gz")
  ldt=$(med "$(field "$ld" a)")
  awk -v f="$f" -v n="$size" -v vt="$(ms "$(field "$t" a)")" -v pt="$(ms "$(field "$t" b)")" \
      -v tr="$(spread "$(field "$t" ratio)")" -v vx="$(ms "$(field "$x" a)")" \
      -v px="$(ms "$(field "$x" b)")" -v xr="$(spread "$(field "$x" ratio)")" \
      -v d="$dec" -v l="$ldt" 'BEGIN {
    if (d <= 0) d = 1e-4; if (l <= 0) l = 1e-3
    printf "| %s | %d | %s | %s | %s | %s | %s | %s | %.0f | %.0f | %.2fx |\n",
      f, n, vt, pt, tr, vx, px, xr, n / d / 1e6, n / l / 1e6, l / d }' >> "$table"
  rm -f "$tmp/$f.vyx" "$tmp/$f.gz"
done
{
  echo
  echo "decoder: bench/lz_tool, the decoder over memory (median of $runs runs); its peer is"
  echo "libdeflate-gunzip's whole command, start-up included."
} >> "$table"
cat "$table"
python3 "$root/bench/put_table.py" lz_decode < "$table"
