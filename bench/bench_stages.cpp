// Stage and whole-job benchmarks on the saturated hydrocarbon chains of
// gen_chain.py (CnH2n+2, up to 200 atoms and 600 Cartesian columns), and the
// kernels of one refinement pass on the same data:
//
//   Molin/n        the molecule stage (B-matrix, C-matrices, work files)
//   MolinScalf/n   the molecule stage of the scale-factor job (transformCartesianForceField and the
//                  dense parameter-0 C-matrix from "cartfc")
//   Solve/n        the frequency stage without refinement (one eigensolution)
//   Molfit/n       the frequency stage with NRITER=5
//   Ped/n          the P.E.D. stage (PED=2)
//   WholeJob/n     the whole job (molecule stage, 5 iterations, P.E.D.)
//   Pass.*/n       one refinement pass taken apart: reading the C-matrix
//                  record, assembling the block matrix from its C-matrix
//                  list, solveSymmetricEigenproblem, the Jacobian, mode following, the normal
//                  equations; and LAPACK's dsyev / dsyevd on the same matrix
//   Jacobian400k   the Jacobian at the full 400000 C-matrix entries
//   ReportWrite1M  one million numbers through the template writer
//
// Stage benchmarks run the program's own job loop in-process on a deck that
// holds only that stage, in a temporary working directory, on work files made
// once beforehand; files a stage rewrites are restored outside the timing.
// The decks come from $TARVEK_BENCH_DECKS/chain<n>/ when set (the layout
// gen_chain.py --stage-decks writes), else the generator is run here.
// Chains: $TARVEK_BENCH_CHAINS (default "13,26,39,53,66": 41, 80, 119, 161
// and 200 atoms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "app/driver.h"
#include "base/deck.h"
#include "base/matrix.h"
#include "base/platform.h"
#include "base/report.h"
#include "base/scan.h"
#include "model/context.h"
#include "model/records.h"
#include "model/workfile.h"
#include "molfit/evfit.h"
#include "solve/eigen.h"
#include "solve/ginv.h"

extern "C" {
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t,
             std::size_t);
}

namespace fs = std::filesystem;

