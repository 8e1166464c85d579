#!/usr/bin/env bash
# Builds the sampler benchmark and the test targets of the windows build and runs the benchmark
# under the build's Wine prefix. Arguments go to the benchmark, for example
#   bench/sampling_bench.sh --long 10
# (see the head of bench/wine/sampling_bench.cpp for all of them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root

[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build build/windows --target sampling_bench quarvel_targets

source scripts/wine-env.sh
quarvel_wine_prepare
exec scripts/wine-run.sh build/windows/bench/wine/sampling_bench.exe "$@"
