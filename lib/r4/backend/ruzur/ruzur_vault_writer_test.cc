#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "lib/base/testing/file_size_limit.h"
#include "lib/base/testing/random_bytes.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/testing/watchdog.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/open.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

using base::RandomBytes;
using r4::testing::EntryBytes;
using r4::testing::ReadFileBytes;
using r4::testing::WalkedRecord;
using r4::testing::WalkRecords;

constexpr int64_t kStepBytes = kIndexStepBytes;  // signed, as record offsets are

DatasetInfo Info(const std::string& name, base::TypeId type, uint64_t rank, uint64_t s1 = 0,
                 uint64_t s2 = 0) {
  DatasetInfo info = r4::testing::Dataset(name, type, rank, s1, s2);
  info.sizes[0] = 99;  // never used
  return info;
}

void ExpectStatus(const Status& s, int code, const std::string& message) {
  EXPECT_EQ(s.code(), code) << s.message();
  EXPECT_EQ(s.message(), message);
}

class RuzurVaultWriterTest : public r4::testing::TempDirTest {};

TEST_F(RuzurVaultWriterTest, SmallestClosedFileByteForByte) {
  {
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->format_, "ruzur");
    EXPECT_OK(writer->Close());
  }
  const std::string marker = RuzurVault::kGlobalIndexAttribute;
  std::string expected("\x1A\xC0\x0A\x18\x0A\x0F", 6);
  expected += "R4 Edazoru Rare";
  expected += std::string("\x10\x01\x20\x01\x30\x80\x04", 7);
  ASSERT_EQ(expected.size(), 28u);
  expected += std::string("\x3E\xC0\x1A\x3C\x12\x3A\x0A\x1B", 8) + marker + "\x12\x1B" + marker;
  ASSERT_EQ(expected.size(), 92u);
  expected += std::string(16384 - 92, '\0');
  expected += std::string("\x21\xC0\x22\x1F\x08\x1C\x12\x1B", 8) + "End of R4 Edazoru Rare File";
  const std::string actual = ReadFileBytes(Path("f"));
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "at byte " << i;
}

TEST_F(RuzurVaultWriterTest, CreateDatasetRefusals) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("x", base::kInt8, 1)));
  struct Row {
    DatasetInfo info;
    int code;
    std::string message;
  };
  const Row rows[] = {
      {Info("r0", base::kInt8, 0), 2, "DatasetInfo is not valid"},
      {Info("r4", base::kInt8, 4), 2, "DatasetInfo is not valid"},
      {Info("/x", base::kInt16, 1), 6, "/x"},
      {Info("x/", base::kInt16, 2, 3), 6, "/x"},
      {Info("t10", base::TypeId(10), 1), 2, "Unsupported data type: "},
      {Info("t11", base::kString, 1), 2, "Unsupported data type: txt"},
      {Info("t14", base::kUuid, 1), 2, "Unsupported data type: uuid"},
      {Info("t100", base::kUndefined, 1), 2, "Unsupported data type: "},
      {Info("tneg", base::TypeId(0xFFFFFFFFu), 1), 2, "Unsupported data type: "},
      {Info("bad\xC3(", base::kInt8, 1), 2, "Dataset name is not valid UTF-8"},
      {Info("\xED\xA0\x80", base::kInt8, 1), 2, "Dataset name is not valid UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info.name);
    ExpectStatus(writer->CreateDataset(row.info), row.code, row.message);
  }
  EXPECT_EQ(writer->datasets_.size(), 1u);
  EXPECT_OK(writer->CreateDataset(Info("b/\xC3\xA9t\xC3\xA9", base::kDouble, 1)));

  // A refused append writes no header, so datasets may still be declared.
  ExpectStatus(writer->Append("nope", 1, "a"), 2, "No such dataset '/nope'");
  EXPECT_OK(writer->CreateDataset(Info("y", base::kInt8, 1)));
  EXPECT_OK(writer->Append("y", 0, nullptr));
  ExpectStatus(writer->CreateDataset(Info("z", base::kInt8, 1)), 8,
               "Cannot create new dataset after the data are appended");
  EXPECT_OK(writer->Close());
  ExpectStatus(writer->CreateDataset(Info("z", base::kInt8, 1)), 8,
               "Cannot create new dataset after the data are appended");
}

