// tarvek: the batch run (the deck on standard input or in a file, the report
// on standard output), help, version, and the subcommands beside it.
#include <iostream>

#include "app/front.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return tarvek::runTarvek(argc, argv, std::cin, std::cout, std::cerr);
}
