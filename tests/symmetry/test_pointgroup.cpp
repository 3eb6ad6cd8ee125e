// Point groups of molecules with textbook answers, their character tables,
// and the species of normal modes of a simple force field.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "molecules.h"
#include "symmetry/pointgroup.h"
#include "symmetry/species.h"

namespace tarvek::symmetry {
namespace {

using namespace testing;

// Multiplicities of the species in a representation with characters chi
// (one per operation).
std::map<std::string, double> reduce(const PointGroup& g, const std::vector<double>& chi) {
  // Standard reduction: the product of the two characters is summed over the single operations,
  // not over classes, so no class size enters. The sum has to be scaled by 1/h for an ordinary
  // species and by 1/(2h) for a complex pair, whose squared characters add up to 2h.
  std::map<std::string, double> n;
  for (std::size_t s = 0; s < g.table.species.size(); ++s) {
    const Species& sp = g.table.species[s];
    double sum = 0;
    for (std::size_t r = 0; r < g.operations.size(); ++r)
      sum += character(g, static_cast<int>(s), static_cast<int>(r)) * chi[r];
    // Adds instead of assigning, so table entries that share a label are counted together under
    // it.
    n[sp.label] += projectorWeight(g, sp) * sum / sp.dimension;
  }
  return n;
}

// Gives the species of x, y, z as text. The trace of each operation's matrix is its character in
// that three-dimensional representation. In C2v the traces are 3, -1, 1, 1, so A1 gets (3 - 1 + 1
// + 1) / 4 = 1 and A2 gets (3 - 1 - 1 - 1) / 4 = 0.
std::string vectorSpecies(const PointGroup& g) {
  std::vector<double> chi;
  for (const Operation& op : g.operations)
    chi.push_back(op.matrix[0][0] + op.matrix[1][1] + op.matrix[2][2]);
  std::vector<SpeciesCount> counts;
  const std::map<std::string, double> n = reduce(g, chi);
  for (const Species& s : g.table.species) {
    const double c = n.at(s.label);
    // A multiplicity must come out whole up to rounding; a fraction means that the characters and
    // the matrices disagree.
    EXPECT_NEAR(c, std::round(c), 1e-9) << g.symbol << " " << s.label;
    // Since reduce() has already summed over equal labels, a label met a second time must not be
    // listed again. Species that do not occur are left out, and the rest keep the table's order,
    // on which the expected texts depend.
    bool listed = false;
    for (const SpeciesCount& sc : counts) listed = listed || sc.label == s.label;
    if (!listed && std::lround(c) > 0)
      counts.push_back({s.label, static_cast<int>(std::lround(c))});
  }
  return formatGamma(counts);
}

// Checks each group against itself, with no reference table: the matrices must close under
// multiplication, and the characters must obey the orthogonality and dimension rules for a group
// of h operations.
TEST(CharacterTables, AreOrthogonalComplete_AndTheOperationsFormAGroup) {
  for (const char* symbol :
       {"C1",  "Cs",  "Ci",  "C2",  "C3",  "C4",  "C5",  "C6",    "C2v",  "C3v", "C4v", "C5v",
        "C6v", "C2h", "C3h", "C4h", "C5h", "C6h", "D2",  "D3",    "D4",   "D5",  "D6",  "D2h",
        "D3h", "D4h", "D5h", "D6h", "D2d", "D3d", "D4d", "D5d",   "D6d",  "S4",  "S6",  "S8",
        "T",   "Td",  "Th",  "O",   "Oh",  "I",   "Ih",  "Cinfv", "Dinfh"}) {
    SCOPED_TRACE(symbol);
    const PointGroup g = standardGroup(symbol);
    const int h = g.order;
    // Fatal on a mismatch, because the character sums below run r up to h.
    ASSERT_EQ(static_cast<int>(g.operations.size()), h);
    EXPECT_EQ(g.operations[0].name, "E");
    for (const Operation& a : g.operations)
      for (const Operation& b : g.operations) {
        // The matrix product a b, that is b applied first and then a. It has to start from zero
        // since the loop accumulates into it.
        Mat3 p{};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i][j] += a.matrix[i][k] * b.matrix[k][j];
        // Exactly one operation may match the product: none means the set is not closed, two mean
        // an operation is listed twice. Closure is enough for a group here, as a finite closed set
        // of invertible matrices also contains the inverses.
        int found = 0;
        for (const Operation& c : g.operations) {
          double d = 0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(c.matrix[i][j] - p[i][j]));
          if (d < 1e-9) ++found;
        }
        ASSERT_EQ(found, 1) << a.name << " * " << b.name;
      }
    int classTotal = 0;
    for (int s : g.table.classSizes) classTotal += s;
    EXPECT_EQ(classTotal, h);
    // The table must be square. A complex pair takes one row, and its conjugate classes share one
    // column: C3 has the species A and E against the classes E and 2C3.
    EXPECT_EQ(g.table.species.size(), g.table.classNames.size());
    double dimensions = 0;
    for (std::size_t s = 0; s < g.table.species.size(); ++s) {
      const Species& a = g.table.species[s];
      // The squared dimensions add up to h. A complex pair has dimension 2 but stands for two
      // one-dimensional species, so it counts 4 / 2 = 2; for C3 the total is 1 + 2 = 3.
      dimensions += a.dimension * a.dimension / (a.complexPair ? 2.0 : 1.0);
      EXPECT_EQ(a.characters[0], a.dimension);
      for (std::size_t t = 0; t < g.table.species.size(); ++t) {
        double sum = 0;
        for (int r = 0; r < h; ++r)
          sum += character(g, static_cast<int>(s), r) * character(g, static_cast<int>(t), r);
        // Rows are orthogonal, with squared length h, or 2h for a complex pair: the E row of C3 is
        // 2, -1, -1, which gives 4 + 1 + 1 = 6 = 2 * 3.
        const double expected = s == t ? h * (a.complexPair ? 2.0 : 1.0) : 0.0;
        EXPECT_NEAR(sum, expected, 1e-9) << a.label << " . " << g.table.species[t].label;
      }
    }
    EXPECT_NEAR(dimensions, h, 1e-9);
  }
}