TEST_F(RuzurVaultWriterTest, TableIdsAndLastPagesInNameOrder) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("b", base::kInt32, 3, 3, 4)));   // id 0, 48 bytes an entry
  EXPECT_OK(writer->CreateDataset(Info("a", base::kDouble, 1, 5, 6)));  // id 1
  EXPECT_OK(writer->CreateDataset(Info("c", base::kUint16, 2, 7)));     // id 2
  EXPECT_OK(writer->CreateDataset(Info("d", base::kInt8, 2, 1)));       // id 3, never appended
  const DatasetInfo& b = writer->datasets_.at("/b");
  EXPECT_EQ(b.name, "/b");
  EXPECT_EQ(b.sizes[0], 0u);
  EXPECT_EQ(b.sizes[1], 3u);
  EXPECT_EQ(b.sizes[2], 4u);
  EXPECT_EQ(writer->datasets_.at("/a").sizes[1], 5u);  // kept, though rank 1

  // Every dataset holds less than a page (c's 1170 entries are 16380 bytes), so the pages come
  // at Close, in name order; d has none.
  const std::string a = RandomBytes((kPageSize - 1) / 8 * 8, 1);
  const std::string bb = RandomBytes(48 * 10, 2);
  const std::string c = RandomBytes(kPageSize, 3);
  EXPECT_OK(writer->Append("/a", a.size() / 8, a.data()));
  EXPECT_OK(writer->Append("b", 10, bb.data()));
  EXPECT_OK(writer->Append("c", kPageSize / 14, c.data()));
  EXPECT_OK(writer->Append("d", 0, nullptr));
  EXPECT_EQ(writer->datasets_.at("/a").sizes[0], a.size() / 8);
  EXPECT_EQ(writer->datasets_.at("/b").sizes[0], 10u);
  EXPECT_EQ(writer->datasets_.at("/c").sizes[0], kPageSize / 14);
  EXPECT_EQ(writer->datasets_.at("/d").sizes[0], 0u);
  EXPECT_OK(writer->Close());

  std::vector<WalkedRecord> records = WalkRecords(Path("f"));
  ASSERT_GE(records.size(), 6u);
  const Header& header = records[0].entry.header();
  ASSERT_EQ(header.toc_size(), 4);
  const std::vector<std::vector<uint64_t>> sizes = {{0, 3, 4}, {0}, {0, 7}, {0, 1}};
  const char* names[] = {"/b", "/a", "/c", "/d"};
  const int types[] = {2, 9, 5, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(header.toc(i).name(), names[i]);
    EXPECT_EQ(header.toc(i).type(), types[i]);
    EXPECT_EQ(std::vector<uint64_t>(header.toc(i).size().begin(), header.toc(i).size().end()),
              sizes[i]);
  }
  EXPECT_EQ(header.bytes_per_page(), 0u);
  std::vector<uint32_t> ids;
  std::vector<int64_t> offsets;
  for (const WalkedRecord& r : records) {
    if (r.entry.has_data()) {
      ids.push_back(r.entry.data().dataset_id());
      offsets.push_back(r.offset);
    }
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 0, 2}));
  // The global index lists them in that order at their record offsets.
  const WalkedRecord& global = records[records.size() - 2];
  ASSERT_TRUE(global.entry.has_index());
  ASSERT_EQ(global.entry.index().data_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(global.entry.index().data(i).dataset_id(), ids[i]);
    EXPECT_EQ(int64_t(global.entry.index().data(i).offset()), offsets[i]);
  }
  EXPECT_EQ(int64_t(records.back().entry.epilogue().global_index_offset()), global.offset);
  // The epilogue fills the start of the last block, after zero bytes.
  const int64_t size = int64_t(ReadFileBytes(Path("f")).size());
  EXPECT_EQ(records.back().end, size);
  EXPECT_EQ(size % kBlockSize, int64_t(records.back().entry.ByteSizeLong()) + kHeaderSize);
}

TEST_F(RuzurVaultWriterTest, FullPageIsWrittenAtOnceAndIndexedAtItsOffset) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("a", base::kUint8, 1)));
  EXPECT_OK(writer->CreateDataset(Info("b", base::kUint8, 1)));
  const std::string a = RandomBytes(kPageSize - 1, 4);
  const std::string b = RandomBytes(kPageSize, 5);
  EXPECT_OK(writer->Append("a", a.size(), a.data()));
  EXPECT_OK(writer->Append("b", b.size(), b.data()));
  EXPECT_OK(writer->Close());
  std::vector<WalkedRecord> records = WalkRecords(Path("f"));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_TRUE(records[0].entry.has_header());
  EXPECT_EQ(records[1].entry.data().dataset_id(), 1u);  // b's page, before a's rest
  EXPECT_EQ(records[1].offset, records[0].end);
  EXPECT_EQ(records[2].entry.data().dataset_id(), 0u);
  EXPECT_EQ(records[3].entry.index().data(0).offset(), uint64_t(records[1].offset));
}

// Every local Index record follows the Data record that takes the file past a multiple of
// 8388608 bytes and lists the pages and attributes since the previous one.
TEST_F(RuzurVaultWriterTest, LocalIndexesFollowEachCrossingRecord) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("i64", base::kInt64, 1)));
  EXPECT_OK(writer->CreateDataset(Info("f32", base::kSingle, 2, 3)));
  const std::string data = RandomBytes(3 * 1000 * 1000, 6);
  size_t written = 0;
  int round = 0;
  // About 27 MB: three local indexes.
  while (written < 27u * 1000 * 1000) {
    // One key of its own per round, and one set again every round.
    EXPECT_OK(writer->set_attribute("r" + std::to_string(round), ""));
    EXPECT_OK(writer->set_attribute("last", std::to_string(round)));
    EXPECT_OK(writer->Append("i64", 1000 * 1000 / 8, data.data() + round % 7 * 1000));
    EXPECT_OK(writer->Append("f32", 1000 * 1000 / 12, data.data() + round % 5 * 12));
    written += 2 * 1000 * 1000 - 1000 * 1000 % 12;
    ++round;
  }
  EXPECT_OK(writer->Close());
  ASSERT_EQ(writer->attribute_keys_.size(), size_t(round) + 1);
  EXPECT_EQ(writer->attribute_keys_[0], "r0");
  EXPECT_EQ(writer->attribute_keys_[1], "last");
  EXPECT_EQ(writer->attribute_keys_[2], "r1");

  std::vector<WalkedRecord> records = WalkRecords(Path("f"));
  std::vector<std::pair<uint32_t, int64_t>> since;  // pages since the last local index
  std::vector<std::pair<uint32_t, int64_t>> all;
  int locals = 0;
  int next_round = 0;  // the first round whose key no local index holds yet
  size_t i = 1;
  for (; i < records.size(); ++i) {
    const WalkedRecord& r = records[i];
    if (!r.entry.has_data()) break;
    since.emplace_back(r.entry.data().dataset_id(), r.offset);
    all.emplace_back(r.entry.data().dataset_id(), r.offset);
    if (r.offset / kBlockSize / kIndexStep != r.end / kBlockSize / kIndexStep) {
      ++locals;
      ASSERT_LT(i + 1, records.size());
      const WalkedRecord& local = records[++i];
      ASSERT_TRUE(local.entry.has_index()) << local.offset;
      EXPECT_EQ(local.offset, r.end);
      EXPECT_GE(r.end, locals * kStepBytes);
      EXPECT_LT(r.offset, locals * kStepBytes);
      const Index& index = local.entry.index();
      ASSERT_EQ(size_t(index.data_size()), since.size());
      for (size_t k = 0; k < since.size(); ++k) {
        EXPECT_EQ(index.data(int(k)).dataset_id(), since[k].first);
        EXPECT_EQ(int64_t(index.data(int(k)).offset()), since[k].second);
      }
      EXPECT_EQ(index.attributes().count(RuzurVault::kGlobalIndexAttribute), 0u);
      // The rounds set since the previous local index, each key once, "last" with its latest
      // value.
      int rounds = 0;
      while (index.attributes().count("r" + std::to_string(next_round + rounds))) ++rounds;
      EXPECT_GT(rounds, 0);
      EXPECT_EQ(index.attributes_size(), rounds + 1);
      next_round += rounds;
      EXPECT_EQ(index.attributes().at("last"), std::to_string(next_round - 1));
      since.clear();
    }
  }
  EXPECT_EQ(locals, 3);
  // The last partial pages, then the global index with every page and attribute.
  ASSERT_LT(i, records.size());
  const Index& global = records[i].entry.index();
  ASSERT_EQ(size_t(global.data_size()), all.size());
  for (size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(int64_t(global.data(int(k)).offset()), all[k].second);
  }
  EXPECT_EQ(global.attributes_size(), round + 2);
  EXPECT_EQ(global.attributes().at(RuzurVault::kGlobalIndexAttribute),
            RuzurVault::kGlobalIndexAttribute);
  EXPECT_EQ(global.attributes().at("last"), std::to_string(round - 1));
  EXPECT_TRUE(records.back().entry.has_epilogue());
}

