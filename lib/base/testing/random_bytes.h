// Test-only: bytes from a fixed seed, the same every run, so that a misplaced byte shows in a
// comparison.
#ifndef BRINDLECOVE_LIB_BASE_TESTING_RANDOM_BYTES_H_
#define BRINDLECOVE_LIB_BASE_TESTING_RANDOM_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace brindlecove {
namespace base {

// `n` bytes from `seed`: the draws of a 64-bit Mersenne Twister, low byte first.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    for (int b = 0; b < 8; ++b) s[i + b] = static_cast<char>(v >> (8 * b));
  }
  for (; i < n; ++i) s[i] = static_cast<char>(gen());
  return s;
}

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_TESTING_RANDOM_BYTES_H_
