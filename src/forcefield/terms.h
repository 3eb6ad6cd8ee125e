// The pieces of a parameter's C-matrix: pairs of internal coordinates chosen
// by an interaction type, Urey-Bradley terms and potential-function Hessians.
// Used by buildCMatrix; the matrices are views of the whole C-matrix storage, and each
// kernel returns the report lines it found for its caller to write.
#pragma once

#include <string>
#include <string_view>

#include "base/matrix.h"
#include "base/pending_lines.h"
#include "base/vec3.h"
#include "model/model.h"

namespace tarvek {

// Messages of the interaction-type selection.
inline constexpr std::string_view kSelectTypeNotInList =
    "('0','*SELECT ERROR : INTERACTION TYPE',I3,' NOT IN LIST*')";
inline constexpr std::string_view kSelectTypesNotCompatible =
    "('0','*SELECT ERROR : COORDINATE TYPES NOT COMPATIBLE',    ' WITH INTERACTION TYPE*')";

// Urey-Bradley input errors (the term then adds nothing).
inline constexpr std::string_view kUbNoBend =
    "(1X,'*WARNING* UREY-BRADLEY GROUP ',A8,' HAS NO BEND: TERM IGNORED')";
inline constexpr std::string_view kUbBondsMissing =
    "(1X,'*WARNING* UREY-BRADLEY GROUP ',A8,' ROW',I5,"
    "': NO STRETCH COORDINATE FOR A BOND OF THE BEND: TERM IGNORED')";
inline constexpr std::string_view kUbValuePair =
    "(1X,'*WARNING* UREY-BRADLEY GROUP ',A8,' VALUE PAIR',I3,"
    "' HAS NO MEANING WITH NBTYP 0: TERM IGNORED')";

// Potential-function input errors (the row's term then adds nothing).
inline constexpr std::string_view kPotentialAtomEntry =
    "(1X,'*WARNING* GROUP ',A8,' ROW',I5,' IS AN ATOM ENTRY: NO POTENTIAL TERM')";
inline constexpr std::string_view kPotentialBadAtom =
    "(1X,'*WARNING* GROUP ',A8,' ROW',I5,' HAS AN ATOM WITHOUT CARTESIAN COLUMNS:',"
    "' TERM IGNORED')";
inline constexpr std::string_view kPotentialCoincident =
    "(1X,'*WARNING* GROUP ',A8,' ROW',I5,' HAS COINCIDENT ATOMS: TERM IGNORED')";
inline constexpr std::string_view kPotentialWagCollinear =
    "(1X,'*WARNING* GROUP ',A8,' ROW',I5,' WAG WITH A COLLINEAR PLANE OR A BOND',"
    "' NORMAL TO IT: TERM IGNORED')";
inline constexpr std::string_view kPotentialTorsionCollinear =
    "(1X,'*WARNING* GROUP ',A8,' ROW',I5,' TORSION WITH A COLLINEAR END: TERM IGNORED')";

// Whether row r is where internal coordinate number row(r).internal starts
// within the rows scanned from `start`: the first row of that coordinate that
// has a B-matrix row of its own (slot 5 = 0). Hidden bonds, atom entries and
// pairs never start a coordinate, so a bend behind its hidden bond still
// counts once.
bool startsCoordinate(const InternalCoordinateSet& ics, int r, int start);

// Adds `value` to C(max(c1, c2), min(c1, c2)) for every pair of internal
// coordinates c1 of rows first1..last1 and c2 of rows first2..last2 that the
// interaction type selects. With sameGroup, the second range ends before
// each first-range row. A coordinate is never paired with itself. An unknown
// type, or a pair whose coordinate types do not fit it, ends the selection
// with its error line.
PendingLines selectInteractionPairs(MatrixView C, const MoleculeModel& model, int first1, int last1,
                                    int first2, int last2, double value, int typeCode,
                                    bool sameGroup);

// Urey-Bradley products of the bends of rows first..last (C in internal
// coordinates). `value` is the partner ratio (NBTYP 1). Input errors give
// their line when `warn` and the term adds nothing.
PendingLines addUreyBradleyTerms(MatrixView C, const InternalCoordinateSet& ics, double value,
                                 int NBTYP, int pairIndex, int first, int last,
                                 const std::string& groupName, bool warn);

// Adds the Cartesian Hessian of the potential function of every row of
// first..last to C (both triangles); `order` is the number of Cartesian
// coordinates of the C-matrix. Rows with degenerate geometry or no defined
// term give their line when `warn` and add nothing.
PendingLines addPotentialTerms(MatrixView C, int order, double v, const MoleculeModel& model,
                               int pairIndex, int first, int last, const std::string& groupName,
                               bool warn);

// First and second derivatives of an angle with respect to the components
// of its two vectors (a, then b).
struct AngleDerivatives {
  double g[6] = {};
  double h[6][6] = {};
  bool nearLinear = false;  // the sine is below 1e-6: g and h are those of 1 - |c|
};

// The derivatives of the angle between vectors a and b (lengths ra, rb). c is
// the cosine of the angle, s the sign given to its sine.
AngleDerivatives angleDerivatives(const Vec3& a, const Vec3& b, double ra, double rb, double c,
                                  double s);

}  // namespace tarvek
