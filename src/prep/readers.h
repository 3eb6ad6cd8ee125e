// Readers of the files a harmonic frequency calculation leaves: formatted
// checkpoints, ORCA Hessian files, Hessians in the FCMFINAL layout with a
// separate geometry, and geometries alone. Each returns one QcData in the
// file's own frame and atom order; each failure names the file, the line or
// section, and what was expected.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/vec3.h"

namespace tarvek::prep {

// An input or usage error: the message names the file, the line or section
// and what was expected. Nothing has been written when it is thrown.
class PrepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct QcData {
  std::string source;  // the file read
  std::string format;  // its kind, in words
  std::vector<int> atomicNumbers;
  std::vector<Vec3> positions;  // angstrom, in the file's frame
  std::vector<double> masses;   // unified atomic mass units
  std::string massOrigin;       // where the masses come from, in words
  std::vector<double> hessian;  // 3N x 3N, hartree/bohr^2; empty for a geometry alone
  std::vector<double> dipoles;  // 3N x 3: derivative of component k by coordinate c at 3c + k
  std::vector<double> polarizabilities;  // 3N x 6 (xx, xy, yy, xz, yz, zz) at 6c + k
  std::vector<std::string> notes;        // remarks for the user (what was not read)

  int atomCount() const { return static_cast<int>(atomicNumbers.size()); }
  bool hasHessian() const { return !hessian.empty(); }
};

enum class InputFormat { kFchk, kOrcaHess, kFcmFinal, kXyz, kToolkit };

// The format of a file from its content (the extension decides only among
// the toolkit's formats).
InputFormat detectFormat(const std::string& text);

QcData readFchk(const std::string& name, const std::string& text);
QcData readOrcaHess(const std::string& name, const std::string& text);
// Hessian in the FCMFINAL layout: "N 3N", then 9 N^2 values. Sets atoms.
std::vector<double> readFcmFinal(const std::string& name, const std::string& text, int& atoms);
QcData readXyz(const std::string& name, const std::string& text);
// Any geometry format the chemistry toolkit reads (chosen by its extension).
QcData readWithToolkit(const std::string& path);
// Dipole derivatives of `atoms` atoms: 3N lines of three values (x, y, z),
// or three lines (x, y, z) of 3N values.
std::vector<double> readDipoleTable(const std::string& name, const std::string& text, int atoms);

// Reads INPUT (and, for a Hessian in the FCMFINAL layout, the geometry and
// optionally the dipole derivatives) into one QcData. Masses missing from
// the file become the most abundant isotope of each element.
QcData readInput(const std::string& input, const std::string& geometry, const std::string& dipoles);

// The whole file as text; a file that cannot be read is a PrepError.
std::string readFile(const std::string& path);

}  // namespace tarvek::prep
