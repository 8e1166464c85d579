#!/usr/bin/env bash
# Installs everything both builds and the tests need on a Debian machine (run as root).
# Idempotent: a machine that already has everything is left alone in a few seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ucl_cache=${QUARVEL_UCL_CACHE:-/var/cache/quarvel/ucl}

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 xvfb xauth
  googletest libbenchmark-dev liblz4-dev libucl-dev dpkg-dev python3
  nlohmann-json3-dev
  zlib1g-dev libz-mingw-w64-dev golang-go python3-jsonschema valgrind
  ccache fp-utils-3.2.2 fonts-liberation
)
# npm installs the speedscope schema below; a machine with Node.js from elsewhere has it already,
# and Debian's npm package would conflict with that Node.js.
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
check_missing() {
  missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

updated=0
apt_update() {
  if [ $updated = 0 ]; then
    as_root apt-get update -qq
    updated=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  updated=0
fi

check_missing
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# speedscope's file-format schema, against which the tests check the speedscope export, from the
# npm package at a fixed version in a fixed folder (the tests look there; QUARVEL_SPEEDSCOPE_SCHEMA
# names another file).
speedscope_version=1.25.0
speedscope_dir=${QUARVEL_NPM_DIR:-/opt/quarvel-npm}
if ! grep -qs "\"version\": \"$speedscope_version\"" "$speedscope_dir/node_modules/speedscope/package.json"; then
  echo "setup: installing speedscope $speedscope_version into $speedscope_dir"
  # Without the registry the schema check is skipped with a message rather than the whole setup.
  as_root npm install --prefix "$speedscope_dir" --no-audit --no-fund --silent "speedscope@$speedscope_version" \
    >/dev/null || echo "setup: speedscope could not be installed; the speedscope schema test will be skipped" >&2
fi

# The windows build compiles UCL from Debian's source package (with Debian's patches applied,
# which current compilers need). The unpacked source lives outside the repository.
if [ ! -f "$ucl_cache/src/ucl_init.c" ]; then
  echo "setup: fetching the UCL source package into $ucl_cache"
  # Enable source entries next to the machine's binary entries.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -q '^Types: deb$' "$f"; then
      as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
      updated=0
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && ! grep -q '^deb-src ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee -a /etc/apt/sources.list >/dev/null
    updated=0
  fi
  apt_update
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq ucl >/dev/null 2>&1)
  src=$(find "$tmp" -maxdepth 1 -mindepth 1 -type d -name 'ucl-*' | head -n 1)
  if [ -z "$src" ] || [ ! -f "$src/src/ucl_init.c" ]; then
    echo "setup: could not unpack the UCL source package" >&2
    exit 1
  fi
  as_root mkdir -p "$(dirname "$ucl_cache")"
  as_root rm -rf "$ucl_cache"
  as_root mv "$src" "$ucl_cache"
  rm -rf "$tmp"
fi

# Wine runs 32-bit Windows programs through its 32-bit Unix side. Where the kernel refuses 32-bit
# Linux programs (ia32 emulation switched off), the i386 side runs under qemu's user-mode
# emulator, registered through binfmt_misc. Bookworm's qemu 7.2 spends over a minute in its
# address-space bookkeeping for every Wine start; the backported qemu 10 starts in a fraction of
# a second, so that build is used. Only its static binary is taken from the package.
qemu_dir=${QUARVEL_QEMU_CACHE:-/var/cache/quarvel/qemu}
qemu_bin="$qemu_dir/qemu-i386"
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  if [ ! -x "$qemu_bin" ]; then
    echo "setup: this kernel runs no 32-bit programs; fetching the i386 user-mode emulator"
    backports=/etc/apt/sources.list.d/quarvel-bookworm-backports.sources
    if [ ! -f "$backports" ]; then
      as_root tee "$backports" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
      updated=0
    fi
    apt_update
    tmp=$(mktemp -d)
    chmod 777 "$tmp"
    (cd "$tmp" && apt-get download -qq qemu-user/bookworm-backports >/dev/null 2>&1)
    deb=$(ls "$tmp"/qemu-user_*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ]; then
      echo "setup: could not download qemu-user from bookworm-backports" >&2
      exit 1
    fi
    dpkg -x "$deb" "$tmp/x"
    as_root mkdir -p "$qemu_dir"
    as_root install -m 755 "$tmp/x/usr/bin/qemu-i386" "$qemu_bin"
    rm -rf "$tmp"
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  [ -f "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ -f "$binfmt/qemu-i386" ] && ! grep -qx "interpreter $qemu_bin" "$binfmt/qemu-i386"; then
    echo -1 | as_root tee "$binfmt/qemu-i386" >/dev/null
  fi
  if [ ! -f "$binfmt/qemu-i386" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::$magic:$mask:$qemu_bin:F" | as_root tee "$binfmt/register" >/dev/null
  fi
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "setup: 32-bit Wine still does not start" >&2
    exit 1
  fi
  echo "setup: 32-bit programs run through $qemu_bin"
fi

echo "setup: ready (UCL source in $ucl_cache)"
