/*
 * Checks the distance-matrix kernels against small hand-worked cases and against a scalar
 * reference, always comparing raw bit patterns rather than values. Reference recomputes every
 * element one at a time with the same operation order the kernels use. RunKernel picks the kernel
 * by dimension, and ExpectBitIdentical does the comparison. The tests cover worked examples, the
 * order in which 3-D squares are added, counts of zero or less, and random sizes mixed with
 * special values.
 */
#include "distance/distmat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The scalar formula, one element at a time, in storage order.
std::vector<double> Reference(int dimension, const std::vector<double>& first,
                              const std::vector<double>& second, int32_t firstCount,
                              int32_t secondCount) {
  // The count is widened to size_t before multiplying, so the product cannot overflow int32.
  std::vector<double> out(static_cast<size_t>(firstCount) * secondCount);
  for (int32_t i = 0; i < secondCount; ++i) {
    for (int32_t j = 0; j < firstCount; ++j) {
      const double dx = second[i] - first[j];
      double value = dx;
      if (dimension >= 2) {
        const double dy = second[i + secondCount] - first[j + firstCount];
        // The planar squares are summed first and dz is added afterwards, matching the kernel's
        // grouping; any other order can round differently, as ThirdSquareAddedLast shows.
        double sum = dx * dx + dy * dy;
        if (dimension == 3) {
          const double dz = second[i + 2 * secondCount] - first[j + 2 * firstCount];
          sum = sum + dz * dz;
        }
        value = std::sqrt(sum);
      }
      // Column-major index: with firstCount 2, first point j=1 and second point i=2 land at
      // element 1 + 2 * 2 = 5.
      out[j + static_cast<size_t>(i) * firstCount] = value;
    }
  }
  return out;
}

void RunKernel(int dimension, double* out, const double* first, const double* second,
               int32_t firstCount, int32_t secondCount) {
  switch (dimension) {
    case 1:
      return calcDistMatrix1D(out, first, second, firstCount, secondCount);
    case 2:
      return calcDistMatrix2D(out, first, second, firstCount, secondCount);
    // Any dimension other than 1 or 2 runs the 3-D kernel; the tests only pass 1 to 3.
    default:
      return calcDistMatrix3D(out, first, second, firstCount, secondCount);
  }
}

// Compares bit patterns, so that NaN payloads and the sign of zero count too.
void ExpectBitIdentical(const std::vector<double>& expected, const std::vector<double>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    uint64_t a, b;
    std::memcpy(&a, &expected[k], sizeof a);
    std::memcpy(&b, &actual[k], sizeof b);
    // ASSERT stops at the first differing element, so a single mismatch is reported once.
    ASSERT_EQ(a, b) << "element " << k << ": " << expected[k] << " vs " << actual[k];
  }
}

TEST(DistMatTest, EdgeCases) {
  struct Case {
    int dimension;
    std::vector<double> first, second;
    int32_t firstCount, secondCount;
    std::vector<double> expected;
  };
  // First case worked through: column i=0 is 10-1=9 and 10-4=6, column i=1 is 19 and 16, and so
  // on. In the 2-D case, first points (0,0) and (3,4) against (0,0) give 0 and 5.
  const Case cases[] = {
      // Signed, second minus first, no absolute value.
      {1, {1, 4}, {10, 20, 30}, 2, 3, {9, 6, 19, 16, 29, 26}},
      {1, {5}, {2}, 1, 1, {-3}},
      {2, {0, 3, 0, 4}, {0, 0}, 2, 1, {0, 5}},
      {3, {1, 2, 3}, {1, 2, 2, 3, 3, 4}, 1, 2, {0, std::sqrt(3.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dimension << "-D " << c.firstCount << " x " << c.secondCount);
    // Prefilled with -1, so any element the kernel fails to write shows up as a mismatch.
    std::vector<double> out(c.expected.size(), -1);
    RunKernel(c.dimension, out.data(), c.first.data(), c.second.data(), c.firstCount,
              c.secondCount);
    ExpectBitIdentical(c.expected, out);
  }
}

TEST(DistMatTest, ThirdSquareAddedLast) {
  // Coordinates for which the three orders of adding the squares round apart.
  const double dx = 2.1660156252216916, dy = 4.220703125437888, dz = 0.2900390629958122;
  const double first[] = {0, 0, 0};
  const double second[] = {dx, dy, dz};
  double out = -1;
  calcDistMatrix3D(&out, first, second, 1, 1);
  // The exact expected bits. The two EXPECT_NE lines show that the other summation orders give
  // different results, so a reordered sum would fail here.
  EXPECT_EQ(out, 0x1.302f8d8bcf3b5p+2);
  EXPECT_NE(out, std::sqrt(dx * dx + (dy * dy + dz * dz)));
  EXPECT_NE(out, std::sqrt((dx * dx + dz * dz) + dy * dy));
}

TEST(DistMatTest, NonPositiveCountsWriteNothing) {
  const double points[] = {1, 2, 3, 4, 5, 6};
  const int32_t counts[][2] = {{0, 2}, {2, 0}, {0, 0}, {-1, 2}, {2, -1}};
  for (int dimension = 1; dimension <= 3; ++dimension) {
    for (const auto& count : counts) {
      SCOPED_TRACE(testing::Message() << dimension << "-D " << count[0] << " x " << count[1]);
      // Sentinel value 7 exposes any write; the negative counts must be rejected just like zero.
      double out[4] = {7, 7, 7, 7};
      RunKernel(dimension, out, points, points, count[0], count[1]);
      for (double v : out) EXPECT_EQ(v, 7);
    }
  }
}

// Random sizes cover the vector loop's remainders and unaligned columns (odd firstCount);
// special values travel through the same lanes.
TEST(DistMatTest, BitIdenticalToScalarFormula) {
  // A fixed seed keeps any failure reproducible.
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
  std::uniform_int_distribution<int> exponent(-300, 300);
  const double specials[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             1e-200};
  // Odd and prime firstCount values leave columns unaligned and loop remainders of every length.
  const int32_t sizes[][2] = {{1, 1},  {1, 7},   {2, 3},    {3, 5},   {7, 2},
                              {16, 9}, {33, 17}, {100, 31}, {257, 64}};
  for (int dimension = 1; dimension <= 3; ++dimension) {
    for (const auto& size : sizes) {
      for (int scaled = 0; scaled < 2; ++scaled) {
        const int32_t n = size[0], m = size[1];
        SCOPED_TRACE(testing::Message()
                     << dimension << "-D " << n << " x " << m << (scaled ? " wide exponents" : ""));
        auto draw = [&](size_t k) {
          std::vector<double> v(k);
          for (double& x : v) {
            x = coordinate(rng);
            // Scaling by 2^-300 to 2^300 lets squares overflow to infinity or underflow toward
            // zero.
            if (scaled) x = std::ldexp(x, exponent(rng));
            // About one value in 16 is replaced by a special value.
            if (rng() % 16 == 0) x = specials[rng() % std::size(specials)];
          }
          return v;
        };
        // Each point has `dimension` coordinates, stored column-major as the kernels expect.
        const std::vector<double> first = draw(static_cast<size_t>(n) * dimension);
        const std::vector<double> second = draw(static_cast<size_t>(m) * dimension);
        std::vector<double> out(static_cast<size_t>(n) * m, -1);
        RunKernel(dimension, out.data(), first.data(), second.data(), n, m);
        ExpectBitIdentical(Reference(dimension, first, second, n, m), out);
      }
    }
  }
}

}  // namespace
