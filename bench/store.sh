#!/usr/bin/env bash
# Extraction speed of stored data: `vyx x` of a stored archive against what
# the system itself needs for the same bytes, `cat` of the archive to
# /dev/null plus `cp -r` of the source files, for a stored and a stored and
# encrypted archive. Median and spread of VYX_BENCH_RUNS (default 5) paired
# runs; the output is verified against the source; everything is removed
# afterwards. Writes its table into bench/README.md.
#   VYX=path/to/vyx  VYX_BENCH_MB=1024  VYX_BENCH_RUNS=5  bench/store.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vyx=${VYX:-}
if [ -z "$vyx" ]; then
  for c in "$root"/build/tools/vyx/vyx "$root"/build-*/tools/vyx/vyx; do
    [ -x "$c" ] && { vyx=$c; break; }
  done
fi
[ -n "$vyx" ] && vyx=$(realpath "$vyx") && [ -x "$vyx" ] || { echo "no vyx binary (set VYX=...)" >&2; exit 2; }
mb=${VYX_BENCH_MB:-1024}
runs=${VYX_BENCH_RUNS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/vyx_store_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Source, two archives, extracted copy and cp copy: five times the size.
avail_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
need_kb=$((mb * 1024 * 5 + 65536))
if [ "$avail_kb" -lt "$need_kb" ]; then
  echo "not enough space in $work: need $((need_kb / 1024)) MiB, have $((avail_kb / 1024)) MiB" >&2
  exit 2
fi

echo "source: $mb MiB in 16 files (random data)"
mkdir -p "$work/src/sub"
per=$((mb / 16))
for i in $(seq 1 16); do
  d=$work/src; [ "$i" -gt 8 ] && d=$work/src/sub
  head -c "$((per * 1048576))" /dev/urandom > "$d/f$i.bin"
done
(cd "$work" && "$vyx" a -q -m0 stored.vyx src && "$vyx" a -q -m0 -pbench-secret encrypted.vyx src)

now() { date +%s.%N; }
table=$work/table
{
  echo "## Stored and encrypted extraction (bench/store.sh)"
  echo
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'); \`bench/store.sh\`, $runs paired runs, $mb MiB of"
  echo "random data in 16 files. Wall seconds, median (min-max); ratio = the system's"
  echo "time for the same bytes (\`cat\` of the archive + \`cp -r\` of the files) / ours, > 1 ="
  echo "ours faster."
  echo
  echo "| archive | vyx x s | cat + cp -r s | ratio |"
  echo "|---|---|---|---|"
} > "$table"
for kind in stored encrypted; do
  pass=
  [ "$kind" = encrypted ] && pass=-pbench-secret
  : > "$work/times"
  for r in $(seq 1 "$runs"); do
    rm -rf "$work/out" "$work/cpout"
    mkdir -p "$work/out"
    cat "$work/$kind.vyx" > /dev/null  # same cache state for both sides
    t0=$(now)
    "$vyx" x -q -y $pass -o "$work/out" "$work/$kind.vyx"
    t1=$(now)
    cat "$work/$kind.vyx" > /dev/null
    cp -r "$work/src" "$work/cpout"
    t2=$(now)
    echo "$t0 $t1 $t2" | awk '{ printf "%.4f %.4f\n", $2 - $1, $3 - $2 }' >> "$work/times"
  done
  diff -r -q "$work/src" "$work/out/src" >/dev/null || { echo "$kind: extracted files differ" >&2; exit 1; }
  awk -v k="$kind" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $2 / $1 }
    function med(v, n,   i, j, t, w) {
      for (i = 1; i <= n; i++) w[i] = v[i]
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (w[j] < w[i]) { t = w[i]; w[i] = w[j]; w[j] = t }
      lo = w[1]; hi = w[n]
      return w[int((n + 1) / 2)]
    }
    END {
      ma = med(a, NR); la = lo; ha = hi
      mb = med(b, NR); lb = lo; hb = hi
      mr = med(r, NR)
      printf "| %s | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.2fx (%.2f-%.2f) |\n",
        k, ma, la, ha, mb, lb, hb, mr, lo, hi }' "$work/times" >> "$table"
done
cat "$table"
python3 "$root/bench/put_table.py" store < "$table"
