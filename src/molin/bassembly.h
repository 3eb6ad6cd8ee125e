// B-matrix assembly of one molecule: rows from the elementary coordinates,
// group atoms distributed over their members, subunits folded onto the
// reference atoms for each symmetry block, the mass-weighted transformation
// (BTRANS), the column reduction of planar and linear molecules, the listing.
#pragma once

#include <string_view>
#include <vector>

#include "model/context.h"

namespace tarvek {

// How an atom line defined an atom.
enum class AtomKind : unsigned char { Ordinary, Equivalent, Extra };

// Report lines of the assembly's input checks.
inline constexpr std::string_view kGroupMemberAfterTemplate =
    "(/' * GROUP ATOM ',A6,': ITS MEMBER ',A6,' MUST BE LISTED BEFORE IT *')";
inline constexpr std::string_view kGroupMemberMissingTemplate =
    "(/' * GROUP ATOM ',A6,': AN ATOM ENTRY OF ITS GROUP NAMES NO ATOM *')";
inline constexpr std::string_view kGroupMemberIsGroupTemplate =
    "(/' * GROUP ATOM ',A6,': ITS MEMBER ',A6,' IS ITSELF A GROUP ATOM *')";
inline constexpr std::string_view kGroupAtomNotExtraTemplate =
    "(/' * GROUP ATOM ',A6,' MUST BE AN EXTRA ATOM *')";
inline constexpr std::string_view kGroupAtomNotLastTemplate =
    "(/' * GROUP ATOM ',A6,': ONLY EXTRA ATOMS MAY FOLLOW IT, NOT ',A6,' *')";
// Our own line, not one of the fixed report lines: a group atom's rows are
// formed at its typed position but distributed as if it stood at the
// coefficient-weighted combination of its members (shown after the distance).
inline constexpr std::string_view kGroupAtomOffTemplate =
    "(/' * WARNING * GROUP ATOM ',A6,' STANDS',F10.5,' A FROM THE WEIGHTED SUM OF ITS MEMBERS',"
    "3F12.8,' *')";
inline constexpr std::string_view kBHeadingTransformed =
    "(/' B-MATRIX (SYMM. COORD.) :'/1X,25('-')/)";
inline constexpr std::string_view kBHeading = "(/' B MATRIX:'/1X,9('-')/)";
inline constexpr std::string_view kBColumnHeading = "(/1X,5(2X,'I',2X,'J',2X,'M(I,J)'))";
inline constexpr std::string_view kBElements = "(1X,5(2I3,F8.4))";

// Steps 1 to 3: clears B over n rows and 3 x atomCount columns, adds the rows
// of the elementary coordinates, distributes the columns of group atoms over
// their members and lowers model.columnCount by the columns of the
// EquivalentAtoms and ExtraAtoms. Returns the number of B-matrix rows (also
// stored as model.ics.internalCount). kinds[a - 1] is the kind of atom a.
// A misplaced group atom writes its report line and throws StageAbort.
int assembleBRows(RunContext& run, const std::vector<AtomKind>& kinds, int atomCount);

// Step 4 for one block: B (n rows, 3 x atomCount columns) is replaced by the
// columns folded onto the reference atoms with the transforms T(s) and the
// block's combination coefficients c(s + 1). savedB holds the unfolded
// B-matrix row by row (n x 3 atomCount).
void foldSubunits(MoleculeModel& model, const std::vector<double>& savedB, int n, int atomCount);

// Step 5 (BTRANS): transforms the NB columns to the mass-weighted eigen-
// coordinates of B^T B and sets the masses of atoms 1..atomCount to 1.0.
void transformBMatrix(RunContext& run, int n, int atomCount);

// Step 6: keeps the first d components of each atom (d = coordinates per atom).
void reduceColumns(MoleculeModel& model, int n, int atomCount);

// Step 7: the listing of B (n rows, model.columnCount columns).
void listBMatrix(ReportWriter& report, const MoleculeModel& model, int n, bool transformed);

}  // namespace tarvek
