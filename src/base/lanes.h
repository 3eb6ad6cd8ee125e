// One vector register of doubles for the numeric kernels, as wide as the
// processor the build is for has: eight doubles with 512-bit vectors, four
// with AVX, else two. The arithmetic is element-wise, each lane rounded as
// the scalar operation, so the width changes no result.
#pragma once

#include <cstring>

namespace tarvek {

#if defined(__AVX512F__)
inline constexpr int kLanes = 8;
#elif defined(__AVX__)
inline constexpr int kLanes = 4;
#else
inline constexpr int kLanes = 2;
#endif

using VecD = double __attribute__((vector_size(kLanes * sizeof(double))));

inline VecD loadv(const double* p) {
  VecD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storev(double* p, VecD v) { std::memcpy(p, &v, sizeof v); }

// Every lane x (one broadcast, also for -0 and NaN).
inline VecD splat(double x) {
#if defined(__AVX512F__)
  return VecD{x, x, x, x, x, x, x, x};
#elif defined(__AVX__)
  return VecD{x, x, x, x};
#else
  return VecD{x, x};
#endif
}

}  // namespace tarvek
