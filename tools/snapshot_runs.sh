#!/usr/bin/env bash
# Runs every deck of tests/decks and examples/ through a tarvek executable in
# fresh temporary directories and writes, per case, the report, the error
# stream, the exit status and every file the run left (binary work files as
# they are) into OUT/<case>/. Two snapshots of two builds compare with
#   diff -r OUT1 OUT2
# Volatile text (banner date and time, timing figures, process ids) is masked
# by the same rules the deck runner uses, through sed.
#   tools/snapshot_runs.sh BUILD/tarvek OUT
set -euo pipefail
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
out="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$out"
mask() {
  # Date and time of the banner, clock figures, the run log's pid/user/date.
  sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g' \
         -e 's/( Time required for .{6} was )[ 0-9.*-]{10}( seconds)/\1<seconds>\2/' \
         -e 's/( Total time for .{6} calculation was )[ 0-9.*-]{10}( seconds)/\1<seconds>\2/' \
         -e 's/^([ 0-9]{2}[0-9])[ 0-9.*-]{8}( *-?0?\.[0-9]{6}[E+-])/\1<time>\2/' \
         "$1"
}
masklog() {
  # The run log: process id, seconds of the job.
  sed -E -e 's/^ *[0-9]+ /PID /' -e 's/ (20[0-9]{6}) +[0-9.]+ / \1 S /' "$1"
}
for case_dir in "$root"/tests/decks/*/ "$root"/examples/*/; do
  [ -f "$case_dir/deck" ] || continue
  name="$(basename "$(dirname "$case_dir")")_$(basename "$case_dir")"
  work="$(mktemp -d)"
  for f in "$case_dir"*; do
    case "$(basename "$f")" in deck|expected|expected.*|status|stderr|files|absent|logfile|env|README.md|*.svg) ;;
      *) cp -r "$f" "$work/" ;; esac
  done
  envs=()
  [ -f "$case_dir/env" ] && while IFS= read -r l; do [ -n "$l" ] && envs+=("$l"); done < "$case_dir/env"
  set +e
  (cd "$work" && env logfile="$work/logfile" USER=snapshot "${envs[@]}" "$exe" < "$case_dir/deck" > "$work/.stdout" 2> "$work/.stderr"; echo $? > "$work/.status")
  set -e
  dest="$out/$name"
  rm -rf "$dest"; mkdir -p "$dest"
  for f in "$work"/.stdout "$work"/.stderr "$work"/.status "$work"/*; do
    [ -f "$f" ] || continue
    b="$(basename "$f")"
    case "$b" in
      .stdout) mask "$f" > "$dest/$b" ;;
      logfile) masklog "$f" > "$dest/$b" ;;
      tarvek.manifest|tarvek.results) sed -E -e 's/[0-9]{8}-[0-9]{6}-[0-9]+-([0-9]+)/JOB-\1/g' -e '/^tarvek.results /s/ [0-9]+ [0-9a-f]{16} / SIZE CHECKSUM /' "$f" > "$dest/$b" ;;
      *) cp "$f" "$dest/$b" ;;
    esac
  done
  rm -rf "$work"
done
