// Column-major matrix storage with a fixed leading dimension and 1-based
// indexing, the layout every matrix of the program uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/capacities.h"

namespace tarvek {

class Matrix {
 public:
  explicit Matrix(int ld = kLd, int cols = kLd)
      : ld_(ld), cols_(cols), data_(static_cast<std::size_t>(ld) * cols, 0.0) {}

  double& operator()(int i, int j) {
    return data_[(i - 1) + static_cast<std::size_t>(ld_) * (j - 1)];
  }
  double operator()(int i, int j) const {
    return data_[(i - 1) + static_cast<std::size_t>(ld_) * (j - 1)];
  }
  // Symmetric element joining coordinates c1 and c2, stored at (max, min).
  double& sym(int c1, int c2) { return (*this)(std::max(c1, c2), std::min(c1, c2)); }

  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  // Start of column j (1-based).
  double* column(int j) { return data_.data() + static_cast<std::size_t>(ld_) * (j - 1); }
  int ld() const { return ld_; }
  int cols() const { return cols_; }
  void fill(double v) { std::fill(data_.begin(), data_.end(), v); }

 private:
  int ld_;
  int cols_;
  std::vector<double> data_;
};

}  // namespace tarvek
