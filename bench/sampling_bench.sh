#!/usr/bin/env bash
# Builds the sampler benchmark and the test targets of a windows build and runs the benchmark
# under the build's Wine prefix. With --64 first, the 64-bit build's, which profiles its 64-bit
# busy_target (or, with --target, the 32-bit one of the 32-bit build). The other arguments go to the
# benchmark, for example
#   bench/sampling_bench.sh --long 10
#   bench/sampling_bench.sh --64 --long 0
#   bench/sampling_bench.sh --64 --target 'Z:\...\build\windows\targets\busy_target.exe'
# (see the head of bench/wine/sampling_bench.cpp for all of them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root
build=windows
if [ "${1:-}" = --64 ]; then
  build=windows64
  shift
fi

[ -f build/$build/CMakeCache.txt ] || cmake --preset $build >/dev/null
cmake --build build/$build --target sampling_bench quarvel_targets

source scripts/wine-env.sh
quarvel_wine_prepare
exec scripts/wine-run.sh build/$build/bench/wine/sampling_bench.exe "$@"
