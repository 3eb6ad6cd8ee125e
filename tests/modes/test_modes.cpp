// tarvek-modes on work files written record by record: element symbols,
// wavenumbers, the matrices it writes and the ones it skips, the exact Molden
// text of a diatomic worked by hand, and its handling of missing, damaged and
// existing files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/scan.h"
#include "model/records.h"
#include "model/workfile.h"
#include "modes/modes.h"
#include "support/test_support.h"

namespace tarvek::modes {
namespace {

using testing::readFile;

TEST(ElementSymbol, LeadingLettersOfTheAtomName) {
  // Leading blanks are skipped and case is ignored. Two letters count together when they form an
  // element, so CA2 gives Ca; otherwise the first letter decides, so CB3 gives C and OH gives O. D
  // and T are hydrogen. A name that starts with a digit, is empty or matches no element gives X.
  const struct {
    const char* name;
    const char* symbol;
  } cases[] = {
      {"H1", "H"},   {"CL2", "Cl"}, {"C", "C"},    {"O     ", "O"}, {"HA", "H"},  {"CB3", "C"},
      {"CA2", "Ca"}, {"br", "Br"},  {"  N3", "N"}, {"D1", "H"},     {"T", "H"},   {"1X", "X"},
      {"Q1", "X"},   {"", "X"},     {"SI", "Si"},  {"S12", "S"},    {"FE", "Fe"}, {"OH", "O"},
  };
  for (const auto& c : cases) EXPECT_EQ(elementSymbol(c.name), c.symbol) << c.name;
}

TEST(Wavenumber, SignedRootOfTheEigenvalueTimesTheFactor) {
  // The root is taken of the absolute value and the sign put back afterwards: -4 gives -2 *
  // 1302.7915 = -2605.583. An imaginary frequency thus shows as a negative number instead of a
  // NaN.
  EXPECT_DOUBLE_EQ(wavenumberOf(1.0), 1302.7915);
  EXPECT_DOUBLE_EQ(wavenumberOf(0.25), 651.39575);
  EXPECT_DOUBLE_EQ(wavenumberOf(-4.0), -2605.583);
  EXPECT_DOUBLE_EQ(wavenumberOf(0.0), 0.0);
}

// A diatomic along z: atom 1 (mass 1) at the origin, atom 2 (mass 4) at
// 0.75 A. In mass-weighted coordinates the z translation is (1, 2)/sqrt 5 on
// (z1, z2) and the stretch (-2, 1)/sqrt 5; the stretch has the eigenvalue
// 1.25, all other modes 0.
MatrixModes diatomic() {
  MatrixModes m;
  m.number = 1;
  m.columnCount = 6;
  BMatrixRecord& g = m.geometry;
  g.title = "HD TEST";
  g.title.resize(80, ' ');
  g.atomCount = 2;
  g.coords = {0.0, 0.0, 0.0, 0.0, 0.0, 0.75};
  g.charges = {0.0, 0.0};
  // Each atom is its own equivalent, so all six coordinates are independent and columnCount is 3 *
  // 2.
  g.equivalents = {1, 2};
  g.names = {"H1    ", "X2    "};
  g.masses = {1.0, 4.0};
  m.eigenvalues = {0.0, 0.0, 0.0, 0.0, 0.0, 1.25};
  m.eigenvectors.assign(36, 0.0);
  // One-based access to a matrix stored column by column, one mode per column: U(6, 3) is element
  // 5 + 6 * 2 = 17. The coordinates run x1, y1, z1, x2, y2, z2.
  auto U = [&](int i, int c) -> double& { return m.eigenvectors[(i - 1) + 6 * (c - 1)]; };
  // These four columns move one atom along x or y. They are not whole translations, but with
  // eigenvalue 0 an orthonormal set of the same space serves as well.
  U(1, 1) = U(4, 2) = U(2, 4) = U(5, 5) = 1.0;
  const double r5 = std::sqrt(5.0);
  U(3, 3) = 1.0 / r5;
  U(6, 3) = 2.0 / r5;
  U(3, 6) = -2.0 / r5;
  U(6, 6) = 1.0 / r5;
  return m;
}

TEST(Molden, DiatomicWorkedByHand) {
  MatrixModes m = diatomic();
  // A two-letter symbol next to a one-letter one shows that symbols are right-aligned in two
  // columns. The masses stay 1 and 4, and the displacements follow from them: the stretch (-2, 1)
  // divided by the root masses 1 and 2 gives (-2, 0.5), which is then scaled to unit length.
  m.geometry.names = {"H1    ", "HE2   "};
  ASSERT_EQ(skipReason(m), "");
  std::ostringstream out;
  writeMolden(out, m);
  // Displacements (-2, 0.5)/sqrt 4.25; z2 = 0.75 / 0.529177210903 bohr (CODATA 2018);
  // 1302.7915 sqrt 1.25 = 1456.5652 cm-1.
  EXPECT_EQ(out.str(),
            "[Molden Format]\n"
            "[Title]\n"
            "HD TEST\n"
            "[FREQ]\n"
            "   1456.5652\n"
            "[FR-COORD]\n"
            " H        0.0000000000        0.0000000000        0.0000000000\n"
            "He        0.0000000000        0.0000000000        1.4172945935\n"
            "[FR-NORM-COORD]\n"
            " vibration     1\n"
            "    0.0000000000    0.0000000000   -0.9701425001\n"
            "    0.0000000000    0.0000000000    0.2425356250\n");
}

TEST(Molden, NegativeEigenvalueIsWrittenAsANegativeWavenumber) {
  MatrixModes m = diatomic();
  // The root of 0.25 is 0.5, so the expected value is minus half the factor.
  m.eigenvalues[5] = -0.25;
  const std::vector<CartesianMode> modes = cartesianModes(m);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].modeNumber, 6);
  EXPECT_DOUBLE_EQ(modes[0].wavenumber, -651.39575);
}

