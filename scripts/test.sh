#!/usr/bin/env bash
# Builds ZNR twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test fuzz
jobs=$(nproc)
for variant in release asan; do
  dir=build-test-$variant
  # Both builds share the README check's clone, so that its demo build is
  # made once. The benchmarks are no test: only the optimised build makes them.
  # Line tables only (-g1): a failure's backtrace still names files and
  # lines, and the builds compile and link a fifth faster than with full
  # debug information.
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
        -DZNR_TESTS=ON -DZNR_README_CHECK_DIR="$PWD/build-test-readme")
  [ "$variant" = asan ] && opts+=(-DZNR_SANITIZE=ON -DZNR_BENCH=OFF)
  # Ninja: on a small machine make's own bookkeeping costs a sixth of the build.
  [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" && rm -rf "$dir"
  cmake -G Ninja -S . -B "$dir" "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
# The fuzz targets, a few seconds each, over their seed corpora.
./scripts/fuzz.sh 5
echo "All tests passed in both builds, and the fuzz targets found nothing."
