// What the benchmark programs share: timing, medians, and ending the run on a failure.
#ifndef BRINDLECOVE_BENCH_BENCH_UTIL_H_
#define BRINDLECOVE_BENCH_BENCH_UTIL_H_

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ends the program, naming it and `what`, when the status `s` (anything with ok() and
// message()) is a failure: a figure taken after a failure would mean nothing.
template <typename S>
void Check(const S& s, const char* what) {
  if (s.ok()) return;
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, s.message().c_str());
  std::exit(1);
}

}  // namespace bench

#endif  // BRINDLECOVE_BENCH_BENCH_UTIL_H_
