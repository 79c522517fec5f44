#include "lib/r4/vault_rope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/base/testing/random_bytes.h"
#include "lib/base/testing/status_checks.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"

namespace brindlecove {
namespace r4 {
namespace {

using base::RandomBytes;

// Instance 0 of the wrappers under test: a ruzur reader that records the reads it serves and
// fails those whose entry offset is listed in `fail`.
class SpyVault : public Vault {
 public:
  struct Call {
    std::string name;
    size_t offset;
    size_t count;
  };

  explicit SpyVault(std::unique_ptr<Vault> inner)
      : Vault(inner->path_, inner->format_, inner->options_), inner_(std::move(inner)) {
    datasets_ = inner_->datasets_;
    attribute_keys_ = inner_->attribute_keys_;
  }

  Status Read(const std::string& name, size_t offset, size_t count, void* out) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({name, offset, count});
    }
    if (fail.count(offset)) return Status::Make(Status::kIoError, "spy fails at {0}", offset);
    return inner_->Read(name, offset, count, out);
  }
  Status attribute(const std::string& key, std::string* value) override {
    return inner_->attribute(key, value);
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::set<size_t> fail;

 private:
  std::unique_ptr<Vault> inner_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

constexpr uint64_t kSegment16 = 131072;  // INT16 entries in 256 KiB

class VaultROPETest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    testing::TempDirTest::SetUp();
    auto writer = Create("f");
    ASSERT_TRUE(writer);
    EXPECT_OK(writer->CreateDataset(testing::Dataset("i16", base::kInt16)));
    // 524288 bytes an entry: every entry a segment of its own.
    EXPECT_OK(writer->CreateDataset(testing::Dataset("wide", base::kDouble, 2, 65536)));
    EXPECT_OK(writer->CreateDataset(testing::Dataset("u8", base::kUint8)));  // 65 segments
    // Made entries without bytes below, as a header may declare them (the writer refuses them).
    EXPECT_OK(writer->CreateDataset(testing::Dataset("hollow", base::kUint8, 2, 1)));
    i16_ = RandomBytes(2 * (2 * kSegment16 + 100), 1);
    wide_ = RandomBytes(6 * 524288, 2);
    u8_ = RandomBytes(64 * 262144 + 5, 3);
    EXPECT_OK(writer->Append("i16", i16_.size() / 2, i16_.data()));
    EXPECT_OK(writer->Append("wide", 6, wide_.data()));
    EXPECT_OK(writer->Append("u8", u8_.size(), u8_.data()));
    EXPECT_OK(writer->set_attribute("k", "v"));
    EXPECT_OK(writer->Close());
    writer.reset();
    testing::EditHeader(Path("f"), [](backend::ruzur::Header* header) {
      for (auto& toc : *header->mutable_toc()) {
        if (toc.name() == "/hollow") toc.set_size(1, 0);
      }
    });
  }

  // A wrapper of n instances whose instance 0 is a spy; `*spy` points at it.
  std::unique_ptr<VaultROPE> Rope(size_t n, SpyVault** spy) {
    auto reader = Reopen("f");
    if (!reader) return nullptr;
    *spy = new SpyVault(std::move(reader));
    auto rope = std::make_unique<VaultROPE>(*spy, n);
    Status s = rope->Init();
    EXPECT_TRUE(s.ok()) << s.message();
    return rope;
  }

  std::string i16_, wide_, u8_;
};

TEST_F(VaultROPETest, SegmentsGoToInstanceKModN) {
  SpyVault* spy = nullptr;
  auto rope = Rope(4, &spy);
  ASSERT_TRUE(rope);
  EXPECT_EQ(rope->format_, "ruzur");
  EXPECT_EQ(rope->path_, Path("f"));
  EXPECT_EQ(rope->datasets_.size(), 4u);
  EXPECT_EQ(rope->attribute_keys_, (std::vector<std::string>{"k"}));

  // 2 x 131072 + 100 entries: segments 0, 1, 2 for instances 0, 1, 2 at bytes 0, 262144, 524288.
  std::string out(i16_.size(), '\0');
  EXPECT_OK(rope->Read("i16", 0, i16_.size() / 2, &out[0]));
  EXPECT_TRUE(out == i16_);
  std::vector<SpyVault::Call> calls = spy->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "/i16");
  EXPECT_EQ(calls[0].offset, 0u);
  EXPECT_EQ(calls[0].count, kSegment16);

