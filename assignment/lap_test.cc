#include "assignment/lap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/base/testing/watchdog.h"

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();  // entry not stored

// A cost matrix stored by rows, 1-based like the solver's arrays.
struct Problem {
  int32_t n = 0;
  std::vector<double> costs;
  std::vector<int32_t> columns;
  std::vector<int32_t> rowStarts;
};

// The stored entries of dense rows, in column order; kNone leaves an entry out.
Problem FromRows(const std::vector<std::vector<double>>& rows) {
  Problem p;
  p.n = static_cast<int32_t>(rows.size());
  p.rowStarts.push_back(-12345);  // element 0 is never read
  for (const auto& row : rows) {
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
    for (size_t j = 0; j < row.size(); ++j) {
      if (std::isnan(row[j])) continue;
      p.costs.push_back(row[j]);
      p.columns.push_back(static_cast<int32_t>(j + 1));
    }
  }
  p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  return p;
}

const char* Check(const Problem& p) {
  return CheckLapInput(p.n, p.costs.data(), p.costs.size(), p.columns.data(), p.columns.size(),
                       p.rowStarts.data(), p.rowStarts.size());
}

constexpr int32_t kUntouchedIndex = -77;
constexpr double kUntouchedDual = -0.25;

struct Solution {
  std::vector<int32_t> rowAssignment, columnAssignment;
  std::vector<double> rowDuals, columnDuals;
  double total = 0;
};

// Result arrays start filled with garbage so that a value the solver did not write shows.
Solution Solve(const Problem& p) {
  const size_t size = static_cast<size_t>(p.n) + 1;
  Solution s{std::vector<int32_t>(size, kUntouchedIndex),
             std::vector<int32_t>(size, kUntouchedIndex), std::vector<double>(size, kUntouchedDual),
             std::vector<double>(size, kUntouchedDual)};
  s.total = lap(p.n, p.costs.data(), p.columns.data(), p.rowStarts.data(), s.rowAssignment.data(),
                s.columnAssignment.data(), s.rowDuals.data(), s.columnDuals.data());
  return s;
}

// Element 0 of every result is never written; the rest is compared exactly.
void ExpectSolution(const Solution& s, const std::vector<int32_t>& rowAssignment,
                    const std::vector<int32_t>& columnAssignment,
                    const std::vector<double>& rowDuals, const std::vector<double>& columnDuals,
                    double total) {
  auto withHead = [](auto head, auto tail) {
    tail.insert(tail.begin(), head);
    return tail;
  };
  EXPECT_EQ(s.rowAssignment, withHead(kUntouchedIndex, rowAssignment));
  EXPECT_EQ(s.columnAssignment, withHead(kUntouchedIndex, columnAssignment));
  EXPECT_EQ(s.rowDuals, withHead(kUntouchedDual, rowDuals));
  EXPECT_EQ(s.columnDuals, withHead(kUntouchedDual, columnDuals));
  EXPECT_EQ(s.total, total);
}

struct WorkedExample {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::vector<int32_t> rowAssignment, columnAssignment;
  std::vector<double> rowDuals, columnDuals;
  double total;
};

TEST(LapTest, WorkedExamples) {
  const double x = kNone;
  const std::vector<WorkedExample> examples = {
      // A row with one entry keeps infinity as its second-best cost.
      {"1x1", {{3}}, {1}, {1}, {DBL_MAX}, {-DBL_MAX}, 3},
      {"2x2 all ones", {{1, 1}, {1, 1}}, {2, 1}, {2, 1}, {0, 0}, {1, 1}, 2},
      // Solved by the reductions alone.
      {"3x3 reductions",
       {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}},
       {2, 1, 3},
       {2, 1, 3},
       {2, 1, 1},
       {1, -1, 1},
       5},
      // Row 2 stays free and reaches column 1 through row 1 without a price update.
      {"3x3 search",
       {{0, 1, 4}, {3, 3, 1}, {4, 2, 0}},
       {1, 2, 3},
       {1, 2, 3},
       {0, 2, 1},
       {0, 1, -1},
       3},
      // The search needs a full rescan and a price update.
      {"5x5 rescan",
       {{0, 6, 8, 9, 2}, {x, 6, 9, 2, 6}, {8, 1, 8, 7, 1}, {7, 6, 7, 0, x}, {9, 8, 9, 3, 6}},
       {1, 2, 5, 4, 3},
       {1, 2, 5, 4, 3},
       {1, 5, 0, 3, 5},
       {-1, 1, 4, -3, 1},
       16},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.name);
    const Problem p = FromRows(e.rows);
    ASSERT_EQ(Check(p), nullptr);
    ExpectSolution(Solve(p), e.rowAssignment, e.columnAssignment, e.rowDuals, e.columnDuals,
                   e.total);
  }
}

