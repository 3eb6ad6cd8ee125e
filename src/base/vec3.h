// Three-component vectors of Cartesian geometry: positions, bond vectors,
// normals. Vec3T<T> serves doubles and the derivative-carrying numbers of the
// potential-function terms alike; Vec3 is the plain one.
#pragma once

#include <cmath>

namespace tarvek {

template <class T>
struct Vec3T {
  T x[3]{};

  T& operator[](int k) { return x[k]; }
  const T& operator[](int k) const { return x[k]; }
};

using Vec3 = Vec3T<double>;

// The vector at p[0..2].
inline Vec3 vec3At(const double* p) { return Vec3{{p[0], p[1], p[2]}}; }

template <class T>
Vec3T<T> operator-(const Vec3T<T>& a, const Vec3T<T>& b) {
  return Vec3T<T>{{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2]}};
}

template <class T>
Vec3T<T> operator+(const Vec3T<T>& a, const Vec3T<T>& b) {
  return Vec3T<T>{{a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2]}};
}

// Summed in the order x, y, z.
template <class T>
T dot(const Vec3T<T>& a, const Vec3T<T>& b) {
  return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}

template <class T>
Vec3T<T> cross(const Vec3T<T>& a, const Vec3T<T>& b) {
  Vec3T<T> c;
  c.x[0] = a.x[1] * b.x[2] - a.x[2] * b.x[1];
  c.x[1] = a.x[2] * b.x[0] - a.x[0] * b.x[2];
  c.x[2] = a.x[0] * b.x[1] - a.x[1] * b.x[0];
  return c;
}

inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// The same products on raw triples (rows of the B-matrix store, atom
// coordinates), with the same order of operations.
inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// c may be a or b.
inline void cross3(const double* a, const double* b, double* c) {
  const double cx = a[1] * b[2] - a[2] * b[1];
  const double cy = a[2] * b[0] - a[0] * b[2];
  const double cz = a[0] * b[1] - a[1] * b[0];
  c[0] = cx;
  c[1] = cy;
  c[2] = cz;
}

}  // namespace tarvek
