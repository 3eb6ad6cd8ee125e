// The symmetric eigensolver against LAPACK's dsyev (QR) and dsyevd (divide and
// conquer), all computing eigenvalues and eigenvectors of the same random
// symmetric matrices from their lower triangle; plus the plain line-by-line
// form of the solver, to show what the column-wise loops gain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "base/lanes.h"
#include "solve/eigen.h"
#include "solve/eigen_reference.h"

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t,
             std::size_t);
#ifdef TARVEK_BENCH_OPENBLAS
char* openblas_get_config();
char* openblas_get_corename();
int openblas_get_num_threads();
#endif
}

namespace {

constexpr double kEps = 1.1102230246251565e-16;  // 2^-53

std::vector<double> randomSymmetric(int n) {
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  std::mt19937_64 gen(20240601u + n);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i)
      a[i + static_cast<std::size_t>(n) * j] = a[j + static_cast<std::size_t>(n) * i] = dist(gen);
  return a;
}

void BM_EIGV_QR(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  // The matrix in the program's own storage (page-aligned, as its work
  // matrices are).
  tarvek::Matrix a(n, n);
  std::vector<double> d(n), e(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), a.data());
    tarvek::solveSymmetricEigenproblem(tarvek::MatrixView(a.data(), n, n, n),
                                       tarvek::VectorView(d.data(), n),
                                       tarvek::VectorView(e.data(), n), kEps);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(d.data());
  }
}

// EIGV_QR on a pool of range(1) threads; counters: the plane rotations of
// the QR sweeps and the operation count of the whole solution (see
// eigenOperations).
double eigenOperations(const tarvek::EigenCounts& c);

void BM_EIGV_QR_threads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  tarvek::Matrix a(n, n);
  std::vector<double> d(n), e(n);
  tarvek::ThreadPool pool(static_cast<int>(state.range(1)));
  tarvek::EigenCounts counts;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), a.data());
    tarvek::solveSymmetricEigenproblem(tarvek::MatrixView(a.data(), n, n, n),
                                       tarvek::VectorView(d.data(), n),
                                       tarvek::VectorView(e.data(), n), kEps, &pool, &counts);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["rotations"] = static_cast<double>(counts.rotations);
  state.counters["operations"] = eigenOperations(counts);
}

// Floating-point operations (additions, multiplications, divisions, square
// roots) of one solution by the algorithm as it stands, its lower-order
// bookkeeping (scans, comparisons, the sort) left out:
//   reduction, step k (m = n - k): m divisions and 2m for the sum of squares,
//     p = A u over the lower triangle, 4 per element off the diagonal and 2 on
//     it (each element serves two sums), m divisions, 2m for g, 2m for q, and
//     the rank-two update, 4 per element of the lower triangle;
//   accumulation, step k: a sum of m products and a division per column, and
//     2 per element of the m x m block for its update;
//   sweeps: 6 per row for each plane rotation of the eigenvectors.
double eigenOperations(const tarvek::EigenCounts& c) {
  const double n = c.order;
  double ops = 0.0;
  for (int k = 1; k <= c.order - 2; ++k) {
    const double m = n - k, tri = m * (m + 1) / 2;
    if (c.reduced) ops += 3 * m + (4 * (tri - m) + 2 * m) + m + 4 * m + 4 * tri;
    if (c.accumulated) ops += m * (2 * m + 1) + 2 * m * m;
  }
  return ops + 6.0 * n * static_cast<double>(c.rotations);
}

void BM_EIGV_QR_lineByLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  tarvek::Matrix a(n, n);
  std::vector<double> d(n), e(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), a.data());
    tarvek::testing::EIGV_QR_reference(a.data(), d.data(), e.data(), n, n, kEps);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(d.data());
  }
}

void BM_dsyev(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  tarvek::Matrix a(n, n);
  std::vector<double> w(n);
  int info = 0, lwork = -1;
  double query = 0.0;
  std::copy(input.begin(), input.end(), a.data());
  dsyev_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), a.data());
    dsyev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(w.data());
  }
  if (info != 0) state.SkipWithError("dsyev failed");
}

void BM_dsyevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  tarvek::Matrix a(n, n);
  std::vector<double> w(n);
  int info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0.0;
  std::copy(input.begin(), input.end(), a.data());
  dsyevd_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), a.data());
    dsyevd_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info,
            1, 1);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(w.data());
  }
  if (info != 0) state.SkipWithError("dsyevd failed");
}

// The machine's peak rate of double-precision arithmetic without fused
// multiply-add: independent vector multiplications and additions in equal
// numbers (the mix of the eigensolver's loops), in vector registers of the
// widest kind the processor has (as the eigensolver's loops use), enough of
// them in flight to cover the latencies. Reported as the counter "flops" (per
// second).
constexpr int kPeakChains = 12;

void BM_PeakNoFma(benchmark::State& state) {
  const long steps = 1 << 16;
  tarvek::VecD m[kPeakChains], a[kPeakChains];
  const tarvek::VecD one = tarvek::splat(1.0);
  for (int c = 0; c < kPeakChains; ++c) {
    m[c] = one * (1.0 + c * 1e-3);
    a[c] = one * c;
  }
  tarvek::VecD f = one;
  benchmark::DoNotOptimize(f);
  tarvek::VecD g = tarvek::splat(1e-300);
  benchmark::DoNotOptimize(g);
  for (auto _ : state) {
    for (long i = 0; i < steps; ++i) {
      for (int c = 0; c < kPeakChains; ++c) {
        m[c] = m[c] * f;
        a[c] = a[c] + g;
      }
    }
    for (int c = 0; c < kPeakChains; ++c) {
      benchmark::DoNotOptimize(m[c]);
      benchmark::DoNotOptimize(a[c]);
    }
  }
  state.counters["flops"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * steps * kPeakChains * 2 * tarvek::kLanes,
      benchmark::Counter::kIsRate);
  state.counters["lanes"] = tarvek::kLanes;
}

// The QR sweeps alone, without eigenvectors, on a random tridiagonal matrix:
// the scalar recurrence (a square root and divisions per rotation, one
// rotation after the other) that no vector register or thread can share.
// Counter "rotation_ns": its time per plane rotation.
void BM_QrSweepsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937_64 gen(20240602u + n);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> d0(n), e0(n), d(n), e(n), a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    d0[i] = dist(gen);
    e0[i] = dist(gen);
  }
  tarvek::EigenCounts counts;
  for (auto _ : state) {
    d = d0;
    e = e0;
    tarvek::reduceAndIterate(tarvek::MatrixView(a.data(), n, n, n), tarvek::VectorView(d.data(), n),
                             tarvek::VectorView(e.data(), n), true, false, true, kEps, nullptr,
                             &counts);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["rotations"] = static_cast<double>(counts.rotations);
  state.counters["rotation_ns"] = benchmark::Counter(
      static_cast<double>(counts.rotations) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PeakNoFma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QrSweepsOnly)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EIGV_QR)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EIGV_QR_threads)
    ->ArgsProduct({{100, 300, 600}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EIGV_QR_lineByLine)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsyev)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsyevd)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
#ifdef TARVEK_BENCH_OPENBLAS
  benchmark::AddCustomContext("lapack", "OpenBLAS");
  benchmark::AddCustomContext("openblas_config", openblas_get_config());
  benchmark::AddCustomContext("openblas_kernel", openblas_get_corename());
  benchmark::AddCustomContext("openblas_threads", std::to_string(openblas_get_num_threads()));
#else
  benchmark::AddCustomContext("lapack", "reference LAPACK and BLAS (netlib)");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
