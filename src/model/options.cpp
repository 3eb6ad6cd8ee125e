/*
 * Reaches the option fields by table number, for reading and writing alike, since a reference is
 * returned. The cases must follow the order of kOptionNames.
 */
#include "model/options.h"

namespace tarvek {

int& ControlParameters::at(int number) {
  switch (number) {
    case 1:
      return NRCALC;
    case 2:
      return NBTYP;
    case 3:
      return NMOLE;
    case 4:
      return BMAT;
    case 5:
      return BTRANS;
    case 6:
      return PRINT;
    case 7:
      return DATFIL;
    case 8:
      return NEWPAR;
    case 9:
      return NRITER;
    case 10:
      return WEIGHT;
    case 11:
      return MARQ;
    case 12:
      return MMARQ;
    case 13:
      return GAUSS;
    case 14:
      return MGAUSS;
    case 15:
      return SAVASS;
    case 16:
      return pedOption;
    case 17:
      return UNITS;
    case 18:
      return JACOB;
    case 19:
      return FILPED;
    case 20:
      return SCALF;
    case 21:
      return ZMAT;
    // Takes 22 and also every number outside 1..21, so callers must keep to the range.
    default:
      return INTENS;
  }
}

}  // namespace tarvek
