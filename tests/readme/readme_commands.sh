#!/usr/bin/env bash
# readme_commands.sh SOURCE_DIR WORK_DIR: runs the README's shell blocks as a
# newcomer runs them on a fresh clone — the demo, the resume, the companions'
# worked examples, a collection of one's own — and checks that each command
# works and that the output the README shows is the output it gives.
#
# The clone is WORK_DIR/clone: the source tree's files (tracked and new ones)
# copied with their times, so that the demo's build in clone/build is done in
# full once and then only for what changed. Keys for znr come from standard
# input, one byte a key (pipe mode): Y for the offers, then F12 (0, 134) and
# Enter at the mount prompts until the diskette asked for is in.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
mkdir -p "$work"
work=$(cd "$work" && pwd)
# One check at a time in a work folder (two builds may share it).
exec 9>"$work/lock"
flock -w 1100 9 || { echo "README check: $work stays locked by another check" >&2; exit 1; }
clone=$work/clone
log=$work/log
mkdir -p "$clone" "$log"
readme=$src/README.md

fail() {
  echo "README check: $*" >&2
  exit 1
}

# --- the clone: what a fresh clone holds, the demo's build kept
copy_tree() {
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$src" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$src/$f" ] && printf '%s\0' "$f"; done |
      tar -C "$src" --null -T - -cf - | tar -C "$clone" -xpf -
  else
    tar -C "$src" --exclude='./build*' --exclude=./demo --exclude=./.git -cf - . | tar -C "$clone" -xpf -
  fi
}
find "$clone" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
copy_tree
[ -x "$clone/scripts/demo.sh" ] || fail "the clone has no scripts/demo.sh"

# The demo builds with -j $(nproc); on a shared machine a test takes at most 4.
shim=$work/bin
mkdir -p "$shim"
cat >"$shim/nproc" <<'SH'
#!/bin/sh
n=$(/usr/bin/nproc "$@")
[ "$n" -gt 4 ] && n=4
echo "$n"
SH
chmod +x "$shim/nproc"
export PATH="$shim:$PATH"
# The keys below press F12 themselves.
export ZNR_CHANGER_AUTO=0
unset ZNR_DRIVE_A ZNR_DRIVE_C ORBBASE ZNR_QUARANTINE ZNR_VERIFY ZNR_LOG ZNR_EXIT_STATUS ZNR_IMAGE_A

