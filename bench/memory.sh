#!/bin/sh
# Peak resident memory of the native module while it extracts a 1 GiB solid
# installer, once with LZ blocks and once with the context model (order 8,
# the model's declared size $VYX_BENCH_PPM_MB MiB, default 64). The data is
# the corpus (bench/corpus.sh) over and over, each copy through its own byte
# permutation, so that neither the window nor the model can reuse an earlier
# copy. Peak and time from /usr/bin/time; the output is verified. LZ runs
# $VYX_BENCH_RUNS times (default 5), the slow context model
# $VYX_BENCH_PPM_RUNS times (default 1; the peak is the same every run).
# Writes its table into bench/README.md.
#   bench/memory.sh      (needs g++, cmake, python3, GNU time; 4 GiB free in TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${VYX_BENCH_RUNS:-5}
ppm_runs=${VYX_BENCH_PPM_RUNS:-1}
ppm_mb=${VYX_BENCH_PPM_MB:-64}
mib=${VYX_BENCH_MB:-1024}
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (apt-get install time)" >&2; exit 2; }
corpus=$root/bench/out/corpus
[ -f "$corpus/text.txt" ] || sh "$root/bench/corpus.sh" >/dev/null
build=${VYX_BENCH_BUILD:-$root/bench/out/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF >/dev/null
nice cmake --build "$build" -j2 --target vyx vyxsfx >/dev/null
vyx=$build/tools/vyx/vyx
module=$build/src/vyxsfx

# $mib MiB in 16 files.
mkdir -p "$tmp/src"
python3 - "$corpus" "$tmp/src" "$mib" <<'EOF'
import os, random, sys
corpus, out, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
unit = b"".join(open(os.path.join(corpus, n), "rb").read() for n in sorted(os.listdir(corpus)))
rng = random.Random(1)
per = mib * 1048576 // 16
for i in range(16):
    with open(os.path.join(out, "part%02d.bin" % i), "wb") as f:
        left = per
        while left > 0:
            perm = list(range(256))
            rng.shuffle(perm)
            piece = unit[:left].translate(bytes(perm))
            f.write(piece)
            left -= len(piece)
EOF

table=$tmp/table
{
  echo "## Peak memory while extracting (bench/memory.sh)"
  echo
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'); \`bench/memory.sh\`."
  echo "The native module (\`./setup -s\`) extracting one solid installer of $mib MiB in 16"
  echo "files; peak resident memory (maximum resident set of the process) and processor"
  echo "time, median (min-max) of the runs."
  echo
  echo "| blocks | packed bytes | runs | peak MiB | time s | peak limit MiB |"
  echo "|---|---:|---:|---|---|---:|"
} > "$table"

measure() {  # name, label, vyx options, runs, limit
  name=$1 label=$2 opts=$3 n=$4 limit=$5
  (cd "$tmp" && nice "$vyx" a -q -s $opts --sfx "$module" "setup_$name" src)
  packed=$(stat -c %s "$tmp/setup_$name")
  : > "$tmp/peaks"
  i=0
  while [ $i -lt "$n" ]; do
    rm -rf "$tmp/target" && mkdir "$tmp/target"
    (cd "$tmp/target" && /usr/bin/time -f "%M %U %S" -o "$tmp/time" "../setup_$name" -s)
    cat "$tmp/time" >> "$tmp/peaks"
    i=$((i + 1))
  done
  diff -r -q "$tmp/src" "$tmp/target/src" >/dev/null || { echo "$name: extracted files differ" >&2; exit 1; }
  rm -rf "$tmp/target" "$tmp/setup_$name"
  sort -n "$tmp/peaks" | awk -v name="$label" -v p="$packed" -v n="$n" -v lim="$limit" '
    { peak[NR] = $1 / 1024; cpu[NR] = $2 + $3 }
    END {
      m = int((NR + 1) / 2)
      # peaks are sorted; the times separately
      for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++) if (cpu[j] < cpu[i]) { t = cpu[i]; cpu[i] = cpu[j]; cpu[j] = t }
      printf "| %s | %d | %d | %.1f (%.1f-%.1f) | %.1f (%.1f-%.1f) | %s |\n",
        name, p, n, peak[m], peak[1], peak[NR], cpu[m], cpu[1], cpu[NR], lim }' >> "$table"
}

measure lz "LZ" "-m3 -mc=lz" "$runs" 64
measure ppm "context model, order 8, $ppm_mb MiB" "-m3 -mc=ppm:8:$ppm_mb" "$ppm_runs" "$((ppm_mb + 16))"
{
  echo
  echo "peak limit: the aim for the module (64 MiB with LZ, the model's declared size + 16 MiB"
  echo "with the context model)."
} >> "$table"
cat "$table"
python3 "$root/bench/put_table.py" memory < "$table"