// Labels and axis conventions: the species of x, y, z and characters that
// depend on the choice between two classes of axes or planes.
TEST(CharacterTables, FollowMullikensConventions) {
  // The texts must match formatGamma() exactly, including the order of the species and the counts.
  // In C2h both x and y are Bu, hence 2Bu.
  const std::map<std::string, std::string> translations = {{"C2v", "A1 + B1 + B2"},
                                                           {"C3v", "A1 + E"},
                                                           {"D2h", "B1u + B2u + B3u"},
                                                           {"D3h", "E' + A2''"},
                                                           {"D6h", "A2u + E1u"},
                                                           {"Td", "T2"},
                                                           {"Oh", "T1u"},
                                                           {"Ih", "T1u"},
                                                           {"D2d", "B2 + E"},
                                                           {"D3d", "A2u + Eu"},
                                                           {"S4", "B + E"},
                                                           {"C3h", "E' + A''"},
                                                           {"Th", "Tu"},
                                                           {"Cinfv", "Sigma+ + Pi"},
                                                           {"Dinfh", "Sigmau+ + Piu"},
                                                           {"D2", "B1 + B2 + B3"},
                                                           {"C2h", "Au + 2Bu"}};
  for (const auto& [symbol, text] : translations) {
    const PointGroup g = standardGroup(symbol);
    EXPECT_EQ(vectorSpecies(g), text) << symbol;
  }
  // A single character: the value of one species in one named class.
  struct Case {
    const char* group;
    const char* species;
    const char* classes;
    double chi;
  };
  // Pairs such as B1g and B2g of D6h differ by which set of axes carries the +1, so swapping the
  // two sets fails here although the table would still be orthogonal. For E of C3 the value is the
  // sum of two conjugate characters, 2 cos(120 degrees) = -1.
  for (const Case& c :
       {Case{"C2v", "B2", "sigma_v'(yz)", 1}, Case{"C2v", "B1", "sigma_v(xz)", 1},
        Case{"D6h", "B1g", "3C2'", 1}, Case{"D6h", "B2g", "3C2'", -1},
        Case{"D6h", "B1u", "3sigma_v", 1}, Case{"Td", "T2", "6S4", -1},
        Case{"Td", "T2", "6sigma_d", 1}, Case{"D2d", "B1", "2C2'", 1}, Case{"Oh", "T2g", "6C2'", 1},
        Case{"Oh", "Eg", "3sigma_h", 2}, Case{"Ih", "T1g", "12C5", kPhi},
        Case{"Ih", "Hu", "15sigma", -1}, Case{"D5h", "E2'", "2C5", 2 * std::cos(4 * kPi / 5)},
        Case{"C3", "E", "2C3", -1}, Case{"D3d", "Eg", "2S6", -1}}) {
    const PointGroup g = standardGroup(c.group);
    const auto cls = std::find(g.table.classNames.begin(), g.table.classNames.end(), c.classes);
    // Fatal, because the position found here is the index into each species' characters, which are
    // stored per class in the order of classNames.
    ASSERT_NE(cls, g.table.classNames.end()) << c.group << " " << c.classes;
    bool found = false;
    for (const Species& s : g.table.species)
      if (s.label == c.species) {
        found = true;
        EXPECT_NEAR(s.characters[static_cast<std::size_t>(cls - g.table.classNames.begin())], c.chi,
                    1e-12)
            << c.group << " " << c.species << " " << c.classes;
      }
    // Without this a misspelt or absent species would skip the comparison and pass.
    EXPECT_TRUE(found) << c.group << " " << c.species;
  }
  EXPECT_THROW(standardGroup("C2x"), std::invalid_argument);
}

