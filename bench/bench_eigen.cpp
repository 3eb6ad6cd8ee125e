// The symmetric eigensolver against LAPACK's dsyev (QR) and dsyevd (divide and
// conquer), all computing eigenvalues and eigenvectors of the same random
// symmetric matrices from their lower triangle; plus the plain line-by-line
// form of the solver, to show what the column-wise loops gain.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "solve/eigen.h"
#include "solve/eigen_reference.h"

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t,
             std::size_t);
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
  std::vector<double> a(input.size()), d(n), e(n);
  for (auto _ : state) {
    a = input;
    tarvek::solveSymmetricEigenproblem(tarvek::MatrixView(a.data(), n, n, n),
                                       tarvek::VectorView(d.data(), n),
                                       tarvek::VectorView(e.data(), n), kEps);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(d.data());
  }
}

void BM_EIGV_QR_lineByLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  std::vector<double> a(input.size()), d(n), e(n);
  for (auto _ : state) {
    a = input;
    tarvek::testing::EIGV_QR_reference(a.data(), d.data(), e.data(), n, n, kEps);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(d.data());
  }
}

void BM_dsyev(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  std::vector<double> a(input.size()), w(n);
  int info = 0, lwork = -1;
  double query = 0.0;
  a = input;
  dsyev_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    a = input;
    dsyev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(w.data());
  }
  if (info != 0) state.SkipWithError("dsyev failed");
}

void BM_dsyevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> input = randomSymmetric(n);
  std::vector<double> a(input.size()), w(n);
  int info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0.0;
  a = input;
  dsyevd_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &iquery, &liwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  liwork = iquery;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  for (auto _ : state) {
    a = input;
    dsyevd_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info,
            1, 1);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(w.data());
  }
  if (info != 0) state.SkipWithError("dsyevd failed");
}

}  // namespace

BENCHMARK(BM_EIGV_QR)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EIGV_QR_lineByLine)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsyev)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsyevd)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