// A smaller index step (for small files with several local indexes) is stored in the header,
// and the reader follows it: a copy cut before the global index reads back whole through the
// local indexes and the scan after them, and through the local indexes alone ("full") up to the
// last page they list.
TEST_F(RuzurVaultWriterTest, SmallIndexStepIsStoredAndFollowedByTheReader) {
  const std::string data = RandomBytes(200000, 9);
  {
    RuzurVaultWriter writer(Path("f"), r4::testing::CreateOptions(), 2);
    EXPECT_OK(writer.Init());
    EXPECT_OK(writer.CreateDataset(Info("i16", base::kInt16, 1)));
    EXPECT_OK(writer.CreateDataset(Info("f64", base::kDouble, 2, 5)));
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_OK(writer.Append("i16", 20000 / 2, data.data() + k * 20000));
      EXPECT_OK(writer.Append("f64", 20000 / 40, data.data() + 100000 + k * 20000));
    }
    EXPECT_OK(writer.Close());
  }
  std::vector<WalkedRecord> records = WalkRecords(Path("f"));
  ASSERT_GT(records.size(), 2u);
  EXPECT_EQ(records[0].entry.header().index_step(), 2u);
  ASSERT_TRUE(records.back().entry.has_epilogue());
  const std::string bytes = ReadFileBytes(Path("f"));
  r4::testing::WriteFileBytes(
      Path("cut"), bytes.substr(0, records.back().entry.epilogue().global_index_offset()));
  int locals = 0;
  for (const WalkedRecord& r : records) {
    if (r.entry.has_index() && r.entry.index().data_size() > 0) ++locals;
  }
  EXPECT_GE(locals, 4);  // the global index and at least three local ones

  for (const char* flags : {"", "full"}) {
    SCOPED_TRACE(flags);
    OpenOptions options = r4::testing::RuzurReadOptions();
    options.flags = flags;
    for (const char* name : {"f", "cut"}) {
      SCOPED_TRACE(name);
      std::unique_ptr<Vault> reader;
      EXPECT_OK(Open(Path(name), options, &reader));
      ASSERT_TRUE(reader);
      const uint64_t n16 = reader->datasets_.at("/i16").sizes[0];
      const uint64_t n64 = reader->datasets_.at("/f64").sizes[0];
      if (std::string(name) == "f" || std::string(flags).empty()) {
        EXPECT_EQ(n16, 50000u);
        EXPECT_EQ(n64, 2500u);
      } else {
        // Whole pages only, and at least the pages before the second local index.
        const uint64_t page16 = kPageSize / 2;
        EXPECT_EQ(n16 % page16, 0u);
        EXPECT_GE(n16, 2 * page16);
        EXPECT_LT(n16, 50000u);
      }
      std::string out(n16 * 2, '\0');
      EXPECT_OK(reader->Read("i16", 0, n16, &out[0]));
      EXPECT_TRUE(out == data.substr(0, n16 * 2));
      out.assign(n64 * 40, '\0');
      EXPECT_OK(reader->Read("f64", 0, n64, &out[0]));
      EXPECT_TRUE(out == data.substr(100000, n64 * 40));
    }
  }
}

// Long appends code their pages on several threads; the file must not tell. The same rounds
// of entries, handed over whole or in pieces of fewer than eight pages (each coded alone), give
// the same bytes, local indexes included. (No attributes: an index record with several keeps them
// in the order of the map, which varies from run to run.)
TEST_F(RuzurVaultWriterTest, SameBytesWhateverTheAppendSizes) {
  const std::string data = RandomBytes(3 * 1000 * 1000, 8);
  std::mt19937_64 rng(8);
  struct Append {
    const char* name;
    size_t entry_bytes;
    size_t count;
    size_t from;  // byte in `data`
  };
  std::vector<Append> rounds;
  for (int round = 0; round < 8; ++round) {
    rounds.push_back({"u64", 8, 150000 + rng() % 100000, rng() % 1000 * 8});
    rounds.push_back({"u8", 1, rng() % 300000, rng() % 1000});
    rounds.push_back({"f64", 24, 20000 + rng() % 30000, rng() % 1000 * 24});
  }
  for (const bool whole : {true, false}) {
    auto writer = Create(whole ? "whole" : "pieces");
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->CreateDataset(Info("u64", base::kUint64, 1)));
    EXPECT_OK(writer->CreateDataset(Info("u8", base::kUint8, 1)));
    EXPECT_OK(writer->CreateDataset(Info("f64", base::kDouble, 2, 3)));
    std::mt19937_64 pieces(9);
    for (const Append& a : rounds) {
      for (size_t done = 0; done < a.count;) {
        const size_t most = 7 * kPageSize / a.entry_bytes;
        const size_t n = whole ? a.count : std::min(a.count - done, 1 + pieces() % most);
        ASSERT_TRUE(writer->Append(a.name, n, data.data() + a.from + done * a.entry_bytes).ok());
        done += n;
      }
    }
    EXPECT_OK(writer->Close());
  }
  const std::string whole = ReadFileBytes(Path("whole"));
  EXPECT_GT(whole.size(), size_t(2 * kStepBytes));  // two local indexes at least
  EXPECT_TRUE(whole == ReadFileBytes(Path("pieces")));
}

