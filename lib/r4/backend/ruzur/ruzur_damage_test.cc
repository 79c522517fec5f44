// Damaged files opened through r4::Open: byte flips, cuts, inserted, deleted and zeroed bytes.
// Whatever the damage, opening, reading and looking attributes up end with a status; a dataset
// never claims more bytes than its file could hold, so no caller allocates without bound.
#include <fcntl.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/base/testing/random_bytes.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/testing/watchdog.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"
#include "lib/r4/open.h"

namespace brindlecove {
namespace r4 {
namespace {

using backend::ruzur::kBlockSize;
using backend::ruzur::kIndexStep;
using backend::ruzur::kIndexStepBytes;
using backend::ruzur::kPageSize;
using backend::ruzur::testing::FramedRecord;
using backend::ruzur::testing::ReadFramed;
using base::RandomBytes;
using testing::EntryBytes;
using testing::WalkedRecord;

// One dataset of a test file. Integer sets are random walks with steps up to `step` (short
// records, like real counts); a step of 0 makes random bytes.
struct Plan {
  const char* name;
  base::TypeId type;
  uint64_t rank, s1, s2, entries;
  int step;

  DatasetInfo info() const { return testing::Dataset(name, type, rank, s1, s2); }
};

class DamagedFileTest : public testing::TempDirTest {
 protected:
  // Six datasets of different types and ranks (one left empty) and a few attributes; with
  // `large`, enough data to pass the first local-index block.
  void WriteFile(bool large) {
    const uint64_t scale = large ? 100 : 1;
    const Plan specs[] = {
        {"counts", base::kUint16, 1, 0, 0, 20000 * scale, 0},
        {"xy", base::kDouble, 2, 2, 0, 1500 * scale, 0},
        {"cube", base::kInt32, 3, 2, 3, 900 * scale, 0},
        {"tags", base::kInt8, 1, 0, 0, 5000, 0},
        {"stamps", base::kInt64, 2, 3, 0, 700 * scale, 0},
        {"none", base::kSingle, 1, 0, 0, 0, 0},
    };
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    std::vector<DatasetInfo> infos;
    for (const Plan& s : specs) {
      infos.push_back(s.info());
      ASSERT_OK(writer->CreateDataset(infos.back()));
    }
    ASSERT_OK(writer->set_attribute("operator", "someone"));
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
        ASSERT_OK(writer->Append(infos[i].name, count, bytes.data()));
        done[i] += count;
        more = more || done[i] < specs[i].entries;
      }
      if (gen() % 4 == 0) {
        ASSERT_OK(writer->set_attribute("step", std::to_string(gen())));
      }
    }
    ASSERT_OK(writer->set_attribute("empty", ""));
    ASSERT_OK(writer->Close());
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
        const size_t block = gen() % (size / kBlockSize + 1);
        return std::min(size - 1,
                        block * kBlockSize + size_t(gen() % 6) - std::min<size_t>(block, 1) * 3);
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
  ASSERT_GT(original_.size(), kIndexStepBytes);
  RunMutations(40, 29);
}

// Exact damage: the file cut at every byte (of a small file, and around the local indexes of a
// large one) and every byte of a small file flipped. Here the checks are about the data: a read
// that succeeds returns exactly what was written, and a cut file still serves every page whose
// record ended before the cut, but for one that ends the file with a zero byte: a record
// zero-filled after a crash would look the same.
class ExactDamageTest : public testing::TempDirTest {
 protected:
  struct Written {
    std::string key;  // the stored name, "/" + name
    uint64_t entry;   // bytes per entry
    std::string bytes;
  };

