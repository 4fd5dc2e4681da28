#!/bin/sh
# Context-model (PPM) blocks against 7-Zip's PPMd at equal order and memory,
# plus xz -9 sizes, on text, C++ source and the whole corpus.
# Sizes are packed bytes; encode and decode times are the processor time of
# the whole command, median of $VYX_BENCH_RUNS (default 5) paired runs (ours
# and 7-Zip in turn) with the spread of the pair ratios; output verified.
# Ratios: size ours/7z (< 1 is better for us), speed 7z time / ours (> 1 is
# better for us). Writes its table into bench/README.md.
#   bench/ppm.sh      (needs g++, cmake, python3, 7zz or 7z, xz)
# VYX_BUILD_DIR: build directory with the libraries (default build-bench-ppm).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VYX_BUILD_DIR:-$root/build-bench-ppm}
runs=${VYX_BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sevenzip=$(command -v 7zz || command -v 7z || true)
[ -n "$sevenzip" ] || { echo "7zz/7z not found (apt-get install 7zip)"; exit 2; }
for t in xz python3; do
  command -v "$t" >/dev/null || { echo "$t not found (apt-get install xz-utils python3)"; exit 2; }
done

# The driver, against the libraries of a Release build; when the tree's
# library build is broken by work in progress elsewhere, from the sources.
tool=$work/ppm_tool
if { [ -f "$build/CMakeCache.txt" ] ||
     cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF; } >/dev/null 2>&1 &&
   cmake --build "$build" -j2 --target vyx_pack vyx_unpack >/dev/null 2>&1; then
  g++ -std=c++17 -O2 -I"$root/src" -o "$tool" "$root/bench/ppm_tool.cpp" \
    "$build/src/libvyx_pack.a" "$build/src/libvyx_unpack.a" "$build/src/libvyx_crypt.a" \
    "$build/src/libvyx_base.a"
else
  echo "(library build failed; compiling the decoder and PPM encoder sources directly)"
  g++ -std=c++17 -O3 -DNDEBUG -I"$root/src" -o "$tool" "$root/bench/ppm_tool.cpp" \
    "$root"/src/pack/ppm_*.cpp "$root"/src/unpack/*.cpp "$root"/src/crypt/*.cpp \
    "$root/src/base/base.cpp"
fi

# Corpus: bench/corpus.sh builds it; "all" is every corpus file in one stream.
sh "$root/bench/corpus.sh" >/dev/null
corpus=$root/bench/out/corpus
cat "$corpus"/* > "$work/all.bin"
cp "$corpus/text.txt" "$work/text.bin"
cp "$corpus/headers.tar" "$work/source.bin"

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
med() { echo "$1" | cut -d, -f1; }
spread() { echo "$1" | awk -F, '{ printf "%.2fx (%.2f-%.2f)", $1, $2, $3 }'; }
size() { wc -c < "$1" | tr -d ' '; }

table=$work/table
{
  echo "## Context model against PPMd (bench/ppm.sh)"
  echo
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'); \`bench/ppm.sh\`, $runs paired runs."
  echo "Ours: bench/ppm_tool (one entry through the block decoder, output to a file); peer:"
  echo "\`$(basename "$sevenzip")\` with PPMd at the same order and memory. Speed ratio = peer's"
  echo "processor time / ours, median (min-max) of the pairs, > 1 = ours faster; size = ours / peer."
  echo
  echo "| data | bytes | order, memory | ours bytes | PPMd bytes | size | decode MB/s | PPMd MB/s |" \
    "decode ratio | encode MB/s | PPMd MB/s | encode ratio | xz -9 | ours/xz |"
  echo "|---|---:|---|---:|---:|---|---:|---:|---|---:|---:|---|---:|---|"
} > "$table"
for name in text source all; do
  in=$work/$name.bin
  n=$(size "$in")
  xzs=$(xz -9 -c "$in" | wc -c)
  for config in "8 64" "16 256"; do
    set -- $config
    order=$1 mem=$2
    enc=$(python3 "$root/bench/pairtime.py" "$runs" "$tool e $in $work/p.ppm $order $mem" \
      "sh -c 'rm -f $work/p.7z && exec $sevenzip a -bd -m0=PPMd:mem=${mem}m:o=$order $work/p.7z $in'")
    ours=$(size "$work/p.ppm")
    theirs=$(size "$work/p.7z")
    dec=$(python3 "$root/bench/pairtime.py" "$runs" "$tool d $work/p.ppm > $work/out" \
      "$sevenzip x -so $work/p.7z > $work/out7")
    cmp -s "$work/out" "$in" || { echo "round trip FAILED on $name"; exit 1; }
    cmp -s "$work/out7" "$in" || { echo "7z output differs on $name"; exit 1; }
    awk -v d="$name" -v c="o=$order, ${mem} MiB" -v n="$n" -v a="$ours" -v b="$theirs" \
        -v da="$(med "$(field "$dec" a)")" -v db="$(med "$(field "$dec" b)")" \
        -v dr="$(spread "$(field "$dec" ratio)")" \
        -v ea="$(med "$(field "$enc" a)")" -v eb="$(med "$(field "$enc" b)")" \
        -v er="$(spread "$(field "$enc" ratio)")" -v x="$xzs" 'BEGIN {
      if (da <= 0) da = 0.001; if (db <= 0) db = 0.001; if (ea <= 0) ea = 0.001; if (eb <= 0) eb = 0.001
      printf "| %s | %d | %s | %d | %d | %.3fx | %.1f | %.1f | %s | %.1f | %.1f | %s | %d | %.3fx |\n",
        d, n, c, a, b, a / b, n / da / 1e6, n / db / 1e6, dr, n / ea / 1e6, n / eb / 1e6, er, x, a / x }' >> "$table"
  done
done
cat "$table"
python3 "$root/bench/put_table.py" ppm < "$table"
