/*
 * Checks the encoder end to end. Each test writes through a LogAppender into a fresh temporary
 * file and reads the records back, parsing them as Data entries or, once, as raw bytes. The file
 * sits behind a FlakyFile, whose shared flag lets a test make writes fail at a chosen moment while
 * the appender owns the file. The tests pin down the coding of each element type, when pages are
 * cut and written, and what Close and the destructor add. They also check how a failed write or a
 * failing `appended` stops the writing at one page, both page by page and on the threaded path.
 */
#include "lib/r4/backend/ruzur/vault_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/testing/temp_dir.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

constexpr size_t kPage = kPageSize;

// A real file whose writes can be made to fail.
class FlakyFile : public WritableFile {
 public:
  explicit FlakyFile(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
  Status Close() override { return file_->Close(); }
  Status Write(const base::Slice& data) override {
    // A failing write never reaches the wrapped file, so that file keeps no failure of its own and
    // would take writes again once the flag is cleared; any later refusal comes from the layers
    // above it.
    if (*fail) return Status::IoError("fwrite fails");
    return file_->Write(data);
  }
  uint64_t file_size_in_bytes() override { return file_->file_size_in_bytes(); }
  // Shared, so the fixture can still flip it after the FlakyFile has been moved into the appender.
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);

 private:
  std::unique_ptr<WritableFile> file_;
};

template <typename T>
std::string Bytes(std::initializer_list<T> values) {
  // The values' in-memory bytes, one element after the other, form the page.
  std::string s(values.size() * sizeof(T), '\0');
  std::memcpy(&s[0], values.begin(), s.size());
  return s;
}

class VaultEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_dir_.Create());
    // Every SetUp makes a new directory and file; CreateNew refuses an existing path, so a test
    // that runs SetUp again calls TearDown before it.
    path_ = temp_dir_.Path("file");
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(WritableFileImpl::CreateNew(path_, &file).ok());
    auto flaky = std::make_unique<FlakyFile>(std::move(file));
    fail_ = flaky->fail;
    // The appender owns the FlakyFile and, through it, the real file; fail_ is the test's only
    // handle left on it.
    appender_ = std::make_unique<LogAppender>(std::move(flaky));
  }
  void TearDown() override { temp_dir_.Remove(); }

  // Every record of the file, parsed; the appender is closed first, reporting `failure` (a
  // failed write), or nothing.
  std::vector<Data> Pages(const std::string& failure = "") {
    // Closing first lets the appender report a failure it still holds and puts every record on
    // disk before WalkRecords reads the file.
    EXPECT_EQ(appender_->Close().message(), failure);
    std::vector<Data> pages;
    for (const r4::testing::WalkedRecord& r : r4::testing::WalkRecords(path_)) {
      EXPECT_TRUE(r.entry.has_data());
      pages.push_back(r.entry.data());
    }
    return pages;
  }

  // The one record that AppendPage writes for `page`.
  Data Code(base::TypeId type, const std::string& page) {
    // Dataset id 3, so IntegerCoding can check that the id reaches the record.
    VaultEncoder encoder(kPage, appender_.get(), 3, type);
    EXPECT_TRUE(encoder.Init().ok());
    EXPECT_TRUE(encoder.AppendPage(page).ok());
    std::vector<Data> pages = Pages();
    EXPECT_EQ(pages.size(), 1u);
    // A default Data when no record was read keeps the caller running after the failed count
    // check.
    return pages.empty() ? Data() : pages[0];
  }

  base::ScopedTempDir temp_dir_;
  std::string path_;
  std::shared_ptr<bool> fail_;
  std::unique_ptr<LogAppender> appender_;
};

