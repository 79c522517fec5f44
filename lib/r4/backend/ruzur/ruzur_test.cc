// Files written and read back through r4::Open: every element type and rank, attributes, a large
// file with local indexes, and files whose writer stopped before Close.
#include "lib/r4/backend/ruzur/ruzur.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/base/testing/random_bytes.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/backend/ruzur/ruzur_vault_reader.h"
#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"
#include "lib/r4/open.h"

namespace brindlecove {
namespace r4 {
namespace {

using backend::ruzur::kBlockSize;
using backend::ruzur::kIndexStepBytes;
using backend::ruzur::kPageSize;
using backend::ruzur::RuzurVaultWriter;
using base::RandomBytes;
using testing::EntryBytes;
using testing::WalkedRecord;

// What a test wrote into one dataset.
struct Written {
  DatasetInfo info;
  std::string bytes;
};

// Reads the whole dataset and a number of ranges, and compares them with `bytes`, which holds
// the dataset's first sizes[0] entries.
void ExpectReadsBack(Vault* vault, const std::string& name, const std::string& bytes, uint32_t seed,
                     int ranges = 20) {
  SCOPED_TRACE(name);
  const DatasetInfo& info = vault->datasets_.at(name);
  const uint64_t entry = EntryBytes(info);
  const uint64_t n = info.sizes[0];
  ASSERT_LE(n * entry, bytes.size());
  std::string out(n * entry, '\x5A');
  EXPECT_OK(vault->Read(name, 0, n, &out[0]));
  ASSERT_TRUE(out == bytes.substr(0, n * entry)) << "whole dataset differs";
  std::mt19937_64 gen(seed);
  for (int r = 0; r < ranges && n > 0; ++r) {
    const uint64_t offset = gen() % (n + 1);
    const uint64_t count = gen() % (n - offset + 1);
    std::string part(count * entry, '\x5A');
    EXPECT_OK(vault->Read(name.substr(1), offset, count, &part[0]));  // without the leading "/"
    ASSERT_TRUE(part == bytes.substr(offset * entry, count * entry))
        << "offset " << offset << " count " << count;
  }
}

class RuzurRoundTripTest : public testing::TempDirTest {};

TEST_F(RuzurRoundTripTest, EveryTypeAndRankInterleaved) {
  std::vector<Written> written;
  for (uint32_t type = 0; type <= 9; ++type) {
    for (uint64_t rank = 1; rank <= 3; ++rank) {
      Written w;
      w.info.name = "t" + std::to_string(type) + "/r" + std::to_string(rank);
      w.info.type = base::TypeId(type);
      w.info.rank = rank;
      w.info.sizes[1] = rank >= 2 ? 3 : 0;
      w.info.sizes[2] = rank == 3 ? 5 : 0;
      // From empty up to a few pages; some end exactly on a page.
      const uint64_t entry = EntryBytes(w.info);
      uint64_t count = (type * 3 + rank) * 997 % 7000;
      if (type == 4 && rank == 1) count = 0;
      if (type == 1 && rank == 1) count = 3 * kPageSize / 2;
      w.bytes = RandomBytes(count * entry, type * 10 + uint32_t(rank));
      written.push_back(w);
    }
  }
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    for (const Written& w : written) EXPECT_OK(writer->CreateDataset(w.info));
    // Chunks of varied sizes, dataset after dataset, until everything is in.
    std::vector<uint64_t> done(written.size(), 0);
    std::mt19937 gen(7);
    bool more = true;
    while (more) {
      more = false;
      for (size_t i = 0; i < written.size(); ++i) {
        const uint64_t entry = EntryBytes(written[i].info);
        const uint64_t total = written[i].bytes.size() / entry;
        const uint64_t count = std::min<uint64_t>(gen() % 900, total - done[i]);
        EXPECT_OK(
            writer->Append(written[i].info.name, count, written[i].bytes.data() + done[i] * entry));
        done[i] += count;
        more = more || done[i] < total;
      }
    }
    EXPECT_OK(writer->Close());
  }
  std::unique_ptr<Vault> vault;
  EXPECT_OK(Open(Path("f"), OpenOptions(), &vault));
  ASSERT_TRUE(vault);
  EXPECT_NE(dynamic_cast<backend::ruzur::RuzurVaultReader*>(vault.get()), nullptr);
  ASSERT_EQ(vault->datasets_.size(), written.size());
  uint32_t seed = 0;
  for (const Written& w : written) {
    const std::string name = "/" + w.info.name;
    const DatasetInfo& info = vault->datasets_.at(name);
    EXPECT_EQ(info.name, name);
    EXPECT_EQ(info.type, w.info.type);
    EXPECT_EQ(info.rank, w.info.rank);
    EXPECT_EQ(info.sizes[0], w.bytes.size() / EntryBytes(w.info));
    EXPECT_EQ(info.sizes[1], w.info.sizes[1]);
    EXPECT_EQ(info.sizes[2], w.info.sizes[2]);
    ExpectReadsBack(vault.get(), name, w.bytes, ++seed);
  }
}

TEST_F(RuzurRoundTripTest, Attributes) {
  const std::string big_value = RandomBytes(RuzurVaultWriter::kMaxAttributeSize - 3, 1);
  std::string printable = big_value;
  for (char& c : printable) c = char('a' + (unsigned char)c % 26);
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->set_attribute("twice", "first"));
    EXPECT_OK(writer->set_attribute("", "empty key"));
    EXPECT_OK(writer->set_attribute("big", printable));
    // Two of the largest attributes split the global index into several records.
    EXPECT_OK(writer->set_attribute("big2",
                                    printable.substr(0, RuzurVaultWriter::kMaxAttributeSize - 4)));
    EXPECT_OK(writer->set_attribute("twice", "second"));
    EXPECT_OK(writer->set_attribute("empty value", ""));
    EXPECT_OK(writer->set_attribute("\xE6\x97\xA5", "\xF0\x9F\x98\x80"));
  }  // destroyed without Close: finished all the same
  int pieces = 0, markers = 0;
  for (const WalkedRecord& r : testing::WalkRecords(Path("f"))) {
    if (!r.entry.has_index()) continue;
    ++pieces;
    markers +=
        int(r.entry.index().attributes().count(backend::ruzur::RuzurVault::kGlobalIndexAttribute));
  }
  EXPECT_GE(pieces, 2);
  EXPECT_EQ(markers, 1);
  auto vault = Reopen("f");
  ASSERT_TRUE(vault);
  const std::map<std::string, std::string> expected = {
      {"twice", "second"}, {"", "empty key"},
      {"big", printable},  {"big2", printable.substr(0, 8388604)},
      {"empty value", ""}, {"\xE6\x97\xA5", "\xF0\x9F\x98\x80"}};
  for (const auto& kv : expected) {
    std::string value;
    EXPECT_OK(vault->attribute(kv.first, &value));
    EXPECT_TRUE(value == kv.second) << kv.first;
  }
  std::multiset<std::string> keys(vault->attribute_keys_.begin(), vault->attribute_keys_.end());
  EXPECT_EQ(keys, (std::multiset<std::string>{"twice", "", "big", "big2", "empty value",
                                              "\xE6\x97\xA5"}));
}

