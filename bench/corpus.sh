#!/bin/sh
# Builds the fixed benchmark corpus in bench/out/corpus/ from files that any
# Debian machine with the project's build dependencies has, plus two
# generated media files. Fixed file lists, sorted; rerunning gives the same
# bytes on the same package versions.
#   bench/corpus.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out/corpus
mkdir -p "$out"
cd "$out"

# English text: manual pages (roff source) and licence texts.
: > text.txt
for page in bash cmake dpkg find grep gzip ls make sed tar; do
  zcat "/usr/share/man/man1/$page.1.gz" >> text.txt
done
zcat /usr/share/doc/dpkg/changelog.gz >> text.txt
for lic in Apache-2.0 GPL-2 GPL-3 LGPL-2.1; do
  cat "/usr/share/common-licenses/$lic" >> text.txt
done

# 32-bit Windows code: the mingw-w64 runtime DLLs.
dlldir=$(ls -d /usr/lib/gcc/i686-w64-mingw32/*-posix | sort | head -n 1)
cat "$dlldir/libgcc_s_dw2-1.dll" "$dlldir/libgomp-1.dll" "$dlldir/libquadmath-0.dll" \
    "$dlldir/libatomic-1.dll" "$dlldir/libssp-0.dll" \
    /usr/i686-w64-mingw32/lib/libwinpthread-1.dll > x86_dlls.bin

# x86-64 code: the first 4 MiB of an ELF program.
head -c 4194304 /usr/bin/cmake > elf64.bin

# C++ headers: one tar with normalised metadata.
incdir=$(ls -d /usr/include/c++/[0-9]* | sort -V | tail -n 1)
(cd "$incdir" && find bits -name '*.h' | LC_ALL=C sort) > headers.list
tar -C "$incdir" --owner=0 --group=0 --numeric-owner --mtime=@0 --format=ustar \
    -cf headers.tar -T headers.list
rm headers.list

# Generated picture and sound.
[ -f image.bmp ] || python3 "$root/bench/gen_media.py" bmp image.bmp
[ -f sound.wav ] || python3 "$root/bench/gen_media.py" wav sound.wav

# Already compressed data.
cp /usr/share/doc/bash/CHANGES.gz compressed.gz

ls -l "$out"
