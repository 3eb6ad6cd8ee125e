// Species labels when the program is built without the symmetry kernel.
#include "plot/job.h"

namespace tarvek::plot {

std::vector<std::string> speciesLabels(const MatrixData&) { return {}; }

}  // namespace tarvek::plot
