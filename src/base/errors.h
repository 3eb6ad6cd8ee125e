// Errors that end the run: end of input inside a section, a work file that
// already exists, a damaged work file. Caught once in main, which prints
// "tarvek: <message>" on the error stream and exits with a non-zero status.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvek {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvek

namespace tarvek {

// An input error that ends the current stage (the molecule stage, the PED
// stage): the report line naming the error has already been written. The
// stage's entry routine catches it, leaves its files consistent and returns.
class StageAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "stage ended by an input error"; }
};

}  // namespace tarvek
