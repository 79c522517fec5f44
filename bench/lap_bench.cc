// The assignment problems of the matchwell benchmark: writes each to DIR/NAME.lap for the Octave
// and Python sides to read, and times CheckLapInput() and lap() on it here, without the host, so
// that the host's share of a matchwell call shows (details on standard error).
// Usage: lap_bench DIR [runs]  (default 5 runs).
//
// A problem file holds, little-endian: int32 n, int64 entry count m, then int32 rowStarts[n + 2]
// (element 0 is 0), int32 entryColumns[m] (1 to n), double costs[m]; row i's entries are
// positions rowStarts[i] to rowStarts[i + 1] - 1, columns ascending within a row.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assignment/lap.h"

namespace {

struct Problem {
  std::string name;
  int32_t n = 0;
  std::vector<double> costs;
  std::vector<int32_t> columns;
  std::vector<int32_t> rowStarts;
};

// splitmix64: the same problems from every standard library, unlike std's distributions.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  int32_t Below(int32_t bound) {
    return static_cast<int32_t>(Next() % static_cast<uint64_t>(bound));
  }
};

// Each row holds its diagonal entry (so a complete assignment exists) and perRow - 1 other
// distinct random columns, stored in ascending column order as a sparse matrix would give them;
// costs are integers from 1 to 1000.
Problem MakeProblem(uint64_t seed, int32_t n, int32_t perRow) {
  Random rng{seed};
  Problem p;
  p.name = "n" + std::to_string(n) + "_k" + std::to_string(perRow);
  p.n = n;
  p.rowStarts.assign(2, 0);
  std::vector<int32_t> lastRow(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> row;
  for (int32_t i = 1; i <= n; ++i) {
    row.assign(1, i);
    lastRow[i] = i;
    if (perRow >= n) {
      row.resize(n);
      for (int32_t j = 1; j <= n; ++j) row[j - 1] = j;
    } else {
      while (static_cast<int32_t>(row.size()) < perRow) {
        const int32_t j = rng.Below(n) + 1;
        if (lastRow[j] == i) continue;
        lastRow[j] = i;
        row.push_back(j);
      }
      std::sort(row.begin(), row.end());
    }
    for (int32_t j : row) {
      p.columns.push_back(j);
      p.costs.push_back(rng.Below(1000) + 1);
    }
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  }
  return p;
}

bool Write(const Problem& p, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const int64_t m = static_cast<int64_t>(p.costs.size());
  bool ok =
      std::fwrite(&p.n, sizeof p.n, 1, f) == 1 && std::fwrite(&m, sizeof m, 1, f) == 1 &&
      std::fwrite(p.rowStarts.data(), sizeof(int32_t), p.rowStarts.size(), f) ==
          p.rowStarts.size() &&
      std::fwrite(p.columns.data(), sizeof(int32_t), p.columns.size(), f) == p.columns.size() &&
      std::fwrite(p.costs.data(), sizeof(double), p.costs.size(), f) == p.costs.size();
  return std::fclose(f) == 0 && ok;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t m = values.size() / 2;
  return values.size() % 2 == 1 ? values[m] : (values[m - 1] + values[m]) / 2;
}

template <typename F>
double Milliseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lap_bench DIR [runs]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  struct Case {
    int32_t n, perRow;
  };
  const Case cases[] = {{1000, 10},  {1000, 100},  {5000, 10},  {5000, 100},
                        {20000, 10}, {20000, 100}, {2000, 2000}};
  std::fprintf(stderr, "lap_bench: C++ medians of %d runs\n%-14s %10s %10s %12s\n", runs, "problem",
               "check ms", "lap ms", "total cost");
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const Problem p = MakeProblem(seed++, c.n, c.perRow);
    if (!Write(p, dir + "/" + p.name + ".lap")) {
      std::fprintf(stderr, "lap_bench: cannot write %s/%s.lap\n", dir.c_str(), p.name.c_str());
      return 1;
    }
    std::printf("%s\n", p.name.c_str());
    const size_t size = static_cast<size_t>(p.n) + 1;
    std::vector<int32_t> rowAssignment(size), columnAssignment(size);
    std::vector<double> rowDuals(size), columnDuals(size);
    std::vector<double> checkMs, lapMs;
    double total = 0;
    for (int run = 0; run < runs; ++run) {
      const char* refusal = nullptr;
      checkMs.push_back(Milliseconds([&] {
        refusal = CheckLapInput(p.n, p.costs.data(), p.costs.size(), p.columns.data(),
                                p.columns.size(), p.rowStarts.data(), p.rowStarts.size());
      }));
      if (refusal != nullptr) {
        std::fprintf(stderr, "lap_bench: %s refused: %s\n", p.name.c_str(), refusal);
        return 1;
      }
      lapMs.push_back(Milliseconds([&] {
        total = lap(p.n, p.costs.data(), p.columns.data(), p.rowStarts.data(), rowAssignment.data(),
                    columnAssignment.data(), rowDuals.data(), columnDuals.data());
      }));
    }
    std::fprintf(stderr, "%-14s %10.3f %10.3f %12.0f\n", p.name.c_str(), Median(checkMs),
                 Median(lapMs), total);
  }
  return 0;
}
