// The distance kernels alone, on points shared with the Octave and Python parts of the benchmark.
//   distmat_bench points FILE N M           writes N first and M second points, three coordinates
//                                           each, column-major doubles, fixed seed, to FILE
//   distmat_bench time FILE N M DIM RUNS    times calcDistMatrix{DIM}D on the first DIM
//                                           coordinates of those points, RUNS times after one
//                                           warm-up, and prints a line of times in ms for each of
//     fresh_numpy  output allocated per call as numpy allocates cdist's result (malloc, then
//                  huge-page advice from 4 MB on), so that both pay the same page faults
//     fresh_plain  output allocated per call with plain malloc (4 KB page faults)
//     reused       one output buffer, allocated and touched once, written by every call
//     fill         std::fill of that reused buffer: the memory's own write cost
// The free after each fresh call is outside the timed region, as it is for cdist.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "distance/distmat.h"

namespace {

using Clock = std::chrono::steady_clock;

void Print(const char* what, const std::vector<double>& times) {
  std::printf("%s", what);
  for (double t : times) std::printf(" %.4g", t);
  std::printf("\n");
}

int WritePoints(const char* file, long n, long m) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::vector<double> points(static_cast<size_t>(n + m) * 3);
  for (double& x : points) x = coordinate(rng);
  FILE* f = std::fopen(file, "wb");
  if (f == nullptr ||
      std::fwrite(points.data(), sizeof(double), points.size(), f) != points.size() ||
      std::fclose(f) != 0) {
    std::perror(file);
    return 1;
  }
  return 0;
}

// numpy's own large-array allocation on Linux (numpy/core/src/multiarray/alloc.c).
double* AllocateLikeNumpy(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p != nullptr && bytes >= (size_t{1} << 22)) {
    const uintptr_t offset = 4096 - reinterpret_cast<uintptr_t>(p) % 4096;
    madvise(static_cast<char*>(p) + offset, bytes - offset, MADV_HUGEPAGE);
  }
  return static_cast<double*>(p);
}

int Time(const char* file, long n, long m, int dimension, int runs) {
  std::vector<double> points(static_cast<size_t>(n + m) * 3);
  FILE* f = std::fopen(file, "rb");
  if (f == nullptr ||
      std::fread(points.data(), sizeof(double), points.size(), f) != points.size()) {
    std::perror(file);
    return 1;
  }
  std::fclose(f);
  const double* first = points.data();
  const double* second = first + 3 * n;
  auto kernel = dimension == 1   ? calcDistMatrix1D
                : dimension == 2 ? calcDistMatrix2D
                                 : calcDistMatrix3D;
  const size_t count = static_cast<size_t>(n) * m;

  auto fresh = [&](bool numpy) {
    std::vector<double> times;
    for (int r = 0; r <= runs; ++r) {  // run 0 warms up
      const auto start = Clock::now();
      double* out = numpy ? AllocateLikeNumpy(count * sizeof(double))
                          : static_cast<double*>(std::malloc(count * sizeof(double)));
      if (out == nullptr) std::abort();
      kernel(out, first, second, static_cast<int32_t>(n), static_cast<int32_t>(m));
      const auto stop = Clock::now();
      if (r > 0) times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
      std::free(out);
    }
    return times;
  };
  Print("fresh_numpy", fresh(true));
  Print("fresh_plain", fresh(false));

  std::vector<double> out(count, -1.0);
  std::vector<double> reused, fill;
  for (int r = 0; r <= runs; ++r) {
    auto start = Clock::now();
    kernel(out.data(), first, second, static_cast<int32_t>(n), static_cast<int32_t>(m));
    auto stop = Clock::now();
    if (r > 0) reused.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    start = Clock::now();
    std::fill(out.begin(), out.end(), static_cast<double>(r));
    stop = Clock::now();
    if (r > 0) fill.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  Print("reused", reused);
  Print("fill", fill);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "points") == 0) {
    return WritePoints(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  }
  if (argc == 7 && std::strcmp(argv[1], "time") == 0) {
    const int dimension = std::atoi(argv[5]);
    if (dimension >= 1 && dimension <= 3) {
      return Time(argv[2], std::atol(argv[3]), std::atol(argv[4]), dimension, std::atoi(argv[6]));
    }
  }
  std::fprintf(stderr,
               "usage: distmat_bench points FILE N M\n"
               "       distmat_bench time FILE N M DIM RUNS\n");
  return 2;
}
