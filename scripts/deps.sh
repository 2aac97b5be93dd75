#!/usr/bin/env bash
# deps.sh [demo] [test] [fuzz] [dos]: installs the Debian packages a purpose needs,
# when missing. Without an argument, everything (what .ci/run uses).
#   demo  building ZNR and making the demo collection of diskette images
#   test  the test suite: adds GoogleTest, tmux, losetup, lintian (the
#         package's check) and Ninja (the test builds)
#   fuzz  the libFuzzer targets: adds clang and its run-time
#   dos   DOS child programs (the real catalog program): Node.js, npm and
#         the DOS runner's packages (npm ci in tools/dosrun); test adds it
#         and nasm
set -euo pipefail
needs=("$@")
[ ${#needs[@]} -gt 0 ] || needs=(demo test fuzz dos)

packages=()
for need in "${needs[@]}"; do
  case "$need" in
    demo) packages+=(g++ cmake make libblkid-dev dosfstools mtools) ;;
    test) packages+=(g++ cmake make libblkid-dev dosfstools mtools libgtest-dev tmux util-linux lintian ninja-build) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    dos) ;;
    *) echo "deps.sh: unknown purpose '$need' (demo, test, fuzz, dos)" >&2; exit 2 ;;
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

# --- DOS children: Node.js and npm (the DOS runner in tools/dosrun) and
# the runner's packages pinned by its lockfile; for the tests also nasm (the
# tests' DOS programs are assembled at test time).
dos_wanted=false
dos_missing=()
for need in "${needs[@]}"; do
  case "$need" in
    test) dos_wanted=true
          dpkg-query -W -f='${Status}' nasm 2>/dev/null | grep -q "install ok installed" || dos_missing+=(nasm) ;;
    dos) dos_wanted=true ;;
  esac
done
if $dos_wanted; then
  command -v node >/dev/null 2>&1 || dos_missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || dos_missing+=(npm)
  if [ ${#dos_missing[@]} -gt 0 ]; then
    echo "Installing: ${dos_missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${dos_missing[@]}"
  fi
  # npm ci only when the installed package is not the one the lockfile pins.
  dosrun="$(cd "$(dirname "$0")/.." && pwd)/tools/dosrun"
  pinned=$(cd "$dosrun" && node -p 'require("./package-lock.json").packages["node_modules/emulators"].version')
  installed=$(cd "$dosrun" && node -p 'try { require("./node_modules/emulators/package.json").version } catch (e) { "" }')
  if [ "$pinned" != "$installed" ]; then
    echo "Installing the DOS runner's packages (npm ci in tools/dosrun)"
    (cd "$dosrun" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
