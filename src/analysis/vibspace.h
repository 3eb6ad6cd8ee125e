// The vibrational space of a molecule: the rigid motions (translations and
// infinitesimal rotations) it is the complement of, the projection of those
// motions out of a Cartesian Hessian, and how completely a set of internal
// coordinates (the rows of its B-matrix) spans it.
//
// Cartesian vectors hold x, y, z of atom 1, then of atom 2, ...; matrices are
// column-major (base/matrix.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/vec3.h"

namespace tarvek {
class ThreadPool;
}  // namespace tarvek

namespace tarvek::analysis {

// Relative size below which a rigid motion counts as dependent on the others
// (the rotation about the axis of a linear molecule, all rotations of an atom).
inline constexpr double kRigidDependence = 1.0e-6;

// An orthonormal basis of the translations and rotations of the atoms at
// `positions`, in coordinates weighted per atom by `weights` (1 for plain
// Cartesian displacements, the square root of the mass for mass-weighted
// ones); the rotations are taken about the weighted centre. Column k of the
// result is basis vector k; there are 6 columns, 5 for a linear molecule, 3
// for a single atom.
std::vector<std::vector<double>> rigidMotionBasis(const std::vector<Vec3>& positions,
                                                  const std::vector<double>& weights);

// The rigid motions of a molecule whose B-matrix keeps only the first
// `coordinatesPerAtom` Cartesian components of each atom (columns x1, y1,
// x2, y2, ... for 2; x1, x2, ... for 1): for 3 the basis above; for 2 the
// two translations in the plane and the rotation about z (3 columns, 2 for
// a single atom); for 1 the translation along x.
std::vector<std::vector<double>> rigidMotionBasis(const std::vector<Vec3>& positions,
                                                  const std::vector<double>& weights,
                                                  int coordinatesPerAtom);

// True when the atoms lie on one line (within kRigidDependence of the size of
// the molecule).
bool isLinear(const std::vector<Vec3>& positions);

// Removes the translational and rotational components from the symmetric
// Cartesian Hessian `hessian` (3N x 3N, leading dimension 3N) the way
// quantum-chemistry programs do before their own frequencies: with
// Hm = M^-1/2 H M^-1/2 and P = 1 - D D^T, D the mass-weighted rigid-motion
// basis, H becomes M^1/2 P Hm P M^1/2 (symmetrised).
void projectRigidMotions(std::vector<double>& hessian, const std::vector<Vec3>& positions,
                         const std::vector<double>& masses);

// How far the Hessian is from being invariant under rotations at this
// geometry: the largest |H r| over the unit rotations r about the centre of
// mass, divided by the largest column norm of H. About zero for a Hessian of
// a stationary point in the frame of `positions`; of order 0.1 to 1 when the
// geometry is in another orientation. 0 for a zero Hessian.
double rotationalResidual(const std::vector<double>& hessian, const std::vector<Vec3>& positions,
                          const std::vector<double>& masses);

// A direction of the vibrational space that the coordinates do not span.
struct MissingMotion {
  std::vector<double> displacement;  // unit Cartesian vector, 3N
  // Atoms (1-based) in order of their share of the displacement, with the
  // share (|x_a|^2, summing to 1 over all atoms); atoms of equal share in
  // atom order.
  std::vector<std::pair<int, double>> atomShares;
};

struct Coverage {
  int coordinateCount = 0;       // rows of B
  int vibrationalDimension = 0;  // 3N - 6, 3N - 5 linear; 2N - 3 and N - 1 in a plane, on a line
  int rank = 0;                  // rank of B
  int redundant = 0;     // coordinates beyond the vibrations they span: nc - (rank - rigidContent)
  int rigidContent = 0;  // rank of B beyond the vibrational space (0 for sound rows)
  double largestSingularValue = 0.0;
  double smallestKeptSingularValue = 0.0;  // smallest above the threshold
  double threshold = 0.0;                  // singular values at or below it count as 0
  std::vector<MissingMotion> missing;
  bool complete() const { return missing.empty(); }
};

// Relative tolerance on singular values: sigma <= kRankTolerance * sigma_max
// (and <= the absolute floor given) counts as zero. Rounding of geometry and
// rows leaves the singular values of exact dependences near 1e-10 sigma_max;
// genuine but weak coordinates lie far above 1e-6 sigma_max.
inline constexpr double kRankTolerance = 1.0e-6;
// A vibrational direction is missing when more than this share of its square
// lies outside the row space of B.
inline constexpr double kContainment = 1.0e-8;

// The rank of the B-matrix (rows: internal coordinates, 3N columns) at the
// geometry `positions` (angstrom), from the eigenvalues of B^T B (a singular
// value counts as zero when it is at most max(kRankTolerance * sigma_max,
// absoluteFloor)), and whether its row space Q holds every vibrational
// direction: the eigenvectors of V^T (1 - Q Q^T) V, with V an orthonormal
// basis of the complement of the rigid motions, whose eigenvalues exceed
// kContainment are the missing motions. Rows with rigid content (a
// coordinate measured against a point fixed in space) may raise the rank
// without spanning the vibrations they touch; this test sees through that.
Coverage analyzeCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                         double absoluteFloor = 0.0);
// The same for a B-matrix with `coordinatesPerAtom` (1, 2 or 3) columns per
// atom, measured against the rigid motions of those columns. For rows
// without rigid content (B R = 0 within the threshold, R the rigid motions)
// the row space lies in the vibrational space and the test reduces to the
// eigenvalues of (B V)^T (B V), one eigenproblem of the vibrational order.
Coverage analyzeCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                         int coordinatesPerAtom, double absoluteFloor = 0.0);

