#include "lib/r4/backend/ruzur/vault_decoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/testing/temp_dir.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/vault_encoder.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

constexpr size_t kPage = kPageSize;

std::string DataRecord(uint32_t dataset_id, int64_t seed, std::vector<int32_t> integers) {
  FileEntry entry;
  Data* data = entry.mutable_data();
  data->set_dataset_id(dataset_id);
  data->set_seed(seed);
  for (int32_t d : integers) data->add_integers(d);
  return entry.SerializeAsString();
}

class VaultDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_dir_.Create());
    NewFile();
  }
  void TearDown() override {
    static_cast<void>(reader_.Close());  // a file that was only read
    temp_dir_.Remove();
  }

  void NewFile() {
    static_cast<void>(reader_.Close());  // a file that was only read
    path_ = temp_dir_.Path("file" + std::to_string(files_++));
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(WritableFileImpl::CreateNew(path_, &file).ok());
    appender_ = std::make_unique<LogAppender>(std::move(file));
  }

  // Appends one record; returns its record offset.
  int64_t Append(const std::string& record) {
    const int64_t offset = static_cast<int64_t>(appender_->file_size_in_bytes());
    EXPECT_TRUE(appender_->Append(record).ok());
    return offset;
  }

  // Closes the file and opens it for reading; returns the record offsets of the Data records of
  // each dataset, in file order.
  std::map<uint32_t, std::vector<int64_t>> Finish() {
    EXPECT_TRUE(appender_->Close().ok());
    EXPECT_TRUE(reader_.Open(path_).ok());
    std::map<uint32_t, std::vector<int64_t>> offsets;
    for (const r4::testing::WalkedRecord& r : r4::testing::WalkRecords(path_)) {
      if (r.entry.has_data()) offsets[r.entry.data().dataset_id()].push_back(r.offset);
    }
    return offsets;
  }

  std::unique_ptr<VaultDecoder> Decoder(size_t page_size, uint32_t id, base::TypeId type,
                                        std::vector<int64_t> offsets) {
    auto decoder = std::make_unique<VaultDecoder>(page_size, &reader_, id, type);
    decoder->page_offsets_ = std::move(offsets);
    return decoder;
  }

  base::ScopedTempDir temp_dir_;
  std::string path_;
  int files_ = 0;
  std::unique_ptr<LogAppender> appender_;
  LogReader reader_;
};

// Random elements of `width` bytes: runs of small steps (short deltas) broken by random bit
// patterns (wrapping deltas, NaNs and signed zeros for the float types).
std::string RandomElements(std::mt19937_64& rng, size_t n, size_t width) {
  std::string bytes(n * width, '\0');
  uint64_t v = rng();
  for (size_t i = 0; i < n; ++i) {
    v = (rng() % 16 == 0) ? rng() : v + rng() % 5 - 2;
    if (rng() % 97 == 0) v = uint64_t{1} << (width * 8 - 1);  // sign bit alone: -0.0, minimum
    std::memcpy(&bytes[i * width], &v, width);                // little-endian: the low bytes
  }
  return bytes;
}

