// Times lap() and its input check on random sparse problems and one dense problem, reporting the
// median of several runs. Usage: lap_bench [runs]  (default 5).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "assignment/lap.h"

namespace {

struct Problem {
  int32_t n = 0;
  std::vector<double> costs;
  std::vector<int32_t> columns;
  std::vector<int32_t> rowStarts;
};

// Each row holds `perRow` distinct columns in random order, one of them from a random
// permutation so that a complete assignment exists; costs are uniform in [0, 1000) or integers
// from 0 to 99 (many ties).
Problem RandomProblem(uint32_t seed, int32_t n, int32_t perRow, bool integerCosts) {
  std::mt19937 rng(seed);
  std::vector<int32_t> permutation(n);
  std::iota(permutation.begin(), permutation.end(), 1);
  std::shuffle(permutation.begin(), permutation.end(), rng);
  std::uniform_int_distribution<int32_t> column(1, n);
  std::uniform_real_distribution<double> cost(0, 1000);
  std::uniform_int_distribution<int> integerCost(0, 99);
  Problem p;
  p.n = n;
  p.rowStarts.push_back(0);
  std::vector<int32_t> lastRow(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> row;
  for (int32_t i = 1; i <= n; ++i) {
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
    row.assign(1, permutation[i - 1]);
    lastRow[row[0]] = i;
    if (perRow >= n) {
      row.resize(n);
      std::iota(row.begin(), row.end(), 1);
    } else {
      while (static_cast<int32_t>(row.size()) < perRow) {
        const int32_t j = column(rng);
        if (lastRow[j] == i) continue;
        lastRow[j] = i;
        row.push_back(j);
      }
    }
    std::shuffle(row.begin(), row.end(), rng);
    for (int32_t j : row) {
      p.columns.push_back(j);
      p.costs.push_back(integerCosts ? integerCost(rng) : cost(rng));
    }
  }
  p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  return p;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t m = values.size() / 2;
  return values.size() % 2 == 1 ? values[m] : (values[m - 1] + values[m]) / 2;
}

template <typename F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Case {
    int32_t n, perRow;
  };
  const Case cases[] = {{1000, 10},  {1000, 100},  {5000, 10},  {5000, 100},
                        {20000, 10}, {20000, 100}, {2000, 2000}};
  std::printf("median of %d runs, each on its own random problem\n", runs);
  std::printf("%7s %8s %6s %12s %12s %14s\n", "n", "per row", "costs", "lap ms", "check ms",
              "total cost");
  for (const Case& c : cases) {
    for (bool integerCosts : {false, true}) {
      std::vector<double> lapSeconds, checkSeconds;
      double total = 0;
      for (int run = 0; run < runs; ++run) {
        const Problem p = RandomProblem(1000 + run, c.n, c.perRow, integerCosts);
        const size_t size = static_cast<size_t>(p.n) + 1;
        std::vector<int32_t> rowAssignment(size), columnAssignment(size);
        std::vector<double> rowDuals(size), columnDuals(size);
        const char* refusal = nullptr;
        checkSeconds.push_back(Seconds([&] {
          refusal = CheckLapInput(p.n, p.costs.data(), p.costs.size(), p.columns.data(),
                                  p.columns.size(), p.rowStarts.data(), p.rowStarts.size());
        }));
        if (refusal != nullptr) {
          std::fprintf(stderr, "refused: %s\n", refusal);
          return 1;
        }
        lapSeconds.push_back(Seconds([&] {
          total =
              lap(p.n, p.costs.data(), p.columns.data(), p.rowStarts.data(), rowAssignment.data(),
                  columnAssignment.data(), rowDuals.data(), columnDuals.data());
        }));
      }
      std::printf("%7d %8d %6s %12.2f %12.2f %14.6g\n", c.n, c.perRow,
                  integerCosts ? "int" : "real", Median(lapSeconds) * 1e3,
                  Median(checkSeconds) * 1e3, total);
    }
  }
  return 0;
}
