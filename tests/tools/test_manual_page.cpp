// The page the build made, build/man/man1/tarvek.1: its sections, every
// option that `--help` of tarvek and of each built tarvek-SUB shows, and a
// clean run through groff when it is installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manpage/roff.h"
#include "text_files.h"

namespace tarvek::manpage {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using tarvek::text::readFile;

// Standard output of a shell command, and its exit status.
std::pair<std::string, int> capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  return {out, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The page cut at its .SH and .SS headings: "OPTIONS", "SUBCOMMANDS/tarvek
// modes", ...; the headings in order.
struct Page {
  std::vector<std::string> headings;
  std::map<std::string, std::string> parts;
};

std::string headingText(const std::string& line) {
  std::string text = line.substr(4);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return text;
}

Page readPage(const std::string& text) {
  Page page;
  std::string section, key;
  for (const std::string& line : lines(text)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = key = headingText(line);
      page.headings.push_back(key);
    } else if (line.rfind(".SS ", 0) == 0) {
      key = section + "/" + headingText(line);
      page.headings.push_back(key);
    } else {
      page.parts[key] += line + "\n";
    }
  }
  return page;
}

// The option names a --help text lists ("-h", "--help", "DECK") and its
// subcommands, from the lines under "Positionals:", "Options:",
// "Subcommands:".
struct Help {
  std::vector<std::string> description;  // the lines before "Usage:"
  std::vector<std::string> options;
  std::vector<std::string> subcommands;
};

Help readHelp(const std::string& text) {
  Help help;
  std::string list;
  const std::vector<std::string> all = lines(text);
  auto line = all.begin();
  for (; line != all.end() && line->rfind("Usage:", 0) != 0; ++line)
    help.description.push_back(*line);
  for (; line != all.end(); ++line) {
    if (line->empty()) continue;
    if ((*line)[0] != ' ') {
      list = *line;
      continue;
    }
    std::istringstream words(*line);
    std::string first;
    words >> first;
    if (list == "Subcommands:") {
      help.subcommands.push_back(first);
    } else if (list == "Options:" || list == "Positionals:") {
      std::istringstream names(first);
      // A flag may show its default value: "--no-projection{false}".
      for (std::string name; std::getline(names, name, ',');)
        help.options.push_back(name.substr(0, name.find('{')));
    }
  }
  return help;
}

// The tags of the items (.TP) in a part of the page.
std::vector<std::string> itemTags(const std::string& part) {
  std::vector<std::string> tags;
  const std::vector<std::string> all = lines(part);
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i] == ".TP") tags.push_back(all[i + 1]);
  return tags;
}

bool hasItemFor(const std::string& part, const std::string& name) {
  const std::string escaped = escapeRoff(name);
  for (const std::string& tag : itemTags(part)) {
    const std::size_t at = tag.find(escaped);
    if (at == std::string::npos) continue;
    const std::size_t after = at + escaped.size();
    // "--out" must not be found inside "--output".
    if (after == tag.size() || tag[after] == '\\' || tag[after] == ',' || tag[after] == ' ')
      return true;
  }
  return false;
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = readFile(TARVEK_MANUAL_PAGE);
    ASSERT_FALSE(text_.empty()) << "no manual page at " << TARVEK_MANUAL_PAGE;
    page_ = readPage(text_);
  }
  std::string text_;
  Page page_;
};

