#!/usr/bin/env bash
# Builds ZNR, makes a small demo collection of four catalogued diskette
# images, and starts ZNR on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

# ZNR draws an 80 x 25 screen; say so now rather than after the build.
if [ -t 1 ]; then
  read -r rows cols < <(stty size 2>/dev/null || echo "0 0")
  if [ "${rows:-0}" -gt 0 ] && { [ "$cols" -lt 80 ] || [ "$rows" -lt 25 ]; }; then
    echo "This terminal is $cols x $rows; ZNR needs at least 80 x 25." >&2
    echo "Make the window larger (in tmux: close or resize the other panes) and run $0 again." >&2
    exit 1
  fi
fi

./scripts/deps.sh demo
echo "Building ZNR in build/ (a minute or two the first time) ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZNR_TESTS=OFF -DZNR_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target znr orbinax znrplan znrundo dtalist 2>&1 | grep --line-buffered -E '^\[ *[0-9]+%\] (Linking|Built target)' || true
[ -x build/znr ] && [ -x build/orbinax ] || { echo "The build failed; run: cmake --build build" >&2; exit 1; }
echo "Making the demo collection in demo/ ..."
"$top/scripts/make-demo.sh" "$top/demo" "$top/build"
cd "$top/demo"
# shellcheck disable=SC1091
source ./env.sh
cd work
cat <<'TXT'
ZNR demo: four diskette images are catalogued in C:\CATALOG\DEMO.DTA.
  DISK1.IMG  PROJECTS      720 KB     DISK3.IMG  OLD  STUFF   360 KB
  DISK2.IMG  ARCHIVE_92    1.44 MB    DISK4.IMG  MISC         1.44 MB
Drive A: holds one image at a time (DISK1.IMG first): at a "Mount ..." prompt
press F12 until the image with that label is in, then Enter. Esc stops the
run and leaves the work files for a restart. Running this script again makes a
fresh collection.
TXT
read -r -p "Press Enter to start ZNR ... " _ || true
status=0
"$top/build/znr" '*.BAK' '*.TMP' '=OLD' /DRIVE=A || status=$?
if [ -e ZNR\$\$FIL.DSK ]; then
  # ZNR leaves its last screen and, on the row below it, its summary; the
  # cursor stays where its output stopped, inside the screen. Go below both
  # so that this text does not overwrite them.
  if [ -t 1 ]; then
    read -r rows _ < <(stty size 2>/dev/null || echo "0 0")
    if [ "${rows:-0}" -gt 0 ]; then
      below=26
      [ "$rows" -ge "$below" ] || below=$rows
      printf '\033[%d;1H\n' "$below"
    fi
  fi
  # Any mask will do: a pending run goes on with the files it chose.
  echo
  echo "The run was interrupted; its work files are in demo/work. To resume it after"
  echo "the last completed diskette:"
  printf '  cd %q && . ../env.sh && ../../build/znr %s /DRIVE=A\n' "$top/demo/work" "'*.*'"
fi
exit "$status"