TEST_F(VaultDecoderTest, RoundTripOfEveryTypeAndLength) {
  std::mt19937_64 rng(42);
  const base::TypeId types[] = {base::kInt8,   base::kInt16,  base::kInt32,  base::kInt64,
                                base::kUint8,  base::kUint16, base::kUint32, base::kUint64,
                                base::kSingle, base::kDouble};
  for (base::TypeId type : types) {
    const size_t width = base::sizeof_type_id(type);
    const size_t per_page = kPage / width;
    for (size_t n : {size_t{0}, size_t{1}, per_page - 1, per_page, per_page + 1,
                     4 * per_page + per_page / 3}) {
      SCOPED_TRACE(fmt::format("{} x {}", base::TypeIdToString(type), n));
      NewFile();
      const std::string content = RandomElements(rng, n, width);
      // Pages of another dataset interleave with ours, as appends of several datasets do.
      const std::string other = RandomElements(rng, n, width);
      {
        VaultEncoder ours(kPage, appender_.get(), 1, type);
        VaultEncoder theirs(kPage, appender_.get(), 0, type);
        ASSERT_TRUE(ours.Init().ok());
        ASSERT_TRUE(theirs.Init().ok());
        size_t at = 0;
        while (at < content.size()) {
          const size_t chunk = std::min<size_t>(content.size() - at, 1 + rng() % kPage);
          ASSERT_TRUE(ours.Encode(content.data() + at, chunk).ok());
          ASSERT_TRUE(theirs.Encode(other.data() + at, chunk).ok());
          at += chunk;
        }
        ASSERT_TRUE(ours.Close().ok());
        ASSERT_TRUE(theirs.Close().ok());
      }
      auto offsets = Finish();
      EXPECT_EQ(offsets[1].size(), (content.size() + kPage - 1) / kPage);
      auto decoder = Decoder(kPage, 1, type, offsets[1]);
      ASSERT_TRUE(decoder->Init().ok());
      ASSERT_EQ(decoder->total_bytes_, content.size());

      // The whole content, then random ranges; guard bytes around the destination stay.
      std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, content.size()}};
      for (int i = 0; i < 12 && !content.empty(); ++i) {
        const uint64_t offset = rng() % content.size();
        ranges.push_back({offset, rng() % (content.size() - offset + 1)});
      }
      for (const auto& range : ranges) {
        SCOPED_TRACE(fmt::format("range {} + {}", range.first, range.second));
        std::string out(range.second + 16, '\x5A');
        ASSERT_TRUE(decoder->Decode(range.first, range.second, &out[8]).ok());
        EXPECT_EQ(out.substr(8, range.second), content.substr(range.first, range.second));
        EXPECT_EQ(out.substr(0, 8), std::string(8, '\x5A'));
        EXPECT_EQ(out.substr(8 + range.second), std::string(8, '\x5A'));
      }
    }
  }
}