TEST_F(VaultEncoderTest, IntegerCoding) {
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  struct Row {
    const char* name;
    base::TypeId type;
    std::string page;
    // A uint64 seed is held as the same 64 bits, so 18446744073709551615 reads back as -1.
    int64_t seed;
    std::vector<int64_t> deltas;
  };
  // For "int8 127 -128", -128 - 127 = -255 is kept whole; for "int32 max min", -2147483648 -
  // 2147483647 = -4294967295 wraps in 32 bits to 1.
  const std::vector<Row> rows = {
      // 8- and 16-bit differences keep their full value, not reduced to the element width.
      {"int8 127 -128", base::kInt8, Bytes<int8_t>({127, -128}), 127, {-255}},
      {"uint8 255 0", base::kUint8, Bytes<uint8_t>({255, 0}), 255, {-255}},
      {"int8 -128 127 0", base::kInt8, Bytes<int8_t>({-128, 127, 0}), -128, {255, -127}},
      {"int16 -32768 32767", base::kInt16, Bytes<int16_t>({-32768, 32767}), -32768, {65535}},
      {"uint16 0 65535 1", base::kUint16, Bytes<uint16_t>({0, 65535, 1}), 0, {65535, -65534}},
      // 32- and 64-bit differences wrap.
      {"int32 max min",
       base::kInt32,
       Bytes<int32_t>({2147483647, -2147483647 - 1}),
       2147483647,
       {1}},
      {"int32 min max",
       base::kInt32,
       Bytes<int32_t>({-2147483647 - 1, 2147483647}),
       -2147483648LL,
       {-1}},
      {"uint32 0 max", base::kUint32, Bytes<uint32_t>({0, 4294967295u}), 0, {-1}},
      {"uint32 max", base::kUint32, Bytes<uint32_t>({4294967295u}), 4294967295LL, {}},
      {"int64 min max", base::kInt64, Bytes<int64_t>({kMin64, kMax64}), kMin64, {-1}},
      {"uint64 max", base::kUint64, Bytes<uint64_t>({18446744073709551615u}), -1, {}},
      {"uint64 0 max 1", base::kUint64, Bytes<uint64_t>({0, 18446744073709551615u, 1}), 0, {-1, 2}},
      {"one int16", base::kInt16, Bytes<int16_t>({-7}), -7, {}},
      {"three uint16", base::kUint16, Bytes<uint16_t>({10, 7, 65535}), 10, {-3, 65528}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets an empty file, as Code expects exactly one record.
    TearDown();  // a fresh file per row
    SetUp();
    const Data data = Code(row.type, row.page);
    EXPECT_EQ(data.dataset_id(), 3u);
    EXPECT_EQ(data.seed(), row.seed);
    // 64-bit types carry their differences in `longs`, every narrower integer type in `integers`;
    // the other list must stay empty.
    const bool wide = row.type == base::kInt64 || row.type == base::kUint64;
    std::vector<int64_t> deltas;
    if (wide) {
      deltas.assign(data.longs().begin(), data.longs().end());
      EXPECT_EQ(data.integers_size(), 0);
    } else {
      deltas.assign(data.integers().begin(), data.integers().end());
      EXPECT_EQ(data.longs_size(), 0);
    }
    EXPECT_EQ(deltas, row.deltas);
    EXPECT_EQ(data.floats_size() + data.doubles_size(), 0);
  }
}

TEST_F(VaultEncoderTest, FloatsTravelBitForBit) {
  const uint32_t f_bits[] = {0x80000000u /* -0.0 */, 0x7FC00001u /* quiet NaN, payload */,
                             0x7F800001u /* signalling NaN */, 0xFFFFFFFFu, 0x3F800000u};
  std::string page(sizeof(f_bits), '\0');
  std::memcpy(&page[0], f_bits, sizeof(f_bits));
  Data data = Code(base::kSingle, page);
  // A float page has no seed; every value travels in the list.
  EXPECT_EQ(data.seed(), 0);
  ASSERT_EQ(data.floats_size(), 5);
  // memcmp compares bits: a NaN never equals itself and -0.0 equals 0.0 under ==, so only the
  // bytes show that nothing was changed.
  EXPECT_EQ(std::memcmp(data.floats().data(), f_bits, sizeof(f_bits)), 0);
  EXPECT_EQ(data.integers_size() + data.longs_size() + data.doubles_size(), 0);

  TearDown();
  SetUp();
  const uint64_t d_bits[] = {0x8000000000000000u, 0x7FF0000000000001u, 0xFFF8DEADBEEF0001u};
  page.assign(sizeof(d_bits), '\0');
  std::memcpy(&page[0], d_bits, sizeof(d_bits));
  data = Code(base::kDouble, page);
  EXPECT_EQ(data.seed(), 0);
  ASSERT_EQ(data.doubles_size(), 3);
  EXPECT_EQ(std::memcmp(data.doubles().data(), d_bits, sizeof(d_bits)), 0);
}

// A parsed record reads an absent field and a written zero alike as 0, so only the raw bytes show
// that neither dataset id 0 nor a seed was written.
TEST_F(VaultEncoderTest, FloatPageCarriesNoSeedField) {
  VaultEncoder encoder(kPage, appender_.get(), 0, base::kDouble);
  ASSERT_TRUE(encoder.Init().ok());
  ASSERT_TRUE(encoder.AppendPage(Bytes<double>({1.5})).ok());
  ASSERT_TRUE(appender_->Close().ok());
  LogReader reader;
  ASSERT_TRUE(reader.Open(path_).ok());
  std::string record;
  ASSERT_TRUE(reader.Read(&record).ok());
  // data { doubles: packed, 8 bytes }: no dataset_id (0), no seed.
  EXPECT_EQ(record, std::string("\x12\x0A\x3A\x08", 4) + Bytes<double>({1.5}));
}

TEST_F(VaultEncoderTest, PagesFollowThePageSize) {
  // The counts below hold for a kPage of 16384 bytes: 40960 bytes are then two whole pages and
  // 8192 left over, and two pages are too few for the threaded path, so they go page by page.
  const std::string bytes(40960 + kPage, 'x');
  VaultEncoder encoder(kPage, appender_.get(), 0, base::kUint8);
  ASSERT_TRUE(encoder.Init().ok());
  // Zero bytes never enter Encode's loop: nothing is buffered or written.
  ASSERT_TRUE(encoder.Encode(bytes.data(), 0).ok());
  EXPECT_EQ(appender_->file_size_in_bytes(), 0u);
  ASSERT_TRUE(encoder.Encode(bytes.data(), kPage).ok());  // one page, buffer empty after
  const uint64_t one_page = appender_->file_size_in_bytes();
  EXPECT_GT(one_page, 0u);
  ASSERT_TRUE(encoder.Encode(bytes.data(), 40960).ok());  // two pages, 8192 bytes kept
  ASSERT_TRUE(encoder.Close().ok());                      // the third for them
  ASSERT_TRUE(encoder.Close().ok());
  const std::vector<Data> pages = Pages();
  ASSERT_EQ(pages.size(), 4u);
  // 16384 one-byte elements give one seed and 16383 differences; the 8192-byte rest gives 8191.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i].integers_size(), 16383);
  EXPECT_EQ(pages[3].integers_size(), 8191);
}

TEST_F(VaultEncoderTest, CollectsWithoutPagesUntilInit) {
  // Before Init the page size is not in force, so all ten bytes collect in one buffer and nothing
  // is written before Close.
  VaultEncoder encoder(4, appender_.get(), 0, base::kInt16);
  ASSERT_TRUE(encoder.Encode(Bytes<int16_t>({1, 2, 3, 4, 5}).data(), 10).ok());
  EXPECT_EQ(appender_->file_size_in_bytes(), 0u);
  ASSERT_TRUE(encoder.Close().ok());
  const std::vector<Data> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  // Five int16 elements: one seed and four differences.
  EXPECT_EQ(pages[0].integers_size(), 4);
}

TEST_F(VaultEncoderTest, CloseWritesOnlyARest) {
  {
    VaultEncoder encoder(kPage, appender_.get(), 0, base::kInt32);
    ASSERT_TRUE(encoder.Init().ok());
    // Close with an empty buffer writes nothing, and neither does a second Close.
    ASSERT_TRUE(encoder.Close().ok());
    ASSERT_TRUE(encoder.Close().ok());
  }
  EXPECT_EQ(appender_->file_size_in_bytes(), 0u);
  {
    // Destroyed while open with a partial page: the page is written.
    VaultEncoder encoder(kPage, appender_.get(), 0, base::kInt32);
    ASSERT_TRUE(encoder.Init().ok());
    // Two int32 elements stay buffered until the destructor writes them as seed 5 and one
    // difference.
    ASSERT_TRUE(encoder.Encode(Bytes<int32_t>({5, 6}).data(), 8).ok());
  }
  const std::vector<Data> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].seed(), 5);
  EXPECT_EQ(pages[0].integers_size(), 1);
}

