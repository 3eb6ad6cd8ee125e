#!/usr/bin/env bash
# End-to-end checks that nothing is lost or silent: write failures (file-size
# limit, a full file system, /dev/full), closed standard descriptors, two runs
# in one directory, and kills in the middle of a refit.
#   tests/app/reliability.sh TARVEK TARVEK_MODES SOURCE_DIR
# A case that cannot run here prints "SKIP: <case>: <reason>".
set -uo pipefail
exe="$(realpath "$1")"
modes="$(realpath "$2")"
root="$(realpath "$3")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A deck of the chain C8H18: a molecule stage and a refit in one job, and the
# two stages as decks of their own.
mkdir "$tmp/chain"
python3 "$root/bench/gen_chain.py" --carbons 8 --variant valence --out "$tmp/chain" \
  --stage-decks > /dev/null || { echo "cannot write the chain decks"; exit 1; }
deck="$tmp/chain/deck"

# The files of a complete run, for comparison.
mkdir "$tmp/whole"
(cd "$tmp/whole" && "$exe" < "$deck" > report 2> err) || fail "the plain run failed"

# A failed run must end with status 2 and one line "tarvek: <file>: <reason>",
# never a word of damage; work files that exist afterwards are complete.
# expect_write_failure CASE DIR STATUS ERRFILE REASON
expect_write_failure() {
  local name="$1" dir="$2" status="$3" err="$4" reason="$5"
  if [ "$status" -eq 0 ]; then
    for f in cmatrix bmatrix vibpot umatrix; do
      cmp -s "$dir/$f" "$tmp/whole/$f" || fail "$name: status 0 but $f differs from a plain run"
    done
    return
  fi
  [ "$status" -eq 2 ] || fail "$name: status $status, not 2"
  [ "$(wc -l < "$err")" -eq 1 ] || fail "$name: not one line on standard error: $(cat "$err")"
  grep -q -E "^tarvek: [^:]+: .*$reason" "$err" || fail "$name: message: $(cat "$err")"
  grep -q -i damage "$err" && fail "$name: blames damage: $(cat "$err")"
  for f in cmatrix bmatrix vibpot; do
    [ ! -e "$dir/$f" ] || cmp -s "$dir/$f" "$tmp/whole/$f" ||
      fail "$name: $f is left half written"
  done
  # Only the run log may be appended to in place; no temporary file stays.
  local extra
  extra=$(cd "$dir" && ls -A | grep -v -x -e cmatrix -e bmatrix -e vibpot -e umatrix \
    -e logfile -e tarvek.manifest -e tarvek.results || true)
  [ -z "$extra" ] || fail "$name: left behind: $extra"
}

# 1. A file-size limit (bash counts it in KiB) at several sizes, the last one
# enough for the run: the report goes to a pipe, the files meet the limit.
for kib in 1 8 30 53 64; do
  dir="$tmp/fsize$kib"
  mkdir "$dir"
  (cd "$dir" && ulimit -f "$kib" 2> /dev/null && "$exe" < "$deck" 2> ../fsize$kib.err | cat > /dev/null
   exit "${PIPESTATUS[0]}")
  expect_write_failure "file-size limit $kib KiB" "$dir" $? "$tmp/fsize$kib.err" "File too large"
done

# 2. A small file system of its own (a tmpfs in a private mount namespace).
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: full file system: needs root for a private tmpfs"
elif ! unshare -m --propagation private true 2> /dev/null; then
  echo "SKIP: full file system: no private mount namespace here (unshare -m)"
