// The storage convention of every matrix of the program: column-major, a
// leading dimension (the distance between the starts of two columns) that
// may exceed the row count, and 1-based element access (i, j) as the
// formulas of normal coordinate analysis are written.
//
//   Matrix       owns its storage (ld x cols reals, zeroed);
//   MatrixView   refers to a block of someone else's storage: a pointer to
//                element (1, 1), the leading dimension and the extents;
//   VectorView   the same for a 1-based vector v(1..n).
//
// Element access is bounds-checked in checked builds (TARVEK_CHECKED, set for
// debug and sanitizer builds): an index outside the extents stops the program
// with a line naming the index and the extents. Release builds do no checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "base/capacities.h"

namespace tarvek {

namespace detail {
[[noreturn]] inline void indexOutOfRange(const char* what, long i, long j, long rows, long cols) {
  std::fprintf(stderr, "tarvek: internal error: %s index (%ld, %ld) outside %ld x %ld\n", what, i,
               j, rows, cols);
  std::abort();
}
}  // namespace detail

// A non-owning 1-based vector v(1..n) over contiguous storage.
template <class T>
class BasicVectorView {
 public:
  BasicVectorView() = default;
  BasicVectorView(T* data, int size) : data_(data), size_(size) {}
  template <class U, class = std::enable_if_t<std::is_same_v<T, const U>>>
  BasicVectorView(const BasicVectorView<U>& other)  // NOLINT(google-explicit-constructor)
      : BasicVectorView(other.data(), other.size()) {}
  // The first `size` elements of a std::vector.
  template <class V>
  static BasicVectorView of(V& v, int size) {
    return BasicVectorView(v.data(), size);
  }

  T& operator()(int i) const {
#ifdef TARVEK_CHECKED
    if (i < 1 || i > size_) detail::indexOutOfRange("vector", i, 1, size_, 1);
#endif
    return data_[i - 1];
  }
  T* data() const { return data_; }
  int size() const { return size_; }

 private:
  T* data_ = nullptr;
  int size_ = 0;
};

using VectorView = BasicVectorView<double>;
using ConstVectorView = BasicVectorView<const double>;

// A non-owning view of a column-major matrix; T is double or const double.
template <class T>
class BasicMatrixView {
 public:
  BasicMatrixView() = default;
  BasicMatrixView(T* data, int ld, int rows, int cols)
      : data_(data), ld_(ld), rows_(rows), cols_(cols) {}
  // A view of a non-const matrix converts to a view of const elements.
  template <class U, class = std::enable_if_t<std::is_same_v<T, const U>>>
  BasicMatrixView(const BasicMatrixView<U>& other)  // NOLINT(google-explicit-constructor)
      : BasicMatrixView(other.data(), other.ld(), other.rows(), other.cols()) {}

  T& operator()(int i, int j) const {
#ifdef TARVEK_CHECKED
    if (i < 1 || i > rows_ || j < 1 || j > cols_)
      detail::indexOutOfRange("matrix", i, j, rows_, cols_);
#endif
    return data_[(i - 1) + static_cast<std::size_t>(ld_) * (j - 1)];
  }
  // Start of column j (1-based): ld() consecutive reals of which rows() are
  // the matrix's.
  T* column(int j) const { return data_ + static_cast<std::size_t>(ld_) * (j - 1); }
  // Column j (1-based) as a vector of rows() elements.
  BasicVectorView<T> col(int j) const {
#ifdef TARVEK_CHECKED
    if (j < 1 || j > cols_) detail::indexOutOfRange("matrix column", 1, j, rows_, cols_);
#endif
    return BasicVectorView<T>(column(j), rows_);
  }
  // The block of `rows` x `cols` elements whose first element is (i, j).
  BasicMatrixView block(int i, int j, int rows, int cols) const {
    return BasicMatrixView(data_ + (i - 1) + static_cast<std::size_t>(ld_) * (j - 1), ld_, rows,
                           cols);
  }

  T* data() const { return data_; }
  int ld() const { return ld_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  T* data_ = nullptr;
  int ld_ = 0;
  int rows_ = 0;
  int cols_ = 0;
};

using MatrixView = BasicMatrixView<double>;
using ConstMatrixView = BasicMatrixView<const double>;

// Zeroed storage for n reals. Large blocks come straight from the operating
// system as zero pages that take physical memory only once they are written:
// a matrix sized to the capacities costs a small molecule only the columns it
// uses.
double* allocateZeroed(std::size_t n);
void releaseZeroed(double* p, std::size_t n);

// Owning column-major storage, ld x cols reals, zeroed.
class Matrix {
 public:
  explicit Matrix(int ld = kLd, int cols = kLd)
      : ld_(ld),
        cols_(cols),
        size_(static_cast<std::size_t>(ld) * cols),
        data_(allocateZeroed(size_)) {}
  Matrix(const Matrix& o)
      : ld_(o.ld_), cols_(o.cols_), size_(o.size_), data_(allocateZeroed(size_)) {
    std::copy(o.data_, o.data_ + size_, data_);
  }
  Matrix(Matrix&& o) noexcept : ld_(o.ld_), cols_(o.cols_), size_(o.size_), data_(o.data_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  Matrix& operator=(Matrix o) noexcept {
    std::swap(ld_, o.ld_);
    std::swap(cols_, o.cols_);
    std::swap(size_, o.size_);
    std::swap(data_, o.data_);
    return *this;
  }
  ~Matrix() { releaseZeroed(data_, size_); }

  double& operator()(int i, int j) { return view()(i, j); }
  double operator()(int i, int j) const { return view()(i, j); }
  // Symmetric element joining coordinates c1 and c2, stored at (max, min).
  double& sym(int c1, int c2) { return (*this)(std::max(c1, c2), std::min(c1, c2)); }

  // The whole storage, or its leading rows x cols block.
  MatrixView view() { return MatrixView(data_, ld_, ld_, cols_); }
  ConstMatrixView view() const { return ConstMatrixView(data_, ld_, ld_, cols_); }
  MatrixView view(int rows, int cols) { return MatrixView(data_, ld_, rows, cols); }
  ConstMatrixView view(int rows, int cols) const { return ConstMatrixView(data_, ld_, rows, cols); }

  double* data() { return data_; }
  const double* data() const { return data_; }
  // Start of column j (1-based).
  double* column(int j) { return data_ + static_cast<std::size_t>(ld_) * (j - 1); }
  int ld() const { return ld_; }
  int cols() const { return cols_; }
  void fill(double v) { std::fill(data_, data_ + size_, v); }

 private:
  int ld_;
  int cols_;
  std::size_t size_;
  double* data_;
};

// The columns of every row that hold a non-zero element: element i
// (i = 1..A.rows(); element 0 is unused) lists the columns j = 1..A.cols()
// with A(i, j) != 0, ascending. Sums over a row of a sparse matrix such as the
// B-matrix run over these alone.
inline std::vector<std::vector<int>> nonZeroColumns(ConstMatrixView A) {
  std::vector<std::vector<int>> cols(static_cast<std::size_t>(std::max(A.rows(), 0)) + 1);
  for (int i = 1; i <= A.rows(); ++i)
    for (int j = 1; j <= A.cols(); ++j)
      if (A(i, j) != 0.0) cols[i].push_back(j);
  return cols;
}

}  // namespace tarvek
