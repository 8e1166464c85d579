#!/usr/bin/env bash
# A fuzzing campaign: every libFuzzer harness of the fuzz build in turn, each for
# SECONDS_PER_HARNESS seconds on both cores, with a corpus kept between runs so that each run
# starts where the last one stopped.
#
#   bench/fuzz_campaign.sh SECONDS_PER_HARNESS [UNTIL_EXECUTIONS] [HARNESS...]
#
# With UNTIL_EXECUTIONS, a harness whose runs so far reach that many executions is left out of this
# run (its line says "done"), and one short of it stops as soon as it has made up the difference
# (or its time is up), so that repeated runs spend the machine on the harnesses still short of the
# goal. Harnesses named after these (fuzz_map_scanner or map_scanner) run alone, in that order.
#
# Per harness, under build/fuzz/campaign/<harness>/:
#   corpus/        the harness's corpus, seeded from tests/fuzz/corpus/<harness without fuzz_>/
#                  and minimized after each run
#   artifacts/     crash, timeout, leak and out-of-memory inputs, as libFuzzer writes them
#   logs/          this run's logs (one per fuzzing process, the minimization, the replay)
#   executions     the executions of all runs so far
# It prints, per harness: the executions of this run and their rate, the executions of all runs,
# the coverage the corpus reaches (libFuzzer's cov: and ft:) and the corpus's size. It exits 1 when
# a harness found a crash, hang, leak or out-of-memory input in this run (or a fuzzing process
# failed without writing one), naming the artifact; 2 when the build fails or the arguments are
# wrong.
#
# Run it niced on a shared machine: `nice -n 19 bench/fuzz_campaign.sh 120`. Stop it with Ctrl-C or
# kill (SIGTERM): the harness it was running keeps the executions made so far.
set -u
set -o pipefail

