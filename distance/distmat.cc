#include "distance/distmat.h"

#include <cmath>
#include <cstddef>

// Built with -ffp-contract=off (a fused multiply-add would round differently from the scalar
// formula) and -fno-math-errno (so that sqrt becomes the vector instruction instead of a libm
// call kept for errno; the value is the same IEEE square root either way).

namespace {

// One output column: the inner loops take restrict-qualified pointers so that the compiler
// vectorises them without run-time overlap checks. Offsets are computed in ptrdiff_t: a 32-bit
// j + i * firstCount overflows once the result has more than 2^31 - 1 elements.

void Column1D(double* __restrict out, const double* __restrict fx, std::ptrdiff_t n, double sx) {
  for (std::ptrdiff_t j = 0; j < n; ++j) out[j] = sx - fx[j];
}

void Column2D(double* __restrict out, const double* __restrict fx, const double* __restrict fy,
              std::ptrdiff_t n, double sx, double sy) {
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const double dx = sx - fx[j];
    const double dy = sy - fy[j];
    out[j] = std::sqrt(dx * dx + dy * dy);
  }
}

void Column3D(double* __restrict out, const double* __restrict fx, const double* __restrict fy,
              const double* __restrict fz, std::ptrdiff_t n, double sx, double sy, double sz) {
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const double dx = sx - fx[j];
    const double dy = sy - fy[j];
    const double dz = sz - fz[j];
    out[j] = std::sqrt((dx * dx + dy * dy) + dz * dz);
  }
}

}  // namespace

void calcDistMatrix1D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount) {
  if (firstCount <= 0 || secondCount <= 0) return;
  const std::ptrdiff_t n = firstCount;
  for (std::ptrdiff_t i = 0; i < secondCount; ++i) {
    Column1D(distances + i * n, firstPoints, n, secondPoints[i]);
  }
}

void calcDistMatrix2D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount) {
  if (firstCount <= 0 || secondCount <= 0) return;
  const std::ptrdiff_t n = firstCount;
  const std::ptrdiff_t m = secondCount;
  for (std::ptrdiff_t i = 0; i < m; ++i) {
    Column2D(distances + i * n, firstPoints, firstPoints + n, n, secondPoints[i],
             secondPoints[i + m]);
  }
}

void calcDistMatrix3D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount) {
  if (firstCount <= 0 || secondCount <= 0) return;
  const std::ptrdiff_t n = firstCount;
  const std::ptrdiff_t m = secondCount;
  for (std::ptrdiff_t i = 0; i < m; ++i) {
    Column3D(distances + i * n, firstPoints, firstPoints + n, firstPoints + 2 * n, n,
             secondPoints[i], secondPoints[i + m], secondPoints[i + 2 * m]);
  }
}
