// tarvek-modes: run in the working directory of a finished job; writes the
// normal modes of every matrix as "modes-<matrix>.molden".
#include <iostream>
#include <string_view>

#include "modes/modes.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const bool help = arg == "-h" || arg == "--help";
    (help ? std::cout : std::cerr)
        << "usage: tarvek-modes   (no arguments; run it in the directory that holds the work\n"
           "       files cmatrix, bmatrix and umatrix of a job; writes modes-N.molden)\n";
    return help ? 0 : 2;
  }
  return tarvek::modes::runModes(std::cout, std::cerr);
}