namespace {

constexpr int kLd = 600;
constexpr double kEps = 1.1102230246251565e-16;  // 2^-53

// A stream buffer that swallows everything (the report of a timed run).
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a deck through the job loop in the current directory; the report goes
// to `out`.
void runDeck(const std::string& deckText, std::ostream& out) {
  std::istringstream in(deckText);
  tarvek::LineSource deck(in, "deck");
  tarvek::ReportWriter report(out);
  tarvek::SystemPlatform platform;
  tarvek::RunContext run(platform, deck, report);
  tarvek::runDeck(run);
  report.flush();
}

void runDeckQuiet(const std::string& deckText) {
  NullBuffer buf;
  std::ostream out(&buf);
  runDeck(deckText, out);
}

void removeIfThere(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// One chain: its decks, a working directory with the work files of a full run,
// and pristine copies of those files.
struct Chain {
  int n = 0;
  fs::path dir;                             // working directory
  fs::path saved;                           // pristine work files
  std::map<std::string, std::string> deck;  // deck, deck_molin, ..., scalf_*
  bool haveScalf = false;
};

struct PassData;
struct EigenvectorData;

// Everything the benchmarks share, made once in main: the temporary root
// directory, and per chain its decks and work files, the block data of a
// refinement pass and the B-matrix record.
struct Suite {
  Suite() {
    std::string templ = (fs::temp_directory_path() / "tarvek-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
    root = templ;
  }
  ~Suite();
  fs::path root;
  std::map<int, std::unique_ptr<Chain>> chains;
  std::map<int, std::unique_ptr<PassData>> passes;
  std::map<int, std::unique_ptr<EigenvectorData>> vectors;
};

void generate(int n, const std::string& variant, const fs::path& out) {
  const std::string cmd = "python3 '" TARVEK_GEN_CHAIN "' --carbons " + std::to_string(n) +
                          " --variant " + variant + " --stage-decks --out '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("generator failed: " + cmd);
}

const char* const kWorkFiles[] = {"cmatrix", "bmatrix", "vibpot", "umatrix"};

void restore(const Chain& c, std::initializer_list<const char*> names) {
  for (const char* name : names)
    fs::copy_file(c.saved / name, c.dir / name, fs::copy_options::overwrite_existing);
}

Chain& chain(Suite& suite, int n) {
  auto& slot = suite.chains[n];
  if (slot) return *slot;
  slot = std::make_unique<Chain>();
  Chain& c = *slot;
  c.n = n;
  c.dir = suite.root / ("chain" + std::to_string(n));
  c.saved = c.dir / "saved";
  fs::create_directories(c.saved);
  fs::path src;
  fs::path scalfSrc;
  if (const char* d = std::getenv("TARVEK_BENCH_DECKS")) {
    src = fs::path(d) / ("chain" + std::to_string(n));
    scalfSrc = fs::path(d) / ("scalf" + std::to_string(n));
  } else {
    src = c.dir / "gen";
    generate(n, "ped", src);
    if (n == 66) {
      scalfSrc = c.dir / "genscalf";
      generate(n, "scalf", scalfSrc);
    }
  }
  for (const char* name : {"deck", "deck_molin", "deck_molfit", "deck_solve", "deck_ped"})
    c.deck[name] = readText(src / name);
  if (!scalfSrc.empty() && fs::exists(scalfSrc / "deck_molin")) {
    c.haveScalf = true;
    c.deck["scalf_molin"] = readText(scalfSrc / "deck_molin");
    fs::copy_file(scalfSrc / "cartfc", c.saved / "cartfc", fs::copy_options::overwrite_existing);
  }
  // Work files of a full run: molecule stage, then the refinement.
  fs::current_path(c.dir);
  runDeckQuiet(c.deck["deck_molin"]);
  runDeckQuiet(c.deck["deck_molfit"]);
  for (const char* name : kWorkFiles)
    fs::copy_file(c.dir / name, c.saved / name, fs::copy_options::overwrite_existing);
  return c;
}

// ------------------------------------------------------------ stage benchmarks

void BM_Molin(benchmark::State& state, Suite& suite) {
  Chain& c = chain(suite, static_cast<int>(state.range(0)));
  fs::current_path(c.dir);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"cmatrix", "bmatrix", "vibpot"}) removeIfThere(name);
    state.ResumeTiming();
    runDeckQuiet(c.deck["deck_molin"]);
  }
  restore(c, {"cmatrix", "bmatrix", "vibpot"});
}

void BM_MolinScalf(benchmark::State& state, Suite& suite) {
  Chain& c = chain(suite, static_cast<int>(state.range(0)));
  if (!c.haveScalf) {
    state.SkipWithError("no scale-factor deck for this chain");
    return;
  }
  const fs::path d = c.dir / "scalf";
  fs::create_directories(d);
  fs::copy_file(c.saved / "cartfc", d / "cartfc", fs::copy_options::overwrite_existing);
  fs::current_path(d);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"cmatrix", "bmatrix", "vibpot"}) removeIfThere(name);
    state.ResumeTiming();
    runDeckQuiet(c.deck["scalf_molin"]);
  }
  fs::current_path(c.dir);
}

void BM_StageOnFiles(benchmark::State& state, Suite& suite, const char* deckName) {
  Chain& c = chain(suite, static_cast<int>(state.range(0)));
  fs::current_path(c.dir);
  for (auto _ : state) {
    state.PauseTiming();
    restore(c, {"cmatrix", "bmatrix", "vibpot", "umatrix"});
    state.ResumeTiming();
    runDeckQuiet(c.deck[deckName]);
  }
  restore(c, {"cmatrix", "bmatrix", "vibpot", "umatrix"});
}

void BM_Solve(benchmark::State& state, Suite& suite) {
  BM_StageOnFiles(state, suite, "deck_solve");
}
void BM_Molfit(benchmark::State& state, Suite& suite) {
  BM_StageOnFiles(state, suite, "deck_molfit");
}
void BM_Ped(benchmark::State& state, Suite& suite) { BM_StageOnFiles(state, suite, "deck_ped"); }