// A failed write may leave its page's record cut, and a reader would take the next record for
// its rest: nothing more is written, even when the file would take it again.
TEST_F(VaultEncoderTest, FailedPageWriteEndsTheWriting) {
  // Pages of 8 bytes: the 12 bytes below fill one page and leave 4, and one page goes through
  // Encode's page by page loop.
  VaultEncoder encoder(8, appender_.get(), 0, base::kUint16);
  ASSERT_TRUE(encoder.Init().ok());
  *fail_ = true;
  // The full page stays buffered after the failed write and the last 4 bytes are not taken.
  Status s = encoder.Encode(Bytes<uint16_t>({1, 2, 3, 4, 5, 6}).data(), 12);
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "fwrite fails");
  *fail_ = false;
  // The buffer is still full, so Encode retries that page before taking any byte, and the retry is
  // refused though the file would now accept it.
  EXPECT_EQ(encoder.Encode(Bytes<uint16_t>({5, 6}).data(), 4).message(), "fwrite fails");
  EXPECT_EQ(encoder.Close().message(), "fwrite fails");
  EXPECT_TRUE(encoder.Close().ok());  // closed either way
  // The file stays empty: the failing write never reached it and nothing after it got through.
  EXPECT_TRUE(Pages("fwrite fails").empty());
}

