#!/usr/bin/env bash
# Runs every fuzz target for the same time, side by side.
#
#   fuzz/run.sh <folder of the fuzz programs> <seconds per target>
#
# Each target starts from its seed corpus fuzz/corpus/<name> (read only) and
# keeps what it finds in <folder>/corpus/<name>; a crashing input lands in
# <folder>/artifacts/. The exit status is 1 when any target failed; copy its
# input into fuzz/corpus/<name>/ once the fault is fixed, so that the normal
# test run replays it (fuzz_replay_<name>).
set -uo pipefail

bin=$(realpath "$1")
seconds=$2
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$bin/artifacts"

pids=()
names=()
for program in "$bin"/*_fuzz; do
  name=$(basename "$program" _fuzz)
  mkdir -p "$bin/corpus/$name"
  dict=()
  [ -f "$src/$name.dict" ] && dict=(-dict="$src/$name.dict")
  "$program" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$bin/artifacts/$name-" \
    "$bin/corpus/$name" "$src/corpus/$name" > "$bin/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for k in "${!pids[@]}"; do
  name=${names[$k]}
  if wait "${pids[$k]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$bin/$name.log" | grep -o '[0-9]*$')
    echo "fuzz $name: ${runs:-?} inputs in ${seconds}s, no finding"
  else
    failed=1
    echo "fuzz $name: FAILED, see $bin/$name.log and $bin/artifacts/" >&2
    grep -E 'ERROR|broken|SUMMARY|Test unit written' "$bin/$name.log" | head -20 >&2
  fi
done
exit $failed
