#!/usr/bin/env bash
# fuzz.sh [seconds-per-target] [build-dir]: builds the libFuzzer targets with
# clang and runs each over its seed corpus (fuzz/corpus/<target>) for a while.
# New inputs go to a scratch corpus; a crash leaves its input in the build dir.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
dir=${2:-build-test-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -DZNR_FUZZ=ON -DZNR_SANITIZE=ON -DZNR_TESTS=OFF -DZNR_BENCH=OFF >/dev/null
# Only the targets (not the programs): they are all this script runs.
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" >/dev/null
top=$(pwd)
for target in "$top/$dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  scratch=$(mktemp -d)
  echo "fuzzing $name for ${seconds}s"
  (cd "$top/$dir" && "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=0 \
      "$scratch" "$top/fuzz/corpus/$name" 2>&1 | tail -1)
  rm -rf "$scratch"
done
