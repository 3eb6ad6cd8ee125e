/*
 * Declares the command-line options of the check on a CLI11 app and binds them to the fields of a
 * CheckOptions. Nothing is parsed here: the values arrive when the caller has the app parse its
 * arguments.
 */
#include "check/command_line.h"

#include <CLI/CLI.hpp>

namespace tarvek::check {

// The app keeps references to the fields of `options`, so `options` must outlive the parsing; an
// option not given leaves its field as it was.
void describeCheckCommand(CLI::App& app, CheckOptions& options) {
  app.description(
      "Checks every matrix of a finished job: the rank of its internal coordinates\n"
      "(redundant combinations, vibrational directions no coordinate reaches), the\n"
      "combinations of varied parameters the last refinement leaves undetermined, and\n"
      "the point group of the molecule with the symmetry species of every mode.\n"
      "Run it in the directory that holds the work files of a job; it opens them for\n"
      "reading only. Exit status: 0 success, 1 some matrix skipped, 2 missing or\n"
      "damaged files, 3 internal error.");
  app.add_flag("--json", options.json,
               "Write the machine-readable report (JSON) instead of the plain text");
  app.add_flag("--symmetry-coordinates", options.symmetryCoordinates,
               "Also write, for every molecule with a point group, symmetry coordinates of its "
               "internal coordinates in the deck's symmetry-coordinate section syntax");
  // The default in this help text is written by hand and must follow CheckOptions::tolerance.
  app.add_option("--tolerance", options.tolerance,
                 "Distance in angstrom within which an operation must take every atom onto an "
                 "equivalent one (default 0.01)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double v = 0.0;
            // An empty string accepts the value, any other text is the error message: "0.02"
            // passes, while "0" and "abc" are refused.
            return CLI::detail::lexical_cast(text, v) && v > 0.0
                       ? std::string()
                       : "a distance in angstrom above 0 is needed, not " + text;
          },
          "", "positive"))
      ->option_text("D");
}

}  // namespace tarvek::check