// A name that begins with two backslashes keeps them as a component in its normal form, which
// is not normal again: \\x becomes /\\/x, whose own normal form is /x. A listed name must
// still append to and read its own dataset, since callers size buffers by it.
TEST_F(RuzurRoundTripTest, ListedNamesNameTheirOwnDataset) {
  const std::string odd = "/\\\\/x";
  DatasetInfo small, wide;
  small.name = "\\\\x";
  small.type = base::kInt8;
  small.rank = 1;
  wide.name = "x";
  wide.type = base::kDouble;
  wide.rank = 3;
  wide.sizes[1] = 3;
  wide.sizes[2] = 2;
  const std::string wide_bytes = RandomBytes(5 * 48, 4);
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->CreateDataset(small));
    EXPECT_OK(writer->CreateDataset(wide));
    ASSERT_EQ(writer->datasets_.count(odd), 1u);
    EXPECT_OK(writer->Append(odd, 1, "a"));
    EXPECT_OK(writer->Append("\\\\x", 1, "b"));
    EXPECT_OK(writer->Append("x", 5, wide_bytes.data()));
    EXPECT_OK(writer->Close());
  }
  auto vault = Reopen("f");
  ASSERT_TRUE(vault);
  ASSERT_EQ(vault->datasets_.size(), 2u);
  EXPECT_EQ(vault->datasets_.at(odd).sizes[0], 2u);
  EXPECT_EQ(vault->datasets_.at("/x").sizes[0], 5u);
  std::string out(3, '-');
  EXPECT_OK(vault->Read(odd, 0, 2, &out[0]));
  EXPECT_EQ(out, "ab-");
  ExpectReadsBack(vault.get(), "/x", wide_bytes, 1, 5);
}