TEST(LapTest, EmptyProblemWritesNothing) {
  Problem p;
  p.rowStarts = {0, 0};
  const Solution s = Solve(p);
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.rowAssignment, std::vector<int32_t>{kUntouchedIndex});
  EXPECT_EQ(s.columnDuals, std::vector<double>{kUntouchedDual});
}

// Positions outside every row are never read, so rows may start anywhere.
TEST(LapTest, PositionsOutsideRowsAreIgnored) {
  Problem p = FromRows({{0, 1, 4}, {3, 3, 1}, {4, 2, 0}});
  p.costs.insert(p.costs.begin(), 3, kNone);
  p.columns.insert(p.columns.begin(), 3, 999);
  p.costs.push_back(kNone);
  p.columns.push_back(-5);
  for (size_t i = 1; i < p.rowStarts.size(); ++i) p.rowStarts[i] += 3;
  ExpectSolution(Solve(p), {1, 2, 3}, {1, 2, 3}, {0, 2, 1}, {0, 1, -1}, 3);
}

// Independent reference: the dense O(n^3) Hungarian method with potentials, in long double (exact
// for integer costs); a missing entry costs more than any complete assignment of stored entries.
long double ReferenceTotal(int32_t n, const std::vector<std::vector<double>>& rows) {
  long double largest = 0;
  for (const auto& row : rows) {
    for (double c : row) {
      if (!std::isnan(c)) largest = std::max(largest, static_cast<long double>(std::fabs(c)));
    }
  }
  const long double kMissing = largest > 0 ? 4 * (n + 1) * largest : 1;
  const long double kInf = std::numeric_limits<long double>::infinity();
  std::vector<long double> u(n + 1, 0), v(n + 1, 0);
  std::vector<int> rowOf(n + 1, 0), way(n + 1, 0);
  auto cost = [&](int i, int j) -> long double {
    const double c = rows[i - 1][j - 1];
    return std::isnan(c) ? kMissing : c;
  };
  for (int i = 1; i <= n; ++i) {
    rowOf[0] = i;
    int j0 = 0;
    std::vector<long double> minv(n + 1, kInf);
    std::vector<char> used(n + 1, 0);
    do {
      used[j0] = 1;
      const int i0 = rowOf[j0];
      long double delta = kInf;
      int j1 = 0;
      for (int j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const long double cur = cost(i0, j) - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (int j = 0; j <= n; ++j) {
        if (used[j]) {
          u[rowOf[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (rowOf[j0] != 0);
    do {
      const int j1 = way[j0];
      rowOf[j0] = rowOf[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  long double total = 0;
  for (int j = 1; j <= n; ++j) total += cost(rowOf[j], j);
  return total;
}

// A random problem with a complete assignment: a random permutation's entries, plus each other
// entry with probability `density`; each row's entries stored in random order.
Problem RandomProblem(std::mt19937& rng, int32_t n, double density, bool integerCosts,
                      std::vector<std::vector<double>>* dense) {
  std::vector<int32_t> permutation(n);
  std::iota(permutation.begin(), permutation.end(), 1);
  std::shuffle(permutation.begin(), permutation.end(), rng);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> smallInteger(-5, 20);  // many ties
  auto draw = [&] { return integerCosts ? smallInteger(rng) : unit(rng) * 1000 - 100; };
  dense->assign(n, std::vector<double>(n, kNone));
  Problem p;
  p.n = n;
  p.rowStarts.push_back(0);
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<int32_t> rowColumns;
    for (int32_t j = 1; j <= n; ++j) {
      if (j == permutation[i - 1] || unit(rng) < density) rowColumns.push_back(j);
    }
    std::shuffle(rowColumns.begin(), rowColumns.end(), rng);
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
    for (int32_t j : rowColumns) {
      const double c = draw();
      (*dense)[i - 1][j - 1] = c;
      p.costs.push_back(c);
      p.columns.push_back(j);
    }
  }
  p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  return p;
}

TEST(LapTest, RandomProblemsAreSolvedOptimallyWithFeasibleDuals) {
  std::mt19937 rng(20240611);
  int solved = 0;
  for (int32_t n : {1, 2, 3, 4, 5, 7, 10, 16, 25, 40, 64, 100, 150, 200}) {
    for (double density : {0.0, 1.0 / n, 3.0 / n, 0.05, 0.3, 1.0}) {
      for (bool integerCosts : {true, false}) {
        for (int repeat = 0; repeat < 3; ++repeat) {
          SCOPED_TRACE(testing::Message() << "n " << n << " density " << density << " integer "
                                          << integerCosts << " repeat " << repeat);
          std::vector<std::vector<double>> dense;
          const Problem p = RandomProblem(rng, n, density, integerCosts, &dense);
          ASSERT_EQ(Check(p), nullptr);
          const Solution s = Solve(p);
          const double reference = static_cast<double>(ReferenceTotal(n, dense));
          if (integerCosts) {
            ASSERT_EQ(s.total, reference);
          } else {
            ASSERT_NEAR(s.total, reference, 1e-9 * std::max(1.0, std::fabs(reference)));
          }

          double assignedTotal = 0;
          for (int32_t i = 1; i <= n; ++i) {
            const int32_t j = s.rowAssignment[i];
            ASSERT_GE(j, 1);
            ASSERT_LE(j, n);
            ASSERT_EQ(s.columnAssignment[j], i);
            ASSERT_FALSE(std::isnan(dense[i - 1][j - 1]));
            assignedTotal += dense[i - 1][j - 1];
            for (int32_t t = p.rowStarts[i]; t < p.rowStarts[i + 1]; ++t) {
              const int32_t column = p.columns[t];
              const double slack = p.costs[t] - s.rowDuals[i] - s.columnDuals[column];
              if (column == j) {
                ASSERT_NEAR(slack, 0, 1e-9) << "row " << i;
              } else {
                ASSERT_GE(slack, -1e-9) << "row " << i << " column " << column;
              }
            }
          }
          ASSERT_EQ(assignedTotal, s.total);
          ++solved;
        }
      }
    }
  }
  EXPECT_EQ(solved, 14 * 6 * 2 * 3);
}

// The sum of dense[i][column of row i] after checking that the solution is a complete assignment
// of stored entries with duals feasible within `slack` (cost - rowDual - columnDual >= -slack,
// and within `slack` of 0 on the assigned entries).
long double AssignedTotal(const Problem& p, const std::vector<std::vector<double>>& dense,
                          const Solution& s, double slack) {
  long double total = 0;
  for (int32_t i = 1; i <= p.n; ++i) {
    const int32_t j = s.rowAssignment[i];
    EXPECT_TRUE(j >= 1 && j <= p.n && s.columnAssignment[j] == i) << "row " << i;
    if (!(j >= 1 && j <= p.n)) return std::numeric_limits<long double>::quiet_NaN();
    EXPECT_FALSE(std::isnan(dense[i - 1][j - 1])) << "row " << i;
    total += dense[i - 1][j - 1];
    for (int32_t t = p.rowStarts[i]; t < p.rowStarts[i + 1]; ++t) {
      const double reduced = p.costs[t] - s.rowDuals[i] - s.columnDuals[p.columns[t]];
      if (p.columns[t] == j) {
        EXPECT_NEAR(reduced, 0, slack) << "row " << i;
      } else {
        EXPECT_GE(reduced, -slack) << "row " << i << " column " << p.columns[t];
      }
    }
  }
  return total;
}

// Costs of a small scale: gaps far below 2^-23 count. (An absolute tie tolerance of 2^-23 in the
// row reduction made rows take a worse column for good and left duals the search never
// repaired.)
TEST(LapTest, CostsOfSmallScaleGetTheLeastTotal) {
  {
    SCOPED_TRACE("3x3 at 1e-7");
    const Problem p = FromRows({{6e-7, 1e-7, 9e-7}, {8e-7, 7e-7, 8e-7}, {1e-7, 7e-7, 2e-7}});
    const Solution s = Solve(p);
    EXPECT_EQ(s.rowAssignment, (std::vector<int32_t>{kUntouchedIndex, 2, 3, 1}));
    EXPECT_EQ(s.total, 1e-7 + 8e-7 + 1e-7);
  }
  // Integer costs k times a scale: the least sum of k is known exactly, and every gap is at
  // least one scale apart. Real costs are compared with a margin that follows the scale.
  std::mt19937 rng(4711);
  int solved = 0;
  for (double scale : {1e-3, 1e-6, 1e-7, 1e-9, 1e-12, 1e-20, 1e-100}) {
    for (int32_t n : {3, 7, 20, 60, 150}) {
      for (double density : {2.0 / n, 0.2, 1.0}) {
        for (bool integerCosts : {true, false}) {
          SCOPED_TRACE(testing::Message() << "scale " << scale << " n " << n << " density "
                                          << density << " integer " << integerCosts);
          std::vector<std::vector<double>> dense;
          Problem p = RandomProblem(rng, n, density, integerCosts, &dense);
          for (double& c : p.costs) c *= scale;
          ASSERT_EQ(Check(p), nullptr);
          const Solution s = Solve(p);
          const double largest = 1000 * scale;
          const long double total = AssignedTotal(p, dense, s, 1e-9 * largest);
          const long double reference = ReferenceTotal(n, dense);  // in units of the scale
          if (integerCosts) {
            ASSERT_EQ(total, reference);
          } else {
            ASSERT_NEAR(static_cast<double>(total), static_cast<double>(reference), 1e-9 * 1000);
          }
          ++solved;
        }
      }
    }
  }
  EXPECT_EQ(solved, 7 * 5 * 3 * 2);
}

// Checks what a solution promises for any mix of cost scales: a complete assignment of stored
// entries whose total is `reference` to within 1e-9 of the sum of the assigned costs'
// magnitudes, and duals for which cost - rowDual - columnDual >= -1e-9 (|cost| + |rowDual| +
// |columnDual|) on every entry, with equality to the same bound on the assigned ones. A row
// whose dual is DBL_MAX is left out; every other entry of it must lie in a column of dual
// -DBL_MAX, as must its own.
void ExpectOptimalWithinRounding(const Problem& p, const Solution& s, long double reference) {
  double total = 0;  // in row order, as the solver sums
  long double assigned = 0, magnitudes = 0;
  for (int32_t i = 1; i <= p.n; ++i) {
    const int32_t j = s.rowAssignment[i];
    ASSERT_TRUE(j >= 1 && j <= p.n && s.columnAssignment[j] == i) << "row " << i;
    const bool unusable = s.rowDuals[i] == DBL_MAX;
    bool stored = false;
    for (int32_t t = p.rowStarts[i]; t < p.rowStarts[i + 1]; ++t) {
      const int32_t column = p.columns[t];
      const double cost = p.costs[t];
      const double u = s.rowDuals[i], v = s.columnDuals[column];
      if (column == j) {
        stored = true;
        total += cost;
        assigned += cost;
        magnitudes += std::fabs(cost);
      }
      if (unusable) {
        EXPECT_EQ(v, -DBL_MAX) << "row " << i << " column " << column;
        continue;
      }
      const double bound = 1e-9 * (std::fabs(cost) + std::fabs(u) + std::fabs(v));
      const double reduced = cost - u - v;
      EXPECT_GE(reduced, -bound) << "row " << i << " column " << column;
      if (column == j) {
        EXPECT_LE(reduced, bound) << "row " << i;
      }
    }
    ASSERT_TRUE(stored) << "row " << i;
  }
  EXPECT_EQ(total, s.total);
  EXPECT_LE(std::fabs(static_cast<double>(assigned - reference)),
            1e-9 * static_cast<double>(magnitudes))
      << "total " << s.total << ", least " << static_cast<double>(reference);
}

// A problem of n rows, each holding one column of a random permutation (a complete assignment)
// and perRow - 1 further random ones, stored in random order; cost(rng, planted) draws each
// cost, planted telling whether the entry is the permutation's.
template <typename Draw>
Problem MixedProblem(std::mt19937& rng, int32_t n, int32_t perRow, Draw&& cost,
                     std::vector<std::vector<double>>* dense) {
  std::vector<int32_t> permutation(n);
  std::iota(permutation.begin(), permutation.end(), 1);
  std::shuffle(permutation.begin(), permutation.end(), rng);
  dense->assign(n, std::vector<double>(n, kNone));
  Problem p;
  p.n = n;
  p.rowStarts.push_back(0);
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<int32_t> row = {permutation[i - 1]};
    for (int32_t e = 1; e < perRow; ++e) {
      const int32_t j = static_cast<int32_t>(rng() % n) + 1;
      if (std::find(row.begin(), row.end(), j) == row.end()) row.push_back(j);
    }
    std::shuffle(row.begin(), row.end(), rng);
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
    for (int32_t j : row) {
      const double c = cost(rng, j == permutation[i - 1]);
      (*dense)[i - 1][j - 1] = c;
      p.costs.push_back(c);
      p.columns.push_back(j);
    }
  }
  p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  return p;
}

// Costs of very different magnitudes in one problem, and costs that differ only far behind
// their leading digits: no gap is too small to count, whatever the largest cost, and the duals
// prove the total. (A row reduction that took gaps below 2^-23, or below 2^-23 times the
// largest cost under 1, for ties left rows on a worse column with infeasible duals that the
// searches never repaired; searches through costs near 1 round the duals of columns whose
// costs are near 1e-8 by more than 1e-9 of their size.)
TEST(LapTest, MixedCostScalesGetTheLeastTotalAndFeasibleDuals) {
  {
    SCOPED_TRACE("3x3 with one entry of cost 1");
    const Problem p =
        FromRows({{6e-10, 9.2e-9, 1}, {1.7e-9, 6.1e-9, 2.2e-9}, {2.3e-9, 4e-10, 1.4e-9}});
    const Solution s = Solve(p);
    EXPECT_EQ(s.rowAssignment, (std::vector<int32_t>{kUntouchedIndex, 1, 3, 2}));
    ExpectOptimalWithinRounding(p, s, 6e-10L + 2.2e-9L + 4e-10L);
  }
  using Rng = std::mt19937;
  std::uniform_real_distribution<double> unit(0, 1);
  struct Family {
    const char* name;
    std::function<double(Rng&, bool)> cost;
    double large;  // if not 0, the cost of one entry outside the permutation
  };
  const std::vector<Family> families = {
      {"costs below 1e-8 beside one entry of 1", [&](Rng& rng, bool) { return 1e-8 * unit(rng); },
       1},
      {"costs below 1e-8 beside one entry of 1000",
       [&](Rng& rng, bool) { return 1e-8 * unit(rng); }, 1000},
      {"costs 1 + 1e-8 u", [&](Rng& rng, bool) { return 1 + 1e-8 * unit(rng); }, 0},
      {"costs 1e-9 (1 + 1e-6 u)", [&](Rng& rng, bool) { return 1e-9 * (1 + 1e-6 * unit(rng)); }, 0},
      // Costs near 1 are taken on some rows, so that searches run through them.
      {"costs near 1 and below 1e-8, both assigned",
       [&](Rng& rng, bool) { return unit(rng) < 0.2 ? 1 + 1e-8 * unit(rng) : 1e-8 * unit(rng); },
       0},
      {"costs below 1e-8 beside entries from 1e6 to 1e12",
       [&](Rng& rng, bool planted) {
         return !planted && unit(rng) < 0.3 ? std::pow(10.0, 6 + 6 * unit(rng)) : 1e-8 * unit(rng);
       },
       0},
  };
  brindlecove::base::RunWithin(600, "MixedCostScalesGetTheLeastTotalAndFeasibleDuals", [&] {
    Rng rng(24);
    int solved = 0;
    for (const Family& family : families) {
      for (int32_t n : {4, 12, 40, 150}) {
        for (int32_t perRow : {3, 10, 50}) {
          for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE(testing::Message() << family.name << ", n " << n << ", " << perRow
                                            << " per row, repeat " << repeat);
            // With one large entry: the large cost replaces the draw of a random entry outside
            // the permutation.
            int64_t untilLarge = family.large > 0 ? static_cast<int64_t>(rng() % n) : -1;
            auto cost = [&](Rng& r, bool planted) {
              const double c = family.cost(r, planted);
              return !planted && untilLarge-- == 0 ? family.large : c;
            };
            std::vector<std::vector<double>> dense;
            const Problem p = MixedProblem(rng, n, perRow, cost, &dense);
            ASSERT_EQ(Check(p), nullptr);
            ExpectOptimalWithinRounding(p, Solve(p), ReferenceTotal(n, dense));
            ++solved;
          }
        }
      }
    }
    EXPECT_EQ(solved, 6 * 4 * 3 * 3);
  });
}

// The solver looks at the floating-point exception flags to learn whether its arithmetic
// rounded; a flag the caller's own arithmetic raised is still raised afterwards.
TEST(LapTest, CallersInexactFlagIsKept) {
  const Problem p = FromRows({{4, 1, 3}, {2, 0, 5}, {3, 2, 2}});  // solved without rounding
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double third = 1;
  third = third / 3;  // raises FE_INEXACT
  ASSERT_NE(std::fetestexcept(FE_INEXACT), 0);
  ExpectSolution(Solve(p), {2, 1, 3}, {2, 1, 3}, {2, 1, 1}, {1, -1, 1}, 5);
  EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
}

// Arrays of `count` elements mapped without reserving memory: only the pages written are ever
// backed.
template <typename T>
class SparseArray {
 public:
  explicit SparseArray(size_t count) : bytes_(count * sizeof(T)) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
  }
  ~SparseArray() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  SparseArray(const SparseArray&) = delete;
  SparseArray& operator=(const SparseArray&) = delete;
  T* data() const { return data_; }

 private:
  size_t bytes_;
  T* data_;
};

// Entries at the very end of arrays of 2^31 - 1 elements, the most that int32 positions reach:
// the check and the solver step through positions up to 2147483646 without overflowing (with
// UBSan, build-san fails an overflow), and solve as they do at the start of the arrays.
TEST(LapTest, EntriesAtTheTopOfThePositionRange) {
  constexpr size_t kCount = std::numeric_limits<int32_t>::max();
  SparseArray<double> costs(kCount);
  SparseArray<int32_t> columns(kCount);
  if (costs.data() == nullptr || columns.data() == nullptr) {
    GTEST_SKIP() << "cannot map 24 GiB of address space without reserving it";
  }
  std::mt19937 rng(99);
  std::vector<Problem> problems = {
      FromRows({{0, 1, 4}, {3, 3, 1}, {4, 2, 0}}),
      FromRows({{0, 6, 8, 9, 2},
                {kNone, 6, 9, 2, 6},
                {8, 1, 8, 7, 1},
                {7, 6, 7, 0, kNone},
                {9, 8, 9, 3, 6}}),
  };
  for (int32_t n : {40, 300}) {
    for (bool integerCosts : {true, false}) {
      std::vector<std::vector<double>> dense;
      problems.push_back(RandomProblem(rng, n, 12.0 / n, integerCosts, &dense));
    }
  }
  for (size_t k = 0; k < problems.size(); ++k) {
    SCOPED_TRACE(k);
    const Problem& p = problems[k];
    const Solution expected = Solve(p);
    // The same problem with its last entry at position 2^31 - 2.
    const size_t offset = kCount - p.costs.size();
    std::copy(p.costs.begin(), p.costs.end(), costs.data() + offset);
    std::copy(p.columns.begin(), p.columns.end(), columns.data() + offset);
    std::vector<int32_t> rowStarts = p.rowStarts;
    for (size_t i = 1; i < rowStarts.size(); ++i) rowStarts[i] += static_cast<int32_t>(offset);
    ASSERT_EQ(rowStarts.back(), std::numeric_limits<int32_t>::max());
    ASSERT_EQ(CheckLapInput(p.n, costs.data(), kCount, columns.data(), kCount, rowStarts.data(),
                            rowStarts.size()),
              nullptr);
    const size_t size = static_cast<size_t>(p.n) + 1;
    Solution s{
        std::vector<int32_t>(size, kUntouchedIndex), std::vector<int32_t>(size, kUntouchedIndex),
        std::vector<double>(size, kUntouchedDual), std::vector<double>(size, kUntouchedDual)};
    s.total = lap(p.n, costs.data(), columns.data(), rowStarts.data(), s.rowAssignment.data(),
                  s.columnAssignment.data(), s.rowDuals.data(), s.columnDuals.data());
    EXPECT_EQ(s.rowAssignment, expected.rowAssignment);
    EXPECT_EQ(s.columnAssignment, expected.columnAssignment);
    EXPECT_EQ(s.rowDuals, expected.rowDuals);
    EXPECT_EQ(s.columnDuals, expected.columnDuals);
    EXPECT_EQ(s.total, expected.total);
  }
}

// rowStarts may hold more than n + 2 elements; the rest is not read.
TEST(CheckLapInputTest, AcceptsLongerRowStarts) {
  Problem p = FromRows({{0, 1, 4}, {3, 3, 1}, {4, 2, 0}});
  p.rowStarts.insert(p.rowStarts.end(), {-7, 1 << 30, 0});
  ASSERT_EQ(Check(p), nullptr);
  ExpectSolution(Solve(p), {1, 2, 3}, {1, 2, 3}, {0, 2, 1}, {0, 1, -1}, 3);
}

// The assignment and duals of a set of sparse problems, reduced to one number. Which of several
// equally cheap assignments the solver returns, and its duals to the last bit, follow from the
// order in which the search takes columns: the number below was recorded with the solver whose
// search swept every column for each next least cost, and a faster search must keep it.
uint64_t SolutionFingerprint() {
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  auto mix = [&hash](uint64_t value) {
    for (int b = 0; b < 64; b += 8) hash = (hash ^ ((value >> b) & 0xff)) * 1099511628211u;
  };
  uint64_t state = 2024;  // splitmix64: the same problems from every standard library
  auto next = [&state] {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  for (int32_t n : {40, 300, 3000}) {
    for (int32_t perRow : {3, 10, 40}) {
      for (int costRange : {4, 1000, 0}) {
        // One column of a random permutation and perRow - 1 random ones per row (40: rows long
        // enough to be scanned as dense ones, nearly full at n = 40); integer costs
        // from 1 to costRange (many ties with 4), or real ones from 1 to 1000 (0), so that every
        // problem has costs of magnitude 1 and above.
        std::vector<int32_t> permutation(n);
        std::iota(permutation.begin(), permutation.end(), 1);
        for (int32_t i = n - 1; i > 0; --i)
          std::swap(permutation[i], permutation[next() % (i + 1)]);
        Problem p;
        p.n = n;
        p.rowStarts.push_back(0);
        for (int32_t i = 0; i < n; ++i) {
          p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
          std::vector<int32_t> row = {permutation[i]};
          for (int32_t e = 1; e < perRow; ++e) {
            const int32_t j = static_cast<int32_t>(next() % n) + 1;
            if (std::find(row.begin(), row.end(), j) == row.end()) row.push_back(j);
          }
          for (int32_t j : row) {
            p.columns.push_back(j);
            p.costs.push_back(costRange > 0
                                  ? static_cast<double>(next() % costRange + 1)
                                  : 1 + static_cast<double>(next() >> 11) * 0x1p-53 * 999);
          }
        }
        p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
        const Solution s = Solve(p);
        for (int32_t k = 1; k <= n; ++k) {
          mix(static_cast<uint32_t>(s.rowAssignment[k]));
          mix(static_cast<uint32_t>(s.columnAssignment[k]));
          uint64_t bits;
          std::memcpy(&bits, &s.rowDuals[k], sizeof bits);
          mix(bits);
          std::memcpy(&bits, &s.columnDuals[k], sizeof bits);
          mix(bits);
        }
      }
    }
  }
  return hash;
}

TEST(LapTest, SolutionsAsTheyHaveAlwaysBeen) {
  EXPECT_EQ(SolutionFingerprint(), 11738439997950144862u);
}

struct BadInput {
  const char* name;
  int32_t n;
  std::vector<double> costs;
  std::vector<int32_t> columns;
  std::vector<int32_t> rowStarts;
  const char* message;
};

TEST(CheckLapInputTest, RefusesInputTheSolverCannotUse) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<BadInput> cases = {
      {"negative size", -1, {}, {}, {0}, "problemSize must be from 0 to 2147483645."},
      {"size beyond int32",
       std::numeric_limits<int32_t>::max() - 1,
       {},
       {},
       {0},
       "problemSize must be from 0 to 2147483645."},
      {"rowStarts too short",
       2,
       {1, 1},
       {1, 2},
       {0, 0, 1},
       "rowStarts must have at least problemSize + 2 elements."},
      {"first row starts before 0",
       1,
       {1},
       {1},
       {0, -1, 1},
       "rowStarts must point inside costs and entryColumns."},
      {"last row ends beyond costs",
       2,
       {1, 1, 1},
       {1, 2, 1, 2},
       {0, 0, 2, 4},
       "rowStarts must point inside costs and entryColumns."},
      {"last row ends beyond columns",
       2,
       {1, 1, 1, 1},
       {1, 2, 1},
       {0, 0, 2, 4},
       "rowStarts must point inside costs and entryColumns."},
      {"decreasing", 2, {1, 1, 1, 1}, {1, 2, 1, 2}, {0, 0, 3, 2}, "rowStarts must not decrease."},
      {"column 0",
       2,
       {1, 1},
       {1, 0},
       {0, 0, 1, 2},
       "column numbers must be from 1 to problemSize."},
      {"column above n",
       2,
       {1, 1},
       {1, 3},
       {0, 0, 1, 2},
       "column numbers must be from 1 to problemSize."},
      {"repeated column",
       2,
       {1, 1, 1},
       {1, 1, 2},
       {0, 0, 2, 3},
       "a column appears twice in one row."},
      {"NaN cost",
       1,
       {kNone},
       {1},
       {0, 0, 1},
       "costs must be finite and at most 1e200 in magnitude."},
      {"infinite cost",
       1,
       {-inf},
       {1},
       {0, 0, 1},
       "costs must be finite and at most 1e200 in magnitude."},
      {"huge cost",
       1,
       {1e201},
       {1},
       {0, 0, 1},
       "costs must be finite and at most 1e200 in magnitude."},
      {"empty row",
       2,
       {1, 1},
       {1, 2},
       {0, 0, 0, 2},
       "the stored entries admit no complete assignment."},
      {"empty column",
       2,
       {1, 1},
       {1, 1},
       {0, 0, 1, 2},
       "the stored entries admit no complete assignment."},
      // Rows 1 to 3 share columns 1 and 2 only, although every row and column has entries.
      {"three rows on two columns",
       4,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 2, 1, 1, 2, 3, 4},
       {0, 0, 2, 4, 6, 8},
       "the stored entries admit no complete assignment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* message = CheckLapInput(c.n, c.costs.data(), c.costs.size(), c.columns.data(),
                                        c.columns.size(), c.rowStarts.data(), c.rowStarts.size());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message), c.message);
  }
}

// A long chain of rows that can only be satisfied by one augmenting path through all of them.
TEST(CheckLapInputTest, AcceptsProblemsNeedingLongAugmentingPaths) {
  const int32_t n = 3000;
  Problem p;
  p.n = n;
  p.rowStarts.push_back(0);
  // Row i holds columns i and i + 1 (cheaper first), the last row column 1 only: the greedy
  // start gives rows 1 to n - 1 the wrong column and one path of n rows fixes it.
  for (int32_t i = 1; i <= n; ++i) {
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
    if (i < n) {
      p.columns.insert(p.columns.end(), {i, i + 1});
      p.costs.insert(p.costs.end(), {1, 2});
    } else {
      p.columns.push_back(1);
      p.costs.push_back(5);
    }
  }
  p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  ASSERT_EQ(Check(p), nullptr);
  const Solution s = Solve(p);
  EXPECT_EQ(s.total, 2.0 * (n - 1) + 5);
  for (int32_t i = 1; i < n; ++i) ASSERT_EQ(s.rowAssignment[i], i + 1);
  EXPECT_EQ(s.rowAssignment[n], 1);
}

// When the row reduction leaves a row with no reachable free column, the search says so instead
// of walking an unfinished path. (Other problems without a complete assignment can keep the row
// reduction busy for very long: CheckLapInput() refuses them first.)
TEST(LapTest, SearchReportsRowWithoutReachableFreeColumn) {
  const double x = kNone;
  const std::vector<std::vector<std::vector<double>>> problems = {
      {{1, x}, {2, x}},
      {{x, 1, x}, {x, 2, x}, {1, 2, 3}},
      {{x, x}, {1, 2}},
  };
  for (size_t k = 0; k < problems.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(std::isnan(Solve(FromRows(problems[k])).total));
  }
}

// Single-entry rows price their columns at infinity; rows that then compete for fewer columns
// than they are lower the prices by the gaps of costs near 1e151 at each turn, a race that would
// not end before the prices reached -1e308. The row reduction gives up after a bounded number of
// turns and the search finds the only complete assignment.
TEST(LapTest, RowsOutbiddingEachOtherForFewColumnsEndQuickly) {
  const double x = kNone;
  const double e = 1e150;
  const Problem p = FromRows({
      {x, 64 * e, 91 * e, x, x, x, x},
      {10 * e, 2 * e, 91 * e, x, x, x, x},
      {x, x, x, -128 * e, x, -75 * e, x},
      {x, x, x, -1 * e, x, x, x},
      {x, 10 * e, 64 * e, x, x, -75 * e, x},
      {x, x, x, x, x, x, 53 * e},
      {-1e200, x, -1 * e, 127 * e, 75 * e, x, 37 * e},
  });
  ASSERT_EQ(Check(p), nullptr);
  const Solution s = Solve(p);
  EXPECT_EQ(s.rowAssignment, (std::vector<int32_t>{kUntouchedIndex, 3, 1, 6, 4, 2, 7, 5}));
  EXPECT_EQ(s.total, 91 * e + 10 * e - 75 * e - 1 * e + 10 * e + 53 * e + 75 * e);
}

// Small random patterns, many without a complete assignment: the check agrees with an
// exhaustive search over permutations, and whatever it accepts is solved optimally.
TEST(CheckLapInputTest, FindsCompleteAssignmentsExactlyWhenTheyExist) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    const int32_t n = 1 + round % 7;
    const double density = 0.15 + 0.1 * (round % 6);
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, kNone));
    for (auto& row : rows) {
      for (double& c : row) {
        if (unit(rng) < density) c = std::floor(unit(rng) * 10);
      }
    }
    SCOPED_TRACE(round);
    std::vector<int> permutation(n);
    std::iota(permutation.begin(), permutation.end(), 0);
    bool complete = false;
    double best = std::numeric_limits<double>::infinity();
    do {
      double total = 0;
      for (int32_t i = 0; i < n; ++i) total += rows[i][permutation[i]];
      if (!std::isnan(total)) {
        complete = true;
        best = std::min(best, total);
      }
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    const Problem p = FromRows(rows);
    const char* message = Check(p);
    if (!complete) {
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(std::string(message), "the stored entries admit no complete assignment.");
      ++refused;
      continue;
    }
    ASSERT_EQ(message, nullptr);
    EXPECT_EQ(Solve(p).total, best);
  }
  EXPECT_GT(refused, 50);
  EXPECT_LT(refused, 350);
}

}  // namespace
