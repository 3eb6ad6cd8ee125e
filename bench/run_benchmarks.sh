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

cores="$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')"
libdir="/usr/lib/$(gcc -print-multiarch 2> /dev/null || echo x86_64-linux-gnu)"
openblas_dir="$libdir/openblas-pthread"
netlib_path="$libdir/blas:$libdir/lapack"

# Every benchmark process runs with OpenBLAS's own choice of kernel for this
# processor: settings of the calling environment that force a core type or a
# cache size are dropped for these commands only. The library itself is chosen
# per command (the benchmarks are linked to it by path; numpy gets it through
# the library path), never through the machine's default BLAS.
bench_env=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE -u GOTO_NUM_THREADS
           -u OMP_NUM_THREADS -u MKL_NUM_THREADS)
# One LAPACK thread unless a command says otherwise.
one=("${bench_env[@]}" OPENBLAS_NUM_THREADS=1)

echo "== build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEK_BENCH=ON > "$out/cmake.log"
cmake --build "$build" -j4 --target tarvek bench_kernels bench_kernels_netlib bench_stages >> "$out/cmake.log"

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

echo "== kernel benchmarks (OpenBLAS, one thread)"
"${one[@]}" "$build/bench/bench_kernels" --benchmark_min_time="$min_time" \
  --benchmark_out="$out/kernels.json" --benchmark_out_format=json
python3 -c "import json; c=json.load(open('$out/kernels.json'))['context']; print('OpenBLAS kernel that ran:', c.get('openblas_kernel'), '|', c.get('openblas_config'))" \
  | tee "$out/openblas.txt"
echo "== kernel benchmarks (reference LAPACK and BLAS, second column)"
"${one[@]}" LD_LIBRARY_PATH="$netlib_path" "$build/bench/bench_kernels_netlib" \
  --benchmark_min_time="$min_time" --benchmark_filter='dsyev' \
  --benchmark_out="$out/kernels_netlib.json" --benchmark_out_format=json

echo "== stage benchmarks"
"${one[@]}" TARVEK_BENCH_DECKS="$out/decks" TARVEK_BENCH_CHAINS="$(IFS=,; echo "${chains[*]}")" \
  "$build/bench/bench_stages" --benchmark_min_time="$min_time" \
  --benchmark_out="$out/stages.json" --benchmark_out_format=json

# whole NAME DECK_DIR THREADS RUNS: hyperfine figures of the whole tarvek
# process on the deck of DECK_DIR (its other files, such as "cartfc", beside
# it) in a fresh directory, and the peak memory of one more run.
whole() {
  local name="$1" src="$2" t="$3" n="$4" w="$out/whole/$1"
  rm -rf "$w" && mkdir -p "$w" && cp "$src"/* "$w/"
  (
    cd "$w"
    "${bench_env[@]}" hyperfine -N --style none --warmup 1 --runs "$n" --export-json "$w.json" \
      --prepare "find . -mindepth 1 ! -name deck ! -name cartfc -delete" \
      "env TARVEK_THREADS=$t $build/tarvek deck" > /dev/null
    find . -mindepth 1 ! -name deck ! -name cartfc -delete
    "${bench_env[@]}" TARVEK_THREADS="$t" /usr/bin/time -f '%M' -o "$w.peakkb" "$build/tarvek" deck > /dev/null
  )
  python3 -c "import json; r=json.load(open('$w.json'))['results'][0]; print('%-22s threads %3s  min %8.4f s  mean %8.4f s  peak %s kB' % ('$name', '$t', r['min'], r['mean'], open('$w.peakkb').read().split()[-1]))"
}

echo "== whole-process runs (hyperfine; TARVEK_THREADS as given)"
if command -v hyperfine > /dev/null; then
  whole water "$root/examples/water" "$cores" 40
  whole water_t1 "$root/examples/water" 1 40
  whole chain66 "$out/decks/chain66" "$cores" "$runs"
  whole chain66_t1 "$out/decks/chain66" 1 "$runs"
  whole scalf66 "$out/decks/scalf66" "$cores" "$runs"
  echo "-- growth over atom count and thread count"
  for n in "${chains[@]}"; do
    for t in 1 2 4 8; do whole "grow_${n}_t$t" "$out/decks/chain$n" "$t" 3; done
  done
else
  echo "(no hyperfine: bash scripts/setup.sh --bench)"
fi

echo "== whole 200-atom run of the program on one thread, with its profile ($runs runs)"
# One thread here: the profile's shares are those of the work, not of the
# workers waiting for it.
export TARVEK_THREADS=1
deck="$out/decks/chain66/deck"
: > "$out/wholerun.txt"
if command -v hyperfine > /dev/null; then
  "${one[@]}" hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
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

unset TARVEK_THREADS

echo "== numpy pipeline (OpenBLAS at 1, 2, 4, 8 threads and at the $cores cores; reference LAPACK at 1)"
rm -f "$out"/numpy_*.txt
if /usr/bin/python3 -c 'import numpy' 2> /dev/null; then
  for t in $(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -nu); do
    echo "-- OpenBLAS, $t thread(s)"
    "${bench_env[@]}" OPENBLAS_NUM_THREADS="$t" LD_LIBRARY_PATH="$openblas_dir" \
      /usr/bin/python3 "$here/numpy_pipeline.py" --carbons 66 --iterations 5 --repeat 3 \
      | tee "$out/numpy_openblas_$t.txt"
  done
  echo "-- reference LAPACK and BLAS, 1 thread"
  "${one[@]}" LD_LIBRARY_PATH="$netlib_path" \
    /usr/bin/python3 "$here/numpy_pipeline.py" --carbons 66 --iterations 5 --repeat 1 \
    | tee "$out/numpy_netlib_1.txt"
else
  echo "(no numpy for /usr/bin/python3: bash scripts/setup.sh --bench)"
fi

echo "== summary"
python3 "$here/summarize.py" "$out" "$cores" | tee "$out/summary.txt"
echo "(all results in $out)"