else
  # The chain (work files) and a water job that writes "pedout" at its end.
  mkdir "$tmp/ped"
  cp "$root/tests/decks/ped_water_complete/deck" "$tmp/ped/deck"
  (cd "$tmp/ped" && "$exe" < deck > /dev/null) || fail "the plain water run failed"
  for run in "chain 8" "chain 16" "chain 24" "chain 40" "ped 16" "ped 20"; do
    set -- $run
    kib=$2
    if [ "$1" = chain ]; then in="$deck"; ref="$tmp/whole"; else in="$tmp/ped/deck"; ref="$tmp/ped"; fi
    dir="$tmp/tmpfs-$1-$kib"
    mkdir "$dir"
    unshare -m --propagation private sh -c '
      mount -t tmpfs -o size='"$kib"'k tmpfs "$1" || exit 99
      cd "$1" && "$2" < "$3" > /dev/null 2> ../tmpfs.err
      status=$?
      for f in cmatrix bmatrix vibpot pedout; do [ -e "$f" ] && ! cmp -s "$f" "$4/$f" && echo "$f"; done > ../tmpfs.half
      ls -A | grep -v -x -e cmatrix -e bmatrix -e vibpot -e umatrix -e logfile -e tarvek.manifest -e tarvek.results > ../tmpfs.extra
      exit $status' sh "$dir" "$exe" "$in" "$ref"
    status=$?
    if [ "$status" -eq 99 ]; then
      echo "SKIP: full file system: cannot mount a tmpfs"
      break
    fi
    name="$1 on a tmpfs of $kib KiB"
    [ "$status" -eq 2 ] || fail "$name: status $status (the case is meant not to fit)"
    grep -q -E "^tarvek: [^:]+: No space left on device$" "$tmp/tmpfs.err" ||
      fail "$name: message: $(cat "$tmp/tmpfs.err")"
    [ ! -s "$tmp/tmpfs.half" ] || fail "$name: half-written $(cat "$tmp/tmpfs.half")"
    [ ! -s "$tmp/tmpfs.extra" ] || fail "$name: left behind $(cat "$tmp/tmpfs.extra")"
  done
fi

# 3. Standard output on a full device, and closed.
dir="$tmp/full"
mkdir "$dir"
(cd "$dir" && "$exe" < "$deck" > /dev/full 2> ../full.err)
status=$?
[ "$status" -eq 2 ] || fail "/dev/full: status $status"
grep -q -x "tarvek: standard output: No space left on device" "$tmp/full.err" ||
  fail "/dev/full: message: $(cat "$tmp/full.err")"

dir="$tmp/closed-out"
mkdir "$dir"
(cd "$dir" && "$exe" < "$deck" >&- 2> ../closed-out.err)
status=$?
[ "$status" -eq 2 ] || fail "closed standard output: status $status"
grep -q -x "tarvek: standard output is closed; the report would be lost" "$tmp/closed-out.err" ||
  fail "closed standard output: message: $(cat "$tmp/closed-out.err")"
[ -z "$(ls -A "$dir")" ] || fail "closed standard output: the run wrote $(ls -A "$dir")"

# Closed standard input and error: the run goes on, and no file takes their
# numbers (the work files come out as in a plain run).
dir="$tmp/closed-in"
mkdir "$dir"
(cd "$dir" && "$exe" <&- > report)
status=$?
[ "$status" -eq 0 ] || fail "closed standard input: status $status"
grep -q "End of TARVEK execution" "$dir/report" || fail "closed standard input: no end message"
dir="$tmp/closed-err"
mkdir "$dir"
(cd "$dir" && "$exe" < "$deck" > report 2>&-)
status=$?
[ "$status" -eq 0 ] || fail "closed standard error: status $status"
for f in cmatrix bmatrix vibpot umatrix; do
  cmp -s "$dir/$f" "$tmp/whole/$f" || fail "closed standard error: $f differs from a plain run"
done
[ "$(grep -c "End of TARVEK execution" "$dir/report")" -eq 1 ] ||
  fail "closed standard error: the report is not whole"

# 4. Two runs in one directory. A run waiting for its deck holds the lock;
# a second run and tarvek-modes refuse, naming it, and touch nothing.
dir="$tmp/pair"
mkdir "$dir"
(cd "$dir" && "$exe" < "$tmp/chain/deck_molin" > /dev/null) || fail "pair: molecule stage failed"
cp -r "$dir" "$tmp/pair-ref"
(cd "$tmp/pair-ref" && "$exe" < "$tmp/chain/deck_molfit" > /dev/null)
cd "$dir"
(sleep 1; cat "$tmp/chain/deck_molfit") | "$exe" > first.out 2> first.err &
first=$!
for _ in $(seq 50); do [ -s tarvek.lock ] && break; sleep 0.02; done
before=$(ls -A --full-time | grep -v -e ' first\.' -e ' second\.' -e '^total')
"$exe" < "$tmp/chain/deck_molfit" > second.out 2> second.err
status=$?
after=$(ls -A --full-time | grep -v -e ' first\.' -e ' second\.' -e '^total')
[ "$status" -eq 2 ] || fail "pair: the second run's status is $status"
grep -q -x "tarvek: the work files of this directory are in use by another run (process $first); wait until it has ended (lock file tarvek.lock)" second.err ||
  fail "pair: second run: $(cat second.err)"