TEST_F(RuzurVaultWriterTest, Attributes) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  const std::string big_value(RuzurVaultWriter::kMaxAttributeSize - 3, 'v');
  struct Row {
    std::string key;
    std::string value;
    int code;
    std::string message;
  };
  const Row rows[] = {
      {"key", big_value + "v", 2,
       "Argument too size(key + vaule) = 8388609 (expected max 8388608 bytes)"},
      {RuzurVault::kGlobalIndexAttribute, "x", 2,
       "Reserved attribute key '" + RuzurVault::kGlobalIndexAttribute + "'"},
      {"k\xFF", "x", 2, "Attribute is not valid UTF-8"},
      {"k", "\xC0\x80", 2, "Attribute is not valid UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ExpectStatus(writer->set_attribute(row.key, row.value), row.code, row.message);
  }
  EXPECT_OK(writer->set_attribute("key", big_value));
  EXPECT_OK(writer->set_attribute("b", "1"));
  EXPECT_OK(writer->set_attribute("", ""));
  EXPECT_OK(writer->set_attribute("b", "2"));
  EXPECT_OK(writer->set_attribute("\xE2\x82\xAC", "\xF0\x9F\x98\x80"));
  EXPECT_EQ(writer->attribute_keys_, (std::vector<std::string>{"key", "b", "", "\xE2\x82\xAC"}));
  std::string value = "untouched";
  ExpectStatus(writer->attribute("nope", &value), 2, "No such attribute 'nope'");
  EXPECT_EQ(value, "untouched");
  EXPECT_OK(writer->attribute("b", &value));
  EXPECT_EQ(value, "2");
  EXPECT_OK(writer->Close());
  EXPECT_OK(writer->attribute(RuzurVault::kGlobalIndexAttribute, &value));
  EXPECT_EQ(value, RuzurVault::kGlobalIndexAttribute);
  ExpectStatus(writer->set_attribute("late", "x"), 9,
               "set_attribute(late) to closed file '" + Path("f") + "'");
  ExpectStatus(writer->attribute("late", &value), 2, "No such attribute 'late'");
}

TEST_F(RuzurVaultWriterTest, ClosedWriter) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("a", base::kInt16, 1)));
  ExpectStatus(writer->Read("a", 0, 0, nullptr), 8, "Abstract Vault::Read()");
  EXPECT_OK(writer->Close());
  EXPECT_TRUE(writer->closed_);
  const std::string bytes = ReadFileBytes(Path("f"));
  EXPECT_OK(writer->Close());
  ExpectStatus(writer->Append("a", 1, "xx"), 9, "Append(a) to closed file '" + Path("f") + "'");
  ExpectStatus(writer->Append("nope", 1, "xx"), 9,
               "Append(nope) to closed file '" + Path("f") + "'");
  writer.reset();
  EXPECT_TRUE(ReadFileBytes(Path("f")) == bytes);
}

TEST_F(RuzurVaultWriterTest, DestroyingAnOpenWriterFinishesTheFile) {
  for (const char* name : {"closed", "destroyed"}) {
    auto writer = Create(name);
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->CreateDataset(Info("a", base::kUint32, 1)));
    const std::string data = RandomBytes(4 * 10000, 7);
    EXPECT_OK(writer->Append("a", 10000, data.data()));
    if (std::string(name) == "closed") {
      EXPECT_OK(writer->Close());
    }
  }
  // (No attribute but the marker: the order of map entries may differ between two files.)
  EXPECT_TRUE(ReadFileBytes(Path("closed")) == ReadFileBytes(Path("destroyed")));
}

TEST_F(RuzurVaultWriterTest, InitFailureLeavesNoWriterAndTheFileAlone) {
  r4::testing::WriteFileBytes(Path("f"), "keep");
  {
    RuzurVaultWriter writer(Path("f"), r4::testing::CreateOptions());
    ExpectStatus(writer.Init(), 6, "WritableFile cannot change existing file '" + Path("f") + "'");
    EXPECT_OK(writer.CreateDataset(Info("a", base::kInt8, 1)));
    const std::string not_created = "File '" + Path("f") + "' was not created";
    ExpectStatus(writer.Append("a", 1, "x"), 9, not_created);
    ExpectStatus(writer.Close(), 9, not_created);
    // A failed Close stays failed, for every writing call.
    ExpectStatus(writer.Close(), 9, not_created);
    ExpectStatus(writer.CreateDataset(Info("b", base::kInt8, 1)), 9, not_created);
    ExpectStatus(writer.Append("a", 0, nullptr), 9, not_created);
    ExpectStatus(writer.set_attribute("k", "v"), 9, not_created);
  }
  EXPECT_EQ(ReadFileBytes(Path("f")), "keep");
  RuzurVaultWriter writer(Path("no/such/dir/f"), r4::testing::CreateOptions());
  ExpectStatus(writer.Init(), 11, "Cannot create file '" + Path("no/such/dir/f") + "'");
}