void BM_WholeJob(benchmark::State& state, Suite& suite) {
  Chain& c = chain(suite, static_cast<int>(state.range(0)));
  fs::current_path(c.dir);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : kWorkFiles) removeIfThere(name);
    state.ResumeTiming();
    runDeckQuiet(c.deck["deck"]);
  }
  restore(c, {"cmatrix", "bmatrix", "vibpot", "umatrix"});
}

// ----------------------------------------------- one refinement pass, in parts

// The block of a chain as the refinement sees it: the C-matrix list of
// "cmatrix", the force field of "vibpot", the varied parameters.
struct PassData {
  int n = 0;  // block dimension
  tarvek::CMatrixList list;
  tarvek::ForceField ff;
  std::vector<int> position;  // parameter -> position in the varied list
  int NV = 0;
  tarvek::Matrix F{kLd, kLd};     // assembled lower triangle
  tarvek::Matrix U{kLd, kLd};     // its eigenvectors
  tarvek::Matrix Uref{kLd, kLd};  // eigenvectors at other parameter values
  std::vector<double> e = std::vector<double>(kLd + 1);
};

// The block matrix from the C-matrix list: F(i,k) += c * value(p), parameter
// 0 with the value 1, in list order, as the refinement forms it.
void assemble(const tarvek::CMatrixList& list, const tarvek::ForceField& ff, int n,
              tarvek::Matrix& F) {
  for (int k = 1; k <= n; ++k)
    for (int i = k; i <= n; ++i) F(i, k) = 0.0;
  const int m = list.count();
  const int NPARM = ff.parameterCount();
  for (int el = 0; el < m; ++el) {
    int i = 0, k = 0, p = 0;
    tarvek::unpackIndex(list.packed[static_cast<std::size_t>(el)], i, k, p);
    double v = 1.0;
    if (p >= 1 && p <= NPARM)
      v = ff.parameter(p).value;
    else if (p > NPARM)
      continue;
    F(i, k) += list.values[static_cast<std::size_t>(el)] * v;
  }
}

void solve(tarvek::Matrix& F, std::vector<double>& e, int n) {
  std::vector<double> work(kLd + 1);
  tarvek::solveSymmetricEigenproblem(F.view(n, n), tarvek::VectorView::of(e, n),
                                     tarvek::VectorView::of(work, n), kEps);
}

PassData& passData(Suite& suite, int n) {
  auto& slot = suite.passes[n];
  if (slot) return *slot;
  Chain& c = chain(suite, n);
  slot = std::make_unique<PassData>();
  PassData& d = *slot;
  const fs::path here = c.dir / "pass";
  fs::create_directories(here);
  for (const char* name : {"cmatrix", "vibpot"})
    fs::copy_file(c.saved / name, here / name, fs::copy_options::overwrite_existing);
  {
    tarvek::WorkFile cm((here / "cmatrix").string());
    tarvek::WorkFile vp((here / "vibpot").string());
    if (cm.openExisting() != 0 || vp.openExisting() != 0)
      throw std::runtime_error("cannot open the work files of chain " + std::to_string(n));
    tarvek::readVibpot(vp, d.ff);
    d.n = tarvek::readCMatrixDimension(cm);
    tarvek::readCMatrixElements(cm, d.list);
  }
  d.position.assign(static_cast<std::size_t>(d.ff.parameterCount()) + 1, 0);
  for (int p = 1; p <= d.ff.parameterCount(); ++p)
    if (d.ff.parameter(p).variationRange != 0.0) d.position[static_cast<std::size_t>(p)] = ++d.NV;
  // Reference modes at force constants 2 % lower, then the current modes.
  tarvek::ForceField shifted = d.ff;
  for (auto& par : shifted.parameters) par.value *= 0.98;
  assemble(d.list, shifted, d.n, d.Uref);
  solve(d.Uref, d.e, d.n);
  assemble(d.list, d.ff, d.n, d.F);
  d.U = d.F;
  solve(d.U, d.e, d.n);
  return d;
}

