// 80-column deck lines and the sources they are read from.
#include "base/deck.h"

#include <string>

#include "base/errors.h"

namespace tarvek {

namespace {

// Beyond column 80 only these carry no text: blanks, tabs, and the carriage
// returns of CR-LF line ends.
bool isNoText(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

void WarningSink::write(std::string_view text) {
  if (out_ == nullptr) return;
  *out_ << "tarvek: warning: " << text << '\n';
  out_->flush();
}

void WarningSink::textBeyondColumn80(const std::string& source, int lineNumber) {
  ++longLines_;
  if (longLines_ > kMaxLongLineWarnings) return;
  std::string text = source + " line " + std::to_string(lineNumber) +
                     ": text beyond column 80 is not read (a line holds 80 columns)";
  if (longLines_ == kMaxLongLineWarnings) text += "; further such lines of this run are not named";
  write(text);
}

DeckLine::DeckLine(std::string_view raw, int lineNumber)
    : text_(kDeckColumns, ' '), number_(lineNumber) {
  // A line of a CR-LF file ends in a carriage return that is no part of it.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.size() > static_cast<std::size_t>(kDeckColumns)) {
    for (char c : raw.substr(kDeckColumns))
      if (!isNoText(c)) textBeyond_ = true;
    raw = raw.substr(0, kDeckColumns);
  }
  text_.replace(0, raw.size(), raw);
}

std::string DeckLine::columns(int first, int last) const {
  if (first < 1) first = 1;
  if (last > kDeckColumns) last = kDeckColumns;
  if (last < first) return std::string();
  return text_.substr(static_cast<std::size_t>(first - 1),
                      static_cast<std::size_t>(last - first + 1));
}

bool DeckLine::isBlank() const { return text_.find_first_not_of(' ') == std::string::npos; }

LineSource::LineSource(std::istream& in, std::string name) : in_(&in), name_(std::move(name)) {}

LineSource::LineSource(std::unique_ptr<std::istream> in, std::string name)
    : owned_(std::move(in)), in_(owned_.get()), name_(std::move(name)) {}

bool LineSource::next(DeckLine& line) {
  if (holdingTitle_) {
    line = heldTitle_;
    holdingTitle_ = false;
    readsAtTitle_ = 0;
    return true;
  }
  if (atEnd_ || in_ == nullptr) {
    atEnd_ = true;
    return false;
  }
  std::streambuf* buf = in_->rdbuf();
  if (buf == nullptr || !in_->good()) {
    atEnd_ = true;
    return false;
  }
  // Only the first 81 characters matter (80 columns and a possible CR); the
  // rest of a long line is read past without being kept, noting whether it
  // held text.
  constexpr std::size_t kKeep = kDeckColumns + 1;
  char keep[kKeep];
  std::size_t kept = 0;
  bool any = false;
  bool droppedText = false;
  using Traits = std::char_traits<char>;
  for (;;) {
    const Traits::int_type c = buf->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      in_->setstate(std::ios::eofbit);
      if (!any) {
        atEnd_ = true;
        return false;
      }
      break;
    }
    any = true;
    const char ch = Traits::to_char_type(c);
    if (ch == '\n') break;
    if (kept < kKeep) {
      keep[kept++] = ch;
      continue;
    }
    if (!isNoText(ch)) droppedText = true;
  }
  ++lineNumber_;
  line = DeckLine(std::string_view(keep, kept), lineNumber_);
  if (droppedText) line.markTextBeyondColumn80();
  // A job title is read here by the job loop (or by a section that meets
  // it); the other lines that only next() reads are notes between jobs.
  if (stopAtTitles_ && line[1] == '%') warnIfLong(line);
  return true;
}

void LineSource::warnIfLong(const DeckLine& line) {
  if (warnings_ != nullptr && line.textBeyondColumn80())
    warnings_->textBeyondColumn80(name_, line.number());
}

DeckLine LineSource::require(std::string_view what) {
  if (holdingTitle_) {
    if (++readsAtTitle_ > kMaxReadsAtTitle)
      throw FatalError(name_ + " line " + std::to_string(heldTitle_.number()) +
                       ": a new job starts (% in column 1) while reading " + std::string(what));
    return DeckLine("", heldTitle_.number());
  }
  DeckLine line;
  if (!next(line)) {
    throw FatalError(name_ + " line " + std::to_string(lineNumber_ + 1) +
                     ": end of input while reading " + std::string(what));
  }
  if (stopAtTitles_ && line[1] == '%') {
    heldTitle_ = line;
    holdingTitle_ = true;
    readsAtTitle_ = 1;
    return DeckLine("", line.number());
  }
  warnIfLong(line);
  return line;
}

}  // namespace tarvek
