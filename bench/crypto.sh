#!/bin/sh
# Throughput of crypt/ against OpenSSL (and zlib for CRC-32), measured in the
# same run, with ratios. Builds a small bench program from the sources.
#   bench/crypto.sh            (from anywhere; needs g++, libssl-dev, zlib1g-dev)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VYX_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$out"
bin=$out/crypto_bench
g++ -std=c++17 -O2 -I"$root/src" -o "$bin" "$root/bench/crypto_bench.cpp" \
  "$root"/src/crypt/*.cpp "$root/src/base/base.cpp" -lcrypto -lz

# OpenSSL's processor mask: the first value masks CPUID.1 (bit 57 = AES,
# 33 = PCLMULQDQ, 41 = SSSE3), the second CPUID.7 EBX (bit 29 = SHA).
no_aesni="~0x200000200000000"
no_ssse3="~0x200020200000000"
no_sha="~0x0:~0x20000000"

ossl_aes() {  # MB/s of `openssl speed` for 16 KiB pieces
  env "$@" openssl speed -evp aes-128-cbc -decrypt -bytes 16384 -seconds 2 2>/dev/null |
    awk '/^(AES-128-CBC|aes-128-cbc)/ { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v / 1000 }'
}
runs=${VYX_BENCH_RUNS:-5}
table=$out/table
{
  echo "## Crypto (bench/crypto.sh)"
  echo
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'); \`bench/crypto.sh\`, $runs paired runs."
  echo "Median of the runs; ratio = ours relative to the peer (> 1 is better for us), median"
  echo "(min-max) of the pairs."
  echo
  echo "| ours | value | peer | value | ratio |"
  echo "|---|---:|---|---:|---|"
} > "$table"
# row NAME OURS_CMD PEER_NAME PEER_CMD HIGHER_IS_BETTER: each command prints
# one figure; they run in turn, $runs times.
row() {
  : > "$out/pairs"
  i=0
  while [ $i -lt "$runs" ]; do
    echo "$(eval "$2") $(eval "$4")" >> "$out/pairs"
    i=$((i + 1))
  done
  awk -v n="$1" -v pn="$3" -v hib="$5" '
    { a[NR] = $1; b[NR] = $2; r[NR] = hib ? $1 / $2 : $2 / $1 }
    function med(v, k,   i, j, t, w) {
      for (i = 1; i <= k; i++) w[i] = v[i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (w[j] < w[i]) { t = w[i]; w[i] = w[j]; w[j] = t }
      lo = w[1]; hi = w[k]
      return w[int((k + 1) / 2)]
    }
    END {
      ma = med(a, NR); mb = med(b, NR); mr = med(r, NR)
      printf "| %s | %.1f | %s | %.1f | %.2fx (%.2f-%.2f) |\n", n, ma, pn, mb, mr, lo, hi }' \
    "$out/pairs" | tee -a "$table"
}

echo "crypt/ benchmark ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"

# Two views of OpenSSL: `openssl speed` as shipped (it counts user time
# through times(), which on a loaded virtual machine can read low and so
# inflate its rate), and libcrypto's EVP interface timed in-process with the
# same clock as ours.
nt='VYX_NO_FAST_PATHS=1 "$bin"'
row "AES-128-CBC dec, AES-NI (MB/s)" '"$bin" aes-decrypt' "openssl speed, AES-NI" 'ossl_aes' 1
row "AES-128-CBC dec, AES-NI (MB/s)" '"$bin" aes-decrypt' "libcrypto EVP, AES-NI" '"$bin" aes-openssl' 1
row "AES-128-CBC dec, tables (MB/s)" "$nt aes-decrypt" "openssl speed, no AES-NI" \
  'ossl_aes OPENSSL_ia32cap=$no_aesni' 1
row "AES-128-CBC dec, tables (MB/s)" "$nt aes-decrypt" "libcrypto EVP, no AES-NI" \
  'env OPENSSL_ia32cap=$no_aesni "$bin" aes-openssl' 1
row "AES-128-CBC dec, tables (MB/s)" "$nt aes-decrypt" "openssl speed, no AES-NI/SSSE3" \
  'ossl_aes OPENSSL_ia32cap=$no_ssse3' 1
row "AES-128-CBC dec, tables (MB/s)" "$nt aes-decrypt" "libcrypto EVP, no AES-NI/SSSE3" \
  'env OPENSSL_ia32cap=$no_ssse3 "$bin" aes-openssl' 1
row "key derivation, SHA ext (ms)" '"$bin" derive' "libcrypto SHA-1" '"$bin" derive-openssl' 0
row "key derivation, portable (ms)" "$nt derive" "libcrypto SHA-1, no SHA ext" \
  'env OPENSSL_ia32cap=$no_sha "$bin" derive-openssl' 0
row "CRC-32, PCLMULQDQ (MB/s)" '"$bin" crc' "zlib crc32" '"$bin" crc-zlib' 1
row "CRC-32, slice-by-8 (MB/s)" "$nt crc" "zlib crc32" '"$bin" crc-zlib' 1
python3 "$root/bench/put_table.py" crypto < "$table"
