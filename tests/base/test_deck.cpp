// 80-column deck lines and line sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/deck.h"
#include "base/errors.h"

namespace tarvek {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The count must not be negative: the cast would turn it into a huge size and the string
// constructor would throw.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// The name becomes part of the test's name, so it must be unique and hold letters, digits or
// underscores, without spaces. The raw line is a std::string because it may contain a NUL.
struct LineCase {
  const char* name;
  std::string raw;
  std::string text;  // the 80 columns
};

class Line80 : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line80, IsPaddedCutAndFreedOfCarriageReturn) {
  const DeckLine line(GetParam().raw, 4);
  EXPECT_EQ(line.text(), GetParam().text);
  // Checked apart from the text, so that a miscounted number of blanks in the table shows up as
  // such.
  EXPECT_EQ(line.text().size(), 80u);
  EXPECT_EQ(line.number(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Line80,
    ::testing::Values(
        LineCase{"Short", "% TITLE", "% TITLE" + blanks(73)}, LineCase{"Empty", "", blanks(80)},
        LineCase{"CarriageReturn", "ABC\r", "ABC" + blanks(77)},
        LineCase{"OnlyTheLastCarriageReturn", "A\rB\r", "A\rB" + blanks(77)},
        LineCase{"Exactly80", std::string(80, 'X'), std::string(80, 'X')},
        LineCase{"80AndCarriageReturn", std::string(80, 'X') + "\r", std::string(80, 'X')},
        LineCase{"LongLineCut", std::string(79, 'A') + "BCDEF", std::string(79, 'A') + "B"},
        LineCase{"TabKept", "1\t2", "1\t2" + blanks(77)},
        LineCase{"NulKept", std::string("A\0B", 3), std::string("A\0B", 3) + blanks(77)}),
    [](const auto& info) { return std::string(info.param.name); });

// Text beyond column 80 is what the warning is about: anything but blanks,
// tabs and carriage returns (of CR-LF line ends) there. The long
// lines are read through a line source, which keeps only 81 characters.
struct BeyondCase {
  const char* name;
  std::string raw;
  // A flag here, unlike the member of the same name in LineCase: true when the line must be noted
  // as having text beyond column 80.
  bool text;
};

class TextBeyond80 : public ::testing::TestWithParam<BeyondCase> {};

TEST_P(TextBeyond80, IsNotedOnTheLine) {
  const BeyondCase& c = GetParam();
  EXPECT_EQ(DeckLine(c.raw, 1).textBeyondColumn80(), c.text) << c.name;
  // The same verdict must come from a source, which drops most of a long line and so has to judge
  // the dropped part while reading it. The short second line goes into the same DeckLine and shows
  // that the note does not carry over.
  LineSource source(std::make_unique<std::istringstream>(c.raw + "\nNEXT\n"), "deck");
  DeckLine line;
  ASSERT_TRUE(source.next(line));
  EXPECT_EQ(line.textBeyondColumn80(), c.text) << c.name;
  ASSERT_TRUE(source.next(line));
  EXPECT_FALSE(line.textBeyondColumn80()) << c.name;
}

// In the far-out cases Z stands in column 381, well behind the characters a source keeps. With two
// carriage returns, one is still there in column 81 after the line end is removed, and it must not
// count as text.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextBeyond80,
    ::testing::Values(
        BeyondCase{"Exactly80", std::string(80, 'X'), false},
        BeyondCase{"Exactly80AndCr", std::string(80, 'X') + "\r", false},
        BeyondCase{"Column81", std::string(80, ' ') + "Y", true},
        BeyondCase{"Column81AndCr", std::string(80, ' ') + "Y\r", true},
        BeyondCase{"BlanksAndTabs", std::string(80, 'X') + "  \t  \t", false},
        BeyondCase{"BlanksAndCr", std::string(80, 'X') + "     \r", false},
        BeyondCase{"FarOut", std::string(80, 'X') + std::string(300, ' ') + "Z", true},
        BeyondCase{"FarOutCr", std::string(80, 'X') + std::string(300, ' ') + "Z\r", true},
        BeyondCase{"TwoCr", std::string(80, 'X') + "\r\r", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An index outside 1 to 80 reads as a blank instead of failing. A range includes both ends and is
// clipped to the line, not padded: columns 0 to 2 give the two characters "AB", 79 to 200 give two
// blanks, and a range that ends before it starts is empty.
TEST(Line80, ColumnsAreOneBasedAndClipped) {
  const DeckLine line("ABCDEFGHIJ", 1);
  EXPECT_EQ(line[1], 'A');
  EXPECT_EQ(line[10], 'J');
  EXPECT_EQ(line[11], ' ');
  EXPECT_EQ(line[0], ' ');
  EXPECT_EQ(line[81], ' ');
  EXPECT_EQ(line[-5], ' ');
  EXPECT_EQ(line.columns(3, 5), "CDE");
  EXPECT_EQ(line.columns(0, 2), "AB");
  EXPECT_EQ(line.columns(79, 200), "  ");
  EXPECT_EQ(line.columns(5, 4), "");
  EXPECT_FALSE(line.isBlank());
  EXPECT_TRUE(DeckLine("    ", 1).isBlank());
  EXPECT_TRUE(DeckLine().isBlank());
  DeckLine edited("ABC", 1);
  edited.set(1, '%');
  EXPECT_EQ(edited.columns(1, 3), "%BC");
}

// Returns the padded text of the lines, so expected values need their blanks too. Line numbers are
// collected when a vector is passed. It also checks that a source which has ended stays at its end
// when asked again.
std::vector<std::string> readAll(const std::string& input, std::vector<int>* numbers = nullptr) {
  LineSource source(std::make_unique<std::istringstream>(input), "deck");
  std::vector<std::string> lines;
  DeckLine line;
  while (source.next(line)) {
    lines.push_back(line.text());
    if (numbers) numbers->push_back(line.number());
  }
  EXPECT_TRUE(source.atEnd());
  EXPECT_FALSE(source.next(line));  // stays at the end
  return lines;
}

TEST(LineSource, ReadsLinesOfAnyEnding) {
  const std::vector<std::string> want = {"A" + blanks(79), "B" + blanks(79), blanks(80),
                                         "C" + blanks(79)};
  std::vector<int> numbers;
  EXPECT_EQ(readAll("A\nB\n\nC\n", &numbers), want);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(readAll("A\r\nB\r\n\r\nC\r\n"), want);
  EXPECT_EQ(readAll("A\nB\n\nC"), want);  // no end-of-line after the last line
  EXPECT_TRUE(readAll("").empty());
  EXPECT_EQ(readAll("\n"), std::vector<std::string>{blanks(80)});
}

TEST(LineSource, LongAndBinaryLinesDoNotDisturbTheNext) {
  std::string binary;
  for (int c = 0; c < 256; ++c) {
    // A newline would split the line in two. The other 255 values stay, among them NUL, a carriage
    // return in mid-line, and 255, which as a signed char is easily mistaken for the end of file.
    if (c != '\n') binary.push_back(static_cast<char>(c));
  }
  const std::string input = std::string(5000, 'L') + "\n" + binary + "\nNEXT\n";
  const std::vector<std::string> lines = readAll(input);
  ASSERT_EQ(lines.size(), 3u);
  // The 4920 characters past column 80 must be consumed with their line; otherwise they would come
  // back as further lines and the count of three would be wrong.
  EXPECT_EQ(lines[0], std::string(80, 'L'));
  EXPECT_EQ(lines[1], binary.substr(0, 80));
  EXPECT_EQ(lines[2], "NEXT" + blanks(76));
}

TEST(LineSource, EndOfInputInsideASectionIsFatal) {
  std::istringstream in("% TITLE\nNRCALC=1;\n");
  // The source reads from the caller's stream here, so the stream must outlive it; the other
  // constructor takes ownership through a unique_ptr.
  LineSource deck(in, "deck");
  EXPECT_EQ(deck.require("the title").columns(1, 7), "% TITLE");
  EXPECT_EQ(deck.require("the options").number(), 2);
  EXPECT_EQ(deck.lineNumber(), 2);
  // The message names the line that was wanted, one past the last line read: 3 after two lines,
  // and 1 for the empty file below. The argument of require supplies the end of the message.
  EXPECT_THAT([&] { deck.require("the force-field section"); },
              ThrowsMessage<FatalError>(
                  StrEq("deck line 3: end of input while reading the force-field section")));

  LineSource file(std::make_unique<std::istringstream>(""), "fort.7");
  EXPECT_EQ(file.name(), "fort.7");
  EXPECT_THAT(
      [&] { file.require("the atoms"); },
      ThrowsMessage<FatalError>(StrEq("fort.7 line 1: end of input while reading the atoms")));
}

TEST(LineSource, ASectionStopsAtTheNextJobTitle) {
  std::istringstream in("DATA\n% NEXT JOB\nNRCALC=1;\n");
  LineSource deck(in, "deck");
  deck.stopAtJobTitles();
  EXPECT_EQ(deck.require("the observations").columns(1, 4), "DATA");
  // The title is not given to the section: it reads a blank line there ...
  DeckLine blank = deck.require("the observations");
  EXPECT_TRUE(blank.isBlank());
  // The blank carries the number of the title that was met. Asking again does not move on, so
  // several sections in a row can find themselves empty.
  EXPECT_EQ(blank.number(), 2);
  EXPECT_TRUE(deck.require("the symmetry coordinates").isBlank());
  // ... and the job loop finds it.
  DeckLine title;
  ASSERT_TRUE(deck.next(title));
  EXPECT_EQ(title.columns(1, 10), "% NEXT JOB");
  // Once next has handed out the title, require reads real lines again.
  EXPECT_EQ(deck.require("the options").columns(1, 9), "NRCALC=1;");
}

TEST(LineSource, ReadingOnAtAJobTitleEndsTheRun) {
  std::istringstream in("% NEXT JOB\n");
  LineSource deck(in, "deck");
  deck.stopAtJobTitles();
  EXPECT_THAT(
      [&] {
        // The loop has no limit of its own: it ends because the source gives blank lines at a
        // title for a limited number of calls and then throws. Without that limit, a section that
        // reads until it finds its closing mark would never return.
        for (;;) deck.require("the force-field values");
      },
      ThrowsMessage<FatalError>(StrEq(
          "deck line 1: a new job starts (% in column 1) while reading the force-field values")));
}

TEST(LineSource, TellsWhenASectionHasMetTheNextJobTitle) {
  std::istringstream in("DATA\n% NEXT JOB\n");
  LineSource deck(in, "deck");
  deck.stopAtJobTitles();
  deck.require("the options");
  // The source does not look ahead: the title is already the next line, but the answer stays false
  // until a require has run into it. Taking the title with next clears it again.
  EXPECT_FALSE(deck.atJobTitle());
  deck.require("the options");
  EXPECT_TRUE(deck.atJobTitle());
  DeckLine title;
  ASSERT_TRUE(deck.next(title));
  EXPECT_FALSE(deck.atJobTitle());
}

// The warnings name the source and the line; they are written for the lines
// that sections read and for job titles, not for notes between jobs that the
// job loop passes over.
TEST(LineSource, WarnsOfTextBeyondColumn80InTheLinesItGivesToSections) {
  // The 80 blanks push LOST past column 80 whatever stands in front of them.
  const std::string tail = std::string(80, ' ') + "LOST";
  std::ostringstream err;
  WarningSink sink;
  sink.setStream(&err);
  std::istringstream in("% TITLE" + tail + "\nOPTIONS" + tail + "\nNOTE" + tail + "\n% NEXT" +
                        tail + "\n");
  LineSource deck(in, "deck");
  deck.stopAtJobTitles();
  deck.setWarnings(&sink);
  DeckLine line;
  ASSERT_TRUE(deck.next(line));            // a title: warned
  deck.require("the options");             // warned
  ASSERT_TRUE(deck.next(line));            // a note: not warned
  deck.require("the force-field values");  // meets the next title: warned once
  ASSERT_TRUE(deck.next(line));
  std::istringstream data("MOLECULE" + tail + "\n");
  LineSource file(data, "fort.7");
  // Both sources report to one sink, so their warnings share a stream and a count.
  file.setWarnings(&sink);
  file.require("the molecule title");
  const std::string what = ": text beyond column 80 is not read (a line holds 80 columns)\n";
  EXPECT_EQ(err.str(), "tarvek: warning: deck line 1" + what + "tarvek: warning: deck line 2" +
                           what + "tarvek: warning: deck line 4" + what +
                           "tarvek: warning: fort.7 line 1" + what);
  EXPECT_EQ(sink.longLines(), 4);
}

TEST(WarningSink, NamesAtMostTwentyLongLinesPerRun) {
  std::ostringstream err;
  WarningSink sink;
  sink.setStream(&err);
  for (int n = 1; n <= 25; ++n) sink.textBeyondColumn80(n % 2 ? "deck" : "fort.7", n);
  std::vector<std::string> lines;
  std::istringstream out(err.str());
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0],
            "tarvek: warning: deck line 1: text beyond column 80 is not read (a line holds 80 "
            "columns)");
  EXPECT_EQ(lines[19],
            "tarvek: warning: fort.7 line 20: text beyond column 80 is not read (a line holds 80 "
            "columns); further such lines of this run are not named");
  EXPECT_EQ(sink.longLines(), 25);
  // Without a stream nothing is written.
  WarningSink quiet;
  quiet.textBeyondColumn80("deck", 1);
  EXPECT_EQ(quiet.longLines(), 1);
}

// Stopping at titles must be switched on with stopAtJobTitles. Without it a line with % in column
// 1 is given to the section as it stands, so a molecule title in a data file may begin that way.
TEST(LineSource, WithoutJobTitlesAPercentLineIsData) {
  std::istringstream in("% A MOLECULE TITLE\n");
  LineSource file(in, "fort.7");
  EXPECT_EQ(file.require("the title").columns(1, 4), "% A ");
}

}  // namespace
}  // namespace tarvek
