#!/usr/bin/env bash
# Runs every fuzz target of a clang build for a bounded time, starting from
# its seeds and its regression inputs, and prints libFuzzer's execution counts.
# Usage: run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz/run
mkdir -p "$out"

total=0
for target in convert iconvstr names modules kernel byte_kernel; do
  corpus=$out/corpus-$target
  mkdir -p "$corpus"
  extra=()
  # The tool's parser prints usage and errors; libFuzzer keeps its own stderr.
  if [ "$target" = names ]; then extra=(-close_fd_mask=3); fi
  # Seeds and kept inputs, where the target has them (libFuzzer stops at a missing folder).
  inputs=()
  for dir in "$src/corpus/$target" "$src/regressions/$target"; do
    if [ -d "$dir" ]; then inputs+=("$dir"); fi
  done
  log=$out/$target.log
  if ! "$build/fuzz/icv_fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$out/$target-" "${extra[@]}" \
      "$corpus" "${inputs[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $target failed; its input is in $out/$target-*: add it to fuzz/regressions/$target/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz $target: $runs executions in $seconds s"
  total=$((total + runs))
done
echo "fuzz total: $total executions"
