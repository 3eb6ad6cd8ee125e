// tarvek: the batch run (the deck on standard input or in a file, the report
// on standard output), help, version, and the subcommands beside it.
#include <iostream>

#include "app/front.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  const auto process = tarvek::ProcessSetup::start();
  std::ios::sync_with_stdio(false);
  return process->finish(tarvek::runTarvek(argc, argv, std::cin, process->output(), std::cerr));
}
