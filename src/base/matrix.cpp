#include "base/matrix.h"

#include <sys/mman.h>

#include <new>

namespace tarvek {

namespace {

// Blocks from this size on are mapped zero pages; smaller ones come from the
// heap, zeroed.
constexpr std::size_t kMappedBytes = std::size_t{256} * 1024;

}  // namespace

double* allocateZeroed(std::size_t n) {
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(double);
  if (bytes < kMappedBytes) return new double[std::max<std::size_t>(n, 1)]();
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<double*>(p);
}

void releaseZeroed(double* p, std::size_t n) {
  if (!p) return;
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(double);
  if (bytes < kMappedBytes)
    delete[] p;
  else
    ::munmap(p, bytes);
}

}  // namespace tarvek