  // Writes "f" from `plans`, appending at most `max_append` entries to each dataset in turn and
  // setting attributes along the way. With `near` sizes, datasets with short records (a step)
  // are appended only while the file is within 64 KiB of one of them, the others only
  // elsewhere (each group as long as the other has entries left): the records around these
  // sizes are short, and the rest parse fast.
  void WriteFile(const std::vector<Plan>& plans, uint64_t max_append, uint32_t seed,
                 const std::vector<uint64_t>& near = {}) {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    for (const Plan& p : plans) {
      const DatasetInfo info = p.info();
      ASSERT_OK(writer->CreateDataset(info));
      written_.push_back({std::string("/") + p.name, EntryBytes(info), std::string()});
    }
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> walk(plans.size(), 0);
    int round = 0;
    for (bool more = true; more; ++round) {
      more = false;
      // Which group goes this round: 1 the short records, 0 the others, -1 both.
      int group = -1;
      if (!near.empty()) {
        const uint64_t size = std::filesystem::file_size(Path("f"));
        group = 0;
        for (uint64_t at : near) {
          if (size + (64 << 10) > at && size < at + (64 << 10)) group = 1;
        }
        bool left[2] = {false, false};
        for (size_t d = 0; d < plans.size(); ++d) {
          if (written_[d].bytes.size() / written_[d].entry < plans[d].entries) {
            left[plans[d].step > 0] = true;
          }
        }
        if (!left[group]) group = -1;
      }
      for (size_t d = 0; d < plans.size(); ++d) {
        const Plan& p = plans[d];
        Written& w = written_[d];
        const uint64_t done = w.bytes.size() / w.entry;
        if (done >= p.entries) continue;
        more = true;
        if (group != -1 && group != (p.step > 0)) continue;
        const uint64_t count = std::min<uint64_t>(1 + gen() % max_append, p.entries - done);
        std::string bytes = RandomBytes(count * w.entry, uint32_t(gen()));
        if (p.step > 0) {
          const size_t width = base::sizeof_type_id(p.type);
          for (size_t b = 0; b < bytes.size(); b += width) {
            walk[d] += gen() % (2 * p.step + 1) - p.step;
            std::memcpy(&bytes[b], &walk[d], width);  // low bytes: little-endian
          }
        }
        ASSERT_OK(writer->Append(p.name, count, bytes.data()));
        w.bytes += bytes;
      }
      if (round % 3 == 1) SetAttribute(writer.get(), "round", std::to_string(round));
      if (round == 2) SetAttribute(writer.get(), "operator", "someone");
    }
    SetAttribute(writer.get(), "empty", "");
    ASSERT_OK(writer->Close());
    original_ = testing::ReadFileBytes(Path("f"));
    records_ = testing::WalkRecords(Path("f"));
  }

  void SetAttribute(Vault* writer, const std::string& key, const std::string& value) {
    ASSERT_OK(writer->set_attribute(key, value));
    attribute_values_[key].insert(value);
    attributes_[key] = value;
  }

  // Pages of dataset d whose records end at or before `cut`, and whether the header does. The
  // last of these records may have been cut and zero-filled when nothing but zeros follows its
  // own zero last byte: `*uncertain` is then its dataset, else -1.
  std::vector<uint64_t> CompletePages(uint64_t cut, bool* header, int* uncertain) const {
    std::vector<uint64_t> pages(written_.size(), 0);
    *header = false;
    *uncertain = -1;
    for (const WalkedRecord& r : records_) {
      if (uint64_t(r.end) > cut) break;
      if (r.entry.has_header()) *header = true;
      if (r.entry.has_data()) ++pages[r.entry.data().dataset_id()];
      const bool zeros_after = original_.find_first_not_of('\0', size_t(r.end)) >= size_t(cut);
      *uncertain = r.entry.has_data() && original_[size_t(r.end) - 1] == 0 && zeros_after
                       ? int(r.entry.data().dataset_id())
                       : -1;
    }
    return pages;
  }

  // Reads entries [first, first + count) of dataset d and compares them with what was written.
  void ExpectEntries(Vault* vault, size_t d, uint64_t first, uint64_t count) {
    const Written& w = written_[d];
    std::string out(count * w.entry, '\x5A');
    Status s = vault->Read(w.key, first, count, &out[0]);
    ASSERT_TRUE(s.ok()) << w.key << " " << first << "+" << count << ": " << s.message();
    ASSERT_TRUE(out.compare(0, out.size(), w.bytes, first * w.entry, count * w.entry) == 0)
        << w.key << " differs in entries " << first << "+" << count;
  }

  // Entries that page `page` of dataset d touches, within the n listed.
  void ExpectPage(Vault* vault, size_t d, uint64_t page, uint64_t n) {
    const uint64_t entry = written_[d].entry;
    const uint64_t first = page * kPageSize / entry;
    const uint64_t end = std::min(n, ((page + 1) * kPageSize + entry - 1) / entry);
    if (first < end) ExpectEntries(vault, d, first, end - first);
  }