// A long run is coded ahead on several threads, yet a failure stops it where writing page by
// page would stop: after a failing `appended` that page stays written and the bytes after it
// stay with the caller, who may go on; after a failing write nothing more is written.
TEST_F(VaultEncoderTest, FailuresInALongRunStopAtTheirPage) {
  constexpr size_t kSmall = 64;  // 32 elements
  // 645 elements, 1290 bytes: twenty whole pages and 10 bytes more, enough for the threaded path.
  std::vector<uint16_t> values(20 * 32 + 5);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i * i);
  const char* bytes = reinterpret_cast<const char*>(values.data());
  const size_t total = values.size() * 2;
  VaultEncoder encoder(kSmall, appender_.get(), 0, base::kUint16);
  ASSERT_TRUE(encoder.Init().ok());
  int appended = 0;
  auto count = [&]() -> Status {
    ++appended;
    // The third call fails: three pages are written and 3 * kSmall bytes taken, so the caller
    // resumes at the fourth page.
    if (appended == 3) return Status::IoError("index fails");
    // The second Encode writes pages four to six with calls four to six; the seventh page's write
    // then fails, that page is buffered and counted as taken, four pages in all.
    if (appended == 6) *fail_ = true;  // the seventh page's write fails
    return Status();
  };
  EXPECT_EQ(encoder.Encode(bytes, total, count).message(), "index fails");
  EXPECT_EQ(encoder.Encode(bytes + 3 * kSmall, total - 3 * kSmall, count).message(),
            "fwrite fails");
  *fail_ = false;
  // Resuming after the buffered seventh page: the non-empty buffer keeps Encode off the threaded
  // path, it retries that page first, is refused and takes no byte.
  EXPECT_EQ(encoder.Encode(bytes + 7 * kSmall, total - 7 * kSmall, count).message(),
            "fwrite fails");
  EXPECT_EQ(encoder.Close().message(), "fwrite fails");
  // Pages coded ahead of a failure are never handed to the appender, so `appended` ran only for
  // the six pages written.
  EXPECT_EQ(appended, 6);

  const std::vector<Data> pages = Pages("fwrite fails");
  ASSERT_EQ(pages.size(), 6u);
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    // The seed is each page's first element; the 31 differences are those of the uint16 values
    // promoted to int, not reduced to 16 bits.
    EXPECT_EQ(pages[p].seed(), values[p * 32]);
    ASSERT_EQ(pages[p].integers_size(), 31);
    for (size_t i = 1; i < 32; ++i) {
      ASSERT_EQ(pages[p].integers(static_cast<int>(i - 1)),
                values[p * 32 + i] - values[p * 32 + i - 1]);
    }
  }
}

TEST_F(VaultEncoderTest, ClosedEvenAfterAFailedFinalWrite) {
  // After a failed final write the encoder is closed; the destructor writes nothing more.
  {
    VaultEncoder encoder(kPage, appender_.get(), 0, base::kUint8);
    ASSERT_TRUE(encoder.Init().ok());
    ASSERT_TRUE(encoder.Encode("ab", 2).ok());
    *fail_ = true;
    // The failed final write still closes the encoder, so the destructor finds it closed and
    // writes nothing though the flag is cleared.
    EXPECT_FALSE(encoder.Close().ok());
    *fail_ = false;
  }
  EXPECT_TRUE(Pages("fwrite fails").empty());
}

TEST_F(VaultEncoderTest, RefusesBytesOnceClosed) {
  VaultEncoder encoder(kPage, appender_.get(), 7, base::kUint8);
  ASSERT_TRUE(encoder.Init().ok());
  ASSERT_TRUE(encoder.Close().ok());
  const Status s = encoder.Encode("abc", 3);
  EXPECT_EQ(s.code(), Status::kInvalidState);
  // The message carries the byte count asked for and the dataset id, 7 here.
  EXPECT_EQ(s.message(), "Encode(3) on closed dataset 7");
  // Zero bytes never enter Encode's loop, so even a closed encoder returns OK for them.
  EXPECT_TRUE(encoder.Encode("abc", 0).ok());
  EXPECT_TRUE(Pages().empty());
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
