// One vector register of doubles for the numeric kernels: eight where the
// processor has 512-bit vectors, else four. The arithmetic is element-wise,
// each lane rounded as the scalar operation, so the width changes no result.
#pragma once

#include <cstring>

namespace tarvek {

#if defined(__AVX512F__)
inline constexpr int kLanes = 8;
#else
inline constexpr int kLanes = 4;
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
  if constexpr (kLanes == 8)
    return VecD{x, x, x, x, x, x, x, x};
  else
    return VecD{x, x, x, x};
}

}  // namespace tarvek
