#!/usr/bin/env bash
# Stress run of the sampler against threads that come and go: profiles many_threads_target under
# Wine again and again with quarvel-cli, in both sampling modes (main thread and Monte-Carlo) and
# with 300 and 1,000 threads, and reports for each mode the runs that completed, the longest run
# against the median, and the runs that needed a bound (a sample that did not come back) or hit
# the outer time limit. Run by hand:
#   bench/thread_stress.sh [RUNS per mode, default 50] [LIMIT seconds per run, default 120]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUARVEL_ROOT=$root
runs=${1:-50}
limit=${2:-120}

[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build build/windows --target quarvel-cli quarvel_targets >/dev/null || exit 1

source scripts/wine-env.sh
quarvel_wine_prepare
cli=build/windows/src/app/quarvel-cli.exe
target=$(winepath -w build/windows/targets/many_threads_target.exe 2>/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

total_runs=0
total_completed=0
for threads in 300 1000; do
  for mode in main monte-carlo; do
    options=()
    [ $mode = monte-carlo ] && options+=(--monte-carlo)
    times=()
    completed=0
    bounded=0
    limited=0
    for ((i = 1; i <= runs; i++)); do
      start=$(date +%s%N)
      timeout -k 5 "$limit" wine "$cli" profile --quiet --output "$(winepath -w "$work")\\run.krs" --top 1 \
        "${options[@]}" "$target" "$threads" >"$work/out" 2>"$work/err"
      rc=$?
      seconds=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
      times+=("$seconds")
      if [ $rc = 124 ] || [ $rc = 137 ]; then
        limited=$((limited + 1))
        echo "  $threads threads, $mode, run $i: no end within ${limit}s" >&2
        wineserver -k >/dev/null 2>&1; quarvel_wine_prepare
      elif grep -q "^Sampling stopped" "$work/err"; then
        bounded=$((bounded + 1))
      elif [ $rc = 0 ]; then
        completed=$((completed + 1))
      else
        echo "  $threads threads, $mode, run $i: exit code $rc: $(tail -n 1 "$work/err")" >&2
      fi
    done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(echo "$sorted" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
    longest=$(echo "$sorted" | tail -n 1)
    printf '%5d threads %-12s completed %3d of %3d  median %6.2f s  longest %6.2f s (%.2fx)  bound reached %d  time limit %d\n' \
      "$threads" "$mode" "$completed" "$runs" "$median" "$longest" "$(awk -v l="$longest" -v m="$median" 'BEGIN {print l / m}')" "$bounded" "$limited"
    total_runs=$((total_runs + runs))
    total_completed=$((total_completed + completed))
  done
done
echo "completed $total_completed of $total_runs runs"