TEST_F(ManualPage, HasTheSectionsOfAManualPageInOrder) {
  std::vector<std::string> sections;
  for (const std::string& h : page_.headings)
    if (h.find('/') == std::string::npos) sections.push_back(h);
  EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                                "SUBCOMMANDS", "FILES", "ENVIRONMENT",
                                                "EXIT STATUS", "EXAMPLE", "SEE ALSO"}));
  EXPECT_THAT(text_, HasSubstr("\n.TH \"TARVEK\" 1 "));
  for (const char* name :
       {"cmatrix", "bmatrix", "vibpot", "umatrix", "pedout", "logfile", "cartfc", "fort.N"})
    EXPECT_TRUE(hasItemFor(page_.parts["FILES"], name)) << name;
  for (const char* name : {"logfile", "USER", "TARVEK_THREADS"})
    EXPECT_TRUE(hasItemFor(page_.parts["ENVIRONMENT"], name)) << name;
  // The statuses of a batch run (0 to 3, 1 under --strict) and of the
  // companions (0 to 3).
  EXPECT_EQ(itemTags(page_.parts["EXIT STATUS"]),
            (std::vector<std::string>{"\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR", "\\fB3\\fR",
                                      "\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR", "\\fB3\\fR"}));
  EXPECT_THAT(page_.parts["EXAMPLE"], HasSubstr("/examples/water/deck > water.report"));
}

TEST_F(ManualPage, UsesOnlyTheRequestsItIsWrittenWith) {
  const std::set<std::string> known = {".TH", ".SH", ".SS", ".PP", ".TP", ".RS",
                                       ".RE", ".nf", ".fi", ".br", ".ad", ".\\\""};
  for (const std::string& line : lines(text_)) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    EXPECT_TRUE(known.count(line.substr(0, line.find(' ')))) << line;
  }
}

// The page and --help walk the same option tables: every option, positional
// and subcommand that --help shows has its item or section in the page.
TEST_F(ManualPage, ShowsWhatHelpShowsForEveryBuiltCommand) {
  const auto [tarvekText, status] = capture(std::string(TARVEK_BUILD_DIR) + "/tarvek --help");
  ASSERT_EQ(status, 0);
  const Help tarvek = readHelp(tarvekText);
  ASSERT_FALSE(tarvek.options.empty());
  for (const std::string& name : tarvek.options)
    EXPECT_TRUE(hasItemFor(page_.parts["OPTIONS"], name)) << "tarvek " << name;
  // The first line of the description is the NAME line; the rest opens the
  // DESCRIPTION.
  ASSERT_GE(tarvek.description.size(), 2u);
  for (std::size_t i = 1; i < tarvek.description.size(); ++i)
    EXPECT_THAT(page_.parts["DESCRIPTION"], HasSubstr(escapeRoff(tarvek.description[i])));
  for (const std::string& sub : tarvek.subcommands) {
    const std::string key = "SUBCOMMANDS/tarvek " + sub;
    ASSERT_TRUE(page_.parts.count(key)) << "no section for tarvek " << sub;
    const fs::path program = fs::path(TARVEK_BUILD_DIR) / ("tarvek-" + sub);
    if (!fs::exists(program)) {
      EXPECT_THAT(page_.parts[key], HasSubstr("Not part of this build"));
      continue;
    }
    const auto [subText, subStatus] = capture(program.string() + " --help");
    ASSERT_EQ(subStatus, 0) << program;
    const Help help = readHelp(subText);
    for (const std::string& text : help.description)
      EXPECT_THAT(page_.parts[key], HasSubstr(escapeRoff(text))) << sub;
    for (const std::string& name : help.options)
      EXPECT_TRUE(hasItemFor(page_.parts[key], name)) << "tarvek-" << sub << " " << name;
  }
}

TEST_F(ManualPage, RendersWithoutWarnings) {
  if (capture("command -v groff >/dev/null 2>&1").second != 0)
    GTEST_SKIP() << "groff is not installed (Debian package groff-base): the page was checked "
                    "by its structure only";
  const auto [warnings, status] =
      capture(std::string("groff -man -Tutf8 -ww -z ") + TARVEK_MANUAL_PAGE + " 2>&1");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
  const auto [rendered, renderStatus] =
      capture(std::string("groff -man -Tutf8 -P-cbou ") + TARVEK_MANUAL_PAGE + " 2>/dev/null");
  EXPECT_EQ(renderStatus, 0);
  EXPECT_THAT(rendered, HasSubstr("TARVEK_THREADS"));
  EXPECT_THAT(rendered, HasSubstr("--version"));
}

}  // namespace
}  // namespace tarvek::manpage