  // Opens `path`, the file cut at `cut` bytes, and checks that it lists exactly the pages whose
  // records are complete (the uncertain one possibly left out) and that attributes hold values
  // once set. Reads every listed entry with
  // `whole`, else the last listed page of each dataset and `sample` pages picked from the seed.
  void ExpectCut(const std::string& path, uint64_t cut, bool whole, int sample = 0) {
    bool header = false;
    int uncertain = -1;
    std::vector<uint64_t> pages = CompletePages(cut, &header, &uncertain);
    std::unique_ptr<Vault> vault;
    Status s = Open(path, testing::RuzurReadOptions(), &vault);
    if (!header) {
      ASSERT_FALSE(s.ok());
      return;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(vault->datasets_.size(), written_.size());
    std::mt19937_64 gen(cut);
    for (size_t d = 0; d < written_.size(); ++d) {
      const Written& w = written_[d];
      // The uncertain page may be left out.
      const uint64_t listed = vault->datasets_.at(w.key).sizes[0];
      if (int(d) == uncertain &&
          listed == std::min<uint64_t>(w.bytes.size(), (pages[d] - 1) * kPageSize) / w.entry) {
        --pages[d];
      }
      const uint64_t bytes = std::min<uint64_t>(w.bytes.size(), pages[d] * kPageSize);
      const uint64_t n = bytes / w.entry;
      ASSERT_EQ(listed, n) << w.key;
      if (n == 0) continue;
      if (whole) {
        ExpectEntries(vault.get(), d, 0, n);
      } else {
        ExpectPage(vault.get(), d, pages[d] - 1, n);
        for (int i = 0; i < sample; ++i) ExpectPage(vault.get(), d, gen() % pages[d], n);
      }
      if (HasFatalFailure()) return;
    }
    ExpectAttributes(vault.get());
    if (cut == original_.size()) {
      EXPECT_EQ(vault->attribute_keys_.size(), attributes_.size());
    }
  }

  // Every listed attribute holds a value that was set for it.
  void ExpectAttributes(Vault* vault) {
    for (const std::string& key : vault->attribute_keys_) {
      std::string value;
      ASSERT_TRUE(vault->attribute(key, &value).ok()) << key;
      ASSERT_TRUE(attribute_values_.count(key) && attribute_values_.at(key).count(value))
          << key << " = " << value;
    }
  }

  std::vector<Written> written_;
  std::map<std::string, std::set<std::string>> attribute_values_;  // every value set per key
  std::map<std::string, std::string> attributes_;                  // the last value per key
  std::string original_;
  std::vector<WalkedRecord> records_;
};

// Seven datasets of several types and ranks, a few pages each (one empty, one of a single partial
// page), records interleaved; about 80 KB, so that every cut is affordable.
const std::vector<Plan>& SmallPlans() {
  static const std::vector<Plan> plans = {
      {"counts", base::kUint16, 1, 0, 0, 20000, 50}, {"cube", base::kInt32, 3, 2, 3, 1500, 40},
      {"stamps", base::kInt64, 2, 3, 0, 1800, 30},   {"xy", base::kDouble, 2, 2, 0, 1100, 0},
      {"level", base::kSingle, 1, 0, 0, 4500, 0},    {"tags", base::kInt8, 1, 0, 0, 9000, 20},
      {"none", base::kSingle, 1, 0, 0, 0, 0},
  };
  return plans;
}

TEST_F(ExactDamageTest, CutAtEveryByte) {
  WriteFile(SmallPlans(), 900, 41);
  ASSERT_FALSE(HasFatalFailure());
  const uint64_t size = original_.size();
  RecordProperty("cuts", int(size + 1));
  std::filesystem::copy_file(Path("f"), Path("cut"));
  // Downward, each cut shortening the copy. Every entry is read where the listing changes (at
  // record ends), the last page of each dataset elsewhere.
  std::set<uint64_t> ends;
  for (const WalkedRecord& r : records_) ends.insert(uint64_t(r.end));
  for (uint64_t cut = size + 1; cut-- > 0;) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(truncate(Path("cut").c_str(), off_t(cut)), 0);
    const bool whole = ends.count(cut) != 0;
    // Waking the decoder's threads costs ten times what one page does; the pages decode alike
    // on one thread, and the whole reads keep them all.
    std::optional<tbb::global_control> one;
    if (!whole) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
    ExpectCut(Path("cut"), cut, whole);
    if (HasFatalFailure()) return;
  }
}

// Over 17 MB with local indexes at blocks 512 and 1024, cut at every byte from a little before
// the record that crosses the block to a little after the local index that follows it. Before
// the local index is complete the reader scans from the previous one; after, it starts there.
class LocalIndexCutTest : public ExactDamageTest {
 protected:
  void RunCuts(int64_t block) {
    const std::vector<Plan> plans = {
        {"wave", base::kDouble, 1, 0, 0, 2150000, 0},
        {"ticks", base::kInt64, 1, 0, 0, 40000, 30},
        {"counts", base::kUint16, 1, 0, 0, 40000, 50},
        {"cube", base::kInt32, 3, 2, 3, 40000, 40},
    };
    WriteFile(plans, 4000, 7, {kIndexStepBytes, 2 * kIndexStepBytes});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(original_.size(), (2 * kIndexStep + 6) * kBlockSize);
    const int64_t start = block * kBlockSize;
    size_t x = 0;
    while (x < records_.size() && records_[x].end < start) ++x;
    ASSERT_LT(x + 1, records_.size());
    const WalkedRecord& crossing = records_[x];
    const WalkedRecord& index = records_[x + 1];
    ASSERT_TRUE(crossing.entry.has_data());
    ASSERT_TRUE(index.entry.has_index());
    ASSERT_LT(crossing.offset, start);
    // Short records around the block keep the window, and so the test, small.
    ASSERT_LT(crossing.end - crossing.offset, 8192);
    const uint64_t first = uint64_t(crossing.offset - 1024), last = uint64_t(index.end + 4096);
    RecordProperty("cuts", int(last - first + 1));
    std::filesystem::copy_file(Path("f"), Path("cut"));
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (uint64_t cut = last + 1; cut-- > first;) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ASSERT_EQ(truncate(Path("cut").c_str(), off_t(cut)), 0);
      ExpectCut(Path("cut"), cut, false, 1);
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(LocalIndexCutTest, AroundBlock512) { RunCuts(kIndexStep); }

TEST_F(LocalIndexCutTest, AroundBlock1024) { RunCuts(2 * kIndexStep); }

// Reads a varint of bytes[*at, end) into *v; false when it runs past `end` or over 10 bytes.
bool Varint(const std::string& bytes, size_t end, size_t* at, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 70 && *at < end; shift += 7) {
    const auto b = static_cast<unsigned char>(bytes[(*at)++]);
    *v |= uint64_t(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

// Calls f(field, tag_begin, value_begin, value_end) for each protobuf field in bytes[begin,
// end); a length-delimited value begins after its length.
template <typename F>
void ForEachField(const std::string& bytes, size_t begin, size_t end, F f) {
  size_t at = begin;
  while (at < end) {
    const size_t tag_begin = at;
    uint64_t tag = 0, n = 0;
    ASSERT_TRUE(Varint(bytes, end, &at, &tag));
    size_t value_begin = at;
    switch (tag & 7) {
      case 0:
        ASSERT_TRUE(Varint(bytes, end, &at, &n));
        break;
      case 1:
        at += 8;
        break;
      case 2:
        ASSERT_TRUE(Varint(bytes, end, &at, &n));
        value_begin = at;
        at += n;
        break;
      case 5:
        at += 4;
        break;
      default:
        FAIL() << "wire type " << tag;
    }
    ASSERT_LE(at, end);
    f(tag >> 3, tag_begin, value_begin, at);
  }
}

// Every byte of a small file flipped, one at a time (all bits inverted, or the lowest bit alone).
// The format has no checksums: where a byte only carries a value, a flip may yield another valid
// file, and there the test asks only for safe handling. Everywhere else a flip must end in a
// failure or in the written data:
//  - the block framing (fragment headers, fillers, the padding before the epilogue): a page is
//    read at the offset its index gives, where its record must begin, and the protobuf lengths
//    must then span the record exactly;
//  - in a Data record, the tags, the lengths and the dataset_id: they decide which page of which
//    dataset the record is and how many elements it holds, and a page that is not its dataset's
//    last must decode to exactly one page;
//  - the header but its table of datasets, the epilogue, and the attribute that marks the
//    global index: a flip there makes the file refused or the global index unusable, and the
//    scan then finds every page (it ends where the epilogue says the global index begins).
// Value bytes are a Data record's seed and elements, the header's table of datasets (names, types
// and shapes the format cannot check), and the global index's page entries and attributes (an
// entry may come to name another dataset or offset, and one that no longer parses drops a page:
// the format has no page numbers). Two kinds of them are checked all the same when the flip
// inverts bit 7: a varint element of a page that is not its dataset's last (the varint then
// merges with the next or splits in two, so the page no longer decodes to exactly one page, or
// does not parse), and a byte of a name or an attribute, all ASCII here (it becomes invalid UTF-8,
// which the parser refuses, and the scan replaces the global index).
class FlipTest : public ExactDamageTest {
 protected:
  // Marks, per byte of original_, whether a flip by `pattern` there can only be handled safely.
  void Classify(unsigned char pattern) {
    const bool bit7 = (pattern & 0x80) != 0;
    std::map<uint32_t, int64_t> last_page;  // offset of each dataset's last Data record
    for (const WalkedRecord& r : records_) {
      if (r.entry.has_data()) last_page[r.entry.data().dataset_id()] = r.offset;
    }
    value_.assign(original_.size(), false);
    for (const WalkedRecord& r : records_) {
      // File positions of the record's payload bytes, by the framing rules.
      const FramedRecord framed = ReadFramed(original_, r.offset);
      ASSERT_EQ(framed.error, "");
      ASSERT_EQ(framed.end, r.end);
      std::vector<size_t> pos;
      for (const auto& piece : framed.pieces) {
        for (int64_t i = 0; i < piece.second; ++i) pos.push_back(size_t(piece.first + i));
      }
      const std::string payload = framed.Payload(original_);
      ASSERT_EQ(payload.size(), r.entry.ByteSizeLong());
      auto mark = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) value_[pos[i]] = true;
      };
      // Marks a string's bytes unless the flip makes them invalid UTF-8.
      auto mark_text = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
          ASSERT_LT(static_cast<unsigned char>(payload[i]), 0x80);
        if (!bit7) mark(begin, end);
      };
      const bool last = r.entry.has_data() && last_page[r.entry.data().dataset_id()] == r.offset;
      ForEachField(payload, 0, payload.size(), [&](uint64_t kind, size_t, size_t b, size_t e) {
        ForEachField(payload, b, e, [&](uint64_t field, size_t tb, size_t vb, size_t ve) {
          if (kind == 1 && field == 7) {  // a dataset of the table
            ForEachField(payload, vb, ve, [&](uint64_t f, size_t ftb, size_t fvb, size_t fve) {
              if (f == 1) {
                mark(ftb, fvb);
                mark_text(fvb, fve);
              } else {
                mark(ftb, fve);
              }
            });
            mark(tb, vb);
          }
          if (kind == 2 && field == 3) mark(vb, ve);  // the seed
          if (kind == 2 && field >= 4 && (last || !bit7 || field >= 6)) mark(vb, ve);
          if (kind == 3 && field == 1) mark(tb, ve);  // a page entry
          if (kind == 3 && field == 2) {              // an attribute
            bool marker = false;
            ForEachField(payload, vb, ve, [&](uint64_t f, size_t, size_t kb, size_t ke) {
              marker = marker ||
                       (f == 1 &&
                        payload.compare(kb, ke - kb,
                                        backend::ruzur::RuzurVault::kGlobalIndexAttribute) == 0);
            });
            if (marker) return;
            mark(tb, vb);
            ForEachField(payload, vb, ve, [&](uint64_t, size_t ftb, size_t fvb, size_t fve) {
              mark(ftb, fvb);
              mark_text(fvb, fve);
            });
          }
        });
      });
    }
  }

  // Opens the damaged "flip" and reads everything it lists. With `checked`, whatever reads
  // succeed return what was written.
  void ExpectFlip(bool checked, uint64_t seed) {
    std::unique_ptr<Vault> vault;
    if (!Open(Path("flip"), testing::RuzurReadOptions(), &vault).ok()) return;
    ++opened_;
    bool intact = vault->datasets_.size() == written_.size();
    std::mt19937_64 gen(seed);
    for (const auto& [key, info] : vault->datasets_) {
      SCOPED_TRACE(key);
      const uint64_t entry = EntryBytes(info);
      const uint64_t n = info.sizes[0];
      // As in Exercise: a small multiple of the file size bounds every sound claim.
      ASSERT_TRUE(entry == 0 || n <= (24 * original_.size() + 64) / entry);
      const auto w = std::find_if(written_.begin(), written_.end(),
                                  [&](const Written& x) { return x.key == key; });
      if (checked) {
        ASSERT_TRUE(w != written_.end()) << "a dataset that was not written";
        ASSERT_EQ(entry, w->entry);
        ASSERT_LE(n, w->bytes.size() / entry);
      }
      std::string out(n * entry, '\x5A');
      const bool read = vault->Read(key, 0, n, &out[0]).ok();
      if (checked && read) {
        ASSERT_TRUE(w->bytes.compare(0, out.size(), out) == 0) << "read back differs";
      }
      intact = intact && read && w != written_.end() && out == w->bytes;
      for (int r = 0; r < 2 && n > 0; ++r) {
        const uint64_t offset = gen() % n;
        const uint64_t count = gen() % (n - offset + 1);
        std::string part(count * entry, '\x5A');
        if (vault->Read(key, offset, count, &part[0]).ok() && checked) {
          ASSERT_TRUE(w->bytes.compare(offset * entry, part.size(), part) == 0)
              << "range " << offset << "+" << count << " differs";
        }
      }
    }
    if (checked) ExpectAttributes(vault.get());
    for (const std::string& key : vault->attribute_keys_) {
      std::string value;
      vault->attribute(key, &value).ok();
    }
    if (intact) ++intact_;
  }

  void RunFlips(unsigned char pattern) {
    google::protobuf::LogSilencer quiet;
    WriteFile(FlipPlans(), 700, 23);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(Classify(pattern));
    std::filesystem::copy_file(Path("f"), Path("flip"));
    const int fd = ::open(Path("flip").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // One thread: waking the decoder's threads would cost more than the small reads here.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    int checked = 0;
    for (size_t p = 0; p < original_.size(); ++p) {
      SCOPED_TRACE("flip at " + std::to_string(p) + (value_[p] ? " (value)" : ""));
      const char flipped = char(original_[p] ^ pattern);
      ASSERT_EQ(pwrite(fd, &flipped, 1, off_t(p)), 1);
      ExpectFlip(!value_[p], p);
      ASSERT_EQ(pwrite(fd, &original_[p], 1, off_t(p)), 1);
      if (HasFatalFailure()) break;
      checked += !value_[p];
    }
    ::close(fd);
    RecordProperty("flips", int(original_.size()));
    RecordProperty("checked", checked);
    RecordProperty("opened", opened_);
    RecordProperty("intact", intact_);
  }

  static const std::vector<Plan>& FlipPlans() {
    static const std::vector<Plan> plans = {
        {"counts", base::kUint16, 1, 0, 0, 12000, 50}, {"cube", base::kInt32, 3, 2, 3, 1000, 40},
        {"stamps", base::kInt64, 2, 3, 0, 1000, 30},   {"xy", base::kDouble, 2, 2, 0, 300, 0},
        {"level", base::kSingle, 1, 0, 0, 600, 0},     {"tags", base::kInt8, 1, 0, 0, 2500, 20},
        {"none", base::kSingle, 1, 0, 0, 0, 0},
    };
    return plans;
  }

  std::vector<bool> value_;
  int opened_ = 0;
  int intact_ = 0;
};

// Every bit of the byte, then its lowest bit alone (a varint value or a length off by one).
TEST_F(FlipTest, EveryByteInverted) { RunFlips(0xFF); }

TEST_F(FlipTest, EveryByteLowestBit) { RunFlips(0x01); }

// Files that a crash left unclosed, read back after their last bytes came to read as zeros: file
// systems may extend a file before its data reach the disk. A record cut and zero-filled is never
// served, and zeros after the last record never hide what precedes them: the file lists the pages
// whose records end before the zeros, give or take the last of them when nothing but zeros
// follows it and its own last byte is zero (it cannot be told from a record zero-filled there).
class ZeroTailTest : public testing::TempDirTest {
 protected:
  // A dataset to write: entry k of a counting set holds k, a walk moves by up to `step` per
  // element (short deltas, and many of 0 for a step of 1), step 0 gives random bytes.
  struct Set {
    const char* name;
    base::TypeId type;
    uint64_t rank, s1, entries;
    bool counting;
    int step;
  };
  struct Written {
    std::string key;
    uint64_t entry;  // bytes per entry
    std::string bytes;
  };
  // The file given to the reader: the first `keep` bytes of the unclosed file, the last `zeroed`
  // of them overwritten by zeros, then `appended` zeros (a sparse extension).
  struct Tail {
    std::string what;
    uint64_t keep, zeroed, appended;
  };

  // Writes `sets` in 40 rounds of appends, each set a fortieth of its entries per round, with a
  // local index every `index_step` blocks and attributes set along the way, then keeps the file
  // as a writer that never reaches Close leaves it: everything before the global index.
  void WriteUnclosed(const std::vector<Set>& sets, uint32_t index_step) {
    {
      backend::ruzur::RuzurVaultWriter writer(Path("f"), testing::CreateOptions(), index_step);
      ASSERT_OK(writer.Init());
      for (const Set& s : sets) {
        const DatasetInfo info = testing::Dataset(s.name, s.type, s.rank, s.s1);
        ASSERT_OK(writer.CreateDataset(info));
        written_.push_back({std::string("/") + s.name, EntryBytes(info), std::string()});
      }
      std::mt19937_64 gen(5);
      std::vector<uint64_t> walk(sets.size(), 0);
      constexpr uint64_t kRounds = 40;
      for (uint64_t round = 1; round <= kRounds; ++round) {
        for (size_t d = 0; d < sets.size(); ++d) {
          const Set& s = sets[d];
          Written& w = written_[d];
          const uint64_t done = w.bytes.size() / w.entry;
          const uint64_t count = s.entries * round / kRounds - done;
          std::string bytes = RandomBytes(count * w.entry, uint32_t(gen()));
          const size_t width = base::sizeof_type_id(s.type);
          for (size_t b = 0; (s.counting || s.step > 0) && b < bytes.size(); b += width) {
            walk[d] = s.counting ? done + b / width
                                 : walk[d] + gen() % (2 * s.step + 1) - uint64_t(s.step);
            std::memcpy(&bytes[b], &walk[d], width);  // low bytes: little-endian
          }
          ASSERT_OK(writer.Append(s.name, count, bytes.data()));
          w.bytes += bytes;
        }
        if (round % 7 == 0) {
          const std::string value = std::to_string(round);
          ASSERT_OK(writer.set_attribute("round", value));
          values_["round"].insert(value);
        }
      }
      ASSERT_OK(writer.Close());
    }
    const std::string closed = testing::ReadFileBytes(Path("f"));
    const std::vector<WalkedRecord> records = testing::WalkRecords(Path("f"));
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(records.back().entry.has_epilogue());
    const uint64_t global = records.back().entry.epilogue().global_index_offset();
    base_ = closed.substr(0, global);
    for (const WalkedRecord& r : records) {
      if (uint64_t(r.end) <= global) records_.push_back(r);
    }
  }

  // Kinds of tail over the unclosed file: zeros in place of its last bytes, the file cut and
  // extended by zeros, zeros appended, and zeros from around the ends of its last records and of
  // the last one whose own last byte is zero.
  std::vector<Tail> Tails() const {
    const uint64_t size = base_.size();
    std::vector<Tail> tails = {{"as written", size, 0, 0}};
    for (uint64_t k : {1, 2, 1000, 5000, 20000, 100000}) {
      if (k < size) tails.push_back({"last " + std::to_string(k) + " zeroed", size, k, 0});
    }
    for (uint64_t k : {0, 1, 1000, 5000}) {
      tails.push_back(
          {"cut " + std::to_string(k) + " short, 1 MiB of zeros", size - k, 0, 1 << 20});
    }
    for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{16383}, uint64_t{16385},
                       uint64_t{100} << 20, (uint64_t{4} << 30) + 7}) {
      tails.push_back({std::to_string(n) + " zeros appended", size, 0, n});
    }
    std::vector<uint64_t> ends;
    for (size_t i = records_.size() - std::min<size_t>(records_.size(), 3); i < records_.size();
         ++i) {
      ends.push_back(uint64_t(records_[i].end));
    }
    for (size_t i = records_.size(); i-- > 0;) {
      if (records_[i].entry.has_data() && base_[size_t(records_[i].end) - 1] == 0) {
        ends.push_back(uint64_t(records_[i].end));
        break;
      }
    }
    for (uint64_t end : ends) {
      for (uint64_t at : {end - 1, end, end + 1}) {
        if (at >= size) continue;
        tails.push_back({"zeros from " + std::to_string(at), size, size - at, 0});
        tails.push_back({"cut at " + std::to_string(at) + ", 64 KiB of zeros", at, 0, 65536});
      }
    }
    return tails;
  }