[ ! -s second.out ] || fail "pair: the second run wrote a report"
[ "$before" = "$after" ] || fail "pair: the second run touched the directory"
"$modes" > modes.out 2> modes.err
status=$?
[ "$status" -eq 2 ] || fail "pair: tarvek-modes status $status"
grep -q -x "tarvek-modes: the work files of this directory are in use by another run (process $first); wait until it has ended (lock file tarvek.lock)" modes.err ||
  fail "pair: tarvek-modes: $(cat modes.err)"
wait "$first" || fail "pair: the first run failed: $(cat first.err)"
for f in umatrix vibpot; do
  cmp -s "$f" "$tmp/pair-ref/$f" || fail "pair: $f is not that of the first run"
done
[ ! -e tarvek.lock ] || fail "pair: the lock file stays after the run"
cd "$tmp"

# Pairs started together: each run either does its refit or refuses; the
# files are those of as many whole refits as runs succeeded.
mkdir "$tmp/twice"
cp -r "$tmp/pair-ref/." "$tmp/twice/"
(cd "$tmp/twice" && "$exe" < "$tmp/chain/deck_molfit" > /dev/null)
for p in 1 2 3; do
  dir="$tmp/race$p"
  # The state before the first refit.
  mkdir "$dir"
  (cd "$dir" && "$exe" < "$tmp/chain/deck_molin" > /dev/null)
  (cd "$dir" && "$exe" < "$tmp/chain/deck_molfit" > a.out 2> a.err; echo $? > a.status) &
  (cd "$dir" && "$exe" < "$tmp/chain/deck_molfit" > b.out 2> b.err; echo $? > b.status) &
  wait
  ok=0
  for r in a b; do
    s=$(cat "$dir/$r.status")
    if [ "$s" -eq 0 ]; then
      ok=$((ok + 1))
    elif [ "$s" -ne 2 ] || ! grep -q "in use by another run (process [0-9]*)" "$dir/$r.err"; then
      fail "race $p: run $r: status $s: $(cat "$dir/$r.err")"
    fi
  done
  want="$tmp/pair-ref"
  [ "$ok" -eq 2 ] && want="$tmp/twice"
  for f in umatrix vibpot; do
    cmp -s "$dir/$f" "$want/$f" || fail "race $p: $f is not that of $ok whole refit(s)"
  done
done

# 6. Work files that do not belong together: the job says so in its report,
# naming the file and the job that wrote it; tarvek-modes warns.
mkdir "$tmp/set" "$tmp/other"
cd "$tmp/other" && "$exe" < "$root/examples/formaldehyde/deck" > /dev/null
cd "$tmp/set" && "$exe" < "$root/examples/water/deck" > /dev/null
printf '%% CHANGED VALUES, NOT SAVED\nNRCALC=1, NEWPAR=1;\n1 7.5 0.1\n;\n' > change
printf '%% PED ALONE\nPED=2;\n' > ped
printf '%% REFIT\nNRCALC=1;\n' > refit
"$exe" < refit | grep -q "WARNING" && fail "mismatch: a warning for files that belong together"
"$exe" < change > /dev/null
"$exe" < ped > ped.out
grep -q -E "^     \* WARNING: umatrix holds the modes of parameter values that were not saved \(job [0-9-]+ \(CHANGED VALUES, NOT SAVED\)\); vibpot holds other values \*$" ped.out ||
  fail "mismatch: no line for the modes of unsaved values"
cp "$tmp/other/vibpot" vibpot
"$exe" < ped > ped.out
grep -q -E "^     \* WARNING: vibpot was changed or copied in after job [0-9-]+ \(WATER AND HEAVY WATER: .*\) wrote it \*$" ped.out ||
  fail "mismatch: no line for a vibpot copied in"
cp "$tmp/other/umatrix" umatrix
"$modes" > modes.out 2> /dev/null
grep -q "^tarvek-modes: warning: umatrix was changed or copied in after job" modes.out ||
  fail "mismatch: tarvek-modes does not warn: $(cat modes.out)"
cd "$tmp"

# 5. Kills in the middle of a refit (a longer run: tools/kill_refit.sh).
bash "$root/tools/kill_refit.sh" "$exe" 4 40 || fail "kills in a refit left broken files"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all reliability cases passed"