// Element i of the large file's datasets, so that any range can be checked without keeping the
// data.
uint64_t Mix(uint64_t i) {
  i += 0x9E3779B97F4A7C15ull;
  i = (i ^ (i >> 30)) * 0xBF58476D1CE4E5B9ull;
  i = (i ^ (i >> 27)) * 0x94D049BB133111EBull;
  return i ^ (i >> 31);
}

std::string LargeBytes(int dataset, uint64_t first, uint64_t count) {
  std::string s(count * 8, '\0');
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t v = Mix(first + k + (uint64_t(dataset) << 40));
    if (dataset == 1) v = (first + k) * 3 + (v & 0xFF);  // small differences: short records
    std::memcpy(&s[k * 8], &v, 8);
  }
  return s;
}

// Several hundred MB with local indexes: read through the global index, then cut before it so
// that the local indexes serve.
TEST_F(RuzurRoundTripTest, LargeFileWithLocalIndexes) {
  const uint64_t kChunk = 1 << 16;                                         // entries per append
  const uint64_t kEntries[2] = {32 * 1000 * 1000, 30 * 1000 * 1000 + 77};  // ~500 MB of data
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->CreateDataset(testing::Dataset("random", base::kUint64)));
    EXPECT_OK(writer->CreateDataset(testing::Dataset("ramp", base::kInt64)));
    uint64_t done[2] = {0, 0};
    while (done[0] < kEntries[0] || done[1] < kEntries[1]) {
      for (int d = 0; d < 2; ++d) {
        const uint64_t count = std::min(kChunk + d * 1234, kEntries[d] - done[d]);
        if (count == 0) continue;
        const std::string bytes = LargeBytes(d, done[d], count);
        EXPECT_OK(writer->Append(d == 0 ? "random" : "ramp", count, bytes.data()));
        done[d] += count;
      }
    }
    EXPECT_OK(writer->Close());
  }
  const auto size = std::filesystem::file_size(Path("f"));
  EXPECT_GT(size, 250u * 1000 * 1000);
  RecordProperty("bytes", std::to_string(size));

  for (const uint64_t cut : {uint64_t(size), uint64_t(size / 2 + 12345)}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(truncate(Path("f").c_str(), off_t(cut)), 0);
    auto vault = Reopen("f");
    ASSERT_TRUE(vault);
    const char* names[2] = {"/random", "/ramp"};
    for (int d = 0; d < 2; ++d) {
      const uint64_t n = vault->datasets_.at(names[d]).sizes[0];
      if (cut == size) {
        EXPECT_EQ(n, kEntries[d]);
      } else {
        EXPECT_GT(n, kEntries[d] / 3);
        EXPECT_LT(n, kEntries[d] * 2 / 3);
        EXPECT_EQ(n % 2048, 0u);  // whole pages only
      }
      // The whole dataset in slices, and a few ranges across page and index boundaries.
      const uint64_t kSlice = 4 << 20;
      std::string out;
      for (uint64_t first = 0; first < n; first += kSlice) {
        const uint64_t count = std::min(kSlice, n - first);
        out.assign(count * 8, '\0');
        EXPECT_OK(vault->Read(names[d], first, count, &out[0]));
        ASSERT_TRUE(out == LargeBytes(d, first, count)) << names[d] << " at " << first;
      }
      std::mt19937_64 gen(d);
      for (int r = 0; r < 20; ++r) {
        const uint64_t offset = gen() % n;
        const uint64_t count = std::min<uint64_t>(gen() % 100000, n - offset);
        out.assign(count * 8, '\0');
        EXPECT_OK(vault->Read(names[d], offset, count, &out[0]));
        ASSERT_TRUE(out == LargeBytes(d, offset, count)) << offset << " " << count;
      }
    }
  }
}

