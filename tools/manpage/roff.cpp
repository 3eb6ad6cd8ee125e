/*
 * Turns plain text and the option tables of a CLI::App into the source of a manual page for the
 * man macros. Text is escaped on its way to the stream, while font changes and requests are added
 * around it afterwards so that their backslashes stay live. writeSynopsis and writeOptions walk
 * the same visible options, split them into positional and named ones, and hand finished roff to
 * raw and rawItem. Output appears in the order of the calls.
 */
#include "manpage/roff.h"

#include <CLI/CLI.hpp>

namespace tarvek::manpage {

// A line that opens with a dot or an apostrophe would be taken as a request and vanish from the
// page, so the zero-width \& goes before it. For example ".so -x" becomes "\&.so \-x". Escaping
// twice would print the escapes themselves, so callers pass plain text.
std::string escapeRoff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '`':
        out += "\\(ga";
        break;
      default:
        out += c;
    }
    // Set after the character is handled, so that the test above applies to the one that follows a
    // newline.
    lineStart = c == '\n';
  }
  return out;
}

namespace {

// A macro argument in double quotes; a quote inside it is written doubled,
// as the man macros read it.
std::string quotedArgument(std::string_view text) {
  std::string out = "\"";
  // The text a "b-c" comes out as "a ""b\-c""", still one argument to the macro.
  for (char c : escapeRoff(text)) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The paragraphs of a description: a blank line in the text starts a new one.
void writeFilled(std::ostream& out, std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t blank = text.find("\n\n", start);
    const std::string_view piece = text.substr(
        start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    // Only later pieces need a .PP, as the caller has already opened the first. Empty text passes
    // through the loop once and writes nothing.
    if (start > 0) out << ".PP\n";
    if (!piece.empty()) out << escapeRoff(piece) << '\n';
    if (blank == std::string_view::npos) break;
    start = blank + 2;
  }
}

// CLI11 hides an option from --help when its group is empty, and the page follows the same rule.
bool visible(const CLI::Option* option) { return !option->get_group().empty(); }

// The names of an option as typed: "-h, --help".
std::string optionNames(const CLI::Option& option) {
  std::string names;
  for (const std::string& s : option.get_snames()) names += (names.empty() ? "" : ", ") + ("-" + s);
  for (const std::string& l : option.get_lnames())
    names += (names.empty() ? "" : ", ") + ("--" + l);
  return names;
}

// A plain flag has a maximum of 0 items and gets no placeholder.
bool takesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

bool repeats(const CLI::Option& option) { return option.get_items_expected_max() > 1; }

// The value placeholder of an option as --help shows it: the option's own
// text when it has one ("valence|natural"), else its type name ("FILE").
std::string valueName(const CLI::Option& option) {
  if (!option.get_option_text().empty()) return option.get_option_text();
  const std::string type = option.get_type_name();
  return type.empty() ? std::string("VALUE") : type;
}

}  // namespace

void RoffWriter::title(std::string_view name, int section, std::string_view source,
                       std::string_view manual) {
  // The empty quotes hold the place of the date, since .TH reads its arguments by position.
  out_ << ".TH " << quotedArgument(name) << ' ' << section << " \"\" " << quotedArgument(source)
       << ' ' << quotedArgument(manual) << '\n';
}

void RoffWriter::section(std::string_view heading) {
  out_ << ".SH " << quotedArgument(heading) << '\n';
}

void RoffWriter::subsection(std::string_view heading) {
  out_ << ".SS " << quotedArgument(heading) << '\n';
}

void RoffWriter::paragraph(std::string_view text) {
  out_ << ".PP\n";
  writeFilled(out_, text);
}

void RoffWriter::text(std::string_view text) { writeFilled(out_, text); }

void RoffWriter::item(std::string_view tag, std::string_view text) {
  // Only the tag is escaped here; rawItem escapes the text itself.
  rawItem("\\fB" + escapeRoff(tag) + "\\fR", text);
}

// The tag must be a single line of finished roff, because .TP takes just the next input line as
// the tag.
void RoffWriter::rawItem(std::string_view roffTag, std::string_view text) {
  out_ << ".TP\n" << roffTag << '\n';
  writeFilled(out_, text);
}

void RoffWriter::example(std::string_view lines) {
  while (!lines.empty() && lines.back() == '\n') lines.remove_suffix(1);
  // .nf keeps the line breaks of the example; .fi and .RE then restore filling and the indent for
  // what follows.
  out_ << ".PP\n.RS 4\n.nf\n\\f(CR" << escapeRoff(lines) << "\\fR\n.fi\n.RE\n";
}

void RoffWriter::raw(std::string_view roff) { out_ << roff << '\n'; }

void writeSynopsis(RoffWriter& roff, const CLI::App& app, std::string_view program) {
  // Left-adjusted: a justified synopsis spreads the options apart.
  roff.raw(".ad l");
  std::string line = "\\fB" + escapeRoff(program) + "\\fR";
  const auto bracket = [](const std::string& inner, bool required) {
    return required ? inner : "[" + inner + "]";
  };
  for (const CLI::Option* option : app.get_options(visible)) {
    // An option with both a positional and a dashed name is listed here, and the second loop skips
    // it, so it appears once.
    if (option->get_positional() && !option->nonpositional()) continue;
    std::string form =
        "\\fB" +
        escapeRoff(option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                : "--" + option->get_lnames().front()) +
        "\\fR";
    // An option and its value stay on one line, and no name is hyphenated.
    if (takesValue(*option)) form += "\\ \\fI" + escapeRoff(valueName(*option)) + "\\fR";
    line += " \\%" + bracket(form, option->get_required());
  }
  for (const CLI::Option* option : app.get_options(visible)) {
    if (option->nonpositional()) continue;
    std::string form = "\\fI" + escapeRoff(option->get_name(true)) + "\\fR";
    if (repeats(*option)) form += "...";
    line += " \\%" + bracket(form, option->get_required());
  }
  if (app.get_allow_extras() || app.get_prefix_command()) line += " [\\fIARGS\\fR...]";
  roff.raw(line);
  // With a filter, get_subcommands looks through the defined subcommands; without one it returns
  // those parsed, and nothing is parsed here.
  const auto subcommands = app.get_subcommands(std::function<bool(const CLI::App*)>(
      [](const CLI::App* sub) { return !sub->get_group().empty(); }));
  if (!subcommands.empty()) {
    roff.raw(".br");
    roff.raw("\\fB" + escapeRoff(program) + "\\fR \\fISUBCOMMAND\\fR [\\fIARGS\\fR...]");
  }
  // Without an argument .ad brings back the adjustment in force before ".ad l".
  roff.raw(".ad");
}

void writeOptions(RoffWriter& roff, const CLI::App& app) {
  // Returns plain text with the notes in a fixed order, such as "Output file (default: a.txt)
  // (required)"; rawItem does the escaping.
  const auto describe = [](const CLI::Option& option) {
    std::string text = option.get_description();
    if (!option.get_default_str().empty()) text += " (default: " + option.get_default_str() + ")";
    if (!option.get_envname().empty())
      text += " (also from the environment variable " + option.get_envname() + ")";
    if (option.get_required()) text += " (required)";
    return text;
  };
  for (const CLI::Option* option : app.get_options(visible)) {
    if (option->nonpositional()) continue;
    std::string tag = "\\fI" + escapeRoff(option->get_name(true)) + "\\fR";
    if (repeats(*option)) tag += "...";
    roff.rawItem(tag, describe(*option));
  }
  for (const CLI::Option* option : app.get_options(visible)) {
    if (!option->nonpositional()) continue;
    std::string tag = "\\fB" + escapeRoff(optionNames(*option)) + "\\fR";
    if (takesValue(*option)) tag += " \\fI" + escapeRoff(valueName(*option)) + "\\fR";
    if (repeats(*option)) tag += "...";
    roff.rawItem(tag, describe(*option));
  }
}

}  // namespace tarvek::manpage
