// The reader beside other threads: a file opened again and again while a writer appends to it,
// and one open reader called from several threads. And two writers that create one file at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/testing/watchdog.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/open.h"
#include "lib/r4/vault.h"

extern char** environ;

namespace brindlecove {
namespace r4 {
namespace {

constexpr uint64_t kPageValues = backend::ruzur::kPageSize / 8;  // uint64 values in one page

class RuzurConcurrencyTest : public testing::TempDirTest {};

// Constant values and a counter code about 8 times smaller than they decode, so pages appended
// while an open runs would soon outnumber what the file size it measured could hold. Every open
// must see the file as it was at one size: whole pages only, each as written.
TEST_F(RuzurConcurrencyTest, OpensWhileAWriterAppends) {
  const std::string path = Path("growing");
  constexpr uint64_t kConstant = 0x5EED5EED5EEDull;
  // Enough pages to pass the local index at block 512, at about 2 KiB a page.
  constexpr uint64_t kAppends = 5000;
  base::RunWithin(120, "opening a file being written", [&] {
    std::unique_ptr<Vault> writer = Create("growing");
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->CreateDataset(testing::Dataset("/constant", base::kUint64)).ok());
    ASSERT_TRUE(writer->CreateDataset(testing::Dataset("/counter", base::kUint64)).ok());
    ASSERT_TRUE(writer->Append("/constant", 0, nullptr).ok());
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> appended{0};
    std::atomic<int> opens{0};
    std::thread writing([&] {
      std::vector<uint64_t> constant(kPageValues, kConstant);
      std::vector<uint64_t> counter(kPageValues);
      for (uint64_t i = 0; i < kAppends && !stop; ++i) {
        for (uint64_t k = 0; k < kPageValues; ++k) counter[k] = i * kPageValues + k;
        const std::string name = i % 2 == 0 ? "/constant" : "/counter";
        const std::vector<uint64_t>& values = i % 2 == 0 ? constant : counter;
        Status s = writer->Append(name, kPageValues, values.data());
        if (!s.ok()) {
          ADD_FAILURE() << s.message();
          break;
        }
        appended = i + 1;
        // Spreads the appends over the opens, and lets opens finish at every stage of the
        // file's growth however slow they are.
        if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (i % 250 == 249) {
          const int next = opens + 1;
          while (opens < next && !stop) std::this_thread::yield();
        }
      }
      done = true;
    });
    // Also when a check below ends the body early.
    struct Joiner {
      std::atomic<bool>* stop;
      std::thread* thread;
      ~Joiner() {
        *stop = true;
        if (thread->joinable()) thread->join();
      }
    } joiner{&stop, &writing};
    // The writer's stream holds the header until a few pages follow it.
    while (!done && std::filesystem::file_size(path) < 16384) std::this_thread::yield();
    int failures = 0;
    uint64_t most = 0;
    std::vector<uint64_t> values;
    while (!done) {
      std::unique_ptr<Vault> reader;
      Status s = Open(path, testing::RuzurReadOptions(), &reader);
      if (!s.ok()) {
        if (++failures <= 3) ADD_FAILURE() << "open " << opens << ": " << s.message();
        ++opens;
        continue;
      }
      for (const auto& named : reader->datasets_) {
        SCOPED_TRACE(named.first + " at open " + std::to_string(opens));
        const uint64_t n = named.second.sizes[0];
        ASSERT_EQ(n % kPageValues, 0u);
        most = std::max(most, n);
        values.assign(n, ~uint64_t{0});
        s = reader->Read(named.first, 0, n, values.data());
        ASSERT_TRUE(s.ok()) << s.message();
        const bool constant = named.first == "/constant";
        for (uint64_t k = 0; k < n; ++k) {
          // The counter's page j comes from append 2j + 1, which wrote (2j + 1) * 2048 + k.
          const uint64_t want =
              constant ? kConstant : (2 * (k / kPageValues) + 1) * kPageValues + k % kPageValues;
          ASSERT_EQ(values[k], want) << "value " << k;
        }
      }
      ++opens;
    }
    writing.join();
    EXPECT_EQ(failures, 0) << "of " << opens << " opens";
    EXPECT_GE(opens, static_cast<int>(kAppends / 250));
    EXPECT_EQ(appended, kAppends);
    // Opens ran while the file grew, not only at its start.
    EXPECT_GT(most, 100 * kPageValues);
    ASSERT_TRUE(writer->Close().ok());
  });
}

// Reads of one reader from several threads each get their own range; every call moves the file
// position that all the reader's datasets share.
TEST_F(RuzurConcurrencyTest, ThreadsShareOneReader) {
  // Three datasets interleaved page by page, each ending in a partial page; entry k of dataset
  // d holds value(d, k).
  constexpr int kDatasets = 3;
  const uint64_t entries[kDatasets] = {40 * kPageValues + 77, 25 * kPageValues + 1000, 500};
  auto value = [](int d, uint64_t k) { return (uint64_t(d) << 40) + k * k; };
  {
    std::unique_ptr<Vault> writer = Create("shared");
    ASSERT_NE(writer, nullptr);
    for (int d = 0; d < kDatasets; ++d) {
      ASSERT_TRUE(
          writer->CreateDataset(testing::Dataset("/d" + std::to_string(d), base::kUint64)).ok());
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
          EXPECT_FALSE(reader->attribute("none", &attribute).ok());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_EQ(wrong, 0) << "of " << kThreads * kReads << " reads";
}

// Starts `argv` with its standard input from `input`: the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code of process `pid`, or -1 when it did not exit by itself.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two processes create the same path at the same moment, each to write 100000 entries of its own
// values: one gets the file and writes it whole, the other finds it existing (code 6, whether it
// asked to fail on an existing file or not) and leaves it alone.
TEST_F(RuzurConcurrencyTest, TwoProcessesCreatingOneFile) {
  constexpr int kRounds = 150;
  constexpr uint64_t kEntries = 100000;
  const uint64_t firsts[2] = {1, uint64_t{1} << 40};
  base::RunWithin(600, "two processes creating one file, many times", [&] {
    int both = 0, other = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::string path = Path("race" + std::to_string(round));
      // The one that loses fails as it would on a file that was there before: code 6, but 8
      // where the default format hides the backend's failure.
      const bool error_if_exists = round % 2 == 0;
      const bool by_default = round % 4 >= 2;
      const int lost = !error_if_exists && by_default ? 8 : 6;
      // Closed on exec: only the copy on each child's standard input stays open there, so the
      // input ends for both when this process closes its end.
      int start[2];
      ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
      pid_t pids[2];
      for (int i = 0; i < 2; ++i) {
        pids[i] =
            Spawn({RUZUR_CREATE_CHILD, path, std::to_string(firsts[i]),
                   error_if_exists ? "error_if_exists" : "-", by_default ? "default" : "ruzur"},
                  start[0]);
      }
      close(start[0]);
      close(start[1]);  // both children start now
      int codes[2];
      for (int i = 0; i < 2; ++i) codes[i] = pids[i] < 0 ? -1 : Wait(pids[i]);
      ASSERT_TRUE(pids[0] > 0 && pids[1] > 0) << "cannot start " << RUZUR_CREATE_CHILD;
      if (codes[0] == 0 && codes[1] == 0) {
        ++both;
        continue;
      }
      if (!((codes[0] == 0 && codes[1] == lost) || (codes[0] == lost && codes[1] == 0))) {
        if (++other <= 3)
          ADD_FAILURE() << "round " << round << ": " << codes[0] << ", " << codes[1];
        continue;
      }
      const uint64_t first = firsts[codes[0] == 0 ? 0 : 1];
      std::unique_ptr<Vault> reader = Reopen("race" + std::to_string(round));
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(reader->datasets_.size(), 1u);
      ASSERT_EQ(reader->datasets_.at("/v").sizes[0], kEntries);
      std::vector<uint64_t> values(kEntries);
      ASSERT_OK(reader->Read("/v", 0, kEntries, values.data()));
      for (uint64_t k = 0; k < kEntries; ++k) ASSERT_EQ(values[k], first + k) << "round " << round;
    }
    EXPECT_EQ(both, 0) << "of " << kRounds << " rounds both writers had the file";
    EXPECT_EQ(other, 0) << "of " << kRounds << " rounds";
  });
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