# --- the README's fenced blocks: block N under the heading H, as a file
block() {  # heading number -> the block's lines
  awk -v want="$1" -v n="$2" '
    /^## / { heading = substr($0, 4); count = 0 }
    /^```/ { if (inside) { inside = 0; if (take) exit; next } inside = 1; count++
             take = (heading == want && count == n); next }
    inside && take { print }' "$readme"
}
need_block() {  # heading number file
  block "$1" "$2" >"$3"
  [ -s "$3" ] || fail "no block $2 under \"## $1\" in README.md"
}

# Keys: a line for the demo's "Press Enter", Y for up to `yes` offers, then
# F12 + Enter enough times to find every diskette of the run.
keys() {  # enter yes [esc_after_first]
  {
    [ "$1" = 1 ] && printf '\n'
    local i
    for ((i = 0; i < $2; i++)); do printf 'Y'; done
    if [ "${3:-0}" = 1 ]; then
      printf '\0\206\r'  # the demo's first diskette is the second image
      printf '\033'
    else
      for ((i = 0; i < 40; i++)); do printf '\0\206\r'; done
    fi
  }
}

# Runs a shell block in the clone with the keys on standard input; the
# block's commands must all succeed.
run_block() {  # name file keys-file [env...]
  local name=$1 file=$2 input=$3
  shift 3
  (cd "$clone" && env "$@" bash -euo pipefail "$file" <"$input" >"$log/$name.out" 2>&1) ||
    fail "the block \"$name\" failed; its output:
$(tail -40 "$log/$name.out")"
}

fresh_demo() {  # a fresh demo collection, the run quit at the first offer
  printf '\nQ' >"$log/quit.keys"
  (cd "$clone" && ./scripts/demo.sh <"$log/quit.keys" >"$log/fresh-demo.out" 2>&1) ||
    fail "./scripts/demo.sh (again) failed: $(tail -20 "$log/fresh-demo.out")"
  [ ! -e "$clone/demo/work/ZNR\$\$FIL.DSK" ] || fail "Q at the first offer left a selection file"
}

# --- 1. The two commands' demo, stopped at the second diskette.
need_block "Two commands" 1 "$log/two.sh"
grep -qx '\./scripts/demo\.sh .*' "$log/two.sh" || fail "the first block does not start the demo"
keys 1 10 1 >"$log/demo.keys"
(cd "$clone" && ./scripts/demo.sh <"$log/demo.keys" >"$log/demo.out" 2>&1) || true
[ -x "$clone/build/znr" ] || fail "./scripts/demo.sh built no znr: $(tail -20 "$log/demo.out")"
[ -e "$clone/demo/work/ZNR\$\$FIL.DSK" ] || fail "the demo run left no work files to resume: $(tail -20 "$log/demo.out")"
grep -q "To resume it after" "$log/demo.out" || fail "the demo did not print how to resume"
printed=$(grep -E "^  cd .*/demo/work && \. \.\./env\.sh && \.\./\.\./build/znr " "$log/demo.out" || true)
[ -n "$printed" ] || fail "the demo's resume line is missing: $(tail -5 "$log/demo.out")"

# --- 2. The resume, as the README writes it and as the demo printed it.
need_block "Two commands" 2 "$log/resume.sh"
[ "$(sed 's/^ *cd [^ ]*\/demo\/work/cd demo\/work/' <<<"$printed")" = "$(cat "$log/resume.sh")" ] ||
  fail "the demo prints \"$printed\", the README says \"$(cat "$log/resume.sh")\""
keys 0 0 >"$log/resume.keys"
run_block resume "$log/resume.sh" "$log/resume.keys"
grep -q "completed: " "$log/resume.out" || fail "the resume did not complete: $(tail -5 "$log/resume.out")"
[ ! -e "$clone/demo/work/ZNR\$\$FIL.DSK" ] || fail "the resumed run left its selection file"

# --- 3. The plan's worked examples: "$ command" lines, each followed by the
# output it gives (compared where the README shows it, unshortened by "…").
heading="Seeing a large collection: the plan, the journal, the notices, the exit status"
fresh_demo
: >"$log/plan.sh"
for n in 1 2; do
  need_block "$heading" "$n" "$log/plan$n.txt"
  awk -v n="$n" -v dir="$log" '
    function flush() { if (cmd != "") { printf "{ %s\n} >%s/plan%s.%d.got 2>&1 <%s/plan.keys\n", cmd, dir, n, k, dir;
                                         printf "%s", expect > (dir "/plan" n "." k ".want") } }
    /^\$ / { flush(); k++; cmd = substr($0, 3); expect = ""; next }
    { expect = expect $0 "\n" }
    END { flush() }' "$log/plan$n.txt" >>"$log/plan.sh"
done
keys 0 0 >"$log/plan.keys"
run_block plan "$log/plan.sh" "$log/plan.keys"
for want in "$log"/plan*.want; do
  got=${want%.want}.got
  # Shown shortened, or not shown at all (a znr run's screen).
  grep -q '…' "$want" && continue
  [ -s "$want" ] || continue
  diff -u "$want" "$got" >"$log/plan.diff" || fail "a worked example gives other output than the README shows:
$(cat "$log/plan.diff")"
done

# --- 4. The safety nets' worked examples, one shell, in order.
fresh_demo
need_block "Safety nets" 1 "$log/nets1.sh"
need_block "Safety nets" 2 "$log/nets2.sh"
cat "$log/nets1.sh" "$log/nets2.sh" >"$log/nets.sh"
# Two runs read the one standard input, so the keys are exact: the first
# asks for ARCHIVE_92 (the second image), OLD  STUFF (the third) and
# PROJECTS (the first); the second for MISC (the fourth). Each starts with
# the first image in.
printf 'YYY\0\206\r\0\206\r\0\206\0\206\rY\0\206\0\206\0\206\r' >"$log/nets.keys"
run_block nets "$log/nets.sh" "$log/nets.keys"
grep -q "restored REPORT.BAK" "$log/nets.out" || fail "znrundo restored nothing: $(tail -10 "$log/nets.out")"
grep -q "GAME.CFG not deleted" "$log/nets.out" || fail "the changed file was not kept: $(tail -10 "$log/nets.out")"

# --- 5. Your own collection: a folder of images, from the first catalog run
# to the undo, in a home of its own.
home=$work/home
rm -rf "$home"
mkdir -p "$home/floppies"
export MTOOLS_SKIP_CHECK=1
for n in 1 2 3; do
  image=$home/floppies/MY$n.img
  mkfs.fat -C "$image" 1440 -n "MINE_$n" >/dev/null
  printf 'old %s\n' "$n" >"$work/old.bak"
  mcopy -i "$image" "$work/old.bak" "::OLD$n.BAK"
  mcopy -i "$image" "$work/old.bak" ::KEEP.TXT
done
need_block "Your own collection" 1 "$log/own.sh"
keys 0 3 >"$log/own.keys"
run_block own "$log/own.sh" "$log/own.keys" HOME="$home"
grep -q "completed: 3 files deleted" "$log/own.out" || fail "the first run of one's own: $(tail -10 "$log/own.out")"
grep -q "OLD1.BAK" "$log/own.out" || fail "the plan or the quarantine does not show OLD1.BAK"

# --- 6. The duplicates' worked example: the copies made and catalogued, the
# plan, the run under the copies guard that carries it out, the plan after.
fresh_demo
need_block "Duplicates: removing the copies the collection does not need" 1 "$log/dups.sh"
keys 0 0 >"$log/dups.keys"
run_block dups "$log/dups.sh" "$log/dups.keys"
for line in $'REPORT.DOC\t12000\t1992-03-05\t+ARCHIVE_92\t-MISC\t-PROJECTS' $'MISC\t1\t12000' \
  "completed: 2 files deleted" $'TOTAL\t0\t0\t0'; do
  grep -qF "$line" "$log/dups.out" || fail "the duplicates example does not show \"$line\": $(tail -10 "$log/dups.out")"
done
MTOOLS_SKIP_CHECK=1 mdir -b -i "$clone/demo/disks/DISK1.IMG" :: | grep -q REPORT.DOC ||
  fail "the duplicates example erased the copy it was to keep"
echo "README check: every block ran as written"
