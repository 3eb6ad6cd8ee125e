// The roff writer: escapes, option items and synopses from CLI11 tables, and
// the layout of tarvek(1) around a small table of subcommands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "manpage/command_tables.h"
#include "manpage/roff.h"
#include "manpage/tarvek_page.h"

namespace tarvek::manpage {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each row pins one rule: a backslash becomes \e, a hyphen \-, a backquote \(ga. The \& guard goes
// in front of a dot or apostrophe only where a line starts, which includes the start after an
// embedded newline, so "mid. line's dot" comes back unchanged.
TEST(EscapeRoff, MakesTextLiteral) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"plain words", "plain words"},
      {"--help", "\\-\\-help"},
      {"C:\\dir", "C:\\edir"},
      {"`tarvek SUB`", "\\(gatarvek SUB\\(ga"},
      // A '.' or '\'' at the start of a line would be read as a request.
      {".SH not a heading", "\\&.SH not a heading"},
      {"one\n'two\n.three", "one\n\\&'two\n\\&.three"},
      {"mid. line's dot", "mid. line's dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeRoff(c.text), c.roff) << c.text;
}

// A table like a companion's: a flag, an option with a value and a default,
// a hidden option, a repeated positional.
struct Fixture {
  bool verbose = false;
  std::string out = "result.txt";
  int secret = 0;
  std::vector<std::string> inputs;

