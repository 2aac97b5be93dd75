#!/usr/bin/env bash
# Installs the Debian packages that building and testing ZNR need, when missing.
set -euo pipefail
packages=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libblkid-dev pkg-config
          dosfstools mtools tmux util-linux clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# --- DOS children: nasm (the tests' DOS programs), Node.js and npm (the DOS
# runner in tools/dosrun), and the runner's packages pinned by its lockfile.
dos_missing=()
dpkg-query -W -f='${Status}' nasm 2>/dev/null | grep -q "install ok installed" || dos_missing+=(nasm)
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
