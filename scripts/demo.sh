#!/usr/bin/env bash
# The main job, end to end: sets up the machine, cross-builds Quarvel (the 64-bit program, which
# profiles 64-bit and 32-bit programs alike) and the demo target in both kinds, profiles the
# 64-bit demo target and then the 32-bit one under Wine at 1000 samples per second, and prints
# their hottest procedures with their units and lines, then the source lines of the hottest one
# with their samples.
#   scripts/demo.sh [MILLISECONDS]     how long the demo target runs (default 3000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root
duration=${1:-3000}

mkdir -p build
bash scripts/setup.sh >build/setup.log 2>&1 || { cat build/setup.log; echo "demo: setup failed"; exit 1; }
# The 32-bit build gives the 32-bit demo target (and the program for 32-bit Windows).
cmake --preset windows >/dev/null
cmake --build build/windows --target quarvel quarvel_help quarvel-cli quarvel_targets >/dev/null
cmake --preset windows64 >/dev/null
cmake --build build/windows64 --target quarvel quarvel_help quarvel-cli quarvel_targets >/dev/null

source scripts/wine-env.sh
quarvel_wine_prepare
trap quarvel_wine_stop EXIT

# Wine shows the Linux root as drive Z:.
winpath() { printf 'Z:%s' "$(realpath "$1")" | tr / '\\'; }
cli=build/windows64/src/app/quarvel-cli.exe
mkdir -p build/demo

# profile KIND TARGET: profiles it, prints the hottest procedures, then the lines of the first.
profile() {
  local kind=$1 target=$2 results=build/demo/busy_target_$1.krs
  echo "Profiling the $kind $target for ${duration} ms (MAP file: ${target%.exe}.map)"
  scripts/wine-run.sh "$cli" profile --frequency 1000 --output "$(winpath build/demo)\\busy_target_$kind.krs" \
    --top 10 "$(winpath "$target")" "$duration"
  # The source lines of the hottest procedure (the first row of the CSV report is procedure and
  # unit) with their samples; the demo's sources are in tests/targets.
  local top proc unit
  top=$(scripts/wine-run.sh "$cli" report "$(winpath "$results")" --format csv --top 1 | tr -d '\r' | sed -n 2p)
  proc=$(printf '%s' "$top" | cut -d, -f1)
  unit=$(printf '%s' "$top" | cut -d, -f2)
  if [ -n "$proc" ] && [ -n "$unit" ]; then
    echo
    scripts/wine-run.sh "$cli" annotate "$(winpath "$results")" "$unit.$proc" --paths "$(winpath tests/targets)"
  fi
  echo
  echo "Results: $results (quarvel-cli report/tree/callers/annotate/export-xml read it)"
  echo
}

profile 64-bit build/windows64/targets/busy_target.exe
profile 32-bit build/windows/targets/busy_target.exe

echo "The desktop program: source scripts/wine-env.sh && wine build/windows64/src/app/quarvel.exe build/windows64/targets/busy_target.exe"
echo "(with a display; F9 profiles, F1 opens the help file build/windows64/src/app/quarvel.chm)"
