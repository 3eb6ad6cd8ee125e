// tarvek-modes: Molden files of the normal modes left in the work files.
#include "modes/modes.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/report.h"
#include "model/manifest.h"
#include "model/run_lock.h"

namespace tarvek::modes {

namespace {

// Lines of the Molden file.
constexpr std::string_view kMoldenFormat = "('[Molden Format]')";
constexpr std::string_view kTitleSection = "('[Title]')";
constexpr std::string_view kTitleLine = "(A)";
constexpr std::string_view kFreqSection = "('[FREQ]')";
constexpr std::string_view kFreqLine = "(F12.4)";
constexpr std::string_view kCoordSection = "('[FR-COORD]')";
// Two characters hold every symbol that elementSymbol can return; the three numbers are positions
// in bohr.
constexpr std::string_view kCoordLine = "(A2,3F20.10)";
constexpr std::string_view kNormSection = "('[FR-NORM-COORD]')";
constexpr std::string_view kVibrationLine = "(' vibration',I6)";
constexpr std::string_view kDisplacementLine = "(3F16.10)";

// The element symbols, as they are written.
constexpr std::array<std::string_view, 118> kElements = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db",
    "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparison is exact, so the caller has to bring the letters into the usual case first: "Cl"
// is found, "CL" is not.
bool isElement(std::string_view s) {
  for (std::string_view e : kElements)
    if (e == s) return true;
  return false;
}

std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  std::size_t last = text.size();
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

// Stream output gives six significant digits and also prints infinities and NaN, which skipReason
// needs when it names a bad mass.
std::string formatNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

int atomCountOf(const MatrixModes& m) { return m.geometry.atomCount; }

}  // namespace

// A negative eigenvalue stands for an imaginary frequency, which is given as a negative
// wavenumber: -4 becomes -2 times the factor. Taking the absolute value first keeps the root real.
double wavenumberOf(double eigenvalue) {
  const double w = kWavenumberFactor * std::sqrt(std::fabs(eigenvalue));
  return std::signbit(eigenvalue) ? -w : w;
}

// Guesses the element from the leading letters of an atom name, at most two, after any blanks.
// "CL1" gives "Cl", "C12" gives "C", and a name that starts with a digit gives "X", the symbol for
// an unknown atom.
std::string elementSymbol(std::string_view atomName) {
  std::size_t k = 0;
  while (k < atomName.size() && atomName[k] == ' ') ++k;
  std::string letters;
  while (k < atomName.size() && isLetter(atomName[k]) && letters.size() < 2)
    letters.push_back(atomName[k++]);
  if (letters.empty()) return "X";
  // Deuterium and tritium are hydrogen to a viewer.
  const char first = upper(letters[0]);
  // Two letters are tried before one, so "CA" is calcium, while "CH3" falls back to "C" because
  // "Ch" is no element.
  if (letters.size() == 2) {
    const std::string two{first, lower(letters[1])};
    if (isElement(two)) return two;
  }
  if (first == 'D' || first == 'T') return "H";
  const std::string one{first};
  return isElement(one) ? one : "X";
}

// Returns why a matrix cannot be written, or an empty string when it can. runModes calls
// cartesianModes and writeMolden only for matrices that pass, and those two rely on the checks
// made here without repeating them.
std::string skipReason(const MatrixModes& m) {
  const BMatrixRecord& g = m.geometry;
  const int A = g.atomCount;
  if (g.equivalentCount > 0)
    return "it has " + std::to_string(g.equivalentCount) +
           " equivalent atoms (a symmetry block of a molecule built from subunits)";
  // Three atoms with 9 columns give 3; with 6 columns they give 2 and the matrix is skipped. The
  // column-to-atom step in cartesianModes and the three numbers per line in writeMolden both
  // depend on the 3.
  const int perAtom = m.columnCount / (A - g.equivalentCount);
  if (perAtom != 3)
    return "it has " + std::to_string(perAtom) +
           " coordinates per atom, not 3 (a planar or linear molecule)";
  bool allOne = true;
  for (int a = 1; a <= A; ++a) {
    const double mass = g.masses[static_cast<std::size_t>(a - 1)];
    // cartesianModes divides by the square root of each mass, so zero, negative and non-finite
    // masses have to stop here.
    if (!std::isfinite(mass) || mass <= 0.0)
      return "atom " + std::to_string(a) + " has the mass " + formatNumber(mass);
    if (mass != 1.0) allOne = false;
  }
  if (allOne)
    return "all masses are 1.0 (the B-matrix was transformed to mass-weighted coordinates, "
           "option BTRANS)";
  // Every position is compared with that of the first atom. A single atom would always match
  // itself, so it starts as false and is not rejected.
  bool onePoint = A > 1;
  for (int a = 1; a <= A; ++a)
    for (int x = 0; x < 3; ++x) {
      const double v = g.coords[static_cast<std::size_t>(3 * (a - 1) + x)];
      if (!std::isfinite(v)) return "atom " + std::to_string(a) + " has no finite position";
      if (v != g.coords[static_cast<std::size_t>(x)]) onePoint = false;
    }
  if (onePoint)
    return "all atoms stand at one point (no geometry, as with a directly given B-matrix)";
  for (double v : m.eigenvalues)
    if (!std::isfinite(v)) return "its eigenvalues in umatrix are not finite";
  for (double v : m.eigenvectors)
    if (!std::isfinite(v)) return "its eigenvectors in umatrix are not finite";
  // The threshold test is the one cartesianModes uses, so a matrix that passes yields at least one
  // mode.
  bool anyMode = false;
  for (double e : m.eigenvalues)
    if (std::fabs(e) >= kModeThreshold) anyMode = true;
  if (!anyMode) return "it has no vibrational mode (every eigenvalue is below 1e-6 in magnitude)";
  return {};
}

// Turns each eigenvector into a Cartesian displacement: every component is divided by the square
// root of its atom's mass, and the result is scaled to unit length.
std::vector<CartesianMode> cartesianModes(const MatrixModes& m) {
  const int n = m.columnCount;
  std::vector<double> rootMass(static_cast<std::size_t>(n));
  // Columns run from 1 with three to an atom, so columns 1 to 3 take the first mass and column 4
  // the second.
  for (int j = 1; j <= n; ++j)
    rootMass[static_cast<std::size_t>(j - 1)] =
        std::sqrt(m.geometry.masses[static_cast<std::size_t>((j - 1) / 3)]);

  std::vector<CartesianMode> modes;
  for (int k = 1; k <= n; ++k) {
    const double e = m.eigenvalues[static_cast<std::size_t>(k - 1)];
    // Written as a negation so that a NaN is left out too. The near-zero eigenvalues dropped here
    // are motions without a restoring force, such as translations and rotations.
    if (!(std::fabs(e) >= kModeThreshold)) continue;
    CartesianMode mode;
    // The number is the column in the matrix, so it has gaps where modes were left out.
    mode.modeNumber = k;
    mode.wavenumber = wavenumberOf(e);
    mode.displacement.resize(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double d = m.u(j, k) / rootMass[static_cast<std::size_t>(j - 1)];
      mode.displacement[static_cast<std::size_t>(j - 1)] = d;
      sum += d * d;
    }
    // Components 3 and 4 with the rest zero have the norm 5 and become 0.6 and 0.8. A vector of
    // zeros stays as it is, since dividing by its norm would give NaN.
    const double norm = std::sqrt(sum);
    if (norm > 0.0)
      for (double& d : mode.displacement) d /= norm;
    modes.push_back(std::move(mode));
  }
  return modes;
}

void writeMolden(std::ostream& out, const MatrixModes& m) {
  ReportWriter w(out);
  const BMatrixRecord& g = m.geometry;
  const int A = atomCountOf(m);
  // One list serves both the frequencies and the displacements below. Molden pairs the two
  // sections by position, so their order and length must agree.
  const std::vector<CartesianMode> modes = cartesianModes(m);

  w.write(kMoldenFormat);
  w.write(kTitleSection);
  w.write(kTitleLine, {trimmed(g.title)});
  w.write(kFreqSection);
  for (const CartesianMode& mode : modes) w.write(kFreqLine, {mode.wavenumber});
  w.write(kCoordSection);
  for (int a = 1; a <= A; ++a) {
    const std::size_t p = static_cast<std::size_t>(3 * (a - 1));
    // Molden expects these positions in bohr, while the stored ones are in angstrom:
    // 0.529177210903 is written as 1.0.
    w.write(kCoordLine,
            {elementSymbol(g.names[static_cast<std::size_t>(a - 1)]), g.coords[p] / kBohrAngstrom,
             g.coords[p + 1] / kBohrAngstrom, g.coords[p + 2] / kBohrAngstrom});
  }
  w.write(kNormSection);
  // Vibrations are numbered by their place in the file, not by modeNumber: if the first six modes
  // were left out, mode 7 is vibration 1.
  int v = 0;
  for (const CartesianMode& mode : modes) {
    w.write(kVibrationLine, {++v});
    for (int a = 1; a <= A; ++a) {
      const std::size_t p = static_cast<std::size_t>(3 * (a - 1));
      w.write(kDisplacementLine,
              {mode.displacement[p], mode.displacement[p + 1], mode.displacement[p + 2]});
    }
  }
  w.flush();
}

std::string moldenFileName(int number) { return "modes-" + std::to_string(number) + ".molden"; }

// Walks the three files in step, taking one matrix from each per pass. cmatrix decides how many
// there are, and a dimension of 0 ends the loop.
std::vector<MatrixModes> readMatrices(WorkFile& cmatrix, WorkFile& bmatrix, WorkFile& umatrix,
                                      bool& extraBMatrices) {
  std::vector<MatrixModes> matrices;
  for (int number = 1;; ++number) {
    const int nb = readCMatrixDimension(cmatrix);
    if (nb == 0) break;
    // The elements are not needed, but they have to be passed over so that the next pass finds the
    // dimension of the following matrix.
    skipCMatrixElements(cmatrix);
    MatrixModes m;
    m.number = number;
    m.columnCount = nb;
    readBMatrix(bmatrix, nb, m.geometry, /*readB=*/false);
    m.eigenvalues.resize(static_cast<std::size_t>(nb));
    // The factors are widened before they are multiplied, because the square of a large dimension
    // can exceed the range of int.
    m.eigenvectors.resize(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb));
    readBlockModes(umatrix, nb, m.eigenvalues.data(), m.eigenvectors.data(), nb);
    matrices.push_back(std::move(m));
  }
  // One more read only shows whether bmatrix goes on after the last matrix of cmatrix; its content
  // is not used.
  RecordReader rest;
  extraBMatrices = bmatrix.read(rest);
  return matrices;
}

