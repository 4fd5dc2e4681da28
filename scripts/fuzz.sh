#!/usr/bin/env bash
# Runs a libFuzzer target under ASan/UBSan: scripts/fuzz.sh TARGET SECONDS
# Builds with clang in build-fuzz (-DVYX_FUZZ=ON -DVYX_SANITIZE=ON), starts
# from fuzz/corpus/TARGET, keeps new inputs in a scratch corpus and writes
# crashes, leaks and timeouts to fuzz/findings/TARGET/.
set -euo pipefail
target=${1:?usage: fuzz.sh TARGET SECONDS}
seconds=${2:?usage: fuzz.sh TARGET SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VYX_FUZZ_BUILD:-$root/build-fuzz}
jobs=${VYX_JOBS:-2}

# Every library is built with coverage (fuzzer-no-link) so the fuzzer sees
# into the module. VYX_FUZZ_CXXFLAGS adds compiler flags (for example an ignore list while a
# known finding elsewhere is being fixed); it applies when build-fuzz is made.
# VYX_FUZZ_FAST_KEYS cuts the password key derivation to 64 rounds: encrypted
# archives made by another build then no longer decrypt (the archive target
# has seeds made by this build's vyx for that, see make_fuzz_seeds.sh).
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVYX_FUZZ=ON -DVYX_SANITIZE=ON -DVYX_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -DVYX_FUZZ_FAST_KEYS ${VYX_FUZZ_CXXFLAGS:-}" >/dev/null
fi
cmake --build "$build" -j"$jobs" --target "$target"
bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
[ -n "$bin" ] || { echo "no binary for $target" >&2; exit 2; }

seeds=$root/fuzz/corpus/$target
findings=$root/fuzz/findings/$target
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings" "$seeds"
echo "fuzzing $target for $seconds s (seeds: $(ls "$seeds" | wc -l))"
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  nice -n 10 "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$scratch" "$seeds"
status=$?
set -e
if ls "$findings"/* >/dev/null 2>&1; then
  echo "findings in $findings:" && ls -l "$findings"
else
  rmdir "$findings" 2>/dev/null || true
fi
exit $status