TEST_F(RuzurVaultWriterTest, AppendOfTooManyEntriesIsRefused) {
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("a", base::kDouble, 3, 1u << 20, 1u << 20)));
  ExpectStatus(writer->Append("a", size_t{1} << 30, "x"), 2,
               "Append(a) of 1073741824 entries is too large");
  EXPECT_EQ(writer->datasets_.at("/a").sizes[0], 0u);
}

// One call of the table below: a declaration (or `repeat` of them, the index put before the
// name), an Append, or an attribute of `key_bytes` and `value_bytes`.
struct Call {
  enum Kind { kDeclare, kAppend, kAttribute };
  Kind kind = kDeclare;
  DatasetInfo info;  // kDeclare
  int repeat = 1;
  // kDeclare with repeat: the declarations that succeed, the rest refused as `says`; -1 for
  // any number of them, as long as a refusal ends the successes.
  int accepted = -1;
  std::string name;  // kAppend
  uint64_t count = 0;
  bool null_data = false;
  std::string key;  // kAttribute: the key, or else one of `key_bytes` made up
  size_t key_bytes = 0, value_bytes = 0;
  int code = 0;      // the status expected
  std::string says;  // a part of the message expected
};

Call Declare(const DatasetInfo& info, int code = 0, const std::string& says = "") {
  Call call;
  call.info = info;
  call.code = code;
  call.says = says;
  return call;
}

// `n` rank-1 uint8 datasets whose normal names are `name_bytes` long.
Call DeclareMany(int n, size_t name_bytes, int accepted) {
  Call call = Declare(Info(std::string(name_bytes - 1, 'm'), base::kUint8, 1), 2,
                      std::to_string(kMaxRecordSize));
  call.repeat = n;
  call.accepted = accepted;
  return call;
}

Call AppendTo(const std::string& name, uint64_t count, bool null_data, int code = 0,
              const std::string& says = "") {
  Call call;
  call.kind = Call::kAppend;
  call.name = name;
  call.count = count;
  call.null_data = null_data;
  call.code = code;
  call.says = says;
  return call;
}

Call SetAttribute(size_t key_bytes, size_t value_bytes, int code = 0,
                  const std::string& says = "") {
  Call call;
  call.kind = Call::kAttribute;
  call.key_bytes = key_bytes;
  call.value_bytes = value_bytes;
  call.code = code;
  call.says = says;
  return call;
}

Call SetKey(const std::string& key, size_t value_bytes, int code, const std::string& says) {
  Call call = SetAttribute(key.size(), value_bytes, code, says);
  call.key = key;
  return call;
}

struct CallRow {
  std::string what;
  std::vector<Call> calls;
  // What a declaration after the calls gets: 0 while the header is not written and has room,
  // 8 once an Append has written it, 2 when the header is full.
  int after_code = 0;
};

