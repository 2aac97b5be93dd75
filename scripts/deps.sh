#!/usr/bin/env bash
# deps.sh [demo] [test] [fuzz]: installs the Debian packages a purpose needs,
# when missing. Without an argument, everything (what .ci/run uses).
#   demo  building ZNR and making the demo collection of diskette images
#   test  the test suite: adds GoogleTest, tmux and losetup
#   fuzz  the libFuzzer targets: adds clang and its run-time
set -euo pipefail
needs=("$@")
[ ${#needs[@]} -gt 0 ] || needs=(demo test fuzz)

packages=()
for need in "${needs[@]}"; do
  case "$need" in
    demo) packages+=(g++ cmake make libblkid-dev dosfstools mtools) ;;
    test) packages+=(g++ cmake make libblkid-dev dosfstools mtools libgtest-dev tmux util-linux) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "deps.sh: unknown purpose '$need' (demo, test, fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
