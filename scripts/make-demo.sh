#!/usr/bin/env bash
# make-demo.sh DIR BUILD [LABELS]: a demo collection in DIR (made anew) with
# the programs of BUILD: four FAT12 diskette images with labels, files with
# read-only, hidden and system attributes and varied dates, catalogued by
# the stand-in catalog program; DIR/env.sh sets the drives for ZNR. LABELS
# gives the four volume labels, separated by commas, in place of
# PROJECTS,ARCHIVE_92,OLD  STUFF,MISC (lower case is kept as given).
set -euo pipefail
dir=$1
build=$2
export MTOOLS_SKIP_CHECK=1
rm -rf "$dir"
mkdir -p "$dir/catalog" "$dir/disks" "$dir/work" "$dir/files"
cp "$build/orbinax" "$dir/catalog/ORBINAX.EXE"

mkfile() {  # name date size
  local f="$dir/files/$1"
  head -c "$3" /dev/urandom >"$f"
  touch -d "$2" "$f"
}
labels=(PROJECTS ARCHIVE_92 "OLD  STUFF" MISC)
if [ $# -ge 3 ]; then
  IFS=',' read -r -a labels <<<"$3"
fi
formats=(720 1440 360 1440)
files=(
  "REPORT.DOC 1992-03-05 12000|REPORT.BAK 1992-03-04 11800|BUDGET.XLS 1993-06-01 4000|NOTES.TMP 1991-11-11 700|PLAN.OLD 1990-09-09 2500"
  "LETTERS.TXT 1990-01-15 3000|LETTERS.BAK 1990-01-14 2900|OLDCODE.PAS 1989-07-07 22000|SCRATCH.TMP 1994-02-02 512|INDEX.DAT 1992-02-29 64000"
  "OLDMAIL.TXT 1988-05-05 1500|README.1ST 1992-12-24 800|SETUP.BAK 1991-04-01 6000|CONFIG.SYS 1991-04-01 300|AUTOEXEC.BAT 1991-04-01 400"
  "GAME.EXE 1993-03-03 90000|GAME.CFG 1993-03-03 200|SAVE.TMP 1993-08-08 40000|HISCORE.OLD 1992-10-10 100|MANUAL.TXT 1993-03-01 15000"
)
for i in 0 1 2 3; do
  img="$dir/disks/DISK$((i + 1)).IMG"
  mkfs.fat -C "$img" "${formats[$i]}" -n "${labels[$i]}" >/dev/null 2>&1
  IFS='|' read -r -a entries <<<"${files[$i]}"
  for e in "${entries[@]}"; do
    read -r name date size <<<"$e"
    mkfile "$name" "$date" "$size"
    mcopy -m -i "$img" "$dir/files/$name" "::$name"
  done
done
mattrib -i "$dir/disks/DISK1.IMG" +r ::REPORT.BAK
mattrib -i "$dir/disks/DISK2.IMG" +h ::SCRATCH.TMP
mattrib -i "$dir/disks/DISK3.IMG" +s ::SETUP.BAK
rm -rf "$dir/files"

images="$dir/disks/DISK1.IMG,$dir/disks/DISK2.IMG,$dir/disks/DISK3.IMG,$dir/disks/DISK4.IMG"
cat >"$dir/env.sh" <<ENV
export ZNR_DRIVE_C="$dir"
export ORBBASE='C:\\CATALOG'
export ZNR_DRIVE_A="$images"
ENV
# shellcheck disable=SC1091
source "$dir/env.sh"
for i in 1 2 3 4; do
  ZNR_DRIVE_A="$dir/disks/DISK$i.IMG" "$dir/catalog/ORBINAX.EXE" /CATALOG /NW /NP /A: /FDEMO
done
