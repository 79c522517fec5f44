// Damaged files opened through r4::Open: byte flips, cuts, inserted, deleted and zeroed bytes.
// Whatever the damage, opening, reading and looking attributes up end with a status; a dataset
// never claims more bytes than its file could hold, so no caller allocates without bound.
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/open.h"

namespace brindlecove {
namespace r4 {
namespace {

using testing::RandomBytes;
using testing::WalkedRecord;

void ExpectOk(const Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

// Bytes of one entry, or 0 when they overflow 64 bits.
uint64_t EntryBytes(const DatasetInfo& info) {
  uint64_t n = 0;
  return info.EntryBytes(&n) ? n : 0;
}

class DamagedFileTest : public testing::TempDirTest {
 protected:
  // Six datasets of different types and ranks (one left empty) and a few attributes; with
  // `large`, enough data to pass the first local-index block.
  void WriteFile(bool large) {
    struct Spec {
      const char* name;
      base::TypeId type;
      uint64_t rank, s1, s2, entries;
    };
    const uint64_t scale = large ? 100 : 1;
    const Spec specs[] = {
        {"counts", base::kUint16, 1, 0, 0, 20000 * scale},
        {"xy", base::kDouble, 2, 2, 0, 1500 * scale},
        {"cube", base::kInt32, 3, 2, 3, 900 * scale},
        {"tags", base::kInt8, 1, 0, 0, 5000},
        {"stamps", base::kInt64, 2, 3, 0, 700 * scale},
        {"none", base::kSingle, 1, 0, 0, 0},
    };
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    std::vector<DatasetInfo> infos;
    for (const Spec& s : specs) {
      DatasetInfo info;
      info.name = s.name;
      info.type = s.type;
      info.rank = s.rank;
      info.sizes[1] = s.s1;
      info.sizes[2] = s.s2;
      ExpectOk(writer->CreateDataset(info));
      infos.push_back(info);
    }
    ExpectOk(writer->set_attribute("operator", "someone"));
    std::mt19937 gen(3);
    std::vector<uint64_t> done(infos.size(), 0);
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 0; i < infos.size(); ++i) {
        const uint64_t count = std::min<uint64_t>(gen() % 3000, specs[i].entries - done[i]);
        const uint64_t entry = EntryBytes(infos[i]);
        // Small values in the integer sets keep their deltas short, as real counts would.
        std::string bytes = RandomBytes(count * entry, gen());
        if (infos[i].type == base::kInt64) {
          for (size_t b = 0; b < bytes.size(); ++b) {
            if (b % 8 >= 2) bytes[b] = 0;
          }
        }
        ExpectOk(writer->Append(infos[i].name, count, bytes.data()));
        done[i] += count;
        more = more || done[i] < specs[i].entries;
      }
      if (gen() % 4 == 0) ExpectOk(writer->set_attribute("step", std::to_string(gen())));
    }
    ExpectOk(writer->set_attribute("empty", ""));
    ExpectOk(writer->Close());
    original_ = testing::ReadFileBytes(Path("f"));
    records_ = testing::WalkRecords(Path("f"));
  }

  // A position near where the structure lies: the start or end of a record, a block edge, the
  // file's ends; otherwise anywhere.
  size_t PickPosition(std::mt19937_64& gen) const {
    const size_t size = original_.size();
    switch (gen() % 4) {
      case 0: {
        const WalkedRecord& r = records_[gen() % records_.size()];
        const int64_t at = (gen() % 2 == 0 ? r.offset : r.end) + int64_t(gen() % 12) - 4;
        return size_t(std::clamp<int64_t>(at, 0, int64_t(size) - 1));
      }
      case 1: {
        const size_t block = gen() % (size / 16384 + 1);
        return std::min(size - 1,
                        block * 16384 + size_t(gen() % 6) - std::min<size_t>(block, 1) * 3);
      }
      case 2:
        return gen() % 2 == 0 ? gen() % std::min<size_t>(size, 200) : size - 1 - gen() % 60;
      default:
        return gen() % size;
    }
  }