// A header larger than 512 blocks leaves no local index at block 512; a file cut before its end
// still opens through the later ones.
TEST_F(RuzurRoundTripTest, HeaderSpanningAnIndexBlock) {
  const std::string data = RandomBytes(20 * 1000 * 1000, 5);
  uint64_t global_index_offset = 0;
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    DatasetInfo info;
    info.type = base::kUint8;
    info.rank = 1;
    for (int i = 0; i < 130; ++i) {
      info.name = std::to_string(i) + std::string(65000, 'n');
      EXPECT_OK(writer->CreateDataset(info));
    }
    EXPECT_OK(writer->Append(info.name, data.size(), data.data()));
    EXPECT_OK(writer->Close());
  }
  const std::vector<WalkedRecord> records = testing::WalkRecords(Path("f"));
  ASSERT_GT(uint64_t(records[0].end), kIndexStepBytes);
  global_index_offset = records.back().entry.epilogue().global_index_offset();
  ASSERT_EQ(truncate(Path("f").c_str(), off_t(global_index_offset)), 0);
  auto vault = Reopen("f");
  ASSERT_TRUE(vault);
  const std::string key = "/129" + std::string(65000, 'n');
  EXPECT_EQ(vault->datasets_.size(), 130u);
  ASSERT_EQ(vault->datasets_.at(key).sizes[0], data.size());
  ExpectReadsBack(vault.get(), key, data, 5, 5);
}