  // The options hold references to this object's members, so the Fixture must outlive any use of
  // the app that goes through them. The tests therefore declare the Fixture before the app, which
  // makes it the last to be destroyed.
  void describe(CLI::App& app) {
    app.description("Does a thing.\n\nSecond paragraph.");
    app.add_flag("-v,--verbose", verbose, "Say more");
    // capture_default_str stores the value that out has at this moment, "result.txt". The --mode
    // option is bound to the same string but captures nothing, so its item shows no default.
    app.add_option("-o,--out", out, "Where to write")->type_name("FILE")->capture_default_str();
    // In CLI11 an empty group name hides an option from the help, and the page is expected to
    // leave it out too.
    app.add_option("--secret", secret, "Not shown")->group("");
    app.add_option("--mode", out, "How")->option_text("fast|slow");
    // The vector lets the positional repeat, which shows as "..." after INPUT.
    app.add_option("INPUT", inputs, "The inputs")->required();
  }
};

// A final newline adds no empty element, so expected lists end with the last line of text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// INPUT is registered last in describe, yet its item must come first. The -h, --help item follows
// because CLI11 adds that flag when the app is constructed, ahead of the options of describe.
TEST(WriteOptions, PositionalsFirstThenOptionsHiddenLeftOut) {
  Fixture f;
  CLI::App app{"", "tarvek-thing"};
  f.describe(app);
  std::ostringstream out;
  RoffWriter roff(out);
  writeOptions(roff, app);
  EXPECT_EQ(lines(out.str()), (std::vector<std::string>{
                                  ".TP",
                                  "\\fIINPUT\\fR...",
                                  "The inputs (required)",
                                  ".TP",
                                  "\\fB\\-h, \\-\\-help\\fR",
                                  "Print this help message and exit",
                                  ".TP",
                                  "\\fB\\-v, \\-\\-verbose\\fR",
                                  "Say more",
                                  ".TP",
                                  "\\fB\\-o, \\-\\-out\\fR \\fIFILE\\fR",
                                  "Where to write (default: result.txt)",
                                  ".TP",
                                  "\\fB\\-\\-mode\\fR \\fIfast|slow\\fR",
                                  "How",
                              }));
}

// Here the order is the reverse of the option list: options first, then the positional. Only the
// long name of each option appears, and INPUT has no brackets because it is required.
TEST(WriteSynopsis, BracketsWhatIsOptional) {
  Fixture f;
  CLI::App app{"", "tarvek-thing"};
  f.describe(app);
  std::ostringstream out;
  RoffWriter roff(out);
  writeSynopsis(roff, app, "tarvek thing");
  // No name is hyphenated (\%), an option keeps its value on its line (\ ).
  EXPECT_EQ(out.str(),
            ".ad l\n"
            "\\fBtarvek thing\\fR \\%[\\fB\\-\\-help\\fR] \\%[\\fB\\-\\-verbose\\fR] "
            "\\%[\\fB\\-\\-out\\fR\\ \\fIFILE\\fR] "
            "\\%[\\fB\\-\\-mode\\fR\\ \\fIfast|slow\\fR] \\%\\fIINPUT\\fR...\n"
            ".ad\n");
}

// An empty line splits the text into two paragraphs, each with its own .PP. Example text is
// escaped as well: even between .nf and .fi, a line such as ".c" would be taken for a request
// without its \& guard.
TEST(RoffWriter, ParagraphsAndExamples) {
  std::ostringstream out;
  RoffWriter roff(out);
  roff.paragraph("first\n\nsecond\n");
  roff.example("a -b\n.c\n");
  EXPECT_EQ(out.str(),
            ".PP\nfirst\n.PP\nsecond\n"
            ".PP\n.RS 4\n.nf\n\\f(CRa \\-b\n\\&.c\\fR\n.fi\n.RE\n");
}

void describeTool(CLI::App& app, Fixture& f) { f.describe(app); }

// The tuple that describeWith makes keeps the bound variables alive while the
// table is walked.
TEST(DescribeWith, BindsDefaultMadeVariables) {
  CLI::App app{"", "tarvek-thing"};
  // The result must be held, not dropped: the app's options refer to variables that nothing else
  // here owns.
  const std::shared_ptr<void> bound = describeWith(&describeTool, app);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(app.get_option("--out")->get_default_str(), "result.txt");
}

// Three kinds of subcommand are covered: one with an option table, one with a null table, and one
// that is registered but has no entry in the list passed to the writer.
TEST(TarvekPage, EachSubcommandAsBuilt) {
  bool version = false;
  CLI::App tarvek{"", "tarvek"};
  tarvek.description("Analyses things.\nReads a deck.");
  tarvek.add_flag("--version", version, "Print the version");
  tarvek.add_subcommand("thing", "Do a thing");
  tarvek.add_subcommand("bare", "Built without a table");
  // This description already ends with a full stop, unlike "Do a thing"; both must be followed by
  // exactly one before the next sentence.
  tarvek.add_subcommand("later", "Comes later.");
  Fixture f;
  CLI::App thing{"", "tarvek-thing"};
  f.describe(thing);
  std::ostringstream out;
  writeTarvekPage(out, tarvek, {{"thing", true, &thing}, {"bare", true, nullptr}},
                  {"1.2", "/opt/doc"});
  const std::string page = out.str();
  EXPECT_THAT(page, HasSubstr(".TH \"TARVEK\" 1 \"\" \"tarvek 1.2\" \"User Commands\"\n"));
  // The NAME line is derived from the first description line: "Analyses things." loses its capital
  // and its full stop.
  EXPECT_THAT(page, HasSubstr(".SH \"NAME\"\ntarvek \\- analyses things\n"));
  EXPECT_THAT(page, HasSubstr("\\fB\\-\\-version\\fR\nPrint the version\n"));
  const std::size_t thingAt = page.find(".SS \"tarvek thing\"");
  const std::size_t bareAt = page.find(".SS \"tarvek bare\"");
  const std::size_t laterAt = page.find(".SS \"tarvek later\"");
  ASSERT_NE(thingAt, std::string::npos);
  ASSERT_LT(thingAt, bareAt);
  ASSERT_LT(bareAt, laterAt);
  // Cutting from one heading to the next ties the checks to a single section, so text from another
  // subcommand cannot satisfy them.
  const std::string thingPart = page.substr(thingAt, bareAt - thingAt);
  EXPECT_THAT(thingPart, HasSubstr("Do a thing. Runs tarvek\\-thing."));
  EXPECT_THAT(thingPart, HasSubstr("Does a thing.\n.PP\nSecond paragraph.\n"));
  EXPECT_THAT(thingPart, HasSubstr("\\fB\\-o, \\-\\-out\\fR \\fIFILE\\fR\n"));
  EXPECT_THAT(thingPart, Not(HasSubstr("secret")));
  EXPECT_THAT(page.substr(bareAt, laterAt - bareAt),
              HasSubstr("its options: tarvek bare \\-\\-help."));
  EXPECT_THAT(page.substr(laterAt), HasSubstr("Comes later. Not part of this build"));
  EXPECT_THAT(page, HasSubstr("tarvek < /opt/doc/examples/water/deck > water.report\n"));
}

}  // namespace
}  // namespace tarvek::manpage