// What the writer accepts it can store, and what it refuses leaves no trace: the calls of a row
// go to a writer that also holds a dataset declared before them ("/keeper") and one declared
// after them ("/after"), which are appended to and given an attribute afterwards. Close succeeds
// twice alike, and every dataset, entry and attribute the writer accepted reads back.
class WriterCallTableTest : public RuzurVaultWriterTest {
 protected:
  void Run(const CallRow& row, const std::string& file) {
    auto writer = Create(file);
    ASSERT_TRUE(writer);
    std::map<std::string, DatasetInfo> declared;
    std::map<std::string, std::string> stored;  // bytes appended to each dataset
    std::map<std::string, std::string> attributes;
    // The first dataset refused because the header had no room for it.
    std::vector<DatasetInfo> no_room;
    auto declare = [&](const DatasetInfo& info) {
      Status s = writer->CreateDataset(info);
      if (s.ok()) declared[NormalDatasetName(info.name)] = info;
      return s;
    };
    auto expect = [](const Status& s, int code, const std::string& says) {
      EXPECT_EQ(s.code(), code) << s.message().substr(0, 200);
      EXPECT_NE(s.message().find(says), std::string::npos) << s.message().substr(0, 200);
    };
    ASSERT_OK(declare(Info("keeper", base::kUint16, 2, 3)));
    uint32_t seed = 100;
    for (const Call& call : row.calls) {
      switch (call.kind) {
        case Call::kDeclare: {
          if (call.repeat == 1) {
            const Status s = declare(call.info);
            expect(s, call.code, call.says);
            if (!s.ok() && call.says == std::to_string(kMaxRecordSize))
              no_room.push_back(call.info);
            break;
          }
          int accepted = 0;
          int refused = 0;
          for (int i = 0; i < call.repeat; ++i) {
            DatasetInfo info = call.info;
            info.name = std::to_string(i) + info.name.substr(std::to_string(i).size());
            const Status s = declare(info);
            if (s.ok() && refused == 0) {
              ++accepted;
              continue;
            }
            if (refused++ == 0) no_room.push_back(info);
            expect(s, call.code, call.says);
          }
          if (call.accepted >= 0) {
            EXPECT_EQ(accepted, call.accepted);
          }
          EXPECT_GT(accepted, 0);
          EXPECT_GT(refused, 0);
          break;
        }
        case Call::kAppend: {
          const auto it = writer->FindDataset(call.name);
          const uint64_t entry = it == writer->datasets_.end() ? 1 : EntryBytes(it->second);
          // A refused count needs no bytes: none may be read.
          const std::string bytes =
              call.code == 0 ? RandomBytes(call.count * entry, seed++) : std::string(64, 'x');
          const Status s =
              writer->Append(call.name, call.count, call.null_data ? nullptr : bytes.data());
          expect(s, call.code, call.says);
          if (s.ok()) stored[NormalDatasetName(call.name)] += bytes;
          break;
        }
        case Call::kAttribute: {
          std::string key = call.key.empty() ? std::to_string(seed++) : call.key;
          key.resize(call.key_bytes, 'k');
          const std::string value(call.value_bytes, char('a' + seed % 26));
          const Status s = writer->set_attribute(key, value);
          expect(s, call.code, call.says);
          if (s.ok()) attributes[key] = value;
          break;
        }
      }
    }
    const Status after = declare(Info("after", base::kInt32, 1));
    EXPECT_EQ(after.code(), row.after_code) << after.message().substr(0, 200);

    const std::string keeper = RandomBytes(1000 * 6, 1);
    EXPECT_OK(writer->Append("keeper", 1000, keeper.data()));
    stored["/keeper"] += keeper;
    if (after.ok()) {
      const std::string bytes = RandomBytes(7 * 4, 2);
      EXPECT_OK(writer->Append("after", 7, bytes.data()));
      stored["/after"] += bytes;
    }
    EXPECT_OK(writer->set_attribute("kept", "whole"));
    attributes["kept"] = "whole";
    const Status first = writer->Close();
    EXPECT_OK(first);
    const Status second = writer->Close();
    EXPECT_EQ(second.code(), first.code());
    EXPECT_EQ(second.message(), first.message());
    writer.reset();

    auto reader = Reopen(file);
    ASSERT_TRUE(reader);
    std::vector<std::string> names;
    for (const auto& kv : reader->datasets_) names.push_back(kv.first);
    std::vector<std::string> expected_names;
    for (const auto& kv : declared) expected_names.push_back(kv.first);
    EXPECT_EQ(names.size(), expected_names.size());
    EXPECT_TRUE(names == expected_names);
    for (const auto& kv : declared) {
      SCOPED_TRACE(kv.first.substr(0, 40));
      const auto it = reader->datasets_.find(kv.first);
      ASSERT_NE(it, reader->datasets_.end());
      const DatasetInfo& info = it->second;
      EXPECT_EQ(info.type, kv.second.type);
      ASSERT_EQ(info.rank, kv.second.rank);
      for (uint64_t k = 1; k < info.rank; ++k) EXPECT_EQ(info.sizes[k], kv.second.sizes[k]);
      const std::string& bytes = stored[kv.first];
      ASSERT_EQ(info.sizes[0] * EntryBytes(info), bytes.size());
      std::string out(bytes.size(), '\x5A');
      EXPECT_OK(reader->Read(kv.first, 0, info.sizes[0], &out[0]));
      EXPECT_TRUE(out == bytes);
    }
    std::vector<std::string> keys = reader->attribute_keys_;
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected_keys;
    for (const auto& kv : attributes) expected_keys.push_back(kv.first);
    EXPECT_TRUE(keys == expected_keys) << keys.size() << " keys, expected " << attributes.size();
    for (const auto& kv : attributes) {
      std::string value;
      EXPECT_OK(reader->attribute(kv.first, &value));
      EXPECT_TRUE(value == kv.second) << kv.first.substr(0, 40);
    }
    // The header refused only the dataset that would have taken it past one record.
    if (!no_room.empty()) {
      const std::vector<WalkedRecord> records = WalkRecords(Path(file));
      ASSERT_FALSE(records.empty());
      FileEntry header = records[0].entry;
      ASSERT_TRUE(header.has_header());
      EXPECT_LE(header.ByteSizeLong(), kMaxRecordSize);
      Header_DatasetInfo* toc = header.mutable_header()->add_toc();
      toc->set_name(NormalDatasetName(no_room[0].name));
      toc->set_type(static_cast<base::TypeCode>(no_room[0].type));
      toc->add_size(0);
      EXPECT_GT(header.ByteSizeLong(), kMaxRecordSize);
    }
  }
};

// The length of the normal name of a uint8 dataset declared after "/keeper" that makes the header
// exactly one record of the largest size.
size_t NameFillingTheHeader(const std::string& probe_path) {
  FileEntry header;
  {
    RuzurVaultWriter writer(probe_path, r4::testing::CreateOptions());
    EXPECT_OK(writer.Init());
    EXPECT_OK(writer.CreateDataset(Info("keeper", base::kUint16, 2, 3)));
    EXPECT_OK(writer.CreateDataset(Info("p", base::kUint8, 1)));
    EXPECT_OK(writer.Close());
  }
  const std::vector<WalkedRecord> records = WalkRecords(probe_path);
  if (records.empty()) return 0;
  header = records[0].entry;
  size_t n = kMaxRecordSize - header.ByteSizeLong() + 2;
  for (;; --n) {
    header.mutable_header()->mutable_toc(1)->set_name("/" + std::string(n - 1, 'n'));
    if (header.ByteSizeLong() <= kMaxRecordSize) break;
  }
  EXPECT_EQ(header.ByteSizeLong(), kMaxRecordSize);
  return n;
}

