// 80-column input lines and the line sources they come from (the deck on
// standard input, a molecule data file "fort.N").
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvek {

inline constexpr int kDeckColumns = 80;
// Lines with text beyond column 80 that are named on the error stream in one
// run; later ones are not named.
inline constexpr int kMaxLongLineWarnings = 20;

// Lines for the error stream that warn about the input and let the run go
// on. The run owns one (its stream is standard error) and hands it to its
// line sources; the readers never write to the stream themselves. Without a
// stream the lines are dropped.
class WarningSink {
 public:
  void setStream(std::ostream* out) { out_ = out; }
  // Writes "tarvek: warning: <text>" as one line.
  void write(std::string_view text);
  // The warning for a line of `source` whose text runs beyond column 80 (the
  // rest is not read); at most kMaxLongLineWarnings per run, the last of them
  // says that no more are named.
  void textBeyondColumn80(const std::string& source, int lineNumber);
  int longLines() const { return longLines_; }  // lines met, named or not

 private:
  std::ostream* out_ = nullptr;
  int longLines_ = 0;
};

// One 80-column line: blank-padded on the right, characters beyond column 80
// ignored, a trailing carriage return (CR-LF files) removed. Whether the
// ignored part held text (anything but blanks, tabs and carriage returns) is
// kept for the warning about it.
class DeckLine {
 public:
  DeckLine() : text_(kDeckColumns, ' ') {}
  DeckLine(std::string_view raw, int lineNumber);

  // Character at a 1-based column; blank outside 1..80.
  char operator[](int column) const {
    return (column >= 1 && column <= kDeckColumns) ? text_[column - 1] : ' ';
  }
  void set(int column, char c) { text_[column - 1] = c; }
  // The whole 80 characters.
  const std::string& text() const { return text_; }
  // Columns first..last (1-based, inclusive), clipped to the line.
  std::string columns(int first, int last) const;
  bool isBlank() const;
  int number() const { return number_; }  // line number in its source (0: none)
  bool textBeyondColumn80() const { return textBeyond_; }
  void markTextBeyondColumn80() { textBeyond_ = true; }

 private:
  std::string text_;
  int number_ = 0;
  bool textBeyond_ = false;
};

// A sequential source of 80-column lines with a name for messages.
class LineSource {
 public:
  // `name` is used in messages: "deck" for standard input, else the file name.
  LineSource(std::istream& in, std::string name);
  // Owns the stream (a file opened by the program).
  LineSource(std::unique_ptr<std::istream> in, std::string name);

  // Reads the next line; false at the end of the input.
  bool next(DeckLine& line);
  // Reads the next line inside a section: the end of the input is a fatal
  // error naming the source, the line number and `what` was being read.
  DeckLine require(std::string_view what);

  // Where the warnings about lines with text beyond column 80 go: the lines
  // that sections read (require()) and, in the deck, the job titles; not the
  // notes between jobs that next() passes over.
  void setWarnings(WarningSink* sink) { warnings_ = sink; }

  const std::string& name() const { return name_; }
  int lineNumber() const { return lineNumber_; }
  bool atEnd() const { return atEnd_; }

  // The deck: a line with "%" in column 1 opens the next job. A section that
  // reaches it (its job's data end too early) gets a blank line instead, so
  // that it ends as at a blank line, and the title line stays for the job
  // loop (next()). Reading on at the same title many times over is a fatal
  // error naming the line, so that no reading loop can spin for ever.
  void stopAtJobTitles() { stopAtTitles_ = true; }
  // True while a section has met the next job's title line: it gets blank
  // lines, and the title waits for the job loop.
  bool atJobTitle() const { return holdingTitle_; }

 private:
  static constexpr int kMaxReadsAtTitle = 1000;

  void warnIfLong(const DeckLine& line);

  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  std::string name_;
  int lineNumber_ = 0;
  bool atEnd_ = false;
  bool stopAtTitles_ = false;
  bool holdingTitle_ = false;  // the next job's title line, kept for next()
  DeckLine heldTitle_;
  int readsAtTitle_ = 0;
  WarningSink* warnings_ = nullptr;
};

}  // namespace tarvek
