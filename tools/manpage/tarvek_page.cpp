/*
 * Builds the page by sending fixed string tables and text from the CLI option tables through one
 * RoffWriter, which puts them straight on the stream, so the order of calls is the order of the
 * page. Control starts in writeTarvekPage; for each visible subcommand it looks up the companion
 * record by name and passes both to writeSubcommand, which decides how much can be told. The first
 * line of tarvek's description becomes the NAME line and the rest opens DESCRIPTION. The helpers
 * share no state beyond the writer handed to them.
 */
#include "manpage/tarvek_page.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string_view>

#include "manpage/roff.h"

namespace tarvek::manpage {

namespace {

// Both views point at string literals, so the tables own nothing and can be constexpr. The strings
// are plain text: RoffWriter::item escapes them, so roff escapes written here would show up
// literally.
struct Entry {
  std::string_view tag;
  std::string_view text;
};

// The files of a run, all in the working directory.
constexpr Entry kFiles[] = {
    {"cmatrix",
     "Work file: the C-matrices, which carry each force-field parameter into the mass-weighted "
     "Cartesian force constants, of every matrix. A job that reads molecules (NMOLE > 0) creates "
     "it new, together with bmatrix and vibpot, and stops the run if one of them exists already: "
     "run each molecule in a directory of its own, or remove the old files."},
    {"bmatrix",
     "Work file: the titles, atoms, masses, internal coordinates and B-matrices of the "
     "molecules."},
    {"vibpot",
     "Work file: the force-field parameters and terms, the fitted values after a fit. A job "
     "with NEWPAR > 0 reuses it."},
    {"umatrix",
     "Work file: the eigenvalues and eigenvectors of every matrix, rewritten by every run of "
     "the frequency stage (NRCALC > 0). Later jobs with NMOLE = 0 go on from the work files."},
    {"pedout",
     "The summary of the potential energy distribution, created by the first job of a run that "
     "writes to it (it must not exist before) and appended to by the later jobs of the run."},
    {"logfile",
     "The run log: every job appends one line (process number, user, version, date, processor "
     "seconds, title, options and the statistics of the last fit). The environment variable "
     "logfile names another file."},
    {"cartfc",
     "The Cartesian force field of a scale-factor job (hartree/bohr^2), with the dipole and "
     "polarizability derivatives for intensities. Its Cartesian frame and atom order must be "
     "those of the deck."},
    {"fort.N",
     "The molecule data file of a job with DATFIL=N (N other than 0 and 5): the molecule "
     "lines are read from it in place of the deck, on from where the last job left it."},
};

constexpr Entry kEnvironment[] = {
    {"logfile", "The path of the run log (default: logfile in the working directory)."},
    {"USER", "The user name written in each line of the run log."},
    {"TARVEK_THREADS",
     "The number of threads of the numeric kernels (default: the cores available to the "
     "process). The report and the work files are the same for every count."},
};

// Kept apart from kCompanionStatus because the same number differs in meaning: 1 needs --strict
// here, while a subcommand gives it for a skipped matrix.
constexpr Entry kBatchStatus[] = {
    {"0",
     "The deck was read to its end. Input errors that inhibit a job or end a stage are "
     "reported in the report and do not change the status, unless --strict is given."},
    {"1",
     "With --strict only: the deck was read to its end, but a job was inhibited (option or "
     "file errors) or a stage wrote an error line (the dimension error, coordinate-input and "
     "coordinate errors, selection errors, symmetry-coordinate errors, eigensolver failures). "
     "Warnings do not count."},
    {"2",
     "A fatal error ended the run, with one line \"tarvek: ...\" on standard error: the end of "
     "the input inside a section, a work file that exists already or is damaged, a failed "
     "write, a deck file that cannot be read, or a wrong command line. The report written so "
     "far is kept, and so are the files of earlier jobs."},
    {"3", "An internal error of the program (\"tarvek: internal error: ...\")."},
};

constexpr Entry kCompanionStatus[] = {
    {"0", "Success."},
    {"1", "The command ran, but some matrix was skipped or nothing was written."},
    {"2", "Bad input or files, or a wrong command line."},
    {"3", "An internal error."},
};

void writeEntries(RoffWriter& roff, const Entry* begin, const Entry* end) {
  for (const Entry* e = begin; e != end; ++e) roff.item(e->tag, e->text);
}

// Takes the row count from the array type, so a row added to a table is printed with no count to
// update. The call inside has three arguments and therefore reaches the pointer overload, not this
// template again.
template <std::size_t N>
void writeEntries(RoffWriter& roff, const Entry (&entries)[N]) {
  writeEntries(roff, entries, entries + N);
}

// "Normal coordinate analysis of molecular vibrations." -> "normal
// coordinate analysis of molecular vibrations": the NAME line.
std::string nameLine(const CLI::App& tarvek) {
  // Without a newline find gives npos, and substr(0, npos) takes the whole description.
  std::string first = tarvek.get_description().substr(0, tarvek.get_description().find('\n'));
  if (!first.empty() && first.back() == '.') first.pop_back();
  // The capital is lowered only when a second character follows that is not a capital too, so
  // "Normal" becomes "normal" while an acronym such as "NMR" keeps its form.
  if (!first.empty() && first[0] >= 'A' && first[0] <= 'Z' && first.size() > 1 &&
      !(first[1] >= 'A' && first[1] <= 'Z'))
    first[0] = static_cast<char>(first[0] - 'A' + 'a');
  return first;
}

// The result points into the caller's vector and holds only while that vector is unchanged. With
// duplicate names the first entry wins; an unknown name gives null, which writeSubcommand accepts.
const CompanionCommand* findCompanion(const std::vector<CompanionCommand>& companions,
                                      const std::string& name) {
  const auto it = std::find_if(companions.begin(), companions.end(),
                               [&](const CompanionCommand& c) { return c.name == name; });
  return it == companions.end() ? nullptr : &*it;
}

// A summary as a sentence: "... the P.E.D." stays, "... Molden files" gains
// its full stop.
std::string sentence(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

// Tells as much as is known: a registered table gives the full synopsis and options, a built
// companion without a table gives a pointer to its --help, and anything else, a null companion
// included, is described as not installed. The table is tested before `built`, so an entry with a
// table gets the full text whatever `built` says.
void writeSubcommand(RoffWriter& roff, const CLI::App& sub, const CompanionCommand* companion) {
  const std::string program = "tarvek " + sub.get_name();
  const std::string summary = sentence(sub.get_description());
  roff.subsection(program);
  if (companion != nullptr && companion->table != nullptr) {
    roff.paragraph("");
    // The table belongs to tarvek-NAME, but the name passed is the "tarvek NAME" form, so the
    // synopsis matches the heading above it.
    writeSynopsis(roff, *companion->table, program);
    roff.paragraph(summary + " Runs tarvek-" + sub.get_name() + ".");
    roff.paragraph(companion->table->get_description());
    writeOptions(roff, *companion->table);
  } else if (companion != nullptr && companion->built) {
    roff.paragraph(summary + " Runs tarvek-" + sub.get_name() + "; its options: tarvek " +
                   sub.get_name() + " --help.");
  } else {
    roff.paragraph(summary + " Not part of this build: tarvek " + sub.get_name() +
                   " says that tarvek-" + sub.get_name() + " is not installed.");
  }
}

}  // namespace

void writeTarvekPage(std::ostream& out, const CLI::App& tarvek,
                     const std::vector<CompanionCommand>& companions, const PageFacts& facts) {
  RoffWriter roff(out);
  // The C++ escapes leave .\" at the start of the line, which is a roff comment. It has to go
  // through raw, since escaping would turn it into visible text.
  roff.raw(".\\\" Made at build time from the option tables of tarvek and its subcommands.");
  roff.title("TARVEK", 1, "tarvek " + facts.version, "User Commands");

  roff.section("NAME");
  // Tools that index manual pages look for "name \- description" on this line. The \- must reach
  // the output untouched, hence raw, and so the description is escaped here by hand.
  roff.raw("tarvek \\- " + escapeRoff(nameLine(tarvek)));

  roff.section("SYNOPSIS");
  writeSynopsis(roff, tarvek, "tarvek");

  roff.section("DESCRIPTION");
  const std::string& description = tarvek.get_description();
  const std::size_t firstBreak = description.find('\n');
  // The test for npos matters: npos + 1 wraps to 0, and substr(0) would print the whole
  // description again, including the line already used under NAME.
  roff.paragraph(firstBreak == std::string::npos ? std::string()
                                                 : description.substr(firstBreak + 1));
  roff.paragraph(
      "A deck is a sequence of jobs: a title line with % in column 1, the options closed by ;, "
      "and the sections the options call for. The guide to the deck, the report and every "
      "message is installed in " +
      facts.docDir + ".");

  roff.section("OPTIONS");
  writeOptions(roff, tarvek);

  // CLI11 returns only the subcommands parsed from a command line when no filter is given; with a
  // filter it goes through the registered ones. An empty group marks a subcommand as hidden, so
  // those are dropped.
  const auto subcommands = tarvek.get_subcommands(std::function<bool(const CLI::App*)>(
      [](const CLI::App* sub) { return !sub->get_group().empty(); }));
  // Besides leaving out an empty section, this guard is what makes the front() calls below valid.
  if (!subcommands.empty()) {
    roff.section("SUBCOMMANDS");
    roff.paragraph(
        "tarvek SUB ARGS runs the program tarvek-SUB that stands in the directory of the "
        "running tarvek, with the arguments as given; its exit status is that of tarvek-SUB. A "
        "subcommand name wins over a deck file of that name (tarvek ./" +
        subcommands.front()->get_name() + " reads the deck " + subcommands.front()->get_name() +
        ").");
    for (const CLI::App* sub : subcommands)
      writeSubcommand(roff, *sub, findCompanion(companions, sub->get_name()));
  }

  roff.section("FILES");
  roff.paragraph("All files are read and written in the working directory.");
  writeEntries(roff, kFiles);

  roff.section("ENVIRONMENT");
  writeEntries(roff, kEnvironment);

  roff.section("EXIT STATUS");
  roff.paragraph("tarvek running a deck:");
  writeEntries(roff, kBatchStatus);
  roff.paragraph("The subcommands:");
  writeEntries(roff, kCompanionStatus);
  // Status 2 has a second source that the table above cannot show: tarvek itself gives it when the
  // companion cannot be started.
  roff.paragraph(
      "tarvek SUB exits with the status of tarvek-SUB, or 2 when that program is not installed "
      "beside tarvek or cannot be run.");

  roff.section("EXAMPLE");
  roff.paragraph(
      "Water and heavy water, fitted to their observed fundamentals, in a fresh directory; the "
      "report ends with the line \"*** End of TARVEK execution **\", and tarvek modes then "
      "writes the normal modes for a molecular viewer:");
  // One string holds all four commands, with \n between them; docDir goes into the second, so the
  // path shown is that of the installed example.
  roff.example("mkdir water && cd water\ntarvek < " + facts.docDir +
               "/examples/water/deck > water.report\ntail -n 1 water.report\ntarvek modes");

  roff.section("SEE ALSO");
  roff.paragraph("The guide in " + facts.docDir +
                 ": README.md, docs/install.md (building and installing), docs/deck.md (the "
                 "deck and every message), docs/reading.md (the report), docs/formulas.md "
                 "(units and formulas), and the examples in examples/.");
}

}  // namespace tarvek::manpage
