// The report-template writer: every line of the report, the run log and the
// PED summary file is produced from a template of Fortran-style edit
// descriptors (I, F, E, A, nX, /, quoted text, nH text, groups, reversion).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek {

// One value handed to a template write: an integer, a real or a text.
class FieldValue {
 public:
  enum class Kind { Int, Real, Text };
  FieldValue(int v) : kind_(Kind::Int), int_(v) {}
  FieldValue(double v) : kind_(Kind::Real), real_(v) {}
  FieldValue(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FieldValue(const char* v) : kind_(Kind::Text), text_(v != nullptr ? v : "") {}
  FieldValue(const std::string& v) : kind_(Kind::Text), text_(v) {}

  Kind kind() const { return kind_; }
  int asInt() const { return int_; }
  double asReal() const { return real_; }
  const std::string& asText() const { return text_; }

 private:
  Kind kind_;
  int int_ = 0;
  double real_ = 0.0;
  std::string text_;
};

using FieldList = std::vector<FieldValue>;

class ParsedTemplate;  // defined in report.cpp

// Parses templates once and keeps them, keyed by their text.
class TemplateCache {
 public:
  TemplateCache();
  ~TemplateCache();
  TemplateCache(const TemplateCache&) = delete;
  TemplateCache& operator=(const TemplateCache&) = delete;
  // Throws std::invalid_argument for a template the notation does not allow.
  const ParsedTemplate& get(std::string_view templ);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Formats one write of a template with its values into output lines (no line
// terminators). One call is one write: reversion makes the further lines.
std::vector<std::string> formatTemplate(TemplateCache& cache, std::string_view templ,
                                        std::span<const FieldValue> values);

// Free-format (list-directed) writing of one line.
std::string formatFree(std::span<const FieldValue> values);

// Writes a template into a character field of fixed length (the field is the
// line, padded with blanks or cut to its length).
std::string formatToField(TemplateCache& cache, std::string_view templ,
                          std::span<const FieldValue> values, int length);

// A buffered output stream buffer over a file descriptor that keeps the
// system's reason (errno) of its first failed write, so that the writer of a
// text file can end the run with the file's name and that reason. After a
// failure it accepts nothing more.
class FileOutput : public std::streambuf {
 public:
  // Takes ownership of `fd`; `name` is the file's name in messages.
  FileOutput(int fd, std::string name);
  ~FileOutput() override;  // closes without a check (the error paths)
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of the first failure, 0 when none
  // Writes what is buffered; throws FatalError "<name>: <reason>" on failure.
  void flushChecked();
  // Flushes and closes the descriptor; throws FatalError on failure.
  void close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* p, std::size_t n);

  int fd_;
  std::string name_;
  int error_ = 0;
  std::vector<char> buffer_;
};

// Throws the FatalError of a failed write to `out`: "<name>: <reason>" when
// its buffer is a FileOutput, else a plain write error.
[[noreturn]] void throwOutputError(std::ostream& out);

// Writes template lines to one text stream (the report, the run log, "pedout").
// A failed write or flush of the stream is a FatalError naming the file.
class ReportWriter {
 public:
  explicit ReportWriter(std::ostream& out);
  ReportWriter(std::ostream& out, std::shared_ptr<TemplateCache> cache);

  void write(std::string_view templ) { write(templ, std::span<const FieldValue>{}); }
  void write(std::string_view templ, std::initializer_list<FieldValue> values) {
    write(templ, std::span<const FieldValue>(values.begin(), values.size()));
  }
  void write(std::string_view templ, const FieldList& values) {
    write(templ, std::span<const FieldValue>(values.data(), values.size()));
  }
  void write(std::string_view templ, std::span<const FieldValue> values);

  // Lines that another template writer formatted (into text, each ended by
  // a line terminator), written out as they are.
  void writeFormatted(std::string_view lines);

  void writeFree(std::initializer_list<FieldValue> values) {
    writeFree(std::span<const FieldValue>(values.begin(), values.size()));
  }
  void writeFree(std::span<const FieldValue> values);

  // Into a fixed-length character field, with this writer's template cache.
  std::string toField(std::string_view templ, std::initializer_list<FieldValue> values,
                      int length) {
    return formatToField(*cache_, templ, std::span<const FieldValue>(values.begin(), values.size()),
                         length);
  }

  TemplateCache& cache() { return *cache_; }
  std::shared_ptr<TemplateCache> cacheShared() const { return cache_; }
  std::ostream& stream() { return out_; }
  void flush() {
    out_.flush();
    if (!out_) throwOutputError(out_);
  }

 private:
  std::ostream& out_;
  std::shared_ptr<TemplateCache> cache_;
  std::string line_;    // the line being built (kept to reuse its storage)
  std::string buffer_;  // the lines of one write, handed to the stream at once
};

}  // namespace tarvek