TEST(Molden, ModesBelowTheThresholdAreLeftOut) {
  MatrixModes m = diatomic();
  // The threshold of 1e-6 applies to the absolute value and is inclusive: -9.9e-7 and 9.9e-7 drop
  // out, 1.0e-6 stays. Mode numbers remain the column numbers in the eigenvector matrix, so the
  // first mode kept is number 4, not 1.
  m.eigenvalues = {-9.9e-7, 0.0, 9.9e-7, 1.0e-6, 2.0, 3.0};
  const std::vector<CartesianMode> modes = cartesianModes(m);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].modeNumber, 4);
  EXPECT_EQ(modes[1].modeNumber, 5);
  EXPECT_EQ(modes[2].modeNumber, 6);
}

TEST(SkipReason, MatricesThatAreNotOrdinaryCartesianMolecules) {
  const struct {
    const char* what;
    // Each change is applied to a fresh diatomic that would otherwise be accepted, so the reason
    // reported can come from that change alone. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    void (*change)(MatrixModes&);
    const char* expected;  // a part of the reason
  } cases[] = {
      {"equivalent atoms",
       [](MatrixModes& m) {
         m.geometry.equivalentCount = 1;
         // With one of the two atoms equivalent to the other, 3 * (2 - 1) = 3 columns remain.
         m.columnCount = 3;
       },
       "1 equivalent atoms"},
      {"two coordinates per atom", [](MatrixModes& m) { m.columnCount = 4; },
       "2 coordinates per atom, not 3"},
      {"masses after BTRANS",
       [](MatrixModes& m) {
         m.geometry.masses = {1.0, 1.0};
       },
       "all masses are 1.0"},
      {"zero mass", [](MatrixModes& m) { m.geometry.masses[1] = 0.0; }, "atom 2 has the mass 0"},
      {"negative mass", [](MatrixModes& m) { m.geometry.masses[0] = -2.0; },
       "atom 1 has the mass -2"},
      {"no geometry", [](MatrixModes& m) { m.geometry.coords.assign(6, 0.0); },
       "all atoms stand at one point"},
      {"non-finite position", [](MatrixModes& m) { m.geometry.coords[4] = std::nan(""); },
       "atom 2 has no finite position"},
      {"non-finite eigenvector", [](MatrixModes& m) { m.eigenvectors[7] = INFINITY; },
       "eigenvectors in umatrix are not finite"},
      {"no vibration", [](MatrixModes& m) { m.eigenvalues[5] = 5e-7; }, "no vibrational mode"},
  };
  // The unchanged molecule must pass, or the cases below would prove nothing.
  EXPECT_EQ(skipReason(diatomic()), "");
  for (const auto& c : cases) {
    MatrixModes m = diatomic();
    c.change(m);
    EXPECT_NE(skipReason(m).find(c.expected), std::string::npos) << c.what << ": " << skipReason(m);
  }
}

// ------------------------------------------------- the tool on written files

