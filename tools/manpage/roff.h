// Writing manual pages in roff (the man macros) from text and from the option
// tables of the commands, so that a page and `--help` describe the same
// options.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tarvek::manpage {

// `text` as roff body text: backslashes and hyphens escaped (so that option
// names copy as typed), and a control character ('.' or '\'') at the start of
// a line made literal.
std::string escapeRoff(std::string_view text);

// The lines of a page, each macro on a line of its own; text arguments are
// escaped here.
class RoffWriter {
 public:
  explicit RoffWriter(std::ostream& out) : out_(out) {}

  // .TH: the title line of a page in `section`.
  void title(std::string_view name, int section, std::string_view source, std::string_view manual);
  // .SH and .SS headings.
  void section(std::string_view heading);
  void subsection(std::string_view heading);
  // A new paragraph of filled text.
  void paragraph(std::string_view text);
  // Filled text that goes on in the current paragraph or item.
  void text(std::string_view text);
  // An item with a tag line in bold and its text indented below (.TP).
  void item(std::string_view tag, std::string_view text);
  // An item whose tag is given as roff already (fonts set by the caller).
  void rawItem(std::string_view roffTag, std::string_view text);
  // Lines shown as they stand, in a fixed-width font, indented.
  void example(std::string_view lines);
  // A line of roff written as given.
  void raw(std::string_view roff);

 private:
  std::ostream& out_;
};

// The synopsis of a command from its table: the program name in bold, each
// option and positional argument in brackets unless required, and, when the
// command has subcommands, a second line `NAME SUBCOMMAND [ARGS...]`.
// `program` is the name shown ("tarvek modes" for a companion).
void writeSynopsis(RoffWriter& roff, const CLI::App& app, std::string_view program);

// The arguments and options of a command's table as items: the positional
// arguments first, then the options in the table's order. Hidden options
// (those without a group) are left out, as `--help` leaves them out.
// Writes nothing when the table has neither.
void writeOptions(RoffWriter& roff, const CLI::App& app);

}  // namespace tarvek::manpage
