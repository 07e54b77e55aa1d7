#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (in build-fuzz/) and runs each for the
# given seconds (default 20), starting from its seed corpus (tests/fuzz/corpus/<target>/)
# and what earlier runs found (build-fuzz/corpus/<target>/). An input that makes a target
# fail is kept as build-fuzz/crashes/<target>-crash-*; copy it to
# tests/fuzz/regressions/<target>/ once fixed, and the tests replay it from then on.
# Ends with one line "fuzz: N targets, M executions, K crashes"; exits 1 on a crash.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=build-fuzz
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
mkdir -p "$dir"
log="$dir/build.log"
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$dir" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTWK_FUZZ=ON >"$log" 2>&1 || { cat "$log"; exit 2; }
cmake --build "$dir" -j 2 >>"$log" 2>&1 || { tail -50 "$log"; exit 2; }
mkdir -p "$dir/crashes"
targets=0
executions=0
crashes=0
for program in "$dir"/*_fuzz; do
  name=$(basename "$program" _fuzz)
  mkdir -p "$dir/corpus/$name" "tests/fuzz/corpus/$name"
  log="$dir/$name.log"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$name-" "$dir/corpus/$name" "tests/fuzz/corpus/$name" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  targets=$((targets + 1))
  executions=$((executions + runs))
  if [ "$status" -ne 0 ]; then
    crashes=$((crashes + 1))
    echo "fuzz: $name failed (status $status); its log: $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" | head -5 >&2 || true
  fi
done
echo "fuzz: $targets targets, $executions executions, $crashes crashes"
[ "$crashes" -eq 0 ]