  // One entry a segment: instance 0 reads entries 0 and 4; the range starts inside segment 0.
  const uint64_t entry = 524288;
  std::string part(5 * entry, '\0');
  EXPECT_OK(rope->Read("/wide", 1, 5, &part[0]));
  EXPECT_TRUE(part == wide_.substr(entry, 5 * entry));
  calls = spy->calls();
  ASSERT_EQ(calls.size(), 3u);
  std::set<size_t> offsets = {calls[1].offset, calls[2].offset};
  EXPECT_EQ(offsets, (std::set<size_t>{1, 5}));
  EXPECT_EQ(calls[1].count, 1u);

  // A range from inside one segment to inside another.
  part.assign(2 * (kSegment16 + 7), '\0');
  EXPECT_OK(rope->Read("i16", kSegment16 - 3, kSegment16 + 7, &part[0]));
  EXPECT_TRUE(part == i16_.substr(2 * (kSegment16 - 3), part.size()));
  calls = spy->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].offset, kSegment16 - 3);
  EXPECT_EQ(calls[3].count, 3u);

  std::string value;
  EXPECT_OK(rope->attribute("k", &value));
  EXPECT_EQ(value, "v");
  EXPECT_EQ(rope->attribute("nope", &value).message(), "No such attribute 'nope'");
  // Writing goes to the base vault.
  EXPECT_EQ(rope->Append("i16", 1, "xx").message(), "Abstract Vault::Append()");
  EXPECT_EQ(rope->set_attribute("a", "b").message(), "Abstract Vault::set_attribute()");
  EXPECT_EQ(rope->CreateDataset(DatasetInfo()).message(), "Abstract Vault::CreateDataset()");
}

TEST_F(VaultROPETest, InstanceCountIsClampedTo1To64) {
  // u8 has 65 segments (the last of 5 entries). Instance 0 reads segment 0 and, with exactly 64
  // instances, segment 64; with one instance it reads the whole request, as passed.
  struct Row {
    size_t n;
    std::vector<size_t> offsets;
    std::string name;
  };
  const Row rows[] = {{0, {0}, "u8"},
                      {1, {0}, "u8"},
                      {2, {0}, "/u8"},
                      {63, {0, 63 * 262144}, "/u8"},
                      {64, {0, 64 * 262144}, "/u8"},
                      {65, {0, 64 * 262144}, "/u8"},
                      {1000, {0, 64 * 262144}, "/u8"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    SpyVault* spy = nullptr;
    auto rope = Rope(row.n, &spy);
    ASSERT_TRUE(rope);
    std::string out(u8_.size(), '\0');
    EXPECT_OK(rope->Read("u8", 0, u8_.size(), &out[0]));
    EXPECT_TRUE(out == u8_);
    std::vector<SpyVault::Call> calls = spy->calls();
    std::vector<size_t> offsets;
    for (const auto& call : calls) {
      offsets.push_back(call.offset);
      EXPECT_EQ(call.name, row.name);
    }
    if (row.n == 2) {
      ASSERT_EQ(offsets.size(), 33u);  // segments 0, 2, ..., 64
      continue;
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, row.offsets);
  }
}

TEST_F(VaultROPETest, RequestChecks) {
  SpyVault* spy = nullptr;
  auto rope = Rope(4, &spy);
  ASSERT_TRUE(rope);
  const uint64_t n = i16_.size() / 2;
  std::string out(i16_.size() + 2, '\0');
  struct Row {
    std::string name;
    uint64_t offset;
    uint64_t count;
    std::string message;  // empty: success
  };
  const Row rows[] = {
      {"nope", 0, 1, "No such dataset 'nope'"},
      {"/nope", 0, 1, "No such dataset '/nope'"},
      {"hollow", 0, 1, "No such dataset 'hollow'"},
      {"i16", n + 1, 0, "Bad Read request"},
      {"i16", 1, n, "Bad Read request"},
      {"i16", 0, n + 1, "Bad Read request"},
      {"i16", n, 0, ""},
      {"i16", 0, n, ""},
      {"i16", 5, 10, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.offset) + " " + std::to_string(row.count));
    Status s = rope->Read(row.name, row.offset, row.count, &out[0]);
    if (row.message.empty()) {
      EXPECT_OK(s);
      EXPECT_TRUE(out.substr(0, 2 * row.count) == i16_.substr(2 * row.offset, 2 * row.count));
    } else {
      EXPECT_EQ(s.code(), 2);
      EXPECT_EQ(s.message(), row.message);
    }
  }
  // Requests within one segment reach instance 0 unchanged.
  std::vector<SpyVault::Call> calls = spy->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "i16");
  EXPECT_EQ(calls[0].offset, n);
  EXPECT_EQ(calls.back().name, "i16");
  EXPECT_EQ(calls.back().offset, 5u);

  // A rank outside 1..3 in instance 0's table counts as absent.
  spy->datasets_.at("/i16").rank = 4;
  EXPECT_EQ(rope->Read("i16", 0, n, &out[0]).message(), "No such dataset 'i16'");
}

