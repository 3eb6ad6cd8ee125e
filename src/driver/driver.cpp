#include "driver/driver.h"

namespace tarvek {

void TARVEK(RunContext&) {}

}  // namespace tarvek
