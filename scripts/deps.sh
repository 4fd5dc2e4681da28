#!/usr/bin/env bash
# Installs everything the builds and the tests need: compilers (native and
# mingw-w64 i686), CMake, GoogleTest, clang with its sanitizer runtime for
# fuzzing, Wine with its 32-bit half, Xvfb, icoutils, osslsigncode and
# openssl (installer resources and signatures read back by outside tools),
# the zh_CN.UTF-8 locale (the Windows tests run with code page 936), and,
# where the kernel cannot start 32-bit programs itself, qemu user emulation
# for Wine's 32-bit loader.
# Safe to run again: it only does what is missing.
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
updated=0
apt_install() {
  local need=()
  for p in "$@"; do have "$p" || need+=("$p"); done
  [ ${#need[@]} -eq 0 ] && return 0
  if [ $updated -eq 0 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
apt_install ca-certificates cmake make g++ googletest libgtest-dev \
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  wine wine32:i386 xvfb xauth clang libclang-rt-14-dev locales \
  icoutils osslsigncode openssl

# The Windows tests run with the Chinese ANSI code page (936).
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf8'; then
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# Wine's loader is a 32-bit ELF program. Some kernels (64-bit only builds)
# refuse those with "Exec format error"; then qemu's user emulation runs it,
# registered in binfmt_misc with the fix-binary flag so that it also works
# inside containers.
loader=/usr/lib/wine/wine
if [ -x "$loader" ] && ! "$loader" --version >/dev/null 2>&1; then
  apt_install qemu-user-static
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
  fi
  if ! "$loader" --version >/dev/null 2>&1; then
    echo "deps.sh: 32-bit programs still cannot run; Wine tests will fail" >&2
    exit 1
  fi
fi
