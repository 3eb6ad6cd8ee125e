/*
 * Declares the command line on a CLI11 app: each call ties one option to a field of PrepOptions,
 * so parsing fills the struct directly and the same table supplies the help text. Values are
 * checked or converted during the parse, so a bad one ends it before any work starts. Options left
 * out keep the value the struct already had. The app holds on to the fields by reference, so
 * `options` must outlive the parse.
 */
#include "prep/options.h"

#include <map>

namespace tarvek::prep {

void defineOptions(CLI::App& app, PrepOptions& options) {
  app.description(
      "Writes a deck and a Cartesian force field \"cartfc\" from a harmonic frequency calculation "
      "(a formatted checkpoint, an ORCA .hess file, or a Hessian in the FCMFINAL layout with its "
      "geometry), or a valence force-field skeleton from a geometry alone, so that "
      "`tarvek < deck` runs at once.");
  app.add_option("INPUT", options.input,
                 "the frequency calculation or geometry (format detected from the content)")
      ->required();
  app.add_option("-o,--output", options.outputDir,
                 "directory for deck and cartfc (default: the current one); existing files are "
                 "never overwritten");
  app.add_option("--geometry", options.geometry,
                 "geometry of a Hessian in the FCMFINAL layout, in the Hessian's orientation "
                 "(XYZ in angstrom or any format the chemistry toolkit reads)");
  app.add_option("--dipoles", options.dipoles,
                 "dipole derivatives of a Hessian in the FCMFINAL layout (3N lines of x y z, or "
                 "three lines of 3N values, atomic units)");
  // The transformer matches the word without regard to case and stores its enumerator: "NATURAL"
  // gives kNatural.
  app.add_option("--coords", options.scheme, "internal coordinates: valence (default) or natural")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, CoordinateScheme>{{"valence", CoordinateScheme::kValence},
                                                  {"natural", CoordinateScheme::kNatural}},
          CLI::ignore_case))
      ->option_text("valence|natural");
  app.add_option("--classes", options.classes,
                 "scale-factor classes: elements (per kind and elements, default), kind (per kind "
                 "only) or one (a single factor)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, ClassGrouping>{{"elements", ClassGrouping::kKindAndElements},
                                               {"kind", ClassGrouping::kKind},
                                               {"one", ClassGrouping::kOne}},
          CLI::ignore_case))
      ->option_text("elements|kind|one");
  // Zero and negative factors are refused during the parse.
  app.add_option("--scale", options.scale, "starting value of every scale factor (default 1.0)")
      ->check(CLI::PositiveNumber);
  app.add_option("--observed", options.observed,
                 "observed wavenumbers: lines of wavenumber (cm-1) and vibrational mode number "
                 "(1 = lowest vibration); adds a refinement of the scale factors");
  // Each occurrence takes one value and all occurrences are kept, so an INPUT that follows is not
  // swallowed by the list. The text is stored as given; bondFromText resolves it once the atom
  // names are known.
  app.add_option("--bond", options.addBonds,
                 "add the bond A-B (atom names such as C1-H2, or numbers); may be repeated")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("A-B");
  app.add_option("--no-bond", options.removeBonds, "remove the bond A-B; may be repeated")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("A-B");
  app.add_flag("--symmetry", options.symmetry,
               "symmetry coordinates of the molecule's point group in the deck, so that the "
               "P.E.D. is over symmetry coordinates");
  app.add_option("--symmetry-tolerance", options.symmetryTolerance,
                 "largest displacement (angstrom) of an atom from its image under a symmetry "
                 "operation (default 0.01)")
      ->check(CLI::PositiveNumber)
      ->option_text("D");
  // The leading "!" makes the flag store false, so giving --no-projection clears `projection`.
  app.add_flag("!--no-projection", options.projection,
               "write the Hessian as read, without projecting out translations and rotations")
      ->option_text(" ");
}

}  // namespace tarvek::prep
