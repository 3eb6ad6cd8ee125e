#!/usr/bin/env bash
# The thread count changes no bit: the example decks and two hydrocarbon chain
# jobs large enough for every parallel
# loop to be split (41 atoms, 123 Cartesian columns: refinement with P.E.D.,
# and the scale-factor job with its generalised inverse), run at
# TARVEK_THREADS=1, 2 and 7; reports (timings and dates masked), error
# streams, exit statuses and all work files must be the same bytes. (The
# small decks of the suite split no loop; the byte-identity check of every
# deck against its expected report covers them at one thread.)
#
#   same_bits.sh TARVEK_EXE
set -euo pipefail
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 "$root/bench/gen_chain.py" --carbons 13 --variant ped --out "$tmp/decks/chain_ped" > /dev/null
python3 "$root/bench/gen_chain.py" --carbons 13 --variant scalf --out "$tmp/decks/chain_scalf" > /dev/null
for d in "$root"/examples/*/; do
  [ -f "$d/deck" ] || continue
  mkdir -p "$tmp/decks/example_$(basename "$d")"
  cp -r "$d"* "$tmp/decks/example_$(basename "$d")/"
done

for t in 1 2 7; do
  for case_dir in "$tmp"/decks/*/; do
    c="$(basename "$case_dir")"
    w="$tmp/run$t/$c"
    mkdir -p "$w"
    cp -r "$case_dir"* "$w/"
    (cd "$w" && env -u logfile TARVEK_THREADS=$t "$exe" < deck > report 2> stderr; echo $? > status)
    rm -f "$w/logfile"
    # Job identities (date, time, process) in the manifest and the results
    # file, and the results file's size and checksum, which cover its job identity.
    for f in "$w/tarvek.manifest" "$w/tarvek.results"; do
      [ -f "$f" ] || continue
      sed -E -e 's/[0-9]{8}-[0-9]{6}-[0-9]+-([0-9]+)/JOB-\1/g' \
        -e 's/^(tarvek\.results )[0-9]+ [0-9a-f]+/\1SIZE HASH/' "$f" > "$f.masked"
      rm "$f"
    done
    # The report's timing lines and banner date differ from run to run.
    sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g' -e 's/[0-9]+\.[0-9]+ seconds/S seconds/g' \
      -e 's/^([ 0-9]{2}[0-9])[ 0-9.*-]{8}( *-?0?\.[0-9]{6}[E+-])/\1<time>\2/' \
      "$w/report" > "$w/report.masked"
    rm "$w/report"
  done
done
status=0
for t in 2 7; do
  if ! diff -r "$tmp/run1" "$tmp/run$t"; then
    echo "results at TARVEK_THREADS=$t differ from those at 1" >&2
    status=1
  fi
done
# The chain jobs must have run to the end (a fit table and a P.E.D.).
grep -q "P.E.D" "$tmp/run1/chain_ped/report.masked" || { echo "chain job incomplete" >&2; status=1; }
exit $status
