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
  # Failed tests as they end ("[  FAILED  ] Suite.Test (12 ms)"); brief output has no per-round
  # summary of failures.
  failed=$(grep -cE '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(' "$log")
  local passed
  passed=$(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | awk '{s += $4} END {print s + 0}')
  local rounds
  rounds=$(grep -cE '^\[==========\] [0-9]+ tests? from' "$log")
  printf '%-6s %3d of %d repeats: %4d tests passed, %3d failed, %5d s (exit %d)\n' "$name" "$rounds" "$repeats" \
    "$passed" "$failed" $(($(date +%s) - start)) "$rc"
  grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(' "$log" | sed 's/ (.*//' | sort | uniq -c | sed 's/^/        /'
  failures_total=$((failures_total + failed))
  # A crash, or a program that ended before its last round.
  if { [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; } || [ "$rounds" -ne "$repeats" ]; then
    failures_total=$((failures_total + 1))
  fi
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
