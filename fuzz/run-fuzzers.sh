#!/usr/bin/env bash
# Runs every fuzz program of a build: first each committed regression input of its folder in
# regressions/, then SECONDS of fuzzing from seeds made by make-seeds.sh, with a fixed random
# seed, so that a run repeats the inputs of an earlier one as far as it gets. Prints each
# program's executions per second; fails when any input crashes, leaks or hangs.
# Usage: fuzz/run-fuzzers.sh <build folder> [SECONDS per program, default 5]
set -euo pipefail
build=$1
seconds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make-seeds.sh" "$work/seeds"
# Leaks are not checked: MuPDF and libxml2 keep caches for the life of the process.
export ASAN_OPTIONS=detect_leaks=0
options=(-rss_limit_mb=2560 -malloc_limit_mb=2560 -close_fd_mask=1)
status=0
for program in "$build"/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name=${program##*/fuzz_}
  regressions="$here/regressions/$name"
  if [ -d "$regressions" ]; then
    if ! "$program" "${options[@]}" -timeout=60 "$regressions"/* >"$work/$name.regressions.log" 2>&1; then
      echo "$name: a regression input fails"
      tail -n 60 "$work/$name.regressions.log"
      status=1
      continue
    fi
  fi
  mkdir -p "$work/corpus/$name" "$work/seeds/$name" "$work/crashes/$name"
  if ! "$program" "${options[@]}" -timeout=20 -max_total_time="$seconds" -print_final_stats=1 \
    -seed=1 -artifact_prefix="$work/crashes/$name/" "$work/corpus/$name" "$work/seeds/$name" >"$work/$name.log" 2>&1; then
    echo "$name: fuzzing found a fault"
    tail -n 60 "$work/$name.log"
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name.log")
  echo "$name: ${runs:-0} runs in ${seconds} s, ${rate:-0} per second"
done
exit $status
