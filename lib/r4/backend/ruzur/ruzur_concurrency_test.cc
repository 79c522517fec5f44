// The reader beside other threads: one open reader called from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/testing/watchdog.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/open.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace {

constexpr uint64_t kPageValues = 2048;  // uint64 values in one 16384-byte page

DatasetInfo Uint64Dataset(const std::string& name) {
  DatasetInfo info;
  info.name = name;
  info.type = base::kUint64;
  info.rank = 1;
  return info;
}

class RuzurConcurrencyTest : public testing::TempDirTest {};

// Reads of one reader from several threads each get their own range; every call moves the file
// position that all the reader's datasets share.
TEST_F(RuzurConcurrencyTest, ThreadsShareOneReader) {
  // Three datasets interleaved page by page, each ending in a partial page; element k of
  // dataset d holds Value(d, k).
  constexpr int kDatasets = 3;
  const uint64_t entries[kDatasets] = {40 * kPageValues + 77, 25 * kPageValues + 1000, 500};
  auto value = [](int d, uint64_t k) { return (uint64_t(d) << 40) + k * k; };
  {
    std::unique_ptr<Vault> writer = Create("shared");
    ASSERT_NE(writer, nullptr);
    for (int d = 0; d < kDatasets; ++d) {
      ASSERT_TRUE(writer->CreateDataset(Uint64Dataset("/d" + std::to_string(d))).ok());
    }
    uint64_t written[kDatasets] = {0, 0, 0};
    for (bool more = true; more;) {
      more = false;
      for (int d = 0; d < kDatasets; ++d) {
        const uint64_t n = std::min(kPageValues, entries[d] - written[d]);
        if (n == 0) continue;
        std::vector<uint64_t> values(n);
        for (uint64_t k = 0; k < n; ++k) values[k] = value(d, written[d] + k);
        ASSERT_TRUE(writer->Append("/d" + std::to_string(d), n, values.data()).ok());
        written[d] += n;
        more = true;
      }
    }
    ASSERT_TRUE(writer->Close().ok());
  }
  std::unique_ptr<Vault> reader = Reopen("shared");
  ASSERT_NE(reader, nullptr);
  constexpr int kThreads = 4;
  constexpr int kReads = 150;
  std::atomic<int> wrong{0};
  base::RunWithin(120, "reads of one reader on several threads", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 gen(1000 + t);
        std::vector<uint64_t> out;
        for (int i = 0; i < kReads; ++i) {
          const int d = static_cast<int>(gen() % kDatasets);
          // Mostly short ranges, many of them reaching the last page, some whole datasets.
          uint64_t count = gen() % 4 == 0 ? entries[d] : 1 + gen() % (3 * kPageValues);
          count = std::min(count, entries[d]);
          const uint64_t offset =
              gen() % 2 == 0 ? entries[d] - count : gen() % (entries[d] - count + 1);
          out.assign(count, 0);
          Status s = reader->Read("/d" + std::to_string(d), offset, count, out.data());
          bool same = s.ok();
          for (uint64_t k = 0; same && k < count; ++k) same = out[k] == value(d, offset + k);
          if (!same && ++wrong <= 3) {
            ADD_FAILURE() << "thread " << t << " read " << i << ": " << count << " of /d" << d
                          << " at " << offset << ": " << (s.ok() ? "wrong values" : s.message());
          }
          std::string attribute;
          reader->attribute("none", &attribute);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_EQ(wrong, 0) << "of " << kThreads * kReads << " reads";
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
