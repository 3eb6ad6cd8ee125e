// Report lines that a numeric kernel found to write (warnings, input errors,
// a capacity error), kept in the order the kernel found them. The kernel knows
// no report: the stage that called it writes the lines, each through its
// template, and decides whether the stage goes on. The kernel marks its error
// lines (as opposed to warnings), so that the run can count them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"

namespace tarvek {

class PendingLines {
 public:
  // One template write with its values.
  void add(std::string_view templ, std::initializer_list<FieldValue> values = {}) {
    lines_.push_back(Line{std::string(templ), FieldList(values), false, false});
  }
  // One template write of an error line.
  void addError(std::string_view templ, std::initializer_list<FieldValue> values = {}) {
    lines_.push_back(Line{std::string(templ), FieldList(values), false, true});
  }
  // One free-format write.
  void addFree(std::initializer_list<FieldValue> values) {
    lines_.push_back(Line{std::string(), FieldList(values), true, false});
  }
  // One free-format write of an error line.
  void addFreeError(std::initializer_list<FieldValue> values) {
    lines_.push_back(Line{std::string(), FieldList(values), true, true});
  }
  // The lines of another kernel, after these.
  void append(const PendingLines& other) {
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
  }

  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  // The number of error lines among them.
  int errorCount() const {
    int n = 0;
    for (const Line& line : lines_) n += line.error ? 1 : 0;
    return n;
  }

  // Writes every line in order.
  void writeTo(ReportWriter& report) const {
    for (const Line& line : lines_) {
      if (line.free)
        report.writeFree(line.values);
      else
        report.write(line.templ, line.values);
    }
  }

 private:
  struct Line {
    std::string templ;  // empty for a free-format write
    FieldList values;
    bool free;
    bool error;  // an error line, not a warning
  };
  std::vector<Line> lines_;
};

}  // namespace tarvek