// Writes one matrix to the three work files the way the molecule and
// frequency stages do.
void writeMatrix(WorkFile& c, WorkFile& b, WorkFile& u, const MatrixModes& m) {
  // One entry is enough to make this a matrix record; the expected Molden text rests on the
  // geometry and the modes, not on this value.
  CMatrixList list;
  list.packed = {packIndex(6, 3, 1)};
  list.values = {0.5};
  writeCMatrix(c, m.columnCount, list);
  MoleculeModel model;
  model.title = m.geometry.title;
  model.atomCount = m.geometry.atomCount;
  model.columnCount = m.columnCount;
  // The model counts atoms and axes from 1, the vectors from 0: z of atom 2 comes from coords[3 *
  // 1 + 3 - 1], which is coords[5].
  for (int a = 1; a <= model.atomCount; ++a) {
    model.atom(a).name = m.geometry.names[a - 1];
    model.atom(a).mass = m.geometry.masses[a - 1];
    model.atom(a).equivalent = a;
    for (int x = 1; x <= 3; ++x) model.coord(a, x) = m.geometry.coords[3 * (a - 1) + x - 1];
  }
  writeBMatrix(b, model);
  writeBlockModes(u, m.columnCount, m.eigenvalues.data(), m.eigenvectors.data(), m.columnCount);
}

struct ToolRun {
  // A value that no test expects, so a status that was not set cannot pass for a result.
  int status = -1;
  std::string out, err;
};