void BM_PassReadCMatrix(benchmark::State& state, Suite& suite) {
  Chain& c = chain(suite, static_cast<int>(state.range(0)));
  const fs::path here = c.dir / "pass";
  passData(suite, c.n);
  tarvek::WorkFile cm((here / "cmatrix").string());
  if (cm.openExisting() != 0) throw std::runtime_error("cannot open cmatrix");
  tarvek::CMatrixList list;
  for (auto _ : state) {
    cm.rewind();
    benchmark::DoNotOptimize(tarvek::readCMatrixDimension(cm));
    tarvek::readCMatrixElements(cm, list);
    benchmark::DoNotOptimize(list.values.data());
  }
  state.counters["entries"] = list.count();
}

void BM_PassAssembly(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  tarvek::Matrix F(kLd, kLd);
  for (auto _ : state) {
    assemble(d.list, d.ff, d.n, F);
    benchmark::DoNotOptimize(F.data());
  }
  state.counters["entries"] = d.list.count();
}

void BM_PassEIGV_QR(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  tarvek::Matrix A(kLd, kLd);
  std::vector<double> e(kLd + 1);
  for (auto _ : state) {
    A = d.F;
    solve(A, e, d.n);
    benchmark::DoNotOptimize(A.data());
  }
  state.counters["order"] = d.n;
}

// LAPACK on the same block matrix (lower triangle, leading dimension 600).
void BM_PassLapack(benchmark::State& state, Suite& suite, bool divideAndConquer) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  const int n = d.n, lda = kLd;
  tarvek::Matrix A(kLd, kLd);
  std::vector<double> w(static_cast<std::size_t>(n));
  int info = 0, lwork = -1, liwork = -1, iq = 0;
  double wq = 0.0;
  if (divideAndConquer)
    dsyevd_("V", "L", &n, A.data(), &lda, w.data(), &wq, &lwork, &iq, &liwork, &info, 1, 1);
  else
    dsyev_("V", "L", &n, A.data(), &lda, w.data(), &wq, &lwork, &info, 1, 1);
  lwork = static_cast<int>(wq);
  liwork = std::max(iq, 1);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  for (auto _ : state) {
    A = d.F;
    if (divideAndConquer)
      dsyevd_("V", "L", &n, A.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork,
              &info, 1, 1);
    else
      dsyev_("V", "L", &n, A.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(A.data());
  }
  if (info != 0) state.SkipWithError("LAPACK failed");
}
void BM_PassDsyev(benchmark::State& state, Suite& suite) { BM_PassLapack(state, suite, false); }
void BM_PassDsyevd(benchmark::State& state, Suite& suite) { BM_PassLapack(state, suite, true); }

// U transposed (modes contiguous per coordinate), then the Jacobian.
void BM_PassJacobian(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  const int n = d.n;
  std::vector<double> Ut(static_cast<std::size_t>(n) * n);
  std::vector<double> J(static_cast<std::size_t>(std::max(d.NV, 1)) * kLd);
  for (auto _ : state) {
    for (int c = 1; c <= n; ++c) {
      const double* col = d.U.column(c);
      for (int i = 1; i <= n; ++i) Ut[static_cast<std::size_t>(i - 1) * n + (c - 1)] = col[i - 1];
    }
    tarvek::blockJacobian(d.list, Ut.data(), n, n, d.position, d.ff, 0, d.NV, J.data(), kLd);
    benchmark::DoNotOptimize(J.data());
  }
  state.counters["entries"] = d.list.count();
  state.counters["varied"] = d.NV;
}

void BM_PassFollowModes(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  const int n = d.n;
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::vector<double> overlap(static_cast<std::size_t>(n) * n);
  for (auto _ : state) {
    tarvek::followModes(d.Uref.data(), d.U.data(), n, kLd, perm.data(), overlap.data());
    benchmark::DoNotOptimize(perm.data());
  }
}