  // Entries of dataset d in its first `pages` pages.
  uint64_t Entries(size_t d, uint64_t pages) const {
    const Written& w = written_[d];
    return std::min<uint64_t>(w.bytes.size(), pages * kPageSize) / w.entry;
  }

  // Pages of each dataset whose records end at or before `zeros`, and the dataset of the last
  // such record when that record is uncertain: nothing but zeros follows its zero last byte
  // (-1 when it is not).
  std::vector<uint64_t> PagesBefore(uint64_t zeros, int* uncertain) const {
    std::vector<uint64_t> pages(written_.size(), 0);
    const WalkedRecord* last = nullptr;
    for (const WalkedRecord& r : records_) {
      if (uint64_t(r.end) > zeros) break;
      if (r.entry.has_data()) ++pages[r.entry.data().dataset_id()];
      last = &r;
    }
    *uncertain = -1;
    if (last != nullptr && last->entry.has_data() && base_[size_t(last->end) - 1] == 0 &&
        base_.find_first_not_of('\0', size_t(last->end)) >= zeros) {
      *uncertain = int(last->entry.data().dataset_id());
    }
    return pages;
  }

  // Opens `path`: every dataset lists its first pages[d] pages, or one less for the uncertain
  // dataset, and reads back what was written there; every attribute holds a value once set.
  void ExpectListing(const std::string& path, const std::vector<uint64_t>& pages, int uncertain) {
    std::unique_ptr<Vault> vault;
    Status s = Open(path, testing::RuzurReadOptions(), &vault);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(vault->datasets_.size(), written_.size());
    for (size_t d = 0; d < written_.size(); ++d) {
      const Written& w = written_[d];
      const uint64_t n = vault->datasets_.at(w.key).sizes[0];
      if (n != Entries(d, pages[d])) {
        ASSERT_TRUE(int(d) == uncertain && n == Entries(d, pages[d] - 1))
            << w.key << " lists " << n << " entries instead of " << Entries(d, pages[d]);
      }
      std::string out(n * w.entry, '\x5A');
      s = vault->Read(w.key, 0, n, &out[0]);
      ASSERT_TRUE(s.ok()) << w.key << ": " << s.message();
      ASSERT_TRUE(out.compare(0, out.size(), w.bytes, 0, out.size()) == 0)
          << w.key << ": entries read differ from those written";
    }
    for (const std::string& key : vault->attribute_keys_) {
      std::string value;
      ASSERT_OK(vault->attribute(key, &value));
      ASSERT_TRUE(values_.count(key) && values_.at(key).count(value)) << key << " = " << value;
    }
  }