  // One damaged copy of the original; `what` names the damage for the trace.
  std::string Mutate(std::mt19937_64& gen, std::string* what) const {
    std::string bytes = original_;
    const size_t at = PickPosition(gen);
    const size_t n = 1 + gen() % (gen() % 8 == 0 ? 20000 : 16);
    switch (gen() % 6) {
      case 0:
      case 1: {
        const size_t flips = 1 + gen() % 4;
        for (size_t i = 0; i < flips; ++i) {
          const size_t p = i == 0 ? at : PickPosition(gen);
          bytes[p] = char(bytes[p] ^ char(1 + gen() % 255));
        }
        *what = "flip " + std::to_string(flips) + " from " + std::to_string(at);
        break;
      }
      case 2:
        bytes.resize(at);
        *what = "cut at " + std::to_string(at);
        break;
      case 3:
        bytes.insert(at, RandomBytes(n, uint32_t(gen())));
        *what = "insert " + std::to_string(n) + " at " + std::to_string(at);
        break;
      case 4:
        bytes.erase(at, n);
        *what = "delete " + std::to_string(n) + " at " + std::to_string(at);
        break;
      default:
        for (size_t p = at; p < at + n && p < bytes.size(); ++p)
          bytes[p] = gen() % 2 ? 0 : char(0xFF);
        *what = "blank " + std::to_string(n) + " at " + std::to_string(at);
        break;
    }
    return bytes;
  }

  // Opens the damaged copy and uses everything it offers. Any status is fine; claims beyond
  // what the file could hold are not.
  void Exercise(const std::string& bytes, const OpenOptions& options, uint64_t seed) {
    testing::WriteFileBytes(Path("m"), bytes);
    std::unique_ptr<Vault> vault;
    Status s = Open(Path("m"), options, &vault);
    if (!s.ok()) {
      EXPECT_FALSE(vault);
      return;
    }
    ++opened_;
    ASSERT_TRUE(vault);
    // A page of n bytes takes a record of at least about n / 8 bytes (one byte per 64-bit
    // delta), and each page costs a record or an index entry of its own: a small multiple of the
    // file size bounds every sound claim.
    const uint64_t bound = 24 * uint64_t(bytes.size()) + 64;
    std::mt19937_64 gen(seed);
    for (const auto& [name, info] : vault->datasets_) {
      SCOPED_TRACE(name);
      const uint64_t entry = EntryBytes(info);
      ASSERT_TRUE(entry == 0 || info.sizes[0] <= bound / entry)
          << info.sizes[0] << " entries of " << entry << " bytes";
      const uint64_t n = info.sizes[0];
      std::vector<char> out(n * entry + 1);
      if (vault->Read(name, 0, n, out.data()).ok()) ++full_reads_;
      for (int r = 0; r < 4 && n > 0; ++r) {
        const uint64_t offset = gen() % n;
        const uint64_t count = gen() % (n - offset + 1);
        vault->Read(name, offset, count, out.data()).ok();
      }
      EXPECT_FALSE(vault->Read(name, n, 1, out.data()).ok());
      EXPECT_FALSE(vault->Read(name, 1, uint64_t{1} << 62, out.data()).ok());
    }
    for (const std::string& key : vault->attribute_keys_) {
      std::string value;
      vault->attribute(key, &value).ok();
    }
    std::string value;
    EXPECT_FALSE(vault->attribute("no such key", &value).ok());
  }

  void RunMutations(int mutations, uint64_t seed) {
    // Damaged strings make the protobuf runtime log every failed parse.
    google::protobuf::LogSilencer quiet;
    std::mt19937_64 gen(seed);
    OpenOptions single = testing::RuzurReadOptions();
    single.parallelism = 1;
    const OpenOptions options[3] = {single, OpenOptions(), testing::RuzurReadOptions()};
    for (int m = 0; m < mutations; ++m) {
      std::string what;
      const std::string bytes = Mutate(gen, &what);
      SCOPED_TRACE(what);
      Exercise(bytes, options[m % 3], gen());
      if (HasFatalFailure()) return;
    }
    RecordProperty("opened", opened_);
    RecordProperty("full_reads", full_reads_);
    // The damage must leave many files readable, or the reads above test nothing.
    EXPECT_GT(opened_, mutations / 4);
  }

  std::string original_;
  std::vector<WalkedRecord> records_;
  int opened_ = 0;
  int full_reads_ = 0;
};

TEST_F(DamagedFileTest, SmallFile) {
  WriteFile(false);
  ASSERT_FALSE(HasFatalFailure());
  {
    // The undamaged file reads in full, so the damage is what makes any read fail.
    Exercise(original_, OpenOptions(), 1);
    ASSERT_EQ(opened_, 1);
    ASSERT_EQ(full_reads_, 6);
    opened_ = full_reads_ = 0;
  }
  RunMutations(800, 17);
}

TEST_F(DamagedFileTest, FileWithLocalIndexes) {
  WriteFile(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(original_.size(), 8388608u);
  RunMutations(40, 29);
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
