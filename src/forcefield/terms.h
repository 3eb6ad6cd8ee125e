// The pieces of a parameter's C-matrix: pairs of internal coordinates chosen
// by an interaction type, Urey-Bradley terms and potential-function Hessians.
// Used by CMATR; the matrices are column-major with leading dimension ld and
// elements (i, j) addressed 1-based.
#pragma once

#include <string>
#include <string_view>

#include "base/report.h"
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
// each first-range row. A coordinate is never paired with itself.
void SELECT(double* C, int ld, const MoleculeModel& model, int first1, int last1, int first2,
            int last2, double value, int typeCode, bool sameGroup, ReportWriter& report);

// Urey-Bradley products of the bends of rows first..last (C in internal
// coordinates). `value` is the partner ratio (NBTYP 1). Input errors write
// their line when `warn` and the term adds nothing.
void UBTERM(double* C, int ld, const InternalCoordinateSet& ics, double value, int NBTYP,
            int pairIndex, int first, int last, const std::string& groupName, bool warn,
            ReportWriter& report);

// Adds the Cartesian Hessian of the potential function of every row of
// first..last to C (both triangles); `order` is the number of Cartesian
// coordinates of the C-matrix. Rows with degenerate geometry or no defined
// term write their line when `warn` and add nothing.
void CARTPT(double* C, int ld, int order, double v, const MoleculeModel& model, int pairIndex,
            int first, int last, const std::string& groupName, bool warn, ReportWriter& report);

// First and second derivatives of the angle between vectors a and b with
// respect to (a, b): gradient g[6], Hessian h[6][6]. c is the cosine of the
// angle, s the sign given to its sine. nearLinear is set when the sine is
// below 1e-6; then g and h are those of 1 - |c|.
void ANGDER(const double a[3], const double b[3], double ra, double rb, double c, double s,
            double g[6], double h[6][6], bool& nearLinear);

}  // namespace tarvek
