#!/usr/bin/env bash
# Installs everything both builds and the tests need on a Debian machine (run as root).
# Idempotent: a machine that already has everything is left alone in a few seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ucl_cache=${QUARVEL_UCL_CACHE:-/var/cache/quarvel/ucl}

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64 xvfb xauth
  googletest libbenchmark-dev liblz4-dev libucl-dev dpkg-dev
)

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

echo "setup: ready (UCL source in $ucl_cache)"
