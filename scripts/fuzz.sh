#!/usr/bin/env bash
# Fuzzes every target of the clang build (GENCTL_FUZZ) for SECONDS each, all at once, up to
# GENCTL_FUZZ_JOBS at a time (default: the number of cores). Usage:
#   scripts/fuzz.sh [SECONDS [TARGET...]]   e.g. scripts/fuzz.sh 1200 control_codes
# The build is build-fuzz (GENCTL_FUZZ_BUILD); what each run finds new is kept in its
# fuzz/corpus/NAME, a crashing input in fuzz/crashes/, its log in fuzz/logs/NAME.log. A run
# that finds a fault fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$PWD
build=$(realpath -m "${GENCTL_FUZZ_BUILD:-build-fuzz}")
jobs=${GENCTL_FUZZ_JOBS:-$(nproc)}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGENCTL_FUZZ=ON >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" _fuzz.cpp)")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p "$build/fuzz/logs" "$build/fuzz/crashes" "$build/fuzz/status"
run() {  # name
  local name=$1 dict=() status=0
  mkdir -p "$build/fuzz/corpus/$name"
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/crashes/$name-" "${dict[@]}" \
    "$build/fuzz/corpus/$name" "$root/tests/fuzz/corpus/$name" \
    >"$build/fuzz/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/fuzz/status/$name"
}

rm -f "$build"/fuzz/status/*
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  log="$build/fuzz/logs/$name.log"
  status=$(cat "$build/fuzz/status/$name")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ "$status" = 0 ]; then
    echo "fuzz $name: ${runs:-?} runs in ${time:-?} s, no fault"
  else
    echo "fuzz $name: FAULT (exit $status), see $log and $build/fuzz/crashes/"
    grep -m 5 -E 'check failed|undocumented|ERROR|runtime error' "$log" || true
    failed=1
  fi
done
exit $failed