TEST_F(VaultROPETest, FirstFailingSegmentDecidesAndTheOthersAreRead) {
  SpyVault* spy = nullptr;
  auto rope = Rope(4, &spy);
  ASSERT_TRUE(rope);
  spy->fail = {64 * 262144, 4 * 262144};  // segments 64 and 4, both instance 0's
  std::string out(u8_.size(), '\0');
  Status s = rope->Read("u8", 0, u8_.size(), &out[0]);
  EXPECT_EQ(s.code(), 11);
  EXPECT_EQ(s.message(), "spy fails at 1048576");
  for (size_t k = 0; k < 65; ++k) {
    const size_t begin = k * 262144;
    const size_t size = std::min<size_t>(262144, u8_.size() - begin);
    if (k == 4 || k == 64) continue;
    ASSERT_TRUE(out.substr(begin, size) == u8_.substr(begin, size)) << "segment " << k;
  }
  EXPECT_EQ(spy->calls().size(), 17u);  // every segment of instance 0 was asked for

  // Failures of the other instances: the file loses its last pages after every instance opened
  // it. The lowest failing segment's status comes back, not that of instance 0's segment 60.
  spy->fail = {60 * 262144};
  const auto size = std::filesystem::file_size(Path("f"));
  ASSERT_EQ(truncate(Path("f").c_str(), off_t(size * 3 / 4)), 0);
  out.assign(u8_.size(), '\0');
  s = rope->Read("u8", 0, u8_.size(), &out[0]);
  EXPECT_EQ(s.code(), 11) << s.message();
  EXPECT_NE(s.message(), "spy fails at 15728640");
  // The first quarter of the dataset lies well before the cut.
  for (size_t k = 0; k < 16; ++k) {
    ASSERT_TRUE(out.substr(k * 262144, 262144) == u8_.substr(k * 262144, 262144)) << k;
  }
}

TEST_F(VaultROPETest, InitHandsInstanceZeroBackOnFailure) {
  auto reader = Reopen("f");
  ASSERT_TRUE(reader);
  Vault* first = reader.release();
  // The path goes away after the first instance opened it: the second cannot be opened.
  ASSERT_EQ(unlink(Path("f").c_str()), 0);
  {
    VaultROPE rope(first, 4);
    Status s = rope.Init();
    EXPECT_EQ(s.code(), 5);
    EXPECT_EQ(s.message(), "No such file '" + Path("f") + "'");
  }
  // Destroying the wrapper left the first vault alone: it still reads.
  std::unique_ptr<Vault> owned(first);
  std::string out(20, '\0');
  EXPECT_OK(owned->Read("i16", 0, 10, &out[0]));
  EXPECT_TRUE(out == i16_.substr(0, 20));
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove
