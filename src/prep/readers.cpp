/*
 * Turns the text of a quantum-chemistry output file, or of a bare geometry, into one QcData record
 * of elements, positions in angstrom, masses and, where the file has them, Hessian and dipole
 * derivatives. readInput loads the main file, lets detectFormat pick a reader from the content,
 * and returns what that reader built. A Hessian in the FCMFINAL layout has no atoms of its own, so
 * there the record comes from a second geometry file and the Hessian is moved into it. The readers
 * work on split lines and words, and a bad word or count ends in a PrepError naming the file and,
 * where one is known, the line. Hessians are stored as full 3N x 3N matrices with both triangles
 * equal, in the unit of the file.
 */
#include "prep/readers.h"

#include <openbabel/atom.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/obiter.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "model/units.h"
#include "prep/elements.h"

namespace tarvek::prep {

namespace {

// Blank lines are kept, so lines[i] is line i + 1 of the file, which the error messages rely on.
// The trailing carriage return is dropped so that files with CRLF endings match the same fixed
// columns. Empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A blank line gives an empty vector, so callers must know that the line holds something, or check
// the size, before they index the result.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Strips blanks and tabs at both ends only; a line of nothing else becomes the empty string, which
// the section readers use as their test for a blank line.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A real written with E or D exponents; nullopt when the text is not one.
std::optional<double> parseReal(std::string text) {
  // from_chars knows no D exponent: 1.25D-03 would stop at the D and be rejected below, so it is
  // first rewritten as 1.25E-03. The text is taken by value because of this edit.
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'E';
  double v = 0.0;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars accepts a minus sign but not a leading plus, so the plus is stepped over.
  if (b != e && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, e, v);
  // The end test refuses words that are numbers only at the start, such as 1.5x, and isfinite
  // refuses "inf" and "nan", which from_chars would accept.
  if (ec != std::errc() || end != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The whole word must be an integer: "12.0", "3x", the empty string and a value too large for long
// all give nullopt.
std::optional<long> parseInteger(const std::string& text) {
  long v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || end != e) return std::nullopt;
  return v;
}

// Line numbers count from 1; passing 0 leaves the line out of the message, for errors that belong
// to the file as a whole.
[[noreturn]] void fail(const std::string& name, int line, const std::string& what) {
  throw PrepError(name + (line > 0 ? " line " + std::to_string(line) : "") + ": " + what);
}

double realAt(const std::string& name, int line, const std::string& word,
              const std::string& where) {
  const auto v = parseReal(word);
  if (!v) fail(name, line, "'" + word + "' is not a number (" + where + ")");
  return *v;
}

// Call this once atomicNumbers is complete, because it appends one mass per atom in that order.
// Masses already read from the file are left alone, together with their origin text.
void fillMissingMasses(QcData& d) {
  if (!d.masses.empty()) return;
  for (int z : d.atomicNumbers) d.masses.push_back(abundantIsotopeMass(z));
  d.massOrigin = "the most abundant isotope of each element";
}

// Accepts both "6" and "C". The number is tried first, and the range test after it covers both
// ways of writing an element.
int elementFromWord(const std::string& name, int line, const std::string& word) {
  int z = 0;
  if (const auto n = parseInteger(word))
    z = static_cast<int>(*n);
  else
    z = atomicNumberOf(word);
  if (z < 1 || z > 118)
    fail(name, line, "'" + word + "' is not an element symbol or atomic number");
  return z;
}

// ------------------------------------------------------------------ fchk

struct FchkEntry {
  char type = ' ';
  long count = -1;  // -1 for a scalar
  std::string scalar;
  // Values stay as words here and are converted in fchkReals, so a bad number is reported against
  // the line in valueLines at the same index.
  std::vector<std::string> values;
  std::vector<int> valueLines;  // line of each value
  int line = 0;                 // line of the entry's name
};

// A header has its name from column 0, three blanks at columns 40 to 42 and the type letter at
// column 43. Lines of values begin with a blank and fail the first test; the length test also
// keeps the fixed indices within the line.
bool isFchkHeader(const std::string& line) {
  if (line.size() < 45 || line[0] == ' ') return false;
  if (line.compare(40, 3, "   ") != 0) return false;
  const char t = line[43];
  return t == 'I' || t == 'R' || t == 'C' || t == 'L' || t == 'H';
}

// scanFchk drops every entry whose name is not listed here, so a key that readFchk looks up must
// be in this list with the same spelling, or it will seem absent from the file.
const std::vector<std::string> kFchkWanted = {"Number of atoms",
                                              "Atomic numbers",
                                              "Current cartesian coordinates",
                                              "Real atomic weights",
                                              "Vib-AtMass",
                                              "Cartesian Force Constants",
                                              "Dipole Derivatives",
                                              "Polarizability Derivatives"};

// Collects the wanted entries by name. A scalar keeps count -1 and its text; an array takes words
// from the following lines until the announced count is reached. Values of entries that are not
// wanted are passed over because their lines fail the header test.
std::map<std::string, FchkEntry> scanFchk(const std::string& name,
                                          const std::vector<std::string>& lines) {
  std::map<std::string, FchkEntry> entries;
  // The first two lines are the title and the job description, free text that must not be taken
  // for a header.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!isFchkHeader(line)) continue;
    const std::string key = trim(line.substr(0, 40));
    bool wanted = false;
    for (const std::string& w : kFchkWanted) wanted = wanted || w == key;
    if (!wanted) continue;
    FchkEntry e;
    e.type = line[43];
    e.line = static_cast<int>(i) + 1;
    const std::string rest = line.size() > 49 ? line.substr(49) : "";
    // An array has N= at columns 47 and 48 with its element count from column 49; a scalar has its
    // value from column 49 instead.
    if (line.size() > 48 && line.compare(47, 2, "N=") == 0) {
      const auto n = parseInteger(trim(rest));
      if (!n || *n < 0) fail(name, e.line, "'" + key + "': the element count after N= is missing");
      e.count = *n;
      std::size_t j = i + 1;
      while (static_cast<long>(e.values.size()) < e.count) {
        // Stopping at the next header keeps a short array from taking the words of the following
        // entry as its own values.
        if (j >= lines.size() || isFchkHeader(lines[j]))
          fail(name, static_cast<int>(j) + 1,
               "'" + key + "' ends after " + std::to_string(e.values.size()) + " of " +
                   std::to_string(e.count) + " values");
        for (const std::string& w : words(lines[j])) {
          e.values.push_back(w);
          e.valueLines.push_back(static_cast<int>(j) + 1);
        }
        ++j;
      }
      // Whole lines are consumed, so the last one can overshoot the count. By now j is the index
      // after that line, which equals its number counted from 1.
      if (static_cast<long>(e.values.size()) != e.count)
        fail(name, static_cast<int>(j),
             "'" + key + "' holds more than its " + std::to_string(e.count) + " values");
      // Leaves i on the last consumed line, and the loop's own increment then moves to the line
      // after the array. With a count of 0 nothing was consumed and i stays where it was.
      i = j - 1;
    } else {
      e.scalar = trim(rest);
    }
    // emplace does not overwrite, so if a name occurs twice the first entry is the one used.
    entries.emplace(key, std::move(e));
  }
  return entries;
}

// Checks the length before converting anything, so callers may index the result up to expected
// without further tests. A scalar is recognised by its count of -1; the text in why explains the
// expected number in the message.
std::vector<double> fchkReals(const std::string& name, const FchkEntry& e, const std::string& key,
                              long expected, const std::string& why) {
  if (e.count < 0) fail(name, e.line, "'" + key + "' should be an array (N=)");
  if (e.count != expected)
    fail(name, e.line,
         "'" + key + "' holds " + std::to_string(e.count) + " values; " + std::to_string(expected) +
             " expected (" + why + ")");
  std::vector<double> out;
  out.reserve(e.values.size());
  for (std::size_t k = 0; k < e.values.size(); ++k)
    out.push_back(realAt(name, e.valueLines[k], e.values[k], "in '" + key + "'"));
  return out;
}

// ------------------------------------------------------------------ ORCA

struct Section {
  std::string name;
  int line = 0;  // line of the $name line
  // Blank lines are kept, so for a section that occurs once body[k] is file line line + 1 + k; the
  // readers compute their error lines from this.
  std::vector<std::string> body;
};

// Splits the file at lines starting with $. Text before the first such line is dropped, and $end
// stops the scan.
std::map<std::string, Section> orcaSections(const std::vector<std::string>& lines) {
  std::map<std::string, Section> out;
  Section* current = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    if (!t.empty() && t[0] == '$') {
      const std::string key = words(t)[0];
      if (key == "$end") break;
      Section s;
      s.name = key;
      s.line = static_cast<int>(i) + 1;
      // The pointer stays valid while further sections are added, because std::map does not move
      // its elements on insertion.
      current = &out.emplace(key, std::move(s)).first->second;
      continue;
    }
    if (current) current->body.push_back(lines[i]);
  }
  return out;
}

// Reads the first word of the first nonblank line as a count. Once it returns, the body is known
// to hold a nonblank line, so callers can skip leading blank lines again without a bounds test.
long orcaCount(const std::string& name, const Section& s, const std::string& what) {
  std::size_t k = 0;
  while (k < s.body.size() && trim(s.body[k]).empty()) ++k;
  if (k == s.body.size()) fail(name, s.line, "section " + s.name + " is empty (" + what + ")");
  const auto w = words(s.body[k]);
  const auto n = parseInteger(w[0]);
  if (!n || *n < 0) fail(name, s.line + 1 + static_cast<int>(k), "expected " + what);
  return *n;
}

}  // namespace

// Reads the bytes unchanged; carriage returns are dealt with in splitLines. An empty file gives an
// empty string and no error, since the failed insertion marks the string stream and not the input.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PrepError(path + ": cannot open the file");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw PrepError(path + ": read error");
  return s.str();
}

// Judges by content, from the strictest mark to the loosest, and looks at no more than the first
// 1048576 bytes, as the tests need only the first 40 lines. Whatever matches nothing, empty text
// included, is left to the toolkit, which goes by the file extension.
InputFormat detectFormat(const std::string& text) {
  const std::vector<std::string> lines =
      splitLines(text.substr(0, std::min<std::size_t>(text.size(), 1 << 20)));
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
    if (trim(lines[i]).rfind("$orca_hessian_file", 0) == 0) return InputFormat::kOrcaHess;
  for (std::size_t i = 2; i < lines.size() && i < 40; ++i)
    if (isFchkHeader(lines[i])) return InputFormat::kFchk;
  if (!lines.empty()) {
    const auto w = words(lines[0]);
    if (w.size() == 2) {
      const auto n = parseInteger(w[0]), m = parseInteger(w[1]);
      // For example, a first line "3 9" fits three atoms with nine Cartesian coordinates, while "3
      // 8" does not.
      if (n && m && *n > 0 && *m == 3 * *n) return InputFormat::kFcmFinal;
    }
    if (w.size() == 1 && parseInteger(w[0]) && lines.size() >= 3) {
      const auto a = words(lines[2]);
      // A lone count is weak evidence, so the third line, where the first atom of an XYZ file
      // stands, must also have at least an element and three coordinates.
      if (a.size() >= 4) return InputFormat::kXyz;
    }
  }
  return InputFormat::kToolkit;
}

// Atom count, atomic numbers and coordinates are required; masses, force constants and derivatives
// are optional, so a file without a Hessian still yields a geometry, with d.hessian left empty.
QcData readFchk(const std::string& name, const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  auto entries = scanFchk(name, lines);
  auto need = [&](const std::string& key) -> const FchkEntry& {
    const auto it = entries.find(key);
    if (it == entries.end())
      fail(name, 0, "no entry '" + key + "' (a formatted checkpoint of a frequency job holds it)");
    return it->second;
  };
  QcData d;
  d.source = name;
  d.format = "formatted checkpoint";
  const FchkEntry& count = need("Number of atoms");
  const auto n = parseInteger(count.scalar);
  if (!n || *n < 1)
    fail(name, count.line,
         "'Number of atoms' should be a positive integer, not '" + count.scalar + "'");
  const long atoms = *n;
  const std::string atomsWhy = std::to_string(atoms) + " atoms";
  for (double z : fchkReals(name, need("Atomic numbers"), "Atomic numbers", atoms, atomsWhy)) {
    // The numbers arrive as doubles from fchkReals, so a value such as 6.5 has to be refused
    // before the cast would cut it to 6.
    if (z < 1 || z > 118 || z != std::floor(z))
      fail(name, need("Atomic numbers").line,
           "atomic number " + std::to_string(z) + " is not an element");
    d.atomicNumbers.push_back(static_cast<int>(z));
  }
  const auto xyz = fchkReals(name, need("Current cartesian coordinates"),
                             "Current cartesian coordinates", 3 * atoms, "3 per atom");
  for (long a = 0; a < atoms; ++a)
    d.positions.push_back(
        Vec3{{xyz[3 * a] * units::kBohrAngstrom, xyz[3 * a + 1] * units::kBohrAngstrom,
              xyz[3 * a + 2] * units::kBohrAngstrom}});
  // The order is a preference: the first entry found supplies the masses and the loop ends there.
  // If neither exists, fillMissingMasses steps in below.
  for (const std::string key : {"Vib-AtMass", "Real atomic weights"}) {
    const auto it = entries.find(key);
    if (it == entries.end()) continue;
    d.masses = fchkReals(name, it->second, key, atoms, atomsWhy);
    d.massOrigin = "'" + key + "' of the file";
    break;
  }
  fillMissingMasses(d);
  const long n3 = 3 * atoms;
  if (const auto it = entries.find("Cartesian Force Constants"); it != entries.end()) {
    // The triangle includes the diagonal: three atoms give n3 = 9 and 9 * 10 / 2 = 45 values.
    const auto tri = fchkReals(
        name, it->second, "Cartesian Force Constants", n3 * (n3 + 1) / 2,
        "the lower triangle of a " + std::to_string(n3) + " x " + std::to_string(n3) + " Hessian");
    d.hessian.assign(static_cast<std::size_t>(n3 * n3), 0.0);
    std::size_t k = 0;
    for (long i = 0; i < n3; ++i)
      for (long j = 0; j <= i; ++j, ++k) {
        // tri runs along the rows of the lower triangle: (0,0), (1,0), (1,1), (2,0) and so on.
        // With n3 = 9, tri[3] is element (2,0) and goes to index 2 and, mirrored, to index 18.
        d.hessian[static_cast<std::size_t>(i + n3 * j)] = tri[k];
        d.hessian[static_cast<std::size_t>(j + n3 * i)] = tri[k];
      }
  }
  if (const auto it = entries.find("Dipole Derivatives"); it != entries.end())
    d.dipoles =
        fchkReals(name, it->second, "Dipole Derivatives", 3 * n3, "3 per Cartesian coordinate");
  if (const auto it = entries.find("Polarizability Derivatives"); it != entries.end())
    d.polarizabilities = fchkReals(name, it->second, "Polarizability Derivatives", 6 * n3,
                                   "6 per Cartesian coordinate");
  return d;
}

// Unlike the checkpoint reader, this one insists on a Hessian. Masses come from the same lines as
// the atoms, so the isotope defaults are not used.
QcData readOrcaHess(const std::string& name, const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  const auto sections = orcaSections(lines);
  auto need = [&](const std::string& key) -> const Section& {
    const auto it = sections.find(key);
    if (it == sections.end())
      fail(name, 0, "no section " + key + " (an ORCA Hessian file holds it)");
    return it->second;
  };
  QcData d;
  d.source = name;
  d.format = "ORCA Hessian file";
  // $atoms: N, then element, mass, x, y, z (bohr).
  const Section& atomsSection = need("$atoms");
  const long atoms = orcaCount(name, atomsSection, "the number of atoms");
  {
    // k becomes the index of the count line, so atom a stands at body[k + 1 + a]. The search needs
    // no end test because orcaCount has already found that line.
    std::size_t k = 0;
    while (trim(atomsSection.body[k]).empty()) ++k;
    for (long a = 0; a < atoms; ++a) {
      const std::size_t at = k + 1 + static_cast<std::size_t>(a);
      const int line = atomsSection.line + 1 + static_cast<int>(at);
      if (at >= atomsSection.body.size())
        fail(name, line,
             "section $atoms ends after " + std::to_string(a) + " of " + std::to_string(atoms) +
                 " atoms");
      const auto w = words(atomsSection.body[at]);
      if (w.size() < 5)
        fail(name, line, "expected an element, its mass and x, y, z in bohr ($atoms)");
      d.atomicNumbers.push_back(elementFromWord(name, line, w[0]));
      d.masses.push_back(realAt(name, line, w[1], "the mass in $atoms"));
      Vec3 p;
      for (int c = 0; c < 3; ++c)
        p[c] = realAt(name, line, w[2 + static_cast<std::size_t>(c)], "a coordinate in $atoms") *
               units::kBohrAngstrom;
      d.positions.push_back(p);
    }
  }
  d.massOrigin = "the masses of $atoms";
  const long n3 = 3 * atoms;
  // $hessian: 3N, then blocks of a header of column indices and 3N rows.
  if (const auto it = sections.find("$hessian"); it != sections.end()) {
    const Section& s = it->second;
    const long dim = orcaCount(name, s, "the dimension of the Hessian");
    if (dim != n3)
      fail(name, s.line + 1,
           "the Hessian has dimension " + std::to_string(dim) + "; " + std::to_string(n3) +
               " expected for the " + std::to_string(atoms) + " atoms of $atoms");
    d.hessian.assign(static_cast<std::size_t>(n3 * n3), 0.0);
    // Marks the columns already filled, so that a column printed twice is not counted twice and
    // the loop ends only when all n3 distinct columns have been read.
    std::vector<bool> given(static_cast<std::size_t>(n3), false);
    std::size_t k = 0;
    while (trim(s.body[k]).empty()) ++k;
    ++k;
    long done = 0;
    // Each pass reads one block: a header of column numbers, then n3 rows. If nine columns are
    // printed five to a block, the headers are 0 to 4 and 5 to 8. The block width is taken from
    // the header and not assumed.
    while (done < n3) {
      while (k < s.body.size() && trim(s.body[k]).empty()) ++k;
      const int headerLine = s.line + 1 + static_cast<int>(k);
      if (k >= s.body.size())
        fail(name, headerLine,
             "$hessian ends after " + std::to_string(done) + " of " + std::to_string(n3) +
                 " columns");
      std::vector<long> columns;
      for (const std::string& w : words(s.body[k])) {
        const auto c = parseInteger(w);
        // The column number is used as an index into the matrix and into given, so it has to lie
        // within 0 to n3 - 1.
        if (!c || *c < 0 || *c >= n3)
          fail(name, headerLine,
               "expected the column numbers 0 to " + std::to_string(n3 - 1) +
                   " of a block of $hessian, not '" + w + "'");
        columns.push_back(*c);
      }
      for (long r = 0; r < n3; ++r) {
        const std::size_t at = k + 1 + static_cast<std::size_t>(r);
        const int line = s.line + 1 + static_cast<int>(at);
        if (at >= s.body.size())
          fail(name, line,
               "$hessian ends inside a block (row " + std::to_string(r) + " of " +
                   std::to_string(n3) + ")");
        const auto w = words(s.body[at]);
        if (w.size() != columns.size() + 1)
          fail(name, line,
               "expected the row number and " + std::to_string(columns.size()) +
                   " values in $hessian");
        const auto row = parseInteger(w[0]);
        // Rows must come in order from 0; a missing or extra line thus shows up at once instead of
        // shifting the values below it.
        if (!row || *row != r)
          fail(name, line,
               "expected row number " + std::to_string(r) + " in $hessian, not '" + w[0] + "'");
        for (std::size_t c = 0; c < columns.size(); ++c)
          d.hessian[static_cast<std::size_t>(r + n3 * columns[c])] =
              realAt(name, line, w[c + 1], "in $hessian");
      }
      for (long c : columns) {
        if (!given[static_cast<std::size_t>(c)]) ++done;
        given[static_cast<std::size_t>(c)] = true;
      }
      // Steps over the header and its n3 rows to where the next block, or blank lines before it,
      // begins.
      k += 1 + static_cast<std::size_t>(n3);
    }
    for (long i = 0; i < n3; ++i)
      for (long j = 0; j < i; ++j) {
        // The file gives both triangles, which can differ in their last digits; the mean makes
        // them exactly equal. For instance 0.5002 and 0.4998 both become 0.5000.
        const double v = 0.5 * (d.hessian[static_cast<std::size_t>(i + n3 * j)] +
                                d.hessian[static_cast<std::size_t>(j + n3 * i)]);
        d.hessian[static_cast<std::size_t>(i + n3 * j)] = v;
        d.hessian[static_cast<std::size_t>(j + n3 * i)] = v;
      }
  } else {
    fail(name, 0, "no section $hessian (an ORCA Hessian file holds it)");
  }
  // Optional. Row r belongs to Cartesian coordinate r and holds the x, y, z components of the
  // dipole derivative, so component k ends up at index 3 * r + k of d.dipoles.
  if (const auto it = sections.find("$dipole_derivatives"); it != sections.end()) {
    const Section& s = it->second;
    const long dim = orcaCount(name, s, "the number of rows of the dipole derivatives");
    if (dim != n3)
      fail(name, s.line + 1,
           "$dipole_derivatives has " + std::to_string(dim) + " rows; " + std::to_string(n3) +
               " expected (3 per atom)");
    std::size_t k = 0;
    while (trim(s.body[k]).empty()) ++k;
    for (long r = 0; r < n3; ++r) {
      const std::size_t at = k + 1 + static_cast<std::size_t>(r);
      const int line = s.line + 1 + static_cast<int>(at);
      if (at >= s.body.size())
        fail(name, line, "$dipole_derivatives ends after " + std::to_string(r) + " rows");
      const auto w = words(s.body[at]);
      if (w.size() != 3) fail(name, line, "expected three values (x, y, z) in $dipole_derivatives");
      for (const std::string& v : w)
        d.dipoles.push_back(realAt(name, line, v, "in $dipole_derivatives"));
    }
  }
  // Such a section does not stop the reading; it leaves a note in the record that explains why its
  // data are absent.
  for (const auto& [key, s] : sections)
    if (key.find("polarizability_derivatives") != std::string::npos)
      d.notes.push_back(name + ": section " + key +
                        " not read (the file does not state the order of its components): no "
                        "Raman activities");
  return d;
}

// After the first line the layout is free: values are taken in order however many stand on a line,
// and their number must be exactly n3 * n3. The atom count goes back through atoms, so that the
// caller can compare it with the geometry.
std::vector<double> readFcmFinal(const std::string& name, const std::string& text, int& atoms) {
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) fail(name, 0, "the file is empty (expected the line 'N 3N' of a Hessian)");
  const auto head = words(lines[0]);
  std::optional<long> n, m;
  if (head.size() >= 2) {
    n = parseInteger(head[0]);
    m = parseInteger(head[1]);
  }
  if (!n || !m || *n < 1 || *m != 3 * *n) fail(name, 1, "expected the number of atoms N and 3N");
  atoms = static_cast<int>(*n);
  const long n3 = *m;
  std::vector<double> h;
  h.reserve(static_cast<std::size_t>(n3 * n3));
  for (std::size_t i = 1; i < lines.size(); ++i)
    for (const std::string& w : words(lines[i])) {
      // Tested before each value is stored, so the error names the line of the first surplus
      // value.
      if (static_cast<long>(h.size()) == n3 * n3)
        fail(name, static_cast<int>(i) + 1,
             "more than the " + std::to_string(n3 * n3) + " values of a " + std::to_string(n3) +
                 " x " + std::to_string(n3) + " Hessian");
      h.push_back(realAt(name, static_cast<int>(i) + 1, w, "in the Hessian"));
    }
  if (static_cast<long>(h.size()) != n3 * n3)
    fail(name, static_cast<int>(lines.size()),
         "the Hessian ends after " + std::to_string(h.size()) + " of " + std::to_string(n3 * n3) +
             " values (" + std::to_string(n3) + " x " + std::to_string(n3) + ")");
  // Symmetrise (the file holds both triangles).
  for (long i = 0; i < n3; ++i)
    for (long j = 0; j < i; ++j) {
      const double v =
          0.5 * (h[static_cast<std::size_t>(i * n3 + j)] + h[static_cast<std::size_t>(j * n3 + i)]);
      h[static_cast<std::size_t>(i * n3 + j)] = v;
      h[static_cast<std::size_t>(j * n3 + i)] = v;
    }
  return h;
}

QcData readXyz(const std::string& name, const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  QcData d;
  d.source = name;
  d.format = "XYZ file";
  const auto head = lines.empty() ? std::vector<std::string>{} : words(lines[0]);
  const auto n = head.size() == 1 ? parseInteger(head[0]) : std::nullopt;
  if (!n || *n < 1) fail(name, 1, "expected the number of atoms");
  for (long a = 0; a < *n; ++a) {
    const std::size_t at = 2 + static_cast<std::size_t>(a);
    const int line = static_cast<int>(at) + 1;
    if (at >= lines.size())
      fail(name, line,
           "the file ends after " + std::to_string(a) + " of " + std::to_string(*n) + " atoms");
    const auto w = words(lines[at]);
    if (w.size() < 4) fail(name, line, "expected an element and x, y, z in angstrom");
    d.atomicNumbers.push_back(elementFromWord(name, line, w[0]));
    Vec3 p;
    for (int c = 0; c < 3; ++c)
      p[c] = realAt(name, line, w[1 + static_cast<std::size_t>(c)], "a coordinate");
    d.positions.push_back(p);
  }
  fillMissingMasses(d);
  return d;
}

// Takes the path and not the text, since the format is chosen by the file extension; the file is
// opened again here. It supplies a geometry with default masses and leaves the Hessian empty.
QcData readWithToolkit(const std::string& path) {
  OpenBabel::OBConversion conversion;
  OpenBabel::OBFormat* format = conversion.FormatFromExt(path.c_str());
  if (format == nullptr || !conversion.SetInFormat(format))
    throw PrepError(path +
                    ": not a file prep recognises (formatted checkpoint, ORCA .hess, "
                    "FCMFINAL, XYZ) nor a geometry format the chemistry toolkit knows by "
                    "its extension");
  OpenBabel::OBMol mol;
  std::ifstream in(path);
  if (!in || !conversion.Read(&mol, &in) || mol.NumAtoms() == 0)
    throw PrepError(path + ": the chemistry toolkit found no molecule in the file (read as " +
                    std::string(format->GetID()) + ")");
  QcData d;
  d.source = path;
  d.format = std::string(format->GetID()) + " file (read by the chemistry toolkit)";
  FOR_ATOMS_OF_MOL(a, mol) {
    // A dummy atom has atomic number 0, for which there is no mass to look up, so the file is
    // refused.
    if (a->GetAtomicNum() < 1)
      throw PrepError(path + ": atom " + std::to_string(a->GetIdx()) + " has no element");
    d.atomicNumbers.push_back(static_cast<int>(a->GetAtomicNum()));
    d.positions.push_back(Vec3{{a->GetX(), a->GetY(), a->GetZ()}});
  }
  fillMissingMasses(d);
  return d;
}

// Accepts the table in either orientation, one line per Cartesian coordinate or one line per
// dipole component, and returns it in one order: component k of coordinate c at index 3 * c + k.
// Blank lines are ignored, hence the separate record of line numbers.
std::vector<double> readDipoleTable(const std::string& name, const std::string& text, int atoms) {
  const long n3 = 3L * atoms;
  std::vector<std::vector<double>> rows;
  std::vector<int> lineOf;
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto w = words(lines[i]);
    if (w.empty()) continue;
    std::vector<double> row;
    for (const std::string& v : w)
      row.push_back(realAt(name, static_cast<int>(i) + 1, v, "a dipole derivative"));
    rows.push_back(std::move(row));
    lineOf.push_back(static_cast<int>(i) + 1);
  }
  std::vector<double> out(static_cast<std::size_t>(3 * n3), 0.0);
  // For a single atom n3 is 3 and both layouts have the same shape; this branch comes first, so
  // the lines are then read as coordinates.
  if (static_cast<long>(rows.size()) == n3) {
    for (long c = 0; c < n3; ++c) {
      if (rows[static_cast<std::size_t>(c)].size() != 3)
        fail(name, lineOf[static_cast<std::size_t>(c)], "expected three values (x, y, z)");
      for (int k = 0; k < 3; ++k)
        out[static_cast<std::size_t>(3 * c + k)] =
            rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
    }
  } else if (rows.size() == 3) {
    for (int k = 0; k < 3; ++k) {
      if (static_cast<long>(rows[static_cast<std::size_t>(k)].size()) != n3)
        fail(name, lineOf[static_cast<std::size_t>(k)],
             "expected " + std::to_string(n3) + " values (one per Cartesian coordinate)");
      // Transposes the table: with three atoms, value c = 4 of the second line (k = 1) goes to
      // index 13.
      for (long c = 0; c < n3; ++c)
        out[static_cast<std::size_t>(3 * c + k)] =
            rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
    }
  } else {
    fail(name, 0,
         "expected " + std::to_string(n3) +
             " lines of three dipole derivatives, or three lines of " + std::to_string(n3) +
             " (for " + std::to_string(atoms) + " atoms); the file has " +
             std::to_string(rows.size()) + " lines of numbers");
  }
  return out;
}