TEST_F(VaultDecoderTest, DecodesPagesBuiltByHand) {
  auto record = [](int64_t seed, std::vector<int32_t> integers, std::vector<float> floats) {
    FileEntry entry;
    Data* data = entry.mutable_data();
    data->set_seed(seed);
    for (int32_t d : integers) data->add_integers(d);
    for (float f : floats) data->add_floats(f);
    return entry.SerializeAsString();
  };
  auto bytes = [](auto... values) {
    std::string s;
    for (auto v : {values...}) s.append(reinterpret_cast<const char*>(&v), sizeof(v));
    return s;
  };
  struct Row {
    const char* name;
    base::TypeId type;
    std::string raw;
    std::string decoded;
  };
  const std::vector<Row> rows = {
      {"int8 wraps", base::kInt8, record(127, {1}, {}), bytes(int8_t{127}, int8_t{-128})},
      {"uint16 wraps", base::kUint16, record(65535, {1}, {}), bytes(uint16_t{65535}, uint16_t{0})},
      // Only the low bits of a seed and of each delta count.
      {"int8 low bits", base::kUint8, record(0x1FF, {0x101, -0x1FF}, {}),
       bytes(uint8_t{0xFF}, uint8_t{0}, uint8_t{1})},
      {"int32 wraps", base::kInt32, record(2147483647, {1}, {}),
       bytes(int32_t{2147483647}, int32_t{-2147483647 - 1})},
      {"uint32 seed", base::kUint32, record(4294967295, {-1}, {}),
       bytes(uint32_t{4294967295u}, uint32_t{4294967294u})},
      {"uint64 seed", base::kUint64, record(-1, {}, {}), bytes(uint64_t{18446744073709551615u})},
      {"one element", base::kInt16, record(-5, {}, {}), bytes(int16_t{-5})},
      // Fields the type does not use are ignored.
      {"float ignores seed", base::kSingle, record(7, {3}, {1.5f}), bytes(1.5f)},
      {"integers ignore floats", base::kInt32, record(7, {}, {1.5f}), bytes(int32_t{7})},
      {"empty float page", base::kDouble, record(7, {}, {}), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = Decoder(kPage, 0, row.type, {0});
    std::string out = "untouched";
    ASSERT_TRUE(decoder->DecodePage(0, row.raw, &out).ok());
    EXPECT_EQ(out, row.decoded);
  }
}

TEST_F(VaultDecoderTest, RefusesRecordsThatAreNotItsPages) {
  FileEntry index;
  index.mutable_index()->add_data()->set_offset(5);
  std::string damaged = DataRecord(0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  damaged.pop_back();  // the packed field now reaches beyond the record
  FileEntry huge;
  huge.mutable_data()->set_dataset_id(2);
  for (int i = 0; i < 1000000; ++i) huge.mutable_data()->add_longs(1);
  struct Row {
    const char* name;
    base::TypeId type;
    std::string raw;
    int code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"damaged", base::kInt32, damaged, 12,
       fmt::format("Error parsing FileEntry at 0xBEEF of size 0x{:X}", damaged.size())},
      {"not data", base::kInt32, index.SerializeAsString(), 12, "FileEntry has no data at 48879"},
      {"other dataset", base::kInt32, DataRecord(4, 1, {}), 12,
       "FileEntry at offset 48879 has invalid dataset_id 4 (expected 2)"},
      {"type 10", static_cast<base::TypeId>(10), DataRecord(2, 1, {}), 2, "Unsupported datatype "},
      {"type 11", base::kString, DataRecord(2, 1, {}), 2, "Unsupported datatype txt"},
      // The record is tested before the type.
      {"type 11, other dataset", base::kString, DataRecord(0, 1, {}), 12,
       "FileEntry at offset 48879 has invalid dataset_id 0 (expected 2)"},
      // Counts that would decode to far more than a page are refused before any allocation.
      {"huge", base::kInt64, huge.SerializeAsString(), 12,
       "FileEntry at offset 48879 decodes to 8000008 bytes, more than a page of 16384"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = Decoder(kPage, 2, row.type, {0, 0xBEEF});
    std::string out = "untouched";
    const Status s = decoder->DecodePage(1, row.raw, &out);
    EXPECT_EQ(s.code(), row.code);
    EXPECT_EQ(s.message(), row.message);
    EXPECT_EQ(out, "untouched");
  }
}

// Three pages of uint32 whose last holds 100 bytes; plus records to point page offsets at.
class LayoutTest : public VaultDecoderTest {
 protected:
  void SetUp() override {
    VaultDecoderTest::SetUp();
    content_ = RandomElements(rng_, (2 * kPage + 100) / 4, 4);
    {
      VaultEncoder encoder(kPage, appender_.get(), 0, base::kUint32);
      ASSERT_TRUE(encoder.Init().ok());
      ASSERT_TRUE(encoder.Encode(content_.data(), content_.size()).ok());
      ASSERT_TRUE(encoder.Close().ok());
    }
    other_dataset_ = Append(DataRecord(1, 5, {1}));
    short_page_ = Append(DataRecord(0, 5, {1}));  // 8 bytes
    auto offsets = Finish();
    pages_ = offsets[0];
    pages_.pop_back();  // short_page_
    ASSERT_EQ(pages_.size(), 3u);
    decoder_ = Decoder(kPage, 0, base::kUint32, pages_);
    ASSERT_TRUE(decoder_->Init().ok());
    ASSERT_EQ(decoder_->total_bytes_, 2 * kPage + 100);
  }

  // Decodes the whole content into `out_`, which starts as all 0xEE.
  Status DecodeAll() {
    out_.assign(content_.size(), '\xEE');
    return decoder_->Decode(0, content_.size(), &out_[0]);
  }
  bool PageCopied(size_t page) {
    const size_t begin = page * kPage;
    const size_t n = std::min(kPage, content_.size() - begin);
    return out_.compare(begin, n, content_, begin, n) == 0;
  }
  bool PageUntouched(size_t page) {
    const size_t begin = page * kPage;
    const size_t n = std::min(kPage, content_.size() - begin);
    return out_.compare(begin, n, std::string(n, '\xEE')) == 0;
  }

  std::mt19937_64 rng_{7};
  std::string content_, out_;
  std::vector<int64_t> pages_;
  int64_t other_dataset_ = 0, short_page_ = 0;
  std::unique_ptr<VaultDecoder> decoder_;
};

TEST_F(LayoutTest, ReadsOnlyThePagesOfTheRange) {
  // Pages outside the range point beyond the file: reading them would fail.
  decoder_->page_offsets_[0] = decoder_->page_offsets_[2] = 1 << 30;
  std::string out(50, '\0');
  ASSERT_TRUE(decoder_->Decode(kPage + 10, 50, &out[0]).ok());
  EXPECT_EQ(out, content_.substr(kPage + 10, 50));
  // Nothing at all for 0 bytes.
  decoder_->page_offsets_[1] = 1 << 30;
  for (uint64_t offset : {uint64_t{0}, uint64_t{5}, uint64_t{2 * kPage + 100}}) {
    EXPECT_TRUE(decoder_->Decode(offset, 0, nullptr).ok());
  }
}

TEST_F(LayoutTest, EndOfTheShortLastPage) {
  std::string out(150, '\0');
  ASSERT_TRUE(decoder_->Decode(2 * kPage - 50, 150, &out[0]).ok());
  EXPECT_EQ(out, content_.substr(2 * kPage - 50));
}

TEST_F(LayoutTest, NoPagesNoBytes) {
  auto decoder = Decoder(kPage, 0, base::kUint32, {});
  ASSERT_TRUE(decoder->Init().ok());
  EXPECT_EQ(decoder->total_bytes_, 0u);
  EXPECT_TRUE(decoder->Decode(0, 0, nullptr).ok());
  EXPECT_EQ(decoder->Decode(0, 1, nullptr).code(), Status::kInvalidArgument);
}

// Pages of 64 bytes, and two records that are no pages of ours. Requests of a few pages are
// served on the calling thread, short ranges travel through the pipeline page by page, long ones
// in groups of pages; all are tried, with the same outcome.
class FailureOrderTest : public LayoutTest {
 protected:
  void SetUp() override { VaultDecoderTest::SetUp(); }

  void Build(size_t pages) {
    NewFile();
    content_ = RandomElements(rng_, pages * 16, 4);
    {
      VaultEncoder encoder(64, appender_.get(), 0, base::kUint32);
      ASSERT_TRUE(encoder.Init().ok());
      ASSERT_TRUE(encoder.Encode(content_.data(), content_.size()).ok());
    }
    other_dataset_ = Append(DataRecord(1, 5, {1}));
    FileEntry index;
    index.mutable_index()->add_data()->set_offset(5);
    index_ = Append(index.SerializeAsString());
    pages_ = Finish()[0];
    ASSERT_EQ(pages_.size(), pages);
    decoder_ = Decoder(64, 0, base::kUint32, pages_);
    ASSERT_TRUE(decoder_->Init().ok());
  }
  std::string Page(const std::string& bytes, size_t page) { return bytes.substr(page * 64, 64); }
  std::string Untouched() { return std::string(64, '\xEE'); }

  int64_t index_ = 0;
};

TEST_F(FailureOrderTest, ReadFailureWinsOverEarlierDecodingFailure) {
  struct Row {
    size_t pages, decoding_failure, read_failure;
  } rows[] = {{4, 1, 3}, {6, 2, 5}, {400, 2, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pages);
    Build(row.pages);
    decoder_->page_offsets_[row.decoding_failure] = other_dataset_;
    decoder_->page_offsets_[row.read_failure] = 1 << 20;  // beyond the end of the file
    out_.assign(content_.size(), '\xEE');
    const Status s = decoder_->Decode(0, content_.size(), &out_[0]);
    EXPECT_EQ(s.code(), Status::kIoError) << s.message();
    // The pages read before the failure are still decoded and copied; later ones are not read.
    for (size_t p = 0; p < row.read_failure; ++p) {
      if (p == row.decoding_failure) continue;
      EXPECT_EQ(Page(out_, p), Page(content_, p)) << "page " << p;
    }
    for (size_t p = row.read_failure; p < row.pages; ++p) {
      ASSERT_EQ(Page(out_, p), Untouched()) << "page " << p;
    }
    EXPECT_EQ(Page(out_, row.decoding_failure), Untouched());
  }
}

TEST_F(FailureOrderTest, LowestDecodingFailureWins) {
  struct Row {
    size_t pages, low, high;
  } rows[] = {{4, 1, 3}, {6, 2, 4}, {400, 2, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pages);
    const size_t pages = row.pages;
    Build(pages);
    const std::string low =
        fmt::format("FileEntry at offset {} has invalid dataset_id 1 (expected 0)", other_dataset_);
    const std::string high = fmt::format("FileEntry has no data at {}", index_);
    decoder_->page_offsets_[row.high] = index_;
    out_.assign(content_.size(), '\xEE');
    EXPECT_EQ(decoder_->Decode(0, content_.size(), &out_[0]).message(), high);

    decoder_->page_offsets_[row.low] = other_dataset_;
    if (pages > 6) decoder_->page_offsets_[pages - 1] = index_;
    for (int run = 0; run < 20; ++run) {  // whatever order the pages finish decoding in
      out_.assign(content_.size(), '\xEE');
      const Status s = decoder_->Decode(0, content_.size(), &out_[0]);
      EXPECT_EQ(s.code(), Status::kInvalidFormat);
      ASSERT_EQ(s.message(), low);
    }
    // Every other page of the range is still copied.
    for (size_t p = 0; p < pages; ++p) {
      const bool failed = p == row.low || p == row.high || (pages > 6 && p == pages - 1);
      ASSERT_EQ(Page(out_, p), failed ? Untouched() : Page(content_, p)) << "page " << p;
    }
  }
}

// A page listed at -1 is a damaged offset, sought and refused, never read from wherever the
// stream stands: with the stream left before page 3, such a last page once gave page 3's bytes
// as its own.
TEST_F(FailureOrderTest, OffsetOfMinusOneIsNotTheStreamPosition) {
  Build(6);
  std::string raw;
  ASSERT_TRUE(decoder_->ReadRawEntry(2, &raw).ok());
  decoder_->page_offsets_[5] = -1;
  out_.assign(64, '\xEE');
  const Status s = decoder_->Decode(5 * 64, 64, &out_[0]);
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "fseek fails");
  EXPECT_EQ(out_, Untouched());
}

TEST_F(LayoutTest, PagesThatBreakTheLayoutFailTheRequest) {
  struct Row {
    const char* name;
    int page;           // page whose offset is replaced, -1 for none
    bool short_record;  // by short_page_ (8 bytes), else by the last page (100 bytes)
    uint64_t extra_total;
    uint64_t offset, count;
    int code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"short middle page", 1, false, 0, 0, 2 * kPage + 100, 12,
       fmt::format("FileEntry at offset {} decodes to 100 bytes, not a whole page of 16384",
                   pages_[2])},
      {"last page shorter than learnt", 2, true, 0, 2 * kPage, 100, 12,
       fmt::format("FileEntry at offset {} decodes to 8 bytes, short of the 100 bytes wanted",
                   short_page_)},
      {"page beyond the list", -1, false, kPage, 2 * kPage + 100, kPage, 12,
       "No page 3 in dataset 0 of 3 pages"},
      {"beyond total", -1, false, 0, 2 * kPage + 99, 2, 2,
       "Decode of 2 bytes at 32867 beyond the 32868 bytes of dataset 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    decoder_->page_offsets_ = pages_;
    decoder_->total_bytes_ = 2 * kPage + 100 + row.extra_total;
    if (row.page >= 0)
      decoder_->page_offsets_[row.page] = row.short_record ? short_page_ : pages_[2];
    std::string out(row.count + 16, '\xEE');
    const Status s = decoder_->Decode(row.offset, row.count, &out[8]);
    EXPECT_EQ(s.code(), row.code);
    EXPECT_EQ(s.message(), row.message);
    EXPECT_EQ(out.substr(0, 8), std::string(8, '\xEE'));
    EXPECT_EQ(out.substr(8 + row.count), std::string(8, '\xEE'));
  }
  decoder_->total_bytes_ = 2 * kPage + 100;
  EXPECT_EQ(decoder_->Decode(-1, 1, &out_).code(), Status::kInvalidArgument);

  // A short middle page fails only its own part.
  decoder_->page_offsets_ = pages_;
  decoder_->page_offsets_[1] = pages_[2];
  EXPECT_EQ(DecodeAll().code(), Status::kInvalidFormat);
  EXPECT_TRUE(PageCopied(0));
  EXPECT_TRUE(PageUntouched(1));
  EXPECT_TRUE(PageCopied(2));

  // A last page longer than a page fails Init, and total_bytes_ stays 0.
  auto small = Decoder(kPage / 2, 0, base::kUint32, {pages_[0], pages_[1]});
  const Status s = small->Init();
  EXPECT_EQ(s.code(), Status::kInvalidFormat);
  EXPECT_EQ(s.message(),
            fmt::format("FileEntry at offset {} decodes to 16384 bytes, more than a page of 8192",
                        pages_[1]));
  EXPECT_EQ(small->total_bytes_, 0u);
}

TEST_F(LayoutTest, InitReportsReadFailures) {
  auto decoder = Decoder(kPage, 0, base::kUint32, {pages_[0], 1 << 30});
  EXPECT_EQ(decoder->Init().code(), Status::kIoError);
  EXPECT_EQ(decoder->total_bytes_, 0u);
  decoder = Decoder(kPage, 0, base::kUint32, {other_dataset_});
  EXPECT_EQ(decoder->Init().code(), Status::kInvalidFormat);
}

// A damaged index may list pages inside another record: reading from there gives the record
// after it, the same one for every such page, which let a small file make a read take time
// quadratic in its size. A page whose record runs past the next page's offset fails the request,
// whether it is read alone or with its neighbours in one span.
TEST_F(VaultDecoderTest, PagesListedInsideAnotherRecordAreRefused) {
  // Several blocks of zeros, which read as empty fragments that are skipped: from any even
  // offset in them reading ends in the record after this one.
  const int64_t a = Append(DataRecord(1, 0, std::vector<int32_t>(60000, 0)));
  FileEntry padded;
  padded.mutable_data()->set_dataset_id(0);
  padded.mutable_data()->add_doubles(2.5);
  for (int i = 0; i < 20000; ++i) padded.mutable_data()->add_longs(i);  // not read for doubles
  const int64_t b = Append(padded.SerializeAsString());
  std::vector<int64_t> after;  // pages of 7.5, 8.5, ...
  for (double v = 7.5; v < 11; v += 1) {
    FileEntry page;
    page.mutable_data()->set_dataset_id(0);
    page.mutable_data()->add_doubles(v);
    after.push_back(Append(page.SerializeAsString()));
  }
  const int64_t c = after[0];
  Finish();
  ASSERT_TRUE(reader_.SeekByte(b).ok());
  std::string raw;
  ASSERT_TRUE(reader_.Read(&raw).ok());
  const int64_t b_end = reader_.position();

  std::vector<int64_t> inside;
  for (int64_t at = a + 16; at < a + 60000; at += 200) inside.push_back(at);
  const double values[] = {2.5, 7.5, 8.5, 9.5, 10.5};
  std::string from_b(sizeof(values), '\0');
  std::memcpy(&from_b[0], values, sizeof(values));
  struct Row {
    const char* name;
    std::vector<int64_t> pages;
    std::string from_page_1;  // what pages 1 on read, empty for a failure
  };
  const std::vector<Row> rows = {
      {"every page inside", inside, ""},
      // Page 1 alone is a sound page: its record ends before page 2's offset.
      {"a few pages", {a + 16, a + 18, c}, from_b.substr(0, 16)},
      {"read as one span", {a + 16, a + 18, after[0], after[1], after[2], after[3]}, from_b},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = Decoder(8, 0, base::kDouble, row.pages);
    ASSERT_TRUE(decoder->Init().ok());
    ASSERT_EQ(decoder->total_bytes_, 8 * row.pages.size());
    const std::string message =
        fmt::format("Record of page 0 of dataset 0 ends at {}, beyond the next page at {}", b_end,
                    row.pages[1]);
    std::string out(8 * row.pages.size(), '\xEE');
    Status s = decoder->Decode(0, out.size(), &out[0]);
    EXPECT_EQ(s.code(), Status::kInvalidFormat);
    EXPECT_EQ(s.message(), message);
    EXPECT_EQ(out, std::string(out.size(), '\xEE'));
    EXPECT_EQ(decoder->ReadRawEntry(0, &raw).message(), message);

    out.assign(8 * (row.pages.size() - 1), '\xEE');
    s = decoder->Decode(8, out.size(), &out[0]);
    if (row.from_page_1.empty()) {
      EXPECT_EQ(s.code(), Status::kInvalidFormat);
      EXPECT_EQ(out, std::string(out.size(), '\xEE'));
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(out, row.from_page_1);
    }
  }
}

// Damaged files, cut files and page lists in any order decode as reading and decoding the pages
// one at a time says: the same failure, the same bytes copied, for the whole content as for a
// few pages. Pages of 64 bytes share blocks;
// pages of 40000 random bytes take records of several fragments. Another dataset's records lie
// between ours.
TEST_F(VaultDecoderTest, DamagedFilesDecodeAsPagesReadOneByOne) {
  std::mt19937_64 rng(11);
  for (size_t page_size : {size_t{64}, size_t{40000}}) {
    const size_t pages = page_size == 64 ? 600 : 40;
    NewFile();
    const std::string content = RandomElements(rng, pages * page_size / 4 - 3, 4);
    {
      VaultEncoder ours(page_size, appender_.get(), 0, base::kUint32);
      VaultEncoder theirs(page_size, appender_.get(), 1, base::kUint32);
      ASSERT_TRUE(ours.Init().ok());
      ASSERT_TRUE(theirs.Init().ok());
      for (size_t at = 0; at < content.size(); at += page_size) {
        const size_t n = std::min(page_size, content.size() - at);
        ASSERT_TRUE(ours.Encode(content.data() + at, n).ok());
        if (rng() % 3 == 0) {
          ASSERT_TRUE(theirs.Encode(content.data() + at, n).ok());
        }
      }
      ASSERT_TRUE(ours.Close().ok());
      ASSERT_TRUE(theirs.Close().ok());
    }
    auto offsets = Finish();
    ASSERT_EQ(offsets[0].size(), pages);
    std::string good;
    {
      std::ifstream in(path_, std::ios::binary);
      good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(fmt::format("pages of {}, round {}", page_size, round));
      std::string bytes = good;
      std::vector<int64_t> list = offsets[0];
      // Mostly damaged headers, as they decide where records end.
      for (int k = 0; k < 1 + round % 3; ++k) {
        const size_t at =
            round % 2 ? offsets[rng() % 2][rng() % 10] + rng() % 3 : rng() % bytes.size();
        if (at < bytes.size()) bytes[at] = static_cast<char>(rng());
      }
      if (round % 5 == 1) bytes.resize(rng() % bytes.size());
      if (round % 5 == 2) std::swap(list[rng() % pages], list[rng() % pages]);
      if (round % 5 == 3) list[rng() % pages] = offsets[1][rng() % offsets[1].size()];
      if (round % 5 == 4) list[rng() % pages] += 1 + rng() % 5;
      NewFile();
      ASSERT_TRUE(appender_->Close().ok());
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
      ASSERT_TRUE(reader_.Open(path_).ok());
      auto decoder = Decoder(page_size, 0, base::kUint32, list);
      decoder->total_bytes_ = content.size();

      // Pages [first, end) page by page: a read failure ends the reading and wins; else the
      // lowest page's failure. `*want` gets the pages that decode.
      auto page_by_page = [&](size_t first, size_t end, std::string* want) {
        Status read_failure, decode_failure;
        for (size_t p = first; p < end; ++p) {
          std::string raw, page;
          Status s = decoder->ReadRawEntry(p, &raw);
          if (!s.ok()) {
            read_failure = s;
            break;
          }
          s = decoder->DecodePage(static_cast<int64_t>(p), raw, &page);
          const size_t wanted = std::min(page_size, content.size() - p * page_size);
          if (s.ok() && p + 1 < pages && page.size() != page_size) {
            s = Status::InvalidFormat(
                "FileEntry at offset {0} decodes to {1} bytes, not a whole page of {2}", list[p],
                page.size(), page_size);
          } else if (s.ok() && page.size() < wanted) {
            s = Status::InvalidFormat(
                "FileEntry at offset {0} decodes to {1} bytes, short of the {2} bytes wanted",
                list[p], page.size(), wanted);
          }
          if (s.ok()) {
            want->replace((p - first) * page_size, wanted, page, 0, wanted);
          } else if (decode_failure.ok()) {
            decode_failure = s;
          }
        }
        return read_failure.ok() ? decode_failure : read_failure;
      };
      // The whole content, and ranges of a few pages, which are served on the calling thread.
      std::vector<std::pair<size_t, size_t>> ranges = {{0, pages}};
      for (int r = 0; r < 6; ++r) {
        const size_t first = rng() % pages;
        ranges.push_back({first, std::min(pages, first + 1 + rng() % 4)});
      }
      for (const auto& range : ranges) {
        SCOPED_TRACE(fmt::format("pages {} to {}", range.first, range.second));
        const size_t begin = range.first * page_size;
        const size_t size = std::min(range.second * page_size, content.size()) - begin;
        std::string want(size, '\xEE');
        const Status expected = page_by_page(range.first, range.second, &want);
        std::string out(size, '\xEE');
        const Status s = decoder->Decode(static_cast<int64_t>(begin), size, &out[0]);
        EXPECT_EQ(s.code(), expected.code());
        EXPECT_EQ(s.message(), expected.message());
        ASSERT_TRUE(out == want);
      }
    }
  }
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
