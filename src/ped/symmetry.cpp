// Symmetry coordinates of the PED stage.
#include "ped/symmetry.h"

#include <cmath>
#include <string_view>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "model/mxout.h"

namespace tarvek {

namespace {

constexpr std::string_view kInputHeading = "(/' INPUT SYMMETRY COORDINATES:'/)";
constexpr std::string_view kEcho = "(1X,A79)";
constexpr std::string_view kInputError = "(' * ERROR IN SYMM. COORD. INPUT *')";
// Faults of the input that the reading rules let through; each is followed by
// the input error line above and ends the stage.
constexpr std::string_view kCoordinateOutOfRange =
    "(' * SYMM. COORD. ',A8,': INTERNAL COORDINATE',I6,' NOT IN 1 TO',I4,' *')";
constexpr std::string_view kZeroCoefficients =
    "(' * SYMM. COORD. ',A8,': ALL COEFFICIENTS ARE ZERO *')";
constexpr std::string_view kTooManyCoordinates = "(' * MORE THAN',I4,' SYMMETRY COORDINATES *')";

constexpr std::string_view kFHeading = "(/' F-MATRIX IN SYMMETRY COORDINATES:'/1X,33('-')/)";
constexpr std::string_view kLHeading = "(/' L-MATRIX IN SYMMETRY COORDINATES:'/1X,33('-')/)";

// At most this many numbers are taken from one line in one read.
constexpr int kMaxNumbersPerRead = 50;

[[noreturn]] void inputError(ReportWriter& report) {
  report.write(kInputError);
  throw StageAbort();
}

std::string name8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

// Opens symmetry coordinate NS + 1 with the given name.
void newCoordinate(SymmetryCoordinates& sc, const std::string& name, ReportWriter& report) {
  if (sc.NS >= kMaxSymmetryCoordinates) {
    report.write(kTooManyCoordinates, {kMaxSymmetryCoordinates});
    inputError(report);
  }
  ++sc.NS;
  sc.names.push_back(name8(name));
}

}  // namespace

void readSymmetryCoordinates(LineSource& deck, ReportWriter& report, int NINT,
                             const std::vector<std::string>& labels, SymmetryCoordinates& sc) {
  report.write(kInputHeading);
  sc.NS = 0;
  sc.NINT = NINT;
  sc.names.clear();
  sc.nonzero.clear();
  sc.U = Matrix(kLd, kLd);  // all zero, without touching the pages
  std::vector<char> used(static_cast<std::size_t>(NINT) + 1, 0);

  bool expectName = true;
  int remembered = 0;  // NS at the start of the last line that began with a name expected
  double values[kMaxNumbersPerRead];
  bool complete = false;
  while (!complete) {
    const DeckLine line = deck.require("the symmetry coordinates");
    report.write(kEcho, {line.text()});

    bool searchName = expectName;
    int search = 1;
    int start = 1;
    if (expectName) remembered = sc.NS;
    for (;;) {
      if (searchName) {
        int K = 0;
        for (int col = search; col <= kDeckColumns; ++col)
          if (line[col] == ':') {
            K = col;
            break;
          }
        if (K == 0) {
          // No further name on this line: a line that opened no coordinate
          // where a name was expected ends the input.
          if (sc.NS <= remembered) complete = true;
          break;
        }
        newCoordinate(sc, squeezeField(8, line, search, K - 1), report);
        expectName = false;
        start = K + 1;
      }

      int column = start;
      const int count = readNumbers(values, line, column, report);
      if (count <= 0 || count % 2 != 0) inputError(report);
      for (int p = 0; p < count; p += 2) {
        const int i = roundToInt(values[p]);
        if (i < 1 || i > NINT) {
          report.write(kCoordinateOutOfRange, {sc.names[sc.NS - 1], i, NINT});
          inputError(report);
        }
        used[i] = 1;
        sc.U(sc.NS, i) = values[p + 1];
      }

      const char stop = line[column];
      if (stop == ';') {
        complete = true;
        break;
      }
      if (stop == ',') expectName = true;
      if (column >= kDeckColumns) break;  // the next line continues
      search = column + 1;
      searchName = true;
    }
  }

  // Completion with the internal coordinates that no combination uses.
  if (sc.NS != NINT) {
    for (int i = 1; i <= NINT && sc.NS != NINT; ++i) {
      if (used[i]) continue;
      newCoordinate(sc, i <= static_cast<int>(labels.size()) ? labels[i - 1] : std::string(),
                    report);
      sc.U(sc.NS, i) = 1.0;
    }
  }

  // Normalisation of every row.
  for (int s = 1; s <= sc.NS; ++s) {
    double sum = 0.0;
    for (int j = 1; j <= NINT; ++j) sum += sc.U(s, j) * sc.U(s, j);
    if (sum == 0.0) {
      report.write(kZeroCoefficients, {sc.names[s - 1]});
      inputError(report);
    }
    const double root = std::sqrt(sum);
    for (int j = 1; j <= NINT; ++j) sc.U(s, j) = sc.U(s, j) / root;
  }

  sc.nonzero.assign(static_cast<std::size_t>(sc.NS), {});
  for (int s = 1; s <= sc.NS; ++s)
    for (int j = 1; j <= NINT; ++j)
      if (sc.U(s, j) != 0.0) sc.nonzero[s - 1].push_back(j);
}

void symmetryTransformF(const SymmetryCoordinates& sc, Matrix& F) {
  const int NS = sc.NS;
  const int NINT = sc.NINT;
  std::vector<double> buffer(static_cast<std::size_t>(NS > NINT ? NS : NINT) + 1);
  // F := F U^T, row by row: F(i, s) = sum over j of F(i, j) U(s, j).
  for (int i = 1; i <= NINT; ++i) {
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int j : sc.nonzero[s - 1]) sum += F(i, j) * sc.U(s, j);
      buffer[s] = sum;
    }
    for (int s = 1; s <= NS; ++s) F(i, s) = buffer[s];
  }
  // F := U F, column by column: F(s, t) = sum over j of U(s, j) F(j, t).
  for (int t = 1; t <= NS; ++t) {
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int j : sc.nonzero[s - 1]) sum += sc.U(s, j) * F(j, t);
      buffer[s] = sum;
    }
    for (int s = 1; s <= NS; ++s) F(s, t) = buffer[s];
  }
}

