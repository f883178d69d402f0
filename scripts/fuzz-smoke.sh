#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang into build-fuzz/ and runs each one for a short while on the
# project's corpus (default 15 seconds a target, two at a time): a quick check that every reader of untrusted
# bytes still survives its corpus and what a few thousand mutations make of it. Any finding fails the run;
# the input that caused it is kept in build-fuzz/findings/.
#   scripts/fuzz-smoke.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
scripts/install-deps.sh --fuzz
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPETLEHOD_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPETLEHOD_FUZZ=ON
fi
cmake --build build-fuzz

findings="$PWD/build-fuzz/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

# Runs one target; its log goes to the scratch folder and is shown when the target fails.
run_target() {
  local target="$1" name="${1##*/fuzz_}"
  mkdir -p "$scratch/$name"
  if "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch/$name" "fuzz/corpus/$name" \
      > "$scratch/$name.log" 2>&1; then
    echo "fuzz_$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz_$name: FINDING"
    tail -n 60 "$scratch/$name.log"
    return 1
  fi
}

status=0
pids=()
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  run_target "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$(nproc)" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