// A molecule with its expected group and vibrational species. The dimensions in gammaVib add up to
// 3N - 6, or 3N - 5 for a linear molecule: CO2 has 1 + 1 + 2 = 4 = 9 - 5.
struct Textbook {
  Molecule molecule;
  const char* group;
  const char* gammaVib;
};

TEST(PointGroups, OfTextbookMolecules_WithTheSpeciesOfTheirModes) {
  const Textbook cases[] = {
      {water(), "C2v", "2A1 + B2"},
      {ammonia(), "C3v", "2A1 + 2E"},
      {methane(), "Td", "A1 + E + 2T2"},
      {ethylene(), "D2h", "3Ag + B2g + 2B3g + Au + 2B1u + 2B2u + B3u"},
      {boronTrifluoride(), "D3h", "A1' + 2E' + A2''"},
      {benzene(), "D6h", "2A1g + A2g + 2B2g + E1g + 4E2g + A2u + 2B1u + 2B2u + 3E1u + 2E2u"},
      {sulfurHexafluoride(), "Oh", "A1g + Eg + T2g + 2T1u + T2u"},
      {buckminsterfullerene(), "Ih",
       "2Ag + 3T1g + 4T2g + 6Gg + 8Hg + Au + 4T1u + 5T2u + 6Gu + 7Hu"},
      {carbonDioxide(), "Dinfh", "Sigmag+ + Sigmau+ + Piu"},
      {hydrogenCyanide(), "Cinfv", "2Sigma+ + Pi"},
      {hydrogenPeroxide(), "C2", "4A + 2B"},
      {bromochlorofluoromethane(), "C1", "9A"},
      {ethane(), "D3d", "3A1g + 3Eg + A1u + 2A2u + 3Eu"},
      {allene(), "D2d", "3A1 + B1 + 3B2 + 4E"},
      {diazene(), "C2h", "3Ag + Au + 2Bu"},
      {xenonTetrafluoride(), "D4h", "A1g + B1g + B2g + A2u + B2u + 2Eu"},
      {dinitrogen(), "Dinfh", "Sigmag+"},
      {improperFour(), "S4", "5A + 6B + 5E"},
  };
  for (const Textbook& t : cases) {
    SCOPED_TRACE(t.molecule.name);
    const Molecule m = turned(t.molecule);
    const PointGroup g = findPointGroup(m.r, m.mass);
    EXPECT_EQ(g.symbol, t.group);
    // These geometries are symmetric up to rounding, so the deviation must be far smaller than a
    // tolerance that merely accepts the group.
    EXPECT_LT(g.largestDeviation, 1e-6);
    // Every operation is orthogonal and maps each atom onto one of its kind.
    for (const Operation& op : g.operations) {
      // Counts how often each atom is hit as an image. A count of one everywhere proves that the
      // operation permutes the atoms and does not send two of them to the same place.
      std::vector<int> seen(m.r.size(), 0);
      for (std::size_t a = 0; a < m.r.size(); ++a) {
        const int b = op.image[a];
        ++seen[static_cast<std::size_t>(b)];
        EXPECT_EQ(m.mass[a], m.mass[static_cast<std::size_t>(b)]);
      }
      for (int s : seen) EXPECT_EQ(s, 1) << op.name;
    }
    // The modes come from the turned molecule, the same one the group was found for; eigenvectors
    // and operations must share one frame.
    const Modes modes = pairSpringModes(m);
    const ModeLabels labels =
        labelModes(g, modes.vectors.view(), modes.wavenumbers, modes.eigenvalues);
    EXPECT_EQ(formatGamma(labels.gammaVib), t.gammaVib);
    // Degenerate partners form one set, as many modes as the species has
    // dimensions, each with the label.
    std::map<int, int> setSize;
    for (const ModeSpecies& s : labels.modes)
      if (s.vibrational) ++setSize[s.set];
    for (const ModeSpecies& s : labels.modes) {
      if (!s.vibrational) continue;
      // Summed over the entries with this label, as in reduce(). An E2g set of benzene must hold
      // two modes, a T2 set of methane three.
      int dimension = 0;
      for (const Species& sp : g.table.species)
        if (sp.label == s.label) dimension += sp.dimension;
      EXPECT_EQ(setSize[s.set], dimension) << s.label;
    }
    // Translations and rotations are not labelled as vibrations. They number six, or five for a
    // linear molecule, which is recognised by "inf" in the group symbol.
    int zero = 0;
    for (const ModeSpecies& s : labels.modes) {
      if (!s.vibrational) {
        ++zero;
        EXPECT_TRUE(s.label.empty());
        continue;
      }
      // With exact symmetry a mode lies wholly within one species, so its share may differ from 1
      // only by rounding.
      EXPECT_FALSE(s.mixed) << s.label << " " << s.share;
      EXPECT_GT(s.share, 0.999999);
    }
    EXPECT_EQ(zero, std::string(t.group).find("inf") != std::string::npos ? 5 : 6);
  }
}

