// Free-format reading of data files ("cartfc"): values separated by blanks,
// commas or line ends; each read starts on a new line.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace tarvek {

class FreeFormatReader {
 public:
  FreeFormatReader(std::unique_ptr<std::istream> in, std::string name);

  // Reads `count` reals starting at the beginning of the next line, going on
  // to following lines as needed; the rest of the last line is skipped. A read
  // of 0 values skips one line. Exponents with D or d read like E. Returns
  // false at the end of the file before all values were read (the caller
  // decides whether that is expected); a value that cannot be read throws
  // FatalError naming the file and the line.
  bool readReals(double* values, int count);
  // Reads the next line as text ("(A80)"); false at the end of the file.
  bool readLine(std::string& text);
  // Skips one line; false at the end of the file.
  bool skipLine();

  const std::string& name() const { return name_; }
  int lineNumber() const { return lineNumber_; }

 private:
  std::unique_ptr<std::istream> in_;
  std::string name_;
  int lineNumber_ = 0;
};

}  // namespace tarvek
