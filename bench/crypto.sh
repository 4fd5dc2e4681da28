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
row() {  # name, ours, peer name, peer, higher-is-better flag
  awk -v n="$1" -v a="$2" -v pn="$3" -v b="$4" -v hib="$5" 'BEGIN {
    r = hib ? a / b : b / a
    printf "%-34s %10s   %-34s %10s   %5.2fx\n", n, a, pn, b, r }'
}

echo "crypt/ benchmark ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
echo "ratio = ours relative to the peer, > 1 is better for us"
printf "%-34s %10s   %-34s %10s   %6s\n" "ours" "value" "peer" "value" "ratio"

# Two views of OpenSSL: `openssl speed` as shipped (it counts user time
# through times(), which on a loaded virtual machine can read low and so
# inflate its rate), and libcrypto's EVP interface timed in-process with the
# same clock as ours.
aes_fast=$("$bin" aes-decrypt)
aes_table=$(VYX_NO_FAST_PATHS=1 "$bin" aes-decrypt)
for cfg in ni sw tab; do
  case $cfg in
    ni) mask= ;;
    sw) mask=OPENSSL_ia32cap=$no_aesni ;;
    tab) mask=OPENSSL_ia32cap=$no_ssse3 ;;
  esac
  eval "cli_$cfg=\$(ossl_aes $mask)"
  eval "evp_$cfg=\$(env $mask \"\$bin\" aes-openssl)"
done
row "AES-128-CBC dec, AES-NI (MB/s)" "$aes_fast" "openssl speed, AES-NI" "$cli_ni" 1
row "AES-128-CBC dec, AES-NI (MB/s)" "$aes_fast" "libcrypto EVP, AES-NI" "$evp_ni" 1
row "AES-128-CBC dec, tables (MB/s)" "$aes_table" "openssl speed, no AES-NI" "$cli_sw" 1
row "AES-128-CBC dec, tables (MB/s)" "$aes_table" "libcrypto EVP, no AES-NI" "$evp_sw" 1
row "AES-128-CBC dec, tables (MB/s)" "$aes_table" "openssl speed, no AES-NI/SSSE3" "$cli_tab" 1
row "AES-128-CBC dec, tables (MB/s)" "$aes_table" "libcrypto EVP, no AES-NI/SSSE3" "$evp_tab" 1

der_fast=$("$bin" derive)
der_port=$(VYX_NO_FAST_PATHS=1 "$bin" derive)
der_ossl=$("$bin" derive-openssl)
der_ossl_sw=$(OPENSSL_ia32cap=$no_sha "$bin" derive-openssl)
row "key derivation, SHA ext (ms)" "$der_fast" "libcrypto SHA-1" "$der_ossl" 0
row "key derivation, portable (ms)" "$der_port" "libcrypto SHA-1, no SHA ext" "$der_ossl_sw" 0

crc_fast=$("$bin" crc)
crc_port=$(VYX_NO_FAST_PATHS=1 "$bin" crc)
crc_zlib=$("$bin" crc-zlib)
row "CRC-32, PCLMULQDQ (MB/s)" "$crc_fast" "zlib crc32" "$crc_zlib" 1
row "CRC-32, slice-by-8 (MB/s)" "$crc_port" "zlib crc32" "$crc_zlib" 1
