#!/usr/bin/env bash
# Runs the profiling and attach tests of the Windows build under Wine many times in a row, first on
# a quiet machine and then with one core kept busy, and reports the failures of each round. A
# profiling test that fails now and then is a fault of the program (a clock, a race), not noise:
# after a change to the engine this must report 0 failures. Run by hand:
#   bench/profiling_stress.sh [QUIET_REPEATS, default 20] [BUSY_REPEATS, default 5]
# The real Delphi programs are left out: they test the debug information, not timing.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root
quiet=${1:-20}
busy=${2:-5}
filter='Profiling.*:Attach.*'

[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build build/windows --target profiling_tests quarvel-cli quarvel_targets >/dev/null || exit 1

source scripts/wine-env.sh
# The GUI target needs a display: a private Xvfb unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :96 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:96
fi
quarvel_wine_prepare
work=$(mktemp -d)
spinner=
cleanup() {
  [ -n "$spinner" ] && kill "$spinner" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# round NAME REPEATS: the tests REPEATS times in one process; prints the failed runs and counts.
failures_total=0
round() {
  local name=$1 repeats=$2 log="$work/$1.log" start
  start=$(date +%s)
  wine build/windows/tests/integration/profiling_tests.exe --gtest_filter="$filter" --gtest_repeat="$repeats" \
    --gtest_brief=1 >"$log" 2>&1
  local rc=$? failed
  failed=$(grep -oE '^\[  FAILED  \] [0-9]+ test' "$log" | awk '{s += $4} END {print s + 0}')
  local passed
  passed=$(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | awk '{s += $4} END {print s + 0}')
  printf '%-6s %3d repeats: %4d tests passed, %3d failed, %5d s (exit %d)\n' "$name" "$repeats" "$passed" "$failed" \
    $(($(date +%s) - start)) "$rc"
  grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(' "$log" | sed 's/ (.*//' | sort | uniq -c | sed 's/^/        /'
  failures_total=$((failures_total + failed))
  [ "$rc" -eq 0 ] || [ "$failed" -gt 0 ] || failures_total=$((failures_total + 1))  # a crash
}

round quiet "$quiet"
# One core kept busy by a plain loop, as another build on the machine would.
(while :; do :; done) &
spinner=$!
round busy "$busy"
kill "$spinner" 2>/dev/null
spinner=

echo "failures: $failures_total"
[ "$failures_total" -eq 0 ]