// More attributes in one stretch than one record holds split its local index into a record with
// the pages and records of attributes alone. A file cut before its global index finds them all,
// with the later value of a key set in two stretches.
TEST_F(RuzurRoundTripTest, SplitLocalIndexesOfAnUnclosedFile) {
  struct Stretch {
    std::vector<size_t> large;  // bytes of each large value
    int short_ones;
  };
  const std::vector<std::vector<Stretch>> cases = {
      {{{6000000, 6000000, 6000000}, 2020}},
      {{{8388600, 8388600}, 0}, {{7000000, 3000000, 7000000}, 5}},
      {{{100, 200}, 3}, {{8388000, 8388000, 10}, 40000}},
  };
  const uint64_t kPageEntries = 2048;
  int case_number = 0;
  for (const std::vector<Stretch>& stretches : cases) {
    SCOPED_TRACE(case_number);
    const std::string name = "f" + std::to_string(case_number++);
    std::map<std::string, std::string> expected;
    std::multiset<std::string> keys;
    uint64_t entries = 0;
    {
      auto writer = Create(name);
      ASSERT_TRUE(writer);
      EXPECT_OK(writer->CreateDataset(testing::Dataset("ramp", base::kInt64)));
      for (size_t k = 0; k < stretches.size(); ++k) {
        const Stretch& stretch = stretches[k];
        // Key "l0" in every stretch: the later value wins.
        for (size_t i = 0; i < stretch.large.size(); ++i) {
          const std::string key = "l" + std::to_string(i);
          const std::string value(stretch.large[i], char('a' + k * 5 + i));
          EXPECT_OK(writer->set_attribute(key, value));
          expected[key] = value;
          keys.insert(key);
        }
        for (int i = 0; i < stretch.short_ones; ++i) {
          const std::string key = "s" + std::to_string(k) + "." + std::to_string(i);
          EXPECT_OK(writer->set_attribute(key, std::to_string(i * 7)));
          expected[key] = std::to_string(i * 7);
          keys.insert(key);
        }
        // Pages past the next multiple of the index step: the local index follows the crossing
        // page. (stdio holds back less than 65536 bytes.)
        const uint64_t target =
            (std::filesystem::file_size(Path(name)) + 65536) / kIndexStepBytes * kIndexStepBytes +
            kIndexStepBytes;
        while (std::filesystem::file_size(Path(name)) < target + 100000) {
          const std::string bytes = LargeBytes(1, entries, kPageEntries * 4);
          EXPECT_OK(writer->Append("ramp", kPageEntries * 4, bytes.data()));
          entries += kPageEntries * 4;
        }
      }
      EXPECT_OK(writer->Close());
    }
    const std::vector<WalkedRecord> records = testing::WalkRecords(Path(name));
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(records.back().entry.has_epilogue());
    int attribute_only = 0;
    for (const WalkedRecord& r : records) {
      const backend::ruzur::Index& index = r.entry.index();
      attribute_only +=
          r.entry.has_index() && index.data_size() == 0 && index.attributes_size() > 0 &&
          !index.attributes().count(backend::ruzur::RuzurVault::kGlobalIndexAttribute);
    }
    EXPECT_GE(attribute_only, int(stretches.size()));
    ASSERT_EQ(
        truncate(Path(name).c_str(), off_t(records.back().entry.epilogue().global_index_offset())),
        0);
    auto vault = Reopen(name);
    ASSERT_TRUE(vault);
    std::vector<std::string> lost;
    for (const auto& kv : expected) {
      std::string value;
      if (!vault->attribute(kv.first, &value).ok() || value != kv.second) lost.push_back(kv.first);
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << expected.size()
                              << " attributes lost or wrong, the first '" << lost[0] << "'";
    EXPECT_TRUE(std::multiset<std::string>(vault->attribute_keys_.begin(),
                                           vault->attribute_keys_.end()) == keys);
    // Every page but the last partial one, which only Close writes.
    const uint64_t n = vault->datasets_.at("/ramp").sizes[0];
    EXPECT_EQ(n, entries - entries % kPageEntries);
    ExpectReadsBack(vault.get(), "/ramp", LargeBytes(1, 0, n), 3, 5);
  }
}

// A file whose writer stopped anywhere, even inside a record, opens and serves every page whose
// record was complete.
class CrashTest : public testing::TempDirTest {
 protected:
  // Writes "f" completely, keeping what went into each dataset.
  void WriteFile(bool big_attributes) {
    const char* names[3] = {"a", "b", "c"};
    const base::TypeId types[3] = {base::kInt32, base::kDouble, base::kUint8};
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    for (int d = 0; d < 3; ++d) {
      written_[d].info.name = names[d];
      written_[d].info.type = types[d];
      written_[d].info.rank = d == 2 ? 2 : 1;
      written_[d].info.sizes[1] = d == 2 ? 5 : 0;
      EXPECT_OK(writer->CreateDataset(written_[d].info));
    }
    std::mt19937 gen(11);
    int round = 0;
    // Past two local-index blocks by data alone; the large attributes pass more.
    const size_t target = big_attributes ? 13u * 1000 * 1000 : 21u * 1000 * 1000;
    while (written_[0].bytes.size() + written_[1].bytes.size() + written_[2].bytes.size() <
           target) {
      if (round == 3) {
        // Two of the largest attributes in one stretch: the first local index cannot hold both
        // in one record and spans later index blocks.
        const size_t n = big_attributes ? 8388600 : 100;
        EXPECT_OK(writer->set_attribute("x", std::string(n, 'x')));
        EXPECT_OK(writer->set_attribute("y", std::string(n, 'y')));
      }
      EXPECT_OK(writer->set_attribute("round", std::to_string(round)));
      for (int d = 0; d < 3; ++d) {
        const uint64_t entry = EntryBytes(written_[d].info);
        const uint64_t count = gen() % (300000 / entry) + 1;
        const std::string bytes = RandomBytes(count * entry, gen());
        EXPECT_OK(writer->Append(names[d], count, bytes.data()));
        written_[d].bytes += bytes;
      }
      ++round;
      if (round == 20) {
        // A copy taken while the writer is open holds what stdio has passed on so far.
        std::filesystem::copy_file(Path("f"), Path("live"));
      }
    }
    EXPECT_OK(writer->Close());
  }

  // Opens `name`, cut at `cut` bytes of "f", and checks every dataset against the complete
  // Data records of the whole file.
  void ExpectPagesBefore(const std::string& name, uint64_t cut,
                         const std::vector<WalkedRecord>& records) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    uint64_t complete[3] = {0, 0, 0};
    bool header = false;
    for (const WalkedRecord& r : records) {
      if (uint64_t(r.end) > cut) break;
      if (r.entry.has_header()) header = true;
      if (r.entry.has_data()) ++complete[r.entry.data().dataset_id()];
    }
    std::unique_ptr<Vault> vault;
    Status s = Open(Path(name), testing::RuzurReadOptions(), &vault);
    if (!header) {
      // Nothing was written but a part of the header: nothing to read.
      EXPECT_FALSE(s.ok());
      return;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    for (int d = 0; d < 3; ++d) {
      const Written& w = written_[d];
      const uint64_t bytes = std::min<uint64_t>(w.bytes.size(), complete[d] * kPageSize);
      const std::string key = "/" + w.info.name;
      ASSERT_EQ(vault->datasets_.at(key).sizes[0], bytes / EntryBytes(w.info)) << key;
      ExpectReadsBack(vault.get(), key, w.bytes, uint32_t(cut), 3);
    }
  }

  void RunCuts() {
    const std::vector<WalkedRecord> records = testing::WalkRecords(Path("f"));
    const uint64_t size = std::filesystem::file_size(Path("f"));
    std::set<uint64_t> cuts = {0, 1, 2, size - 1};
    for (size_t i = 0; i < records.size(); ++i) {
      const WalkedRecord& r = records[i];
      const bool index_or_end =
          !r.entry.has_data() || i + 1 == records.size() || !records[i + 1].entry.has_data();
      // Around every record that is not a plain page, and around some pages.
      if (index_or_end || i % 97 == 0 || i < 3) {
        for (int64_t delta : {-1, 0, 1, 2, 3}) cuts.insert(uint64_t(r.offset + delta));
        for (int64_t delta : {-1, 0, 1}) cuts.insert(uint64_t(r.end + delta));
        cuts.insert(uint64_t(r.offset + (r.end - r.offset) / 2));
        // The block ends it crosses (the first and last few of a long record).
        const int64_t first = r.offset / kBlockSize + 1, last = r.end / kBlockSize;
        for (int64_t b = first; b <= last; ++b) {
          if (b > first + 2 && b < last - 2) continue;
          for (int64_t delta : {-2, -1, 0, 1, 2}) cuts.insert(uint64_t(b * kBlockSize + delta));
        }
      }
    }
    for (uint64_t k = 1; k * kIndexStepBytes < size; ++k) {
      for (int64_t delta : {-kBlockSize - 1, -kBlockSize, -2, -1, 0, 1, 2, kBlockSize - 1,
                            kBlockSize, kBlockSize + 1}) {
        cuts.insert(k * kIndexStepBytes + delta);
      }
    }
    RecordProperty("cuts", int(cuts.size()));
    std::filesystem::copy_file(Path("f"), Path("cut"));
    // Largest first, so that each cut shortens the copy.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
      if (*it > size) continue;
      ASSERT_EQ(truncate(Path("cut").c_str(), off_t(*it)), 0);
      ExpectPagesBefore("cut", *it, records);
      if (HasFatalFailure()) return;
    }
    ExpectPagesBefore("live", std::filesystem::file_size(Path("live")), records);
  }

  Written written_[3];
};

TEST_F(CrashTest, CutAnywhere) {
  WriteFile(false);
  RunCuts();
}

TEST_F(CrashTest, CutAnywhereWithLocalIndexesSpanningIndexBlocks) {
  WriteFile(true);
  RunCuts();
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