// The whole pass in sequence, as the refinement runs it for one block:
// assembly, eigensolution, mode following, Jacobian, normal equations of the
// observed modes (here: seven modes at the top of the spectrum).
void BM_PassTotal(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  const int n = d.n;
  const int NV = d.NV;
  tarvek::Matrix F(kLd, kLd);
  std::vector<double> e(kLd + 1);
  std::vector<double> Ut(static_cast<std::size_t>(n) * n);
  std::vector<double> J(static_cast<std::size_t>(std::max(NV, 1)) * kLd);
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::vector<double> overlap(static_cast<std::size_t>(n) * n);
  std::vector<double> N(static_cast<std::size_t>(NV) * NV), g(static_cast<std::size_t>(NV));
  for (auto _ : state) {
    assemble(d.list, d.ff, n, F);
    solve(F, e, n);
    tarvek::followModes(d.Uref.data(), F.data(), n, kLd, perm.data(), overlap.data());
    for (int c = 1; c <= n; ++c) {
      const double* col = F.column(c);
      for (int i = 1; i <= n; ++i) Ut[static_cast<std::size_t>(i - 1) * n + (c - 1)] = col[i - 1];
    }
    tarvek::blockJacobian(d.list, Ut.data(), n, n, d.position, d.ff, 0, NV, J.data(), kLd);
    std::fill(N.begin(), N.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    for (int t = n - 6; t <= n; ++t)
      for (int a = 0; a < NV; ++a)
        for (int b = a; b < NV; ++b) {
          N[static_cast<std::size_t>(a) * NV + b] +=
              J[static_cast<std::size_t>(a) * kLd + (t - 1)] *
              J[static_cast<std::size_t>(b) * kLd + (t - 1)];
          g[static_cast<std::size_t>(a)] +=
              J[static_cast<std::size_t>(a) * kLd + (t - 1)] * e[t - 1];
        }
    benchmark::DoNotOptimize(N.data());
    benchmark::DoNotOptimize(g.data());
  }
}

// The Jacobian at the capacity of 400000 C-matrix entries: the chain's list
// repeated, the entries spread over the varied parameters.
void BM_Jacobian400k(benchmark::State& state, Suite& suite) {
  PassData& d = passData(suite, static_cast<int>(state.range(0)));
  const int n = d.n;
  tarvek::CMatrixList big;
  std::vector<int> varied;
  for (int p = 1; p <= d.ff.parameterCount(); ++p)
    if (d.position[static_cast<std::size_t>(p)] != 0) varied.push_back(p);
  if (varied.empty()) {
    state.SkipWithError("no varied parameter");
    return;
  }
  constexpr int kEntries = 400000;
  for (int el = 0; big.count() < kEntries; ++el) {
    const int src = el % d.list.count();
    int i = 0, k = 0, p = 0;
    tarvek::unpackIndex(d.list.packed[static_cast<std::size_t>(src)], i, k, p);
    const int q = varied[static_cast<std::size_t>(el) % varied.size()];
    big.packed.push_back(tarvek::packIndex(i, k, q));
    big.values.push_back(d.list.values[static_cast<std::size_t>(src)]);
  }
  std::vector<double> Ut(static_cast<std::size_t>(n) * n);
  for (int c = 1; c <= n; ++c)
    for (int i = 1; i <= n; ++i) Ut[static_cast<std::size_t>(i - 1) * n + (c - 1)] = d.U(i, c);
  std::vector<double> J(static_cast<std::size_t>(d.NV) * kLd);
  for (auto _ : state) {
    tarvek::blockJacobian(big, Ut.data(), n, n, d.position, d.ff, 0, d.NV, J.data(), kLd);
    benchmark::DoNotOptimize(J.data());
  }
  state.counters["entries"] = big.count();
}

// One million numbers through the template writer: the F-matrix listing line
// of the P.E.D. stage, five E14.6 fields, and a table line of nine F8.2.
void BM_ReportWrite1M(benchmark::State& state, Suite&) {
  constexpr std::string_view kFiveE = "(1X,5E14.6)";
  constexpr std::string_view kNineF = "(' CALC. ',9F8.2)";
  const bool nine = state.range(0) == 9;
  std::vector<tarvek::FieldValue> values;
  const int per = nine ? 9 : 5;
  for (int v = 0; v < per; ++v) values.emplace_back(1234.5678 * (v + 1) - 3000.0);
  const int lines = 1000000 / per;
  for (auto _ : state) {
    NullBuffer buf;
    std::ostream out(&buf);
    tarvek::ReportWriter report(out);
    for (int l = 0; l < lines; ++l) report.write(nine ? kNineF : kFiveE, values);
    report.flush();
  }
  state.counters["numbers"] = lines * per;
}

// ------------------------------ the internal-coordinate eigenvectors
//
// The sums of the frequency stage's listing over all columns and over the
// non-zero B-matrix columns only (the program's form), checked bit for bit
// against each other before they are timed.

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Internal-coordinate eigenvectors of the frequency stage's listing,
// v(r) = sum over c of B(r,c) U(c,m) / sqrt(mass): the program's loop over all
// columns, and the same sums over the non-zero columns of each B-matrix row
// only. The left-out terms are (0 * u) / root = +-0, which leave every sum
// unchanged, so both give the same bits.
struct EigenvectorData {
  tarvek::BMatrixRecord rec;
  std::vector<double> root;
  std::vector<std::vector<int>> nonzero;  // per B row, ascending columns
};

EigenvectorData& eigenvectorData(Suite& suite, int n) {
  auto& slot = suite.vectors[n];
  if (slot) return *slot;
  PassData& d = passData(suite, n);
  Chain& c = chain(suite, n);
  slot = std::make_unique<EigenvectorData>();
  EigenvectorData& v = *slot;
  const fs::path here = c.dir / "pass" / "bmatrix";
  fs::copy_file(c.saved / "bmatrix", here, fs::copy_options::overwrite_existing);
  tarvek::WorkFile bm(here.string());
  if (bm.openExisting() != 0) throw std::runtime_error("cannot open bmatrix");
  tarvek::readBMatrix(bm, d.n, v.rec);
  const int per = d.n / (v.rec.atomCount - v.rec.equivalentCount);
  v.root.resize(static_cast<std::size_t>(d.n));
  for (int col = 1; col <= d.n; ++col)
    v.root[static_cast<std::size_t>(col - 1)] =
        std::sqrt(v.rec.masses[static_cast<std::size_t>((col - 1) / per)]);
  v.nonzero.resize(static_cast<std::size_t>(v.rec.internalCount));
  for (int r = 1; r <= v.rec.internalCount; ++r)
    for (int col = 1; col <= d.n; ++col)
      if (v.rec.bAt(r, col) != 0.0) v.nonzero[static_cast<std::size_t>(r - 1)].push_back(col - 1);
  return v;
}

void internalVectorsDense(const EigenvectorData& v, const PassData& d, std::vector<double>& out) {
  const int NINT = v.rec.internalCount, NDIM = d.n;
  out.assign(static_cast<std::size_t>(NINT) * NDIM, 0.0);
  for (int m = 1; m <= NDIM; ++m) {
    const double* u = d.U.data() + static_cast<std::size_t>(kLd) * (m - 1);
    for (int r = 1; r <= NINT; ++r) {
      const double* b = v.rec.b.data() + static_cast<std::size_t>(r - 1) * v.rec.columnCount;
      double sum = 0.0;
      for (int c = 0; c < NDIM; ++c) sum += b[c] * u[c] / v.root[static_cast<std::size_t>(c)];
      out[static_cast<std::size_t>(m - 1) * NINT + (r - 1)] = sum;
    }
  }
}

void internalVectorsSparse(const EigenvectorData& v, const PassData& d, std::vector<double>& out) {
  const int NINT = v.rec.internalCount, NDIM = d.n;
  out.assign(static_cast<std::size_t>(NINT) * NDIM, 0.0);
  for (int m = 1; m <= NDIM; ++m) {
    const double* u = d.U.data() + static_cast<std::size_t>(kLd) * (m - 1);
    for (int r = 1; r <= NINT; ++r) {
      const double* b = v.rec.b.data() + static_cast<std::size_t>(r - 1) * v.rec.columnCount;
      double sum = 0.0;
      for (int c : v.nonzero[static_cast<std::size_t>(r - 1)])
        sum += b[c] * u[c] / v.root[static_cast<std::size_t>(c)];
      out[static_cast<std::size_t>(m - 1) * NINT + (r - 1)] = sum;
    }
  }
}

void BM_ProposalInternalVectors(benchmark::State& state, Suite& suite, bool sparse) {
  const int n = static_cast<int>(state.range(0));
  PassData& d = passData(suite, n);
  EigenvectorData& v = eigenvectorData(suite, n);
  std::vector<double> out;
  for (auto _ : state) {
    if (sparse)
      internalVectorsSparse(v, d, out);
    else
      internalVectorsDense(v, d, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (sparse) {
    std::vector<double> dense;
    internalVectorsDense(v, d, dense);
    if (!sameBits(dense, out)) state.SkipWithError("sparse sums differ from the dense ones");
  }
}
void BM_InternalVectorsDense(benchmark::State& s, Suite& suite) {
  BM_ProposalInternalVectors(s, suite, false);
}
void BM_InternalVectorsSparse(benchmark::State& s, Suite& suite) {
  BM_ProposalInternalVectors(s, suite, true);
}

// The generalised inverse of the B-matrix (scale-factor jobs, Cartesian
// P.E.D.), which leaves the B-matrix zeros out of its sums.
void BM_Ginv(benchmark::State& state, Suite& suite) {
  const int n = static_cast<int>(state.range(0));
  PassData& d = passData(suite, n);
  EigenvectorData& v = eigenvectorData(suite, n);
  const int NINT = v.rec.internalCount, N3 = d.n;
  tarvek::Matrix B(kLd, kLd), P(kLd, kLd), G(kLd, kLd);
  for (int i = 1; i <= NINT; ++i)
    for (int j = 1; j <= N3; ++j) B(i, j) = v.rec.bAt(i, j);
  std::vector<double> ev(kLd + 1), work(kLd + 1), row(kLd + 1);
  for (auto _ : state) {
    P = B;
    tarvek::generalisedInverse(P.view(NINT, N3), G.view(N3, N3), tarvek::VectorView::of(ev, N3),
                               tarvek::VectorView::of(work, N3), tarvek::VectorView::of(row, N3),
                               kEps);
    benchmark::DoNotOptimize(P.data());
  }
}

Suite::~Suite() {
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(root, ec);
}

std::vector<int> chainList() {
  std::string carbons = "13,26,39,53,66";
  if (const char* s = std::getenv("TARVEK_BENCH_CHAINS")) carbons = s;
  std::vector<int> out;
  std::stringstream in(carbons);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Suite suite;
  const std::vector<int> chains = chainList();
  const int largest = chains.empty() ? 66 : chains.back();
  using Fn = void (*)(benchmark::State&, Suite&);
  auto add = [&](const char* name, Fn fn) {
    return benchmark::RegisterBenchmark(name, [fn, &suite](benchmark::State& st) { fn(st, suite); })
        ->Unit(benchmark::kMillisecond);
  };
  auto perChain = [&](const char* name, Fn fn) {
    auto* b = add(name, fn);
    for (int n : chains) b->Arg(n);
  };
  perChain("Molin", BM_Molin);
  perChain("Solve", BM_Solve);
  perChain("Molfit", BM_Molfit);
  perChain("Ped", BM_Ped);
  perChain("WholeJob", BM_WholeJob);
  perChain("Pass.ReadCMatrix", BM_PassReadCMatrix);
  perChain("Pass.Assembly", BM_PassAssembly);
  perChain("Pass.EIGV_QR", BM_PassEIGV_QR);
  perChain("Pass.Jacobian", BM_PassJacobian);
  perChain("Pass.FollowModes", BM_PassFollowModes);
  perChain("Pass.Total", BM_PassTotal);
  perChain("Pass.dsyev", BM_PassDsyev);
  perChain("Pass.dsyevd", BM_PassDsyevd);
  add("Proposal.InternalVectorsDense", BM_InternalVectorsDense)->Arg(largest);
  add("Proposal.InternalVectorsSparse", BM_InternalVectorsSparse)->Arg(largest);
  add("Ginv", BM_Ginv)->Arg(largest);
  add("MolinScalf", BM_MolinScalf)->Arg(66);
  add("Jacobian400k", BM_Jacobian400k)->Arg(largest);
  add("ReportWrite1M", BM_ReportWrite1M)->Arg(5)->Arg(9);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