  void ExpectTail(const Tail& t) {
    SCOPED_TRACE(t.what);
    std::string bytes = base_.substr(0, t.keep);
    std::fill(bytes.end() - int64_t(t.zeroed), bytes.end(), '\0');
    testing::WriteFileBytes(Path("t"), bytes);
    ASSERT_EQ(truncate(Path("t").c_str(), off_t(t.keep + t.appended)), 0);
    int uncertain = -1;
    const std::vector<uint64_t> pages = PagesBefore(t.keep - t.zeroed, &uncertain);
    ExpectListing(Path("t"), pages, uncertain);
  }

  void RunTails() {
    base::RunWithin(600, "zero tails", [&] {
      for (const Tail& t : Tails()) {
        ExpectTail(t);
        if (HasFatalFailure()) return;
      }
    });
  }

  static std::vector<Set> MixedSets() {
    return {{"channels", base::kUint8, 1, 0, 200000, false, 1},
            {"stamps", base::kUint64, 1, 0, 60000, false, 3000},
            {"pairs", base::kUint64, 2, 3, 15000, false, 20},
            {"wave", base::kSingle, 2, 2, 20000, false, 0},
            {"short", base::kUint8, 1, 0, 100, false, 2}};
  }

  std::vector<Written> written_;
  std::map<std::string, std::set<std::string>> values_;  // every value set per attribute
  std::string base_;                                     // the unclosed file
  std::vector<WalkedRecord> records_;                    // its records
};

// Timestamps of one tick each: every delta is the one byte 0x02, and a zero-filled one would
// read as a repeated value.
TEST_F(ZeroTailTest, CountingDataset) {
  WriteUnclosed({{"count", base::kUint64, 1, 0, 2048 * 150, true, 0}}, kIndexStep);
  ASSERT_FALSE(HasFatalFailure());
  RunTails();
}

// Several types and ranks, local indexes every 8 blocks, and sets whose pages often end in a
// zero delta.
TEST_F(ZeroTailTest, MixedFile) {
  WriteUnclosed(MixedSets(), 8);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(base_.size(), 8u * kBlockSize);
  RunTails();
}

// A page after the last local index that fails to decode ends its dataset there, as a cut would
// (a dataset's pages have no gaps); the other datasets keep every page. The damage leaves the
// record parsing: one delta split in two (a page one element too long), or two merged (a page
// one element short, which only a dataset's last page may be).
TEST_F(ZeroTailTest, TailPageThatFailsToDecodeEndsItsDataset) {
  // One local index, about two thirds into the file.
  WriteUnclosed(MixedSets(), 24);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(base_.size(), 24u * kBlockSize);
  const uint32_t stamps = 1;
  size_t i = records_.size();
  while (i > 0 && !records_[i - 1].entry.has_index()) --i;
  ASSERT_GT(i, 0u) << "no local index";
  // The first page of stamps after it that is not its last.
  uint64_t page = 0;
  for (size_t k = 0; k < i; ++k)
    page += records_[k].entry.has_data() && records_[k].entry.data().dataset_id() == stamps;
  while (i < records_.size() &&
         !(records_[i].entry.has_data() && records_[i].entry.data().dataset_id() == stamps)) {
    ++i;
  }
  ASSERT_LT(i, records_.size());
  const WalkedRecord& r = records_[i];
  ASSERT_TRUE(std::any_of(records_.begin() + i + 1, records_.end(), [&](const WalkedRecord& x) {
    return x.entry.has_data() && x.entry.data().dataset_id() == stamps;
  })) << "the page is its dataset's last";
  ASSERT_EQ(r.entry.data().longs_size(), 2047);
  // Where the packed deltas lie in the file.
  const FramedRecord framed = ReadFramed(base_, r.offset);
  std::vector<size_t> pos;
  for (const auto& piece : framed.pieces) {
    for (int64_t k = 0; k < piece.second; ++k) pos.push_back(size_t(piece.first + k));
  }
  const std::string payload = framed.Payload(base_);
  size_t begin = 0, end = 0;
  ForEachField(payload, 0, payload.size(), [&](uint64_t, size_t, size_t b, size_t e) {
    ForEachField(payload, b, e, [&](uint64_t field, size_t, size_t vb, size_t ve) {
      if (field == 5) begin = vb, end = ve;
    });
  });
  ASSERT_LT(begin, end);
  // A delta of two bytes or more in the middle of the page.
  size_t at = begin, middle = 0, middle_end = 0;
  for (int k = 0; at < end; ++k) {
    const size_t start = at;
    uint64_t v = 0;
    ASSERT_TRUE(Varint(payload, end, &at, &v));
    if (k >= 1000 && at - start >= 2) {
      middle = start;
      middle_end = at;
      break;
    }
  }
  ASSERT_GT(middle, 0u);
  struct Damage {
    const char* what;
    size_t at;  // in the payload
    char value;
  } damages[] = {
      {"a delta split in two", middle, char(payload[middle] & 0x7F)},
      {"two deltas merged", middle_end - 1, char(payload[middle_end - 1] | 0x80)},
  };
  int uncertain = -1;
  std::vector<uint64_t> pages = PagesBefore(base_.size(), &uncertain);
  pages[stamps] = page;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bytes = base_;
    bytes[pos[damage.at]] = damage.value;
    testing::WriteFileBytes(Path("t"), bytes);
    ExpectListing(Path("t"), pages, uncertain == int(stamps) ? -1 : uncertain);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