TEST(PointGroups, WaterAntisymmetricStretchIsB2) {
  const Molecule m = turned(water());
  const PointGroup g = findPointGroup(m.r, m.mass);
  const Modes modes = pairSpringModes(m);
  const ModeLabels labels =
      labelModes(g, modes.vectors.view(), modes.wavenumbers, modes.eigenvalues);
  // The mode in which the two O-H distances change in opposite senses.
  for (std::size_t k = 0; k < labels.modes.size(); ++k) {
    if (!labels.modes[k].vibrational) continue;
    // Cartesian displacement of an atom in mode k: the eigenvectors are mass-weighted, so each
    // component is divided by the root of the mass. Matrix indices start at 1, so atom 2 takes
    // rows 7 to 9.
    auto displaced = [&](std::size_t atom) {
      Vec3 d;
      for (int c = 0; c < 3; ++c)
        d[c] = modes.vectors(static_cast<int>(3 * atom) + c + 1, static_cast<int>(k) + 1) /
               std::sqrt(m.mass[atom]);
      return d;
    };
    // The relative displacement along the bond, times the bond length. Both bonds are equally
    // long, so s1 and s2 compare directly as changes of length.
    const double s1 = dot(displaced(1) - displaced(0), m.r[1] - m.r[0]);
    const double s2 = dot(displaced(2) - displaced(0), m.r[2] - m.r[0]);
    // Opposite changes cancel in the sum, while the symmetric stretch and the bend have s1 = s2
    // and leave 2 s1. The limit is relative to s1 because the scale of the eigenvector is
    // arbitrary.
    if (std::fabs(s1 + s2) < 1e-6 * std::fabs(s1))
      EXPECT_EQ(labels.modes[k].label, "B2");
    else
      EXPECT_EQ(labels.modes[k].label, "A1");
  }
}

