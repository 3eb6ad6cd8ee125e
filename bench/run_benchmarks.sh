#!/usr/bin/env bash
# One command for the speed figures at full size:
#
#   bash bench/run_benchmarks.sh [output directory]
#
# Builds the program and the benchmarks (-DTARVEK_BENCH=ON) in a build
# directory of its own, writes the hydrocarbon chain decks (41, 80, 119, 161
# and 200 atoms), runs the kernel benchmarks (EIGV_QR beside LAPACK's dsyev),
# the stage benchmarks (molecule stage, refinement pass, P.E.D., whole job),
# the whole 200-atom run of the program binary (hyperfine when installed, else
# a loop with `time`, and the peak memory), the numpy pipeline of the same
# computation, and prints every figure beside its reference and target, with
# the growth of each stage's time with the atom count.
#
# Needs: g++, cmake, Google Benchmark, LAPACK (liblapack-dev), python3, and
# Debian's python3-numpy for /usr/bin/python3 (the numpy figure is left out
# when it is missing). Environment: TARVEK_BENCH_BUILD (build directory,
# default /work/build-bench-run or ./build-bench-run), TARVEK_BENCH_RUNS
# (whole-run repetitions, default 5), TARVEK_BENCH_MIN_TIME (seconds per
# benchmark, default 0.5).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${1:-$(mktemp -d "${TMPDIR:-/tmp}/tarvek-bench-XXXXXX")}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
if [[ -z "${TARVEK_BENCH_BUILD:-}" ]]; then
  if [[ -d /work ]]; then TARVEK_BENCH_BUILD=/work/build-bench-run; else TARVEK_BENCH_BUILD="$root/build-bench-run"; fi
fi
build="$TARVEK_BENCH_BUILD"
runs="${TARVEK_BENCH_RUNS:-5}"
min_time="${TARVEK_BENCH_MIN_TIME:-0.5}"
chains=(13 26 39 53 66)

# Single-threaded references: one core for every figure.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1

echo "== build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEK_BENCH=ON > "$out/cmake.log"
cmake --build "$build" -j4 --target tarvek bench_kernels bench_stages >> "$out/cmake.log"

echo "== decks ($out/decks)"
for n in "${chains[@]}"; do
  python3 "$here/gen_chain.py" --carbons "$n" --variant ped --stage-decks --out "$out/decks/chain$n"
done
python3 "$here/gen_chain.py" --carbons 66 --variant scalf --stage-decks --out "$out/decks/scalf66"

echo "== deck checks (each chain's full deck once, PRINT=0)"
for n in "${chains[@]}"; do
  d="$(mktemp -d "$out/run-XXXXXX")"
  sed 's/PRINT=-1/PRINT=0/' "$out/decks/chain$n/deck" > "$d/deck"
  (cd "$d" && "$build/tarvek" < deck > report)
  cp "$d/report" "$out/check_chain$n"
  rm -rf "$d"
done

echo "== kernel benchmarks"
"$build/bench/bench_kernels" --benchmark_min_time="$min_time" \
  --benchmark_out="$out/kernels.json" --benchmark_out_format=json

echo "== stage benchmarks"
TARVEK_BENCH_DECKS="$out/decks" TARVEK_BENCH_CHAINS="$(IFS=,; echo "${chains[*]}")" \
  "$build/bench/bench_stages" --benchmark_min_time="$min_time" \
  --benchmark_out="$out/stages.json" --benchmark_out_format=json

echo "== whole 200-atom run of the program ($runs runs)"
deck="$out/decks/chain66/deck"
: > "$out/wholerun.txt"
if command -v hyperfine > /dev/null; then
  hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
    --prepare "rm -rf '$out/hf' && mkdir -p '$out/hf'" \
    "cd '$out/hf' && '$build/tarvek' < '$deck' > report"
  python3 -c "import json,sys; r=json.load(open('$out/hyperfine.json'))['results'][0]; print('wall', min(r['times']))" >> "$out/wholerun.txt"
else
  for ((i = 0; i < runs; i++)); do
    d="$(mktemp -d "$out/run-XXXXXX")"
    ( cd "$d" && TIMEFORMAT='wall %R user %U sys %S' && { time "$build/tarvek" < "$deck" > report; } 2>> "$out/wholerun.txt" )
    rm -rf "$d"
  done
fi
d="$(mktemp -d "$out/run-XXXXXX")"
( cd "$d" && /usr/bin/time -f 'peakkb %M' -a -o "$out/wholerun.txt" "$build/tarvek" < "$deck" > report )
cp "$d/report" "$out/report_chain66"
rm -rf "$d"
cat "$out/wholerun.txt"
if command -v perf > /dev/null; then
  # Where the time of the whole job goes, by function (the eigensolver's
  # share gives its time inside the job).
  d="$(mktemp -d "$out/run-XXXXXX")"
  if ( cd "$d" && perf record -q -o "$out/perf.data" "$build/tarvek" < "$deck" > report 2> /dev/null ); then
    perf report -i "$out/perf.data" --no-children --sort symbol --stdio 2> /dev/null \
      | grep '%' > "$out/perf.txt" || true
  fi
  rm -rf "$d"
fi

echo "== numpy pipeline"
if /usr/bin/python3 -c 'import numpy' 2> /dev/null; then
  /usr/bin/python3 "$here/numpy_pipeline.py" --carbons 66 --iterations 5 --repeat 3 | tee "$out/numpy.txt"
else
  echo "(no numpy for /usr/bin/python3: apt-get install -y python3-numpy)" | tee "$out/numpy.txt"
fi

echo "== summary"
python3 "$here/summarize.py" "$out" | tee "$out/summary.txt"
echo "(all results in $out)"
