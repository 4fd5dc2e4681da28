#!/bin/sh
# Context-model (PPM) blocks against 7-Zip's PPMd at equal order and memory,
# plus xz -9 and bzip2 -9 sizes, on text, C++ source and the whole corpus.
# Sizes are packed bytes; decode time is the CPU time (user + sys) of the whole
# decoding command, best of $VYX_BENCH_RUNS (default 3) alternating runs, with
# output verified. Ratios: size ours/7z (< 1 is better for us), decode speed
# ours/7z (> 1 is better for us).
#   bench/ppm.sh      (needs g++, cmake, 7zz or 7z, xz, bzip2)
# VYX_BUILD_DIR: build directory with the libraries (default build-bench-ppm).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VYX_BUILD_DIR:-$root/build-bench-ppm}
runs=${VYX_BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sevenzip=$(command -v 7zz || command -v 7z || true)
[ -n "$sevenzip" ] || { echo "7zz/7z not found (apt-get install 7zip)"; exit 1; }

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

cpu() {  # CPU seconds of a command; its stdout goes to $work/out
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > "$work/out"
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
size() { wc -c < "$1" | tr -d ' '; }

echo "PPM benchmark ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $runs runs)"
printf "%-7s %-10s %10s %10s %7s | %8s %8s %6s | %8s %8s %8s %8s %8s\n" \
  data config ours 7z size ours_MB/s 7z_MB/s speed enc_s xz-9 bzip2-9 ours/xz ours/bz2
for name in text source all; do
  in=$work/$name.bin
  n=$(size "$in")
  xzs=$(xz -9 -c "$in" | wc -c)
  bzs=$(bzip2 -9 -c "$in" | wc -c)
  for config in "8 64" "16 256"; do
    set -- $config
    order=$1 mem=$2
    enc=$("$tool" e "$in" "$work/p.ppm" "$order" "$mem" | sed 's/enc_s=//')
    ours=$(size "$work/p.ppm")
    rm -f "$work/p.7z"
    "$sevenzip" a -bd -m0=PPMd:mem=${mem}m:o=$order "$work/p.7z" "$in" > /dev/null
    theirs=$(size "$work/p.7z")
    best_ours="" best_7z=""
    i=0
    while [ $i -lt "$runs" ]; do
      t=$(cpu "$tool" d "$work/p.ppm")
      cmp -s "$work/out" "$in" || { echo "round trip FAILED on $name"; exit 1; }
      best_ours=$(min "$t" "$best_ours")
      t=$(cpu "$sevenzip" x -so "$work/p.7z")
      cmp -s "$work/out" "$in" || { echo "7z output differs on $name"; exit 1; }
      best_7z=$(min "$t" "$best_7z")
      i=$((i + 1))
    done
    awk -v d="$name" -v c="o=$order,${mem}m" -v n="$n" -v a="$ours" -v b="$theirs" \
        -v ta="$best_ours" -v tb="$best_7z" -v e="$enc" -v x="$xzs" -v z="$bzs" 'BEGIN {
      if (ta <= 0) ta = 0.001; if (tb <= 0) tb = 0.001
      printf "%-7s %-10s %10d %10d %6.3fx | %8.1f %8.1f %5.2fx | %8.2f %8d %8d %7.3fx %7.3fx\n",
        d, c, a, b, a / b, n / ta / 1e6, n / tb / 1e6, tb / ta, e, x, z, a / x, a / z }'
  done
done
echo "size = ours/7z (goal <= 1.02), speed = our decode throughput / 7z's (goal >= 1.0)"