ToolRun runTool() {
  // The tool runs inside the test process and finds its files by name in the current directory, so
  // a TempWorkDir must be alive and the work files closed before this call.
  std::ostringstream out, err;
  ToolRun r;
  r.status = runModes(out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Writes the given matrices and the "cmatrix" end record.
void writeWorkFiles(const std::vector<MatrixModes>& matrices, bool endRecord = true) {
  WorkFile c("cmatrix"), b("bmatrix"), u("umatrix");
  // createNew refuses an existing file, so this helper can run once per directory.
  c.createNew();
  b.createNew();
  u.createNew();
  // The three files are written in step, because the tool pairs their records by position: the nth
  // matrix of one belongs to the nth of the others.
  for (const MatrixModes& m : matrices) writeMatrix(c, b, u, m);
  if (endRecord) writeCMatrixEnd(c);
  // Close in the order a job finishes them, "umatrix" last, so that the tool
  // never finds "umatrix" older than "cmatrix".
  c.close();
  b.close();
  u.close();
}

MatrixModes afterBTrans() {
  MatrixModes m = diatomic();
  // Unit masses are the mark by which the tool recognises a transformed B-matrix and skips it.
  m.geometry.masses = {1.0, 1.0};
  return m;
}

TEST(ModesTool, WritesTheOrdinaryMatricesAndNamesEachSkippedOne) {
  testing::TempWorkDir dir;
  // The skipped matrix stands in the middle on purpose. Its records must still be read past in all
  // three files, or matrix 3 would get the wrong data. Output names follow the matrix number, so
  // modes-3.molden appears without a modes-2.molden.
  writeWorkFiles({diatomic(), afterBTrans(), diatomic()});
  const ToolRun r = runTool();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "modes-1.molden: matrix 1, 2 atoms, 1 modes\n"
            "tarvek-modes: matrix 2 skipped: all masses are 1.0 (the B-matrix was transformed "
            "to mass-weighted coordinates, option BTRANS)\n"
            "modes-3.molden: matrix 3, 2 atoms, 1 modes\n");
  EXPECT_FALSE(std::filesystem::exists("modes-2.molden"));
  const std::string text = readFile("modes-3.molden");
  EXPECT_NE(text.find("   1456.5652\n"), std::string::npos);
  EXPECT_NE(text.find("   -0.9701425001\n"), std::string::npos);
}

TEST(ModesTool, RefusesToOverwriteAndWritesNothing) {
  testing::TempWorkDir dir;
  writeWorkFiles({diatomic(), diatomic()});
  { std::ofstream("modes-2.molden") << "keep\n"; }
  const ToolRun r = runTool();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tarvek-modes: modes-2.molden exists already; nothing is written (remove or rename "
            "it first)\n");
  // The obstacle belongs to the second matrix, yet the first file must be absent too: the output
  // names have to be checked before any output is written.
  EXPECT_FALSE(std::filesystem::exists("modes-1.molden"));
  EXPECT_EQ(readFile("modes-2.molden"), "keep\n");
}

TEST(ModesTool, MissingWorkFileIsOneLineOnTheErrorStream) {
  const struct {
    const char* missing;
    const char* expected;
  } cases[] = {
      {"cmatrix",
       "tarvek-modes: cmatrix: cannot open the work file (No such file or directory); run a job "
       "with NMOLE and NRCALC in this directory first\n"},
      {"bmatrix",
       "tarvek-modes: bmatrix: cannot open the work file (No such file or directory); run a job "
       "with NMOLE and NRCALC in this directory first\n"},
      {"umatrix",
       "tarvek-modes: umatrix: cannot open the work file (No such file or directory); run a job "
       "with NRCALC in this directory first\n"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, since writeWorkFiles cannot create its files over those of
    // the case before.
    testing::TempWorkDir dir;
    writeWorkFiles({diatomic()});
    std::filesystem::remove(c.missing);
    const ToolRun r = runTool();
    EXPECT_EQ(r.status, 2) << c.missing;
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists("modes-1.molden"));
  }
}

TEST(ModesTool, DamagedOrShortFilesNameTheFile) {
  const struct {
    const char* what;
    // Each function writes the complete set of work files itself and then spoils one of them.
    void (*damage)();
    const char* file;  // the error line begins with "tarvek-modes: <file>: "
  } cases[] = {
      {"cmatrix without its end record", [] { writeWorkFiles({diatomic()}, false); }, "cmatrix"},
      {"umatrix with too few modes",
       [] {
         writeWorkFiles({diatomic()});
         // The good file has to go first, because createNew would refuse to replace it.
         std::filesystem::remove("umatrix");
         WorkFile u("umatrix");
         u.createNew();
         // Two modes of two components, where "cmatrix" announces six columns.
         const double e[2] = {1.0, 2.0}, U[4] = {1.0, 0.0, 0.0, 1.0};
         writeBlockModes(u, 2, e, U, 2);
         u.close();
       },
       "umatrix"},
      {"umatrix of fewer matrices than cmatrix",
       [] {
         writeWorkFiles({diatomic(), diatomic()});
         std::filesystem::remove("umatrix");
         WorkFile u("umatrix");
         u.createNew();
         const MatrixModes m = diatomic();
         // Modes for the first of two matrices. The first matrix is complete, so a tool that wrote
         // as it read would leave modes-1.molden behind before it noticed the gap.
         writeBlockModes(u, 6, m.eigenvalues.data(), m.eigenvectors.data(), 6);
         u.close();
       },
       "umatrix"},
      {"bmatrix cut short",
       [] {
         writeWorkFiles({diatomic()});
         std::filesystem::resize_file("bmatrix", 30);
       },
       "bmatrix"},
  };
  for (const auto& c : cases) {
    testing::TempWorkDir dir;
    c.damage();
    const ToolRun r = runTool();
    EXPECT_EQ(r.status, 2) << c.what;
    // rfind with position 0 matches at the start of the text only, so this tests the prefix.
    EXPECT_EQ(r.err.rfind(std::string("tarvek-modes: ") + c.file + ": ", 0), 0u)
        << c.what << ": " << r.err;
    // One newline means that the whole error is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what;
    EXPECT_FALSE(std::filesystem::exists("modes-1.molden")) << c.what;
  }
}

TEST(ModesTool, JobWithoutParametersHasNoModes) {
  testing::TempWorkDir dir;
  {
    WorkFile c("cmatrix"), b("bmatrix"), u("umatrix");
    c.createNew();
    b.createNew();
    u.createNew();
    // "cmatrix" holds nothing but its end record and "umatrix" stays empty, while "bmatrix" still
    // has the geometry of one atom. The tool must stop at the empty list without looking for
    // modes.
    writeCMatrixEnd(c);
    MoleculeModel model;
    model.atomCount = 1;
    model.columnCount = 3;
    model.atom(1).equivalent = 1;
    model.atom(1).mass = 12.0;
    writeBMatrix(b, model);
    // The same closing order as in writeWorkFiles, with "umatrix" last.
    for (WorkFile* f : {&c, &b, &u}) f->close();
  }
  const ToolRun r = runTool();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tarvek-modes: cmatrix holds no matrices (the job had no force-field parameters, so "
            "it has no modes); nothing is written\n");
}

TEST(ModesTool, NothingWritableIsStatusOne) {
  testing::TempWorkDir dir;
  writeWorkFiles({afterBTrans()});
  const ToolRun r = runTool();
  // Status 1 means that there was nothing to write, as opposed to 2 for missing or damaged files
  // and existing output. The reason for the skip still goes to the output stream.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("tarvek-modes: matrix 1 skipped: all masses are 1.0", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists("modes-1.molden"));
}

}  // namespace
}  // namespace tarvek::modes
