#!/bin/sh
# Checks that the programs of a build configured with -DZNR_TESTS=OFF hold
# none of the tests' instruments: no fault plan, no operation listing, no
# numbering of DOS operations, driver calls or block writes.
#
#   scripts/check_release_symbols.sh BUILD_DIR
#
# Prints each instrument found, program by program, and fails when there is
# one. Run on a build with the tests, it lists them (znr and znrundo).
set -eu
build=${1:?usage: check_release_symbols.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
programs="znr"
for src in "$root"/tools/*.cpp; do programs="$programs $(basename "$src" .cpp)"; done
found=0
for p in $programs; do
  [ -x "$build/$p" ] || { echo "$build/$p: no such program" >&2; exit 2; }
  hits=$(nm -C --defined-only "$build/$p" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' |
         sed 's/(anonymous namespace)/{anonymous}/g; s/(.*//' |
         grep -E '^znr::(faults::|.*(Fault|Trace|OperationCount|CallCount|WriteCount|FailNth))' | sort -u || true)
  if [ -n "$hits" ]; then
    found=1
    echo "$p:"
    echo "$hits" | sed 's/^/  /'
  fi
done
[ "$found" -eq 0 ] && echo "no test instruments in: $programs"
exit "$found"
