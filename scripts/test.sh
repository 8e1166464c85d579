#!/usr/bin/env bash
# Sets up the machine, builds the host, windows and fuzz builds, runs every test natively and
# under Wine, and gives each fuzz harness a short run on its seed corpus. Reuses the build folders
# and the Wine prefix, so a second run rebuilds only what changed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root
fuzz_seconds=${QUARVEL_FUZZ_SECONDS:-15}

if [ -z "${QUARVEL_REALDATA_DIR:-}" ] && [ -d "$root/../shared/testdata" ]; then
  export QUARVEL_REALDATA_DIR=$(cd "$root/../shared/testdata" && pwd)
fi

bash scripts/setup.sh || { echo "test: setup failed"; exit 1; }

passed=0
failed=0
problems=()

# Adds the GoogleTest case counts of a ctest log to the totals.
count_cases() {
  local log=$1 p f
  p=$(grep -hoE '^[0-9]+: \[  PASSED  \] [0-9]+ test' "$log" | awk '{s += $5} END {print s + 0}')
  f=$(grep -hoE '^[0-9]+: \[  FAILED  \] [0-9]+ test' "$log" | awk '{s += $5} END {print s + 0}')
  passed=$((passed + p))
  failed=$((failed + f))
}

step() {  # step NAME COMMAND...: runs a step, recording a failure without stopping the run
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    problems+=("$name")
    return 1
  fi
}

run_ctest() {  # run_ctest PRESET
  local preset=$1 log="build/$1/ctest.log"
  # Verbose, so that the log holds every program's GoogleTest summary; the programs run with
  # --gtest_brief, which keeps that output to failures and the totals.
  ctest --preset "$preset" -V >"$log" 2>&1
  local rc=$?
  count_cases "$log"
  grep -E '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Exception|Not Run)' "$log"
  grep -E '^[0-9]+: \[  FAILED  \]' "$log" | head -n 40
  # A test program that crashed or never printed its summary still counts as a failure.
  if [ $rc -ne 0 ] && ! grep -qE '^[0-9]+: \[  FAILED  \]' "$log"; then failed=$((failed + 1)); fi
  return $rc
}

# Host build: portable libraries, unit tests, benchmarks (built, not run).
if step "host: configure" cmake --preset host >/dev/null && step "host: build" cmake --build --preset host; then
  step "host: tests" run_ctest host
fi

# Windows builds: the program and the same unit tests, run under Wine with one wineserver and one
# Xvfb kept running for the whole run; then the 64-bit program and its profiling tests, which also
# profile the 32-bit build's targets.
source scripts/wine-env.sh
if step "windows: configure" cmake --preset windows >/dev/null && step "windows: build" cmake --build --preset windows; then
  # Windows of the UI tests need a display: a private Xvfb for the whole run.
  display=:${QUARVEL_XVFB_DISPLAY:-97}
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  quarvel_wine_prepare
  step "windows: tests under Wine" run_ctest windows
  if step "windows64: configure" cmake --preset windows64 >/dev/null &&
    step "windows64: build" cmake --build --preset windows64; then
    step "windows64: tests under Wine" run_ctest windows64
  fi
  quarvel_wine_stop
  kill $xvfb_pid 2>/dev/null
fi

# Fuzz build: each harness runs briefly on a copy of its seed corpus.
if step "fuzz: configure" cmake --preset fuzz >/dev/null && step "fuzz: build" cmake --build --preset fuzz; then
  for harness in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$harness" ] || continue
    name=$(basename "$harness")
    corpus_src="tests/fuzz/corpus/${name#fuzz_}"
    corpus="build/fuzz/corpus/${name#fuzz_}"
    mkdir -p "$corpus"
    [ -d "$corpus_src" ] && cp -n "$corpus_src"/* "$corpus"/ 2>/dev/null
    echo "== fuzz: $name for ${fuzz_seconds}s"
    if "$harness" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" >"build/fuzz/$name.log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      problems+=("fuzz: $name (see build/fuzz/$name.log)")
      tail -n 30 "build/fuzz/$name.log"
    fi
  done
fi

echo
if [ ${#problems[@]} -gt 0 ]; then
  echo "Failed steps:"
  printf '  %s\n' "${problems[@]}"
fi
echo "Summary: $passed passed, $failed failed"
[ ${#problems[@]} -eq 0 ] && [ $failed -eq 0 ]
