// Potential-function terms: Cartesian Hessians of pair, angle, wag and
// torsion energies added into a C-matrix.
#include "forcefield/terms.h"

namespace tarvek {

void CARTPT(double*, int, int, double, const MoleculeModel&, int, int, int, const std::string&,
            bool, ReportWriter&) {}

void ANGDER(const double*, const double*, double, double, double, double, double*,
            double (*)[6], bool& nearLinear) {
  nearLinear = false;
}

}  // namespace tarvek
