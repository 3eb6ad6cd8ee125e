// tarvek: reads a deck on standard input, writes the report on standard output.
#include <iostream>

#include "app/driver.h"
#include "base/errors.h"
#include "model/context.h"

int main() {
  std::ios::sync_with_stdio(false);
  tarvek::SystemPlatform platform;
  tarvek::LineSource deck(std::cin, "deck");
  tarvek::ReportWriter report(std::cout);
  tarvek::RunContext run(platform, deck, report);
  try {
    tarvek::TARVEK(run);
  } catch (const tarvek::FatalError& e) {
    report.flush();
    std::cerr << "tarvek: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    report.flush();
    std::cerr << "tarvek: internal error: " << e.what() << '\n';
    return 3;
  }
  report.flush();
  return 0;
}