TEST(PointGroups, WithinTheToleranceKeepTheirSymmetry_BeyondItLoseIt) {
  struct Case {
    Molecule molecule;
    double tolerance;
    const char* group;
  };
  Molecule ch3 = methane();  // one C-H bond 0.05 angstrom longer
  // Scaling the position lengthens the bond only because the carbon sits at the origin; turned()
  // must therefore come later. 1.087 becomes 1.137 angstrom.
  ch3.r[1] = times(ch3.r[1], 1 + 0.05 / 1.087);
  Molecule hoh = water();  // one O-H bond 0.05 angstrom longer
  hoh.r[1] = times(hoh.r[1], 1 + 0.05 / 0.9572);
  Molecule bent = carbonDioxide(), stretched = carbonDioxide();
  // Moving the carbon off the axis bends the molecule but keeps the two bonds equal, which leaves
  // C2v. Lengthening one bond from 1.16 to 1.21 keeps it linear but removes the centre, which
  // leaves Cinfv.
  bent.r[1] = v3(0.05, 0, 0);
  stretched.r[2] = v3(0, 0, 1.21);
  // The same methane appears with two tolerances: its 0.05 angstrom distortion lowers it to C3v at
  // the default and is absorbed into Td at 0.1.
  const Case cases[] = {
      {perturbed(ammonia(), 0.003), kDefaultTolerance, "C3v"},
      {perturbed(methane(), 0.003), kDefaultTolerance, "Td"},
      {perturbed(benzene(), 0.003), kDefaultTolerance, "D6h"},
      {perturbed(sulfurHexafluoride(), 0.003), kDefaultTolerance, "Oh"},
      {perturbed(carbonDioxide(), 0.003), kDefaultTolerance, "Dinfh"},
      {perturbed(ethylene(), 0.003), kDefaultTolerance, "D2h"},
      {perturbed(ammonia(), 0.05), kDefaultTolerance, "C1"},
      {ch3, kDefaultTolerance, "C3v"},
      {ch3, 0.1, "Td"},
      {hoh, kDefaultTolerance, "Cs"},
      {bent, kDefaultTolerance, "C2v"},
      {stretched, kDefaultTolerance, "Cinfv"},
      {perturbed(benzene(), 0.05), kDefaultTolerance, "C1"},
  };
  for (const Case& c : cases) {
    const Molecule m = turned(c.molecule);
    // The empty third argument gives no kinds, so the masses decide which atoms are equivalent.
    const PointGroup g = findPointGroup(m.r, m.mass, {}, c.tolerance);
    EXPECT_EQ(g.symbol, c.group) << c.molecule.name;
    // The bound is twice the tolerance, so a reported deviation somewhat above the tolerance
    // itself still passes: up to 0.2 for the case run at 0.1.
    EXPECT_LE(g.largestDeviation, 2 * c.tolerance);
  }
}

TEST(PointGroups, EquivalenceFollowsTheKindsGiven) {
  // Kinds given override the masses: two atoms of equal mass made distinct
  // leave only the molecular plane.
  Molecule m = turned(water());
  // Equal kinds for the two hydrogens keep the full symmetry, the same result as with the masses
  // alone.
  EXPECT_EQ(findPointGroup(m.r, m.mass, {8, 1, 1}).symbol, "C2v");
  EXPECT_EQ(findPointGroup(m.r, m.mass, {8, 1, 2}).symbol, "Cs");
  m.mass[2] = 2.014;  // HDO: masses decide when no kinds are given
  EXPECT_EQ(findPointGroup(m.r, m.mass).symbol, "Cs");
  // The number of masses must match the number of atoms, and a molecule without atoms is refused
  // even though its two lists agree in length.
  EXPECT_THROW(findPointGroup(m.r, {1.0}), std::invalid_argument);
  EXPECT_THROW(findPointGroup({}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvek::symmetry
