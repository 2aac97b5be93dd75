#!/usr/bin/env bash
# Builds ZNR, makes a small demo collection of four catalogued diskette
# images, and starts ZNR on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZNR_TESTS=OFF -DZNR_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target znr orbinax >/dev/null
"$top/scripts/make-demo.sh" "$top/demo" "$top/build"
cd "$top/demo"
# shellcheck disable=SC1091
source ./env.sh
cd work
cat <<'TXT'
ZNR demo: four diskette images are catalogued in C:\CATALOG\DEMO.DTA.
Drive A: holds one image at a time: at a "Mount ..." prompt press F12 to put
the next image in, then Enter. Esc stops the run (this script starts afresh).
TXT
read -r -p "Press Enter to start ZNR ... " _ || true
exec "$top/build/znr" '*.BAK' '*.TMP' '=OLD' /DRIVE=A
