// tarvek-prep: see prep/prep.h. `tarvek prep ...` runs this program.
#include <exception>
#include <iostream>

#include "prep/options.h"
#include "prep/prep.h"

int main(int argc, char** argv) {
  tarvek::prep::PrepOptions options;
  CLI::App app;
  app.name("tarvek prep");
  tarvek::prep::defineOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "tarvek prep: " << e.what() << " (see tarvek prep --help)\n";
    return 2;
  }
  // Whatever escapes the command is a fault of the program, not of its input.
  try {
    return tarvek::prep::runPrep(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "tarvek prep: internal error: " << e.what() << '\n';
    return 3;
  }
}