// Returns 0 when at least one file was written, 1 when there was nothing that could be written,
// and 2 when a lock, an input file or an output file stops the command. The checks on all matrices
// come before the first output file is created.
int runModes(std::ostream& out, std::ostream& err) {
  // A run in this directory may be rewriting the files just now.
  if (const int pid = runLockHolder(); pid != 0) {
    err << "tarvek-modes: " << runLockHeldMessage(pid) << '\n';
    return 2;
  }
  WorkFile cmatrix("cmatrix"), bmatrix("bmatrix"), umatrix("umatrix");
  struct Need {
    WorkFile* file;
    const char* hint;
  };
  const Need needs[] = {{&cmatrix, "run a job with NMOLE and NRCALC in this directory first"},
                        {&bmatrix, "run a job with NMOLE and NRCALC in this directory first"},
                        {&umatrix, "run a job with NRCALC in this directory first"}};
  for (const Need& need : needs) {
    const int status = need.file->openForReading();
    if (status != 0) {
      err << "tarvek-modes: " << need.file->name() << ": cannot open the work file ("
          << std::strerror(status) << "); " << need.hint << '\n';
      return 2;
    }
  }

  // The manifest tells whether the files belong together; without one (files
  // of older runs or from elsewhere) their ages are the only hint. Said
  // before reading, so that it stands beside a read error it explains.
  if (const std::optional<Manifest> manifest = readManifest()) {
    for (const std::string& text :
         manifestMismatches(*manifest, {"cmatrix", "bmatrix", "umatrix"}, false))
      out << "tarvek-modes: warning: " << text << '\n';
  } else {
    // With the error codes a failed time query does not throw; it only means that no warning is
    // given.
    std::error_code ec1, ec2;
    const auto cTime = std::filesystem::last_write_time("cmatrix", ec1);
    const auto uTime = std::filesystem::last_write_time("umatrix", ec2);
    if (!ec1 && !ec2 && uTime < cTime)
      out << "tarvek-modes: warning: umatrix is older than cmatrix; its modes may belong to an "
             "earlier job\n";
  }
  std::vector<MatrixModes> matrices;
  bool extraBMatrices = false;
  // Only FatalError is reported as a problem of the input. Other exceptions pass on to main, which
  // calls them internal errors.
  try {
    matrices = readMatrices(cmatrix, bmatrix, umatrix, extraBMatrices);
  } catch (const FatalError& e) {
    err << "tarvek-modes: " << e.what() << '\n';
    return 2;
  }
  cmatrix.close();
  bmatrix.close();
  umatrix.close();

  if (matrices.empty()) {
    err << "tarvek-modes: cmatrix holds no matrices"
        << (extraBMatrices ? " (the job had no force-field parameters, so it has no modes)" : "")
        << "; nothing is written\n";
    return 1;
  }

  if (extraBMatrices)
    out << "tarvek-modes: warning: bmatrix holds more matrices than cmatrix; only the first "
        << matrices.size() << " are read\n";

  // Nothing is overwritten: refuse before writing anything.
  std::vector<std::string> reasons;
  for (const MatrixModes& m : matrices) {
    // One entry is added for every matrix, empty or not, so that reasons[k] belongs to matrices[k]
    // in the writing loop. A skipped matrix gets no file, so its name is not checked.
    reasons.push_back(skipReason(m));
    if (!reasons.back().empty()) continue;
    const std::string name = moldenFileName(m.number);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link that points nowhere also counts as an
    // existing name.
    if (std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
      err << "tarvek-modes: " << name
          << " exists already; nothing is written (remove or rename it first)\n";
      return 2;
    }
  }

  int written = 0;
  for (std::size_t k = 0; k < matrices.size(); ++k) {
    const MatrixModes& m = matrices[k];
    if (!reasons[k].empty()) {
      out << "tarvek-modes: matrix " << m.number << " skipped: " << reasons[k] << '\n';
      continue;
    }
    // The text is completed in memory first, so an exception while formatting leaves no partial
    // file behind.
    std::ostringstream text;
    writeMolden(text, m);
    const std::string content = text.str();
    const std::string name = moldenFileName(m.number);
    // Mode "x" makes fopen fail if the name was taken after the check above, so a file that
    // appeared in between is not overwritten.
    std::FILE* fp = std::fopen(name.c_str(), "wx");
    if (fp == nullptr) {
      err << "tarvek-modes: " << name << ": cannot create the file (" << std::strerror(errno)
          << ")\n";
      return 2;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), fp) == content.size();
    // Buffered data may fail to reach the disk only at fclose, so its result counts as well. It
    // stands on its own line so that the file is closed even after a short write.
    const bool closed = std::fclose(fp) == 0;
    if (!ok || !closed) {
      err << "tarvek-modes: " << name << ": write error\n";
      return 2;
    }
    out << name << ": matrix " << m.number << ", " << m.geometry.atomCount << " atoms, "
        << cartesianModes(m).size() << " modes\n";
    ++written;
  }
  return written > 0 ? 0 : 1;
}

}  // namespace tarvek::modes
