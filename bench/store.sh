#!/usr/bin/env bash
# Extraction speed of stored data: `vyx x` of a stored archive against what
# the system itself needs for the same bytes, `cat` of the archive to
# /dev/null plus `cp -r` of the source files. Prints both times and the
# ratio (goal: within 1.3x). Best of VYX_BENCH_RUNS runs; the output is
# verified against the source; everything is removed afterwards.
#   VYX=path/to/vyx  VYX_BENCH_MB=1024  VYX_BENCH_RUNS=3  bench/store.sh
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
runs=${VYX_BENCH_RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/vyx_store_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Source, archive, extracted copy and cp copy: four times the size.
avail_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
need_kb=$((mb * 1024 * 4 + 65536))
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
(cd "$work" && "$vyx" a -q -m0 arch.vyx src)

now() { date +%s.%N; }
best_vyx=""
best_sys=""
for r in $(seq 1 "$runs"); do
  rm -rf "$work/out" "$work/cpout"
  mkdir -p "$work/out"
  cat "$work/arch.vyx" > /dev/null  # same cache state for both sides
  t0=$(now)
  "$vyx" x -q -y -o "$work/out" "$work/arch.vyx"
  t1=$(now)
  cat "$work/arch.vyx" > /dev/null
  cp -r "$work/src" "$work/cpout"
  t2=$(now)
  v=$(echo "$t1 - $t0" | bc -l)
  s=$(echo "$t2 - $t1" | bc -l)
  printf 'run %d: vyx x %.3f s, cat+cp %.3f s\n' "$r" "$v" "$s"
  if [ -z "$best_vyx" ] || [ "$(echo "$v < $best_vyx" | bc -l)" = 1 ]; then best_vyx=$v; fi
  if [ -z "$best_sys" ] || [ "$(echo "$s < $best_sys" | bc -l)" = 1 ]; then best_sys=$s; fi
done
diff -r -q "$work/src" "$work/out/src" >/dev/null || { echo "extracted files differ" >&2; exit 1; }
ratio=$(echo "$best_vyx / $best_sys" | bc -l)
printf 'best: vyx x %.3f s (%.0f MiB/s), cat+cp %.3f s; ratio %.2fx (goal <= 1.30x)\n' \
  "$best_vyx" "$(echo "$mb / $best_vyx" | bc -l)" "$best_sys" "$ratio"