usage() {
  echo "usage: $0 SECONDS_PER_HARNESS [UNTIL_EXECUTIONS] [HARNESS...]" >&2
  exit 2
}
[[ $# -ge 1 && "$1" =~ ^[1-9][0-9]*$ ]] || usage
seconds=$1
shift
until=0
if [[ $# -ge 1 && "$1" =~ ^[0-9]+$ ]]; then
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
  until=$1
  shift
fi
chosen=()
for name in "$@"; do
  [[ "$name" =~ ^(fuzz_)?[A-Za-z0-9_]+$ ]] || usage
  chosen+=("fuzz_${name#fuzz_}")
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
campaign="$build/campaign"
mkdir -p "$campaign"

# Only the harnesses are built: the campaign needs nothing else from the fuzz build, and a change
# under way in the programs must not keep the readers from being fuzzed.
targets=$(sed -n 's/^quarvel_fuzzer(\(fuzz_[A-Za-z0-9_]*\).*/\1/p' "$root/tests/fuzz/CMakeLists.txt")
if [[ -z "$targets" ]]; then
  echo "no harness found in tests/fuzz/CMakeLists.txt" >&2
  exit 2
fi
for name in "${chosen[@]}"; do
  if ! grep -qx "$name" <<<"$targets"; then
    echo "no harness named $name; the harnesses:" $targets >&2
    exit 2
  fi
done
[[ ${#chosen[@]} -gt 0 ]] && targets="${chosen[*]}"
{
  [[ -f "$build/build.ninja" ]] || (cd "$root" && cmake --preset fuzz)
} >"$campaign/build.log" 2>&1 &&
  (cd "$root" && cmake --build --preset fuzz --target $targets) >>"$campaign/build.log" 2>&1
if [[ $? -ne 0 ]]; then
  tail -n 30 "$campaign/build.log" >&2
  echo "the fuzz build failed; its log: $campaign/build.log" >&2
  exit 2
fi

# Sums the final execution counts of libFuzzer logs. A process that ended without its final
# statistics (killed from outside) counts with its last progress line.
executions_in() {
  local total=0 log n
  for log in "$@"; do
    n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n 1)
    [[ -n "$n" ]] || n=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$log" | tail -n 1)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

now_ms() { date +%s%3N; }

# A campaign stopped from outside keeps the executions of the harness it was running: its fuzzing
# processes are ended, and their logs counted (a process killed before its final statistics counts
# with its last progress line). Never stop the processes with SIGSTOP instead: libFuzzer's watchdog
# takes the pause for a hang of the unit running and writes a false timeout.
stopping_counter=
on_stop() {
  trap - INT TERM
  if [[ -n "$stopping_counter" ]]; then
    pkill -TERM -f "$stopping_exe " 2>/dev/null
    wait 2>/dev/null
    # A fuzzing process of the jobs' sub-shells was once seen to outlive the TERM by most of an
    # hour, still fuzzing: whatever is left after a moment is killed.
    sleep 2
    pkill -KILL -f "$stopping_exe " 2>/dev/null
    local runs
    runs=$(executions_in "$stopping_logs"/fuzz-*.log)
    echo $((stopping_previous + runs)) >"$stopping_counter"
    echo "stopped: $(basename "$stopping_exe") kept $runs executions of this run" >&2
  fi
  exit 130
}
trap on_stop INT TERM

failures=()
printf '%-24s %13s %9s %15s %7s %8s %14s  %s\n' \
  harness "runs" "exec/s" "runs, all" cov ft "corpus" result
harnesses=()
for name in $targets; do harnesses+=("$build/tests/fuzz/$name"); done
[[ ${#chosen[@]} -gt 0 ]] || harnesses=("$build"/tests/fuzz/fuzz_*)
for exe in "${harnesses[@]}"; do
  [[ -f "$exe" && -x "$exe" ]] || continue
  name=$(basename "$exe")
  dir="$campaign/$name"
  corpus="$dir/corpus"
  artifacts="$dir/artifacts"
  logs="$dir/logs"
  mkdir -p "$corpus" "$artifacts" "$logs"
  counter="$dir/executions"
  previous=$(cat "$counter" 2>/dev/null || echo 0)
  [[ "$previous" =~ ^[0-9]+$ ]] || previous=0
  if [[ $until -gt 0 && $previous -ge $until ]]; then
    printf '%-24s %13s %9s %15d %7s %8s %14s  %s\n' "$name" - - "$previous" - - - done
    continue
  fi
  rm -f "$logs"/*.log

  # Seeds are copied in every run (never over a file of the same name), so that seeds added to the
  # repository reach a corpus that already exists.
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  [[ -d "$seeds" ]] && cp -rn "$seeds/." "$corpus/"

  # Two fuzzing processes over the one corpus directory: each writes what it finds there and
  # reloads what the other wrote (libFuzzer's -reload, every second by default). Each prints its
  # own exact execution count at its end, crash or not (-print_final_stats), so the run's count is
  # their sum. (-fork=2 was measured to execute less than half as much on two cores, spending its
  # time merging, and drops the counts of the jobs still running when time is up.) A unit that
  # runs 25 seconds is a hang: these harnesses take milliseconds.
  start=$(now_ms)
  # With a goal, each process stops once the two together have made up what is missing.
  goal=()
  [[ $until -gt 0 ]] && goal=(-runs=$(((until - previous + 1) / 2)))
  # In the background, so that a stop (Ctrl-C, kill) reaches the trap at once rather than after the
  # harness's time: the trap ends the fuzzing processes and keeps what they executed.
  (cd "$logs" && exec "$exe" -jobs=2 -workers=2 -max_total_time="$seconds" "${goal[@]}" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$logs/jobs.log" 2>&1) &
  running=$!
  stopping_counter=$counter stopping_previous=$previous stopping_logs=$logs stopping_exe=$exe
  wait "$running"
  stopping_counter=
  elapsed_ms=$(($(now_ms) - start))
  runs=$(executions_in "$logs"/fuzz-*.log)
  rate=$((runs * 1000 / (elapsed_ms > 0 ? elapsed_ms : 1)))

  all=$((previous + runs))
  echo "$all" >"$counter"

  # The two processes each keep what was new to them: the union holds duplicates. A merge into a
  # fresh folder keeps the smallest set of inputs with all the features; it replaces the corpus only
  # when it succeeded, so a failed merge loses nothing.
  rm -rf "$dir/corpus.merged"
  mkdir -p "$dir/corpus.merged"
  if (cd "$logs" && "$exe" -merge=1 -timeout=25 "$dir/corpus.merged" "$corpus" >"$logs/merge.log" 2>&1) &&
    [[ -n "$(ls -A "$dir/corpus.merged")" ]]; then
    rm -rf "$corpus" && mv "$dir/corpus.merged" "$corpus"
  else
    rm -rf "$dir/corpus.merged"
  fi

  # The coverage the corpus reaches, as libFuzzer counts it when it loads the corpus.
  (cd "$logs" && "$exe" -runs=0 -timeout=25 "$corpus" >"$logs/replay.log" 2>&1)
  inited=$(grep -m1 'INITED' "$logs/replay.log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
  files=$(find "$corpus" -type f | wc -l)
  kib=$(( ($(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') + 1023) / 1024 ))

  # What the fuzzing processes wrote: libFuzzer names each artifact as it writes it (an input found
  # again, e.g. a seed that still crashes, is written again under the same name). Slow units are
  # reports, not failures.
  found=()
  while IFS= read -r file; do
    [[ -n "$file" && "$(basename "$file")" != slow-unit-* ]] && found+=("$file")
  done < <(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$logs"/fuzz-*.log | sort -u)
  result=ok
  if [[ ${#found[@]} -gt 0 ]]; then
    result="FOUND ${#found[@]}"
    failures+=("${found[@]}")
  elif grep -qE '^==[0-9]+== ?ERROR|ERROR: libFuzzer|runtime error:' "$logs"/fuzz-*.log || [[ -z "$inited" ]]; then
    result="FAILED"
    failures+=("$name: failed without an artifact; see $logs")
  fi

  printf '%-24s %13d %9d %15d %7s %8s %6d/%5dK  %s\n' \
    "$name" "$runs" "$rate" "$all" "${cov:-?}" "${ft:-?}" "$files" "$kib" "$result"
done

if [[ ${#failures[@]} -gt 0 ]]; then
  echo
  echo "found:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
exit 0