QcData readInput(const std::string& input, const std::string& geometry,
                 const std::string& dipoles) {
  const std::string text = readFile(input);
  const InputFormat format = detectFormat(text);
  // Refused instead of ignored, so that a user does not believe the extra file was used. Both
  // option checks come before the main file is parsed.
  if (format != InputFormat::kFcmFinal && !geometry.empty())
    throw PrepError("--geometry " + geometry +
                    ": only a Hessian in the FCMFINAL layout takes a separate geometry (" + input +
                    " has its own)");
  if (format != InputFormat::kFcmFinal && !dipoles.empty())
    throw PrepError("--dipoles " + dipoles +
                    ": only a Hessian in the FCMFINAL layout takes separate dipole derivatives");
  switch (format) {
    case InputFormat::kFchk:
      return readFchk(input, text);
    case InputFormat::kOrcaHess:
      return readOrcaHess(input, text);
    case InputFormat::kXyz:
      return readXyz(input, text);
    case InputFormat::kToolkit:
      return readWithToolkit(input);
    case InputFormat::kFcmFinal:
      break;
  }
  int atoms = 0;
  std::vector<double> hessian = readFcmFinal(input, text, atoms);
  if (geometry.empty())
    throw PrepError(input +
                    ": a Hessian in the FCMFINAL layout needs its geometry: give --geometry FILE");
  const std::string geometryText = readFile(geometry);
  // The geometry file goes through the same detection, but only the XYZ and toolkit results are
  // accepted; a checkpoint or another Hessian file is refused.
  const InputFormat gf = detectFormat(geometryText);
  QcData d;
  if (gf == InputFormat::kXyz)
    d = readXyz(geometry, geometryText);
  else if (gf == InputFormat::kToolkit)
    d = readWithToolkit(geometry);
  else
    throw PrepError(geometry + ": expected a geometry (XYZ or a format of the chemistry toolkit)");
  // The matrix size and the dipole table both follow from the Hessian's atom count, so the
  // geometry must have the same number of atoms.
  if (d.atomCount() != atoms)
    throw PrepError(geometry + ": " + std::to_string(d.atomCount()) + " atoms, but the Hessian " +
                    input + " is for " + std::to_string(atoms));
  // Only source and format are replaced, so that they describe the Hessian; the masses and their
  // origin remain those set while reading the geometry.
  d.source = input;
  d.format = "Hessian in the FCMFINAL layout with the geometry of " + geometry;
  d.hessian = std::move(hessian);  // symmetric, so row- and column-major agree
  if (!dipoles.empty()) d.dipoles = readDipoleTable(dipoles, readFile(dipoles), atoms);
  return d;
}

}  // namespace tarvek::prep
