/*
 * Builds the option table of the plotting tool on a CLI11 app, each option bound to a field of one
 * options struct. Nothing is parsed here: CLI11 writes the fields when the caller parses, so the
 * struct must outlive that parse, and an option left off the command line leaves its field as it
 * was.
 */
#include "plot/command_line.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace tarvek::plot {

void describePlotCommand(CLI::App& app, PlotOptions& options) {
  app.description(
      "Draws the pictures of a finished job, one file per matrix: the calculated IR and\n"
      "Raman spectrum with the observed bands, the P.E.D. of every mode, or the fit.\n"
      "Run it in the directory that holds the work files of a job that ran NMOLE and\n"
      "NRCALC. Existing files are never overwritten.");
  // The transformers match these keys in any case, so "PED" gives What::kPed, and an unknown word
  // fails the parse. They copy the maps, which may therefore be local.
  const std::map<std::string, What> whats{
      {"spectrum", What::kSpectrum}, {"ped", What::kPed}, {"fit", What::kFit}};
  const std::map<std::string, Format> formats{
      {"svg", Format::kSvg}, {"png", Format::kPng}, {"pdf", Format::kPdf}};
  app.add_option("--what", options.what, "the picture: spectrum (default), ped or fit")
      ->transform(CLI::CheckedTransformer(whats, CLI::ignore_case))
      ->option_text("spectrum|ped|fit");
  app.add_option("--matrix", options.matrix, "draw this matrix only (default: every matrix)")
      ->check(CLI::PositiveNumber)
      ->option_text("N");
  app.add_option("--format", options.format, "the file format: svg (default), png or pdf")
      ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
      ->option_text("svg|png|pdf");
  app.add_option("-o,--output", options.output,
                 "the file name (with several matrices NAME gets -N before its extension; "
                 "default WHAT-N.FORMAT)")
      ->option_text("NAME");
  app.add_option("--width", options.bandWidth,
                 "full width at half maximum of the Lorentzian bands of the spectrum, cm-1 "
                 "(default 10)")
      ->check(CLI::Range(0.01, 10000.0))
      ->option_text("CM-1");
}

}  // namespace tarvek::plot
