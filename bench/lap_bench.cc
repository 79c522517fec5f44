// The assignment problems of the matchwell benchmark: writes each to DIR/NAME.lap for the Octave
// and Python sides to read, and times CheckLapInput() and lap() on it here, without the host, so
// that the host's share of a matchwell call shows (details on standard error).
// Usage: lap_bench DIR [RUNS [NAME...]]  (default 5 runs, the default problems). Prints the
// names of the problems written. A NAME is one of
//   nN_kK        N rows, the diagonal and K - 1 further random columns per row, integer costs
//                from 1 to 1000 (K >= N: dense);
//   nN_kK_int    N rows, one column of a random permutation and K - 1 further random columns per
//                row (duplicates dropped), integer costs from 1 to 1000;
//   nN_kK_real   the same with real costs uniform in [0.001, 1.001).
// With 0 runs the problems are only written.
//
// A problem file holds, little-endian: int32 n, int64 entry count m, then int32 rowStarts[n + 2]
// (element 0 is 0), int32 entryColumns[m] (1 to n), double costs[m]; row i's entries are
// positions rowStarts[i] to rowStarts[i + 1] - 1, columns ascending within a row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assignment/lap.h"
#include "bench/bench_util.h"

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

// Each row holds one column of a random permutation (so a complete assignment exists) and
// perRow - 1 further random columns, a repeated one dropped, stored in ascending column order;
// costs are integers from 1 to 1000 or reals uniform in [0.001, 1.001).
Problem MakePlantedProblem(uint64_t seed, int32_t n, int32_t perRow, bool realCosts) {
  Random rng{seed};
  Problem p;
  p.name = "n" + std::to_string(n) + "_k" + std::to_string(perRow) + (realCosts ? "_real" : "_int");
  p.n = n;
  p.rowStarts.assign(2, 0);
  std::vector<int32_t> permutation(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) permutation[i] = i + 1;
  for (int32_t i = n - 1; i > 0; --i) std::swap(permutation[i], permutation[rng.Below(i + 1)]);
  std::vector<int32_t> row;
  for (int32_t i = 1; i <= n; ++i) {
    row.assign(1, permutation[i - 1]);
    for (int32_t e = 1; e < perRow; ++e) row.push_back(rng.Below(n) + 1);
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (int32_t j : row) {
      p.columns.push_back(j);
      p.costs.push_back(realCosts ? 0.001 + static_cast<double>(rng.Next() >> 11) * 0x1p-53
                                  : static_cast<double>(rng.Below(1000) + 1));
    }
    p.rowStarts.push_back(static_cast<int32_t>(p.costs.size()));
  }
  return p;
}

// The problem a NAME stands for (see the top of this file), drawn from `seed` or, when it is 0,
// from a seed made of the name; false if NAME is none.
bool MakeNamedProblem(const std::string& name, uint64_t seed, Problem* p) {
  long n = 0, perRow = 0;
  int used = 0;
  if (std::sscanf(name.c_str(), "n%ld_k%ld%n", &n, &perRow, &used) != 2 || n < 1 || n > 100000000 ||
      perRow < 1 || perRow > n) {
    return false;
  }
  const std::string family = name.substr(static_cast<size_t>(used));
  if (seed == 0) {  // FNV-1a: the same seed on every machine
    seed = 14695981039346656037u;
    for (unsigned char ch : name) seed = (seed ^ ch) * 1099511628211u;
  }
  if (family.empty()) {
    *p = MakeProblem(seed, static_cast<int32_t>(n), static_cast<int32_t>(perRow));
  } else if (family == "_int" || family == "_real") {
    *p = MakePlantedProblem(seed, static_cast<int32_t>(n), static_cast<int32_t>(perRow),
                            family == "_real");
  } else {
    return false;
  }
  return true;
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

template <typename F>
double Milliseconds(F&& f) {
  const bench::Clock::time_point start = bench::Clock::now();
  f();
  return 1e3 * bench::Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lap_bench DIR [runs [NAME...]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
  struct Case {
    std::string name;
    uint64_t seed;  // 0: made of the name
  };
  // The first seven keep the seeds they always had, so their figures stay comparable.
  std::vector<Case> cases = {{"n1000_k10", 1},   {"n1000_k100", 2},     {"n5000_k10", 3},
                             {"n5000_k100", 4},  {"n20000_k10", 5},     {"n20000_k100", 6},
                             {"n2000_k2000", 7}, {"n200000_k3_real", 0}};
  if (argc > 3) {
    cases.clear();
    for (int a = 3; a < argc; ++a) cases.push_back({argv[a], 0});
  }
  std::fprintf(stderr, "lap_bench: C++ medians of %d runs\n%-18s %10s %10s %14s\n", runs, "problem",
               "check ms", "lap ms", "total cost");
  for (const Case& c : cases) {
    Problem p;
    if (!MakeNamedProblem(c.name, c.seed, &p)) {
      std::fprintf(stderr, "lap_bench: no such problem: %s\n", c.name.c_str());
      return 2;
    }
    if (!Write(p, dir + "/" + p.name + ".lap")) {
      std::fprintf(stderr, "lap_bench: cannot write %s/%s.lap\n", dir.c_str(), p.name.c_str());
      return 1;
    }
    std::printf("%s\n", p.name.c_str());
    std::fflush(stdout);
    if (runs == 0) continue;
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
    std::fprintf(stderr, "%-18s %10.3f %10.3f %14.6f\n", p.name.c_str(), bench::Median(checkMs),
                 bench::Median(lapMs), total);
  }
  return 0;
}
