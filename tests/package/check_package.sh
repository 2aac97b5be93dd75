#!/usr/bin/env bash
# check_package.sh BUILD_DIR WORK_DIR: makes the Debian package of the build
# (cpack -G DEB) in WORK_DIR and checks it: what it holds where Debian wants
# it, and lintian reporting nothing above its "info" notes. Exit 77 (skipped)
# without dpkg-deb or lintian.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
command -v dpkg-deb >/dev/null && command -v lintian >/dev/null && command -v cpack >/dev/null || {
  echo "package check: needs dpkg-deb, lintian and cpack (skipped)"
  exit 77
}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
  echo "package check: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(tail -20 "$work/cpack.log")"
deb=$(ls "$work"/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no .deb: $(tail -20 "$work/cpack.log")"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
for want in /usr/bin/znr /usr/bin/znrplan /usr/bin/znrundo /usr/bin/dtalist /usr/bin/orbinax /usr/bin/dosrun \
  /usr/share/znr/dosrun/dosrun.js /usr/share/znr/dosrun/loader.com \
  /usr/share/doc/znr/copyright /usr/share/doc/znr/changelog.gz \
  /usr/share/man/man1/znr.1.gz /usr/share/man/man1/znrplan.1.gz /usr/share/man/man1/znrundo.1.gz \
  /usr/share/man/man1/dtalist.1.gz /usr/share/man/man1/orbinax.1.gz /usr/share/man/man1/dosrun.1.gz; do
  grep -qx "$want" "$work/contents" || fail "the package has no $want"
done
! grep -E '^/usr/share/man/.*\.[0-9]$' "$work/contents" || fail "the package holds uncompressed manual pages"
dpkg-deb -f "$deb" Description | tail -n +2 | grep -q . || fail "the package has no long description"

# Nothing above "info": no error, warning or pedantic tag. Lintian itself
# may say that it runs as root.
lintian "$deb" >"$work/lintian.log" 2>&1 || true
if grep -E '^[EWXP]: ' "$work/lintian.log"; then
  fail "lintian reports the lines above"
fi
echo "package check: $(basename "$deb") is as Debian wants it"