void symmetryTransformL(const SymmetryCoordinates& sc, Matrix& L, int NF) {
  const int NS = sc.NS;
  std::vector<double> buffer(static_cast<std::size_t>(NS) + 1);
  for (int k = 1; k <= NF; ++k) {
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int i : sc.nonzero[s - 1]) sum += sc.U(s, i) * L(i, k);
      buffer[s] = sum;
    }
    for (int s = 1; s <= NS; ++s) L(s, k) = buffer[s];
  }
}

void transformFToSymmetry(const SymmetryCoordinates& sc, Matrix& F, ReportWriter& report,
                          ThreadPool* threads) {
  symmetryTransformF(sc, F);
  report.write(kFHeading);
  writeMatrixListing(report, sc.names, sc.names, F.data(), sc.NS, sc.NS, F.ld(),
                     ListingLayout::kLowerTriangle, 8, 8, threads);
}

void transformLToSymmetry(const SymmetryCoordinates& sc, Matrix& L, int NF,
                          const std::vector<std::string>& frequencyLabels, ReportWriter& report,
                          ThreadPool* threads) {
  symmetryTransformL(sc, L, NF);
  report.write(kLHeading);
  writeMatrixListing(report, sc.names, frequencyLabels, L.data(), NF, sc.NS, L.ld(),
                     ListingLayout::kColumnsAsLines, 8, 8, threads);
}

}  // namespace tarvek