TEST_F(WriterCallTableTest, AcceptedIsStoredAndRefusedLeavesNoTrace) {
  const uint64_t k32 = uint64_t{1} << 32;
  const uint64_t k61 = uint64_t{1} << 61;
  const size_t filling = NameFillingTheHeader(Path("probe"));
  ASSERT_GT(filling, 0u);
  const std::string limit = std::to_string(kMaxRecordSize);
  const std::string largest_name(filling - 1, 'n');
  const std::string too_long_name(filling, 'n');
  const size_t kMax = RuzurVaultWriter::kMaxAttributeSize;
  const std::vector<CallRow> rows = {
      // Entries whose bytes do not fit 64 bits.
      {"2^62 uint64 an entry",
       {Declare(Info("wide", base::kUint64, 2, uint64_t{1} << 62), 2, "'/wide'")}},
      {"2^32 x 2^32 uint8 an entry",
       {Declare(Info("cube", base::kUint8, 3, k32, k32), 2, "'/cube'")}},
      {"2^64 - 1 doubles an entry",
       {Declare(Info("d", base::kDouble, 2, ~uint64_t{0}), 2, "'/d'")}},
      {"2^61 doubles an entry", {Declare(Info("d", base::kDouble, 2, k61), 2, "'/d'")}},
      {"2^61 - 1 doubles an entry, the most",
       {Declare(Info("d", base::kDouble, 2, k61 - 1)), AppendTo("d", 0, true)},
       8},
      {"2^32 x (2^32 - 1) uint8 an entry",
       {Declare(Info("cube", base::kUint8, 3, k32, k32 - 1)),
        AppendTo("cube", 2, false, 2, "too large")}},
      // Entries of no bytes: no entry could be counted back.
      {"a 0 in a rank-2 shape",
       {Declare(Info("flat", base::kInt8, 2, 0), 2, "'/flat'"),
        AppendTo("flat", 5, false, 2, "No such dataset '/flat'")}},
      {"a 0 in a rank-3 shape",
       {Declare(Info("thin", base::kInt16, 3, 5, 0), 2, "'/thin'"),
        Declare(Info("thin", base::kDouble, 3, 0, 5), 2, "'/thin'"),
        Declare(Info("thin", base::kDouble, 3, 1, 5))}},
      {"rank 1 with sizes of 0",
       {Declare(Info("one", base::kInt16, 1, 0, 0)), AppendTo("one", 5, false)},
       8},
      // Names: the empty one is "/", and one declared twice is refused with code 6.
      {"an empty name",
       {Declare(Info("", base::kInt8, 1)), Declare(Info("/", base::kInt8, 2, 4), 6, "/"),
        AppendTo("/", 3, false)},
       8},
      {"a name declared twice",
       {Declare(Info("x", base::kInt8, 1)), Declare(Info("//x/", base::kDouble, 1), 6, "/x")}},
      // Headers larger than one record.
      {"20 names of 1 MiB", {DeclareMany(20, 1 << 20, 15)}},
      {"names of 8000 bytes until the header is full", {DeclareMany(2200, 8000, -1)}},
      {"a header of exactly the largest record", {Declare(Info(largest_name, base::kUint8, 1))}, 2},
      {"a header one byte larger",
       {Declare(Info(too_long_name, base::kUint8, 1), 2, limit),
        Declare(Info("short", base::kUint8, 1))}},
      // Appends refused before anything is written.
      {"null data",
       {Declare(Info("n", base::kUint32, 1)), AppendTo("n", 5, true, 2, "null data"),
        AppendTo("n", 1, true, 2, "null data")}},
      {"null data of no entries",
       {Declare(Info("n", base::kUint32, 1)), AppendTo("n", 0, true)},
       8},
      {"2^62 uint32 entries",
       {Declare(Info("u", base::kUint32, 1)),
        AppendTo("u", uint64_t{1} << 62, false, 2, "too large")}},
      {"an undeclared dataset", {AppendTo("none", 3, false, 2, "No such dataset '/none'")}},
      // Attributes, whose index records the writer splits as they need.
      {"attributes of the largest size",
       {SetAttribute(1, kMax - 1), SetAttribute(1 << 20, kMax - (1 << 20)),
        SetAttribute(10, kMax - 9, 2, std::to_string(kMax + 1)), SetAttribute(4, kMax - 4)}},
      {"an empty attribute and the reserved key",
       {SetAttribute(0, 0), SetKey(RuzurVault::kGlobalIndexAttribute, 1, 2, "Reserved")}},
  };
  int n = 0;
  for (const CallRow& row : rows) {
    SCOPED_TRACE(row.what);
    Run(row, "f" + std::to_string(n++));  // each row on a file of its own
  }
}

// Runs in a child process: closes the smallest file under a file size limit that the epilogue,
// still buffered at fclose, no longer fits.
[[noreturn]] void CloseUnderSizeLimit(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 16384;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
  RuzurVaultWriter writer(path, r4::testing::CreateOptions());
  if (!writer.Init().ok()) std::_Exit(4);
  Status s = writer.Close();
  std::_Exit(s.code() == 11 && s.message() == "fclose fails" ? 0 : 5);
}

// The last bytes reach the file only when it is closed: a failing fclose is reported.
TEST_F(RuzurVaultWriterTest, FailingFinalCloseIsReported) {
  EXPECT_EXIT(CloseUnderSizeLimit(Path("f")), ::testing::ExitedWithCode(0), "");
}

// Whether this process holds `path` open.
bool HeldOpen(const std::string& path) {
  std::error_code ec;
  const auto wanted = std::filesystem::weakly_canonical(path, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == wanted) return true;
  }
  return false;
}