// The rank of B alone, for columns that are not plain Cartesian
// displacements (a directly given B-matrix, a transformed one, a symmetry
// block): vibrationalDimension is -1 and nothing is said about coverage.
Coverage analyzeRank(ConstMatrixView B, double absoluteFloor = 0.0);

// The linear dependences among the rows of B: `count` combinations w (over
// the rows) with w^T B = 0, taken from the eigenvectors of B B^T of the
// `count` smallest eigenvalues and brought to reduced echelon form, so that
// each combination has a coordinate of its own (its pivot, the largest
// element left) that no other combination holds. Each is scaled so that
// its largest |coefficient| is 1, with the sign that makes its first
// coefficient of at least 0.005 in size positive; they come in the order of
// their first such coefficient. `count` is Coverage::redundant.
std::vector<std::vector<double>> redundantCombinations(ConstMatrixView B, int count);

// How many vibrational directions the rows of B reach, without naming the
// ones they miss.
struct CoverageCount {
  int vibrationalDimension = 0;  // as Coverage::vibrationalDimension
  int reached = 0;               // dimension of the vibrational space the rows span
  int unreached() const { return vibrationalDimension - reached; }
};

// The count of analyzeCoverage (unreached() is its missing.size()) at a
// fraction of its cost. With P = V V^T the projector on the vibrational
// space, G = B P B^T = B B^T - (B R)(B R)^T (R the rigid motions, G formed
// over the non-zero columns of each row) has the eigenvalues of
// (B V)^T (B V) that are not zero; their count above the same threshold
// (max(kRankTolerance * sigma_max, absoluteFloor)) is the rank of B on the
// vibrational space, found from the eigenvalues alone. Rows with rigid
// content (B R above that threshold) take the full analysis, since the
// projection would count their vibrational parts as reached. Throws
// std::runtime_error when the eigensolver fails. `threads`: the pool the
// eigenvalues are found on (none: the calling thread alone); the count is the
// same for every thread count.
CoverageCount countCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                            double absoluteFloor = 0.0, ThreadPool* threads = nullptr);
// The same for `coordinatesPerAtom` (1, 2 or 3) columns per atom.
CoverageCount countCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                            int coordinatesPerAtom, double absoluteFloor = 0.0,
                            ThreadPool* threads = nullptr);

// The symmetric eigenproblem of the lower triangle of the n x n matrix `a`
// (leading dimension n): ascending eigenvalues, eigenvectors in the columns
// of `a`. Throws std::runtime_error when the eigensolver fails.
std::vector<double> symmetricEigen(std::vector<double>& a, int n);

// The eigensolver did not converge on a matrix of the analysis: numbers that
// no molecule gives (a damaged or hand-edited file, not a fault of the
// program). Callers that read files report it as bad input.
class EigenproblemFailed : public std::runtime_error {
 public:
  explicit EigenproblemFailed(int order)
      : std::runtime_error("the eigensolver did not converge (order " + std::to_string(order) +
                           ")") {}
};

}  // namespace tarvek::analysis
