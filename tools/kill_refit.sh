#!/usr/bin/env bash
# Kills a refit at evenly spread moments and checks that "umatrix" and
# "vibpot" (and the results file, but for its job line) are each, afterwards,
# either the file from before the run or the complete file of an
# uninterrupted run, and that no other file appeared.
#   tools/kill_refit.sh TARVEK [POINTS [CARBONS]]
# POINTS kill moments (default 40) on the chain CnH2n+2 of bench/gen_chain.py
# with n = CARBONS (default 66: a 2.9 MB "umatrix"). Exit status 0 when every
# kill left whole files, 1 otherwise.
set -euo pipefail
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
points="${2:-40}"
carbons="${3:-66}"
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The starting state: the files of a molecule stage and one refit.
mkdir "$tmp/base"
python3 "$root/bench/gen_chain.py" --carbons "$carbons" --variant valence --out "$tmp/base" \
  --stage-decks > /dev/null
(cd "$tmp/base" && "$exe" < deck_molin > /dev/null && "$exe" < deck_molfit > /dev/null)
rm -f "$tmp/base/logfile"

# The complete result of the next refit, and its duration.
cp -r "$tmp/base" "$tmp/ref"
start=$(date +%s%N)
(cd "$tmp/ref" && "$exe" < deck_molfit > /dev/null)
end=$(date +%s%N)
duration_ns=$(( end - start ))
if cmp -s "$tmp/base/umatrix" "$tmp/ref/umatrix" || cmp -s "$tmp/base/vibpot" "$tmp/ref/vibpot"; then
  echo "kill_refit: the refit does not change umatrix and vibpot; nothing to test" >&2
  exit 1
fi

failures=0
killed=0
for ((k = 1; k <= points; ++k)); do
  work="$tmp/run$k"
  cp -r "$tmp/base" "$work"
  delay_ns=$(( duration_ns * k / (points + 1) ))
  (cd "$work" && exec "$exe" < deck_molfit > /dev/null 2>&1) &
  pid=$!
  sleep "$(printf '%d.%09d' $(( delay_ns / 1000000000 )) $(( delay_ns % 1000000000 )))"
  kill -KILL "$pid" 2> /dev/null && killed=$((killed + 1)) || true
  wait "$pid" 2> /dev/null || true
  for f in umatrix vibpot; do
    if ! cmp -s "$work/$f" "$tmp/base/$f" && ! cmp -s "$work/$f" "$tmp/ref/$f"; then
      echo "kill point $k ($delay_ns ns): $f is neither the old nor the complete new file"
      failures=$((failures + 1))
    fi
  done
  # The results file names the job that wrote it; the rest must match.
  results() { grep -v '^job ' "$1/tarvek.results"; }
  if ! cmp -s <(results "$work") <(results "$tmp/base") &&
    ! cmp -s <(results "$work") <(results "$tmp/ref"); then
    echo "kill point $k ($delay_ns ns): tarvek.results is neither the old nor the complete new file"
    failures=$((failures + 1))
  fi
  # Nothing else may appear but the run log, the lock file of the killed run
  # and, on file systems without unnamed files, a hidden new file.
  extra=$(cd "$work" && ls -A |
    grep -v -x -E -e 'cmatrix|bmatrix|vibpot|umatrix|logfile|tarvek\.manifest|tarvek\.results' \
    -e 'deck.*|tarvek\.lock|\.(umatrix|vibpot|tarvek\.results)\.[A-Za-z0-9]{6}' || true)
  if [ -n "$extra" ]; then
    echo "kill point $k: left behind: $extra"
    failures=$((failures + 1))
  fi
  rm -rf "$work"
done
echo "kill_refit: $points kill points over $((duration_ns / 1000000)) ms, $killed runs killed," \
  "$failures faults"
[ "$failures" -eq 0 ]