// A disk that fills up (here the file size limit, lifted again right after the first failure):
// stdio may then have dropped bytes that earlier writes counted as written, and a record may be
// cut. The first failure reaches the caller and every later writing call repeats it; nothing
// more is written, so the file is a prefix of what an unlimited writer writes, and its entries
// read back with their values or the file fails to open.
TEST_F(RuzurVaultWriterTest, FailedWriteIsSticky) {
  struct Row {
    uint64_t limit;  // 0: one byte less than the whole file
    size_t chunk;    // entries per Append
    size_t entries;
    int gap_bits;  // the values grow by 1 to 2^gap_bits
  };
  const Row rows[] = {
      {100000, 1500, 40000, 50},
      {100000, 1500, 60000, 8},
      {100000, 1, 40000, 50},
      {6 * kBlockSize + 1, 40000, 120000, 20},
      {3 * kBlockSize - 1, 2100, 20000, 50},
      {kIndexStepBytes + 3000, 40000, 1300000, 50},
      {kIndexStepBytes + 3000, 1500, 1300000, 50},
      {0, 1500, 40000, 50},
      {0, 40000, 120000, 50},
  };
  std::mt19937_64 gen(15);
  for (const Row& row : rows) {
    SCOPED_TRACE("limit " + std::to_string(row.limit) + ", chunk " + std::to_string(row.chunk));
    // Increasing values, so that a misframed page shows. Gaps of up to 2^50 make pages of about
    // 16 KB, mostly two fragments; gaps of up to 2^8 several pages a block.
    std::vector<uint64_t> values(row.entries);
    uint64_t v = 0;
    for (uint64_t& value : values) value = v += 1 + gen() % (uint64_t{1} << row.gap_bits);
    // Calls after the first failure that did not repeat it.
    std::vector<std::string> unlike;
    // The same calls, with the file size limit or without.
    auto write = [&](const std::string& name, base::ScopedFileSizeLimit* limit, Status* first) {
      auto writer = Create(name);
      ASSERT_TRUE(writer);
      EXPECT_OK(writer->CreateDataset(Info("v", base::kUint64, 1)));
      auto check = [&](const char* call, const Status& s) {
        if (limit == nullptr) {
          EXPECT_OK(s);
        } else if (first->ok()) {
          if (s.ok()) return;
          *first = s;
          limit->Lift();
        } else if (s.code() != first->code() || s.message() != first->message()) {
          unlike.push_back(std::string(call) + " gave '" + s.message() + "'");
        }
      };
      size_t calls = 0;
      for (size_t at = 0; at < row.entries; at += row.chunk) {
        const size_t count = std::min(row.chunk, row.entries - at);
        check("Append", writer->Append("v", count, &values[at]));
        if (++calls % 16 == 0) {
          check("set_attribute", writer->set_attribute("calls", std::to_string(calls)));
        }
      }
      if (limit != nullptr && !first->ok()) {
        check("CreateDataset", writer->CreateDataset(Info("w", base::kUint8, 1)));
      }
      check("Close", writer->Close());
      if (limit != nullptr) {
        EXPECT_FALSE(HeldOpen(Path(name)));
        check("second Close", writer->Close());
        check("Append after Close", writer->Append("v", 1, &values[0]));
        check("set_attribute after Close", writer->set_attribute("late", "x"));
      }
    };
    ASSERT_NO_FATAL_FAILURE(write("reference", nullptr, nullptr));
    const std::string reference = ReadFileBytes(Path("reference"));
    // Bytes compared: those before the global index, whose attributes (the marker among them)
    // come in an order that varies from run to run.
    const std::vector<WalkedRecord> records = WalkRecords(Path("reference"));
    ASSERT_TRUE(records.back().entry.has_epilogue());
    const size_t stable = records.back().entry.epilogue().global_index_offset();
    ASSERT_TRUE(std::filesystem::remove(Path("reference")));
    const uint64_t limit = row.limit == 0 ? reference.size() - 1 : row.limit;
    ASSERT_LT(limit, reference.size());

    Status first;
    {
      base::ScopedFileSizeLimit size_limit(limit);
      ASSERT_TRUE(size_limit.set());
      ASSERT_NO_FATAL_FAILURE(write("f", &size_limit, &first));
    }
    EXPECT_EQ(first.code(), Status::kIoError) << first.message();
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " later calls did not repeat '"
                                << first.message() << "', the first: " << unlike[0];
    const std::string bytes = ReadFileBytes(Path("f"));
    EXPECT_LE(bytes.size(), limit);
    const size_t compared = std::min(bytes.size(), stable);
    EXPECT_TRUE(bytes.compare(0, compared, reference, 0, compared) == 0)
        << "not a prefix of the unlimited file: " << bytes.size() << " bytes";

    std::unique_ptr<Vault> reader;
    const Status s = Open(Path("f"), r4::testing::RuzurReadOptions(), &reader);
    if (!s.ok()) {
      EXPECT_TRUE(s.code() == Status::kIoError || s.code() == Status::kInvalidFormat) << s.code();
      EXPECT_FALSE(s.message().empty());
    } else {
      // Every page whose record the file holds whole.
      size_t pages = 0;
      for (const WalkedRecord& r : WalkRecords(Path("f"))) pages += r.entry.has_data();
      const uint64_t n = reader->datasets_.at("/v").sizes[0];
      ASSERT_EQ(n, std::min<uint64_t>(row.entries, pages * 2048));
      std::vector<uint64_t> out(n);
      EXPECT_OK(reader->Read("v", 0, n, out.data()));
      size_t wrong = 0;
      for (size_t i = 0; i < n; ++i) wrong += out[i] != values[i];
      EXPECT_EQ(wrong, 0u) << "of " << n;
    }
    reader.reset();
    ASSERT_TRUE(std::filesystem::remove(Path("f")));
  }
}

// Callers that serialise their writer calls with a mutex from parallel tasks: the thread inside
// Append must not, while it waits for its own pages, take another task that waits for the mutex.
TEST_F(RuzurVaultWriterTest, AppendFromParallelTasksUnderOneMutex) {
  constexpr size_t kTasks = 256;
  constexpr size_t kEntries = (4 << 20) / 8;
  std::vector<uint64_t> ramp(kEntries);
  for (size_t i = 0; i < kEntries; ++i) ramp[i] = i;  // short records
  auto writer = Create("f");
  ASSERT_TRUE(writer);
  EXPECT_OK(writer->CreateDataset(Info("ramp", base::kUint64, 1)));
  std::mutex mutex;
  std::vector<Status> statuses(kTasks);
  base::RunWithin(60, "256 parallel tasks appending under one mutex", [&] {
    tbb::parallel_for(size_t{0}, kTasks, [&](size_t task) {
      std::lock_guard<std::mutex> lock(mutex);
      statuses[task] = writer->Append("ramp", kEntries, ramp.data());
    });
  });
  for (const Status& s : statuses) ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_OK(writer->Close());
  auto reader = Reopen("f");
  ASSERT_TRUE(reader);
  const uint64_t n = reader->datasets_.at("/ramp").sizes[0];
  ASSERT_EQ(n, kTasks * kEntries);
  std::vector<uint64_t> out(kEntries);
  for (const uint64_t from : {uint64_t{0}, n / 2, n - kEntries}) {
    EXPECT_OK(reader->Read("ramp", from, kEntries, out.data()));
    EXPECT_TRUE(out == ramp) << from;
  }
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
