#include "lib/r4/backend/ruzur/log_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/testing/random_bytes.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_test_util.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

using base::RandomBytes;

class LogReaderTest : public testing::LogFileTest {
 protected:
  // Writes `sizes` as distinct records; remembers their offsets.
  void WriteRecords(const std::vector<size_t>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      records_.push_back(RandomBytes(sizes[i], static_cast<uint32_t>(100 + i)));
      offsets_.push_back(Write(records_.back()));
    }
  }

  // Every record read from byte 0, then from each writer position.
  void ExpectReadBack() {
    ASSERT_TRUE(Reader().SeekBlock(0).ok());
    for (const std::string& record : records_) EXPECT_EQ(Read(), record);
    EXPECT_EQ(Read(), "ERROR: fread fails 2 at " + std::to_string(Contents().size()));
    for (size_t i = 0; i < records_.size(); ++i) {
      SCOPED_TRACE(offsets_[i]);
      ASSERT_TRUE(Reader().SeekByte(static_cast<int64_t>(offsets_[i])).ok());
      EXPECT_EQ(Read(), records_[i]);
    }
  }

  std::vector<std::string> records_;
  std::vector<uint64_t> offsets_;
};

TEST_F(LogReaderTest, RecordsAtEveryBlockEdge) {
  // Offsets reached: 0, 16382 (header-only first fragment), then back in block 1 at 7, then
  // 16383 (filler), then records spanning two and three blocks.
  WriteRecords({16380, 5, 16374, 10, 16383, 40000, 1, 16382, 3});
  EXPECT_EQ(offsets_[1], 16382u);
  EXPECT_EQ(offsets_[3], 16384u + 16383u);
  ExpectReadBack();
}

TEST_F(LogReaderTest, RandomSizesRoundTrip) {
  std::mt19937 gen(42);
  std::vector<size_t> sizes;
  for (int i = 0; i < 200; ++i) {
    // Mostly small records, some that cross one or more blocks.
    sizes.push_back(1 + (i % 10 == 0 ? gen() % 50000 : gen() % 700));
  }
  WriteRecords(sizes);
  ExpectReadBack();
}

TEST_F(LogReaderTest, SeekBlockSkipsTheRestOfAnEarlierRecord) {
  WriteRecords({40000, 7, 16382 * 3, 9});
  // Block 1 holds a middle fragment and block 2 the last fragment of record 0, then record 1.
  for (uint64_t block : {1u, 2u}) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(Reader().SeekBlock(block).ok());
    EXPECT_EQ(Read(), records_[1]);
    EXPECT_EQ(Read(), records_[2]);
  }
  // Record 2 takes blocks 2 to 5; record 3 is the first to begin in block 5.
  ASSERT_TRUE(Reader().SeekBlock(4).ok());
  EXPECT_EQ(Read(), records_[3]);
  EXPECT_EQ(Reader().position(), static_cast<int64_t>(Contents().size()));
}

TEST_F(LogReaderTest, SkipsZeroPaddingOfOddAndEvenLength) {
  // The first record leaves 16381, 16380 or 1 zero bytes in its block.
  for (size_t first : {size_t{1}, size_t{2}, size_t{16381}}) {
    SCOPED_TRACE(first);
    TearDown();
    SetUp();
    records_.clear();
    offsets_.clear();
    WriteRecords({first});
    Pad();
    WriteRecords({20});
    EXPECT_EQ(offsets_[1], 16384u);
    ExpectReadBack();
    // A reader standing just after the first record passes the padding as well.
    ASSERT_TRUE(Reader().SeekByte(static_cast<int64_t>(first + 2)).ok());
    EXPECT_EQ(Read(), records_[1]);
  }
}

TEST_F(LogReaderTest, EndOfFile) {
  // A file of 16383 bytes ends where a filler is due.
  Write(std::string(16381, 'a'));
  EXPECT_EQ(Read(), std::string(16381, 'a'));
  EXPECT_EQ(Read(), "ERROR: fread fails 1");
  EXPECT_EQ(Reader().file_size(), 16383);
  EXPECT_EQ(Reader().file_size_in_blocks(), 0);
}

TEST_F(LogReaderTest, EmptyFile) {
  WriteRaw("");
  EXPECT_EQ(Reader().file_size(), 0);
  EXPECT_EQ(Reader().file_size_in_blocks(), 0);
  EXPECT_EQ(Read(), "ERROR: fread fails 2 at 0");
}

TEST_F(LogReaderTest, CutFiles) {
  struct Row {
    size_t size;  // bytes kept
    const char* error;
  };
  // Records of 10 bytes at 0 and of 16383 bytes at 12 (fragments of 16370 and 13 bytes).
  const Row rows[] = {
      {1, "fread fails 2 at 1"},          // inside the first header
      {5, "fread fails 10"},              // inside the first payload
      {13, "fread fails 2 at 13"},        // inside the second header
      {100, "fread fails 16370"},         // inside the second record's first fragment
      {16384, "fread fails 2 at 16384"},  // before its last fragment
      {16390, "fread fails 13"},          // inside its last fragment
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    TearDown();
    SetUp();
    Write(std::string(10, 'a'));
    Write(std::string(16383, 'b'));
    Truncate(row.size);
    std::string record;
    Status s;
    for (int i = 0; i < 3 && s.ok(); ++i) s = Reader().Read(&record);
    EXPECT_EQ(s.code(), Status::kIoError);
    EXPECT_EQ(s.message(), row.error);
  }
}

TEST_F(LogReaderTest, DamagedHeaders) {
  Write("first");
  Write("second");
  // A first fragment whose last flag is lost takes the next record as its continuation.
  Corrupt(1, static_cast<char>(0x80));
  EXPECT_EQ(Read(), "firstsecond");
  // Without its first flag the record reads as the tail of an earlier one and is skipped.
  Corrupt(1, 0x40);
  EXPECT_EQ(Read(), "second");
  // A length running past the end of the file.
  Corrupt(1, static_cast<char>(0xFF));
  EXPECT_EQ(Read(), "ERROR: fread fails " + std::to_string(0x3F05));
}

TEST_F(LogReaderTest, EmptyFirstAndLastFragmentIsAnEmptyRecord) {
  WriteRaw(std::string("\x00\xC0\x02\xC0xy", 6));
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Read(), "xy");
}

TEST_F(LogReaderTest, OversizedRecordStopsAtTheLimit) {
  // Fragments of 16383 bytes each, none with the last flag: the record reaches the limit in
  // its 1025th fragment.
  std::string bytes;
  const std::string payload(16383, 'p');
  for (int i = 0; i < 1030; ++i) {
    bytes += i == 0 ? std::string("\xFF\xBF", 2) : std::string("\xFF\x3F", 2);
    bytes += payload;
  }
  WriteRaw(bytes);
  std::string record;
  Status s = Reader().Read(&record);
  EXPECT_EQ(s.code(), Status::kInvalidFormat);
  EXPECT_EQ(s.message(), "Too large fragment " + std::to_string(1025 * 16383) + " >= 16777216");
  EXPECT_LE(record.size(), kMaxRecordSize);
}

TEST_F(LogReaderTest, OpenSeekAndCloseFailures) {
  LogReader reader;
  EXPECT_TRUE(reader.Close().ok());
  const std::string missing = temp_dir_.Path("missing");
  Status s = reader.Open(missing);
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "Error openning file '" + missing + "'");

  Write("one");
  Write("two");
  Finish();
  ASSERT_TRUE(reader.Open(path_).ok());
  std::string record;
  ASSERT_TRUE(reader.Read(&record).ok());
  // Failed seeks leave the position alone.
  EXPECT_EQ(reader.SeekByte(-1).message(), "fseek fails");
  EXPECT_EQ(reader.SeekBlock(UINT64_MAX).message(), "fseek fails");
  EXPECT_EQ(reader.SeekBlock(uint64_t{1} << 50).message(), "fseek fails");
  ASSERT_TRUE(reader.Read(&record).ok());
  EXPECT_EQ(record, "two");
  // Opening again starts afresh.
  ASSERT_TRUE(reader.Open(path_).ok());
  ASSERT_TRUE(reader.Read(&record).ok());
  EXPECT_EQ(record, "one");
  EXPECT_EQ(reader.position(), 5);
  EXPECT_TRUE(reader.Close().ok());
  EXPECT_TRUE(reader.Close().ok());
}

// Damaged and cut files end every read loop with a status; each successful read consumes at
// least a header, so the loop is bounded by the file size.
TEST_F(LogReaderTest, DamagedFilesEndWithAStatus) {
  std::mt19937 gen(2024);
  std::vector<size_t> sizes;
  for (int i = 0; i < 20; ++i) sizes.push_back(1 + gen() % 30000);
  WriteRecords(sizes);
  const std::string good = Contents();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good;
    for (int k = 0; k < 1 + round % 5; ++k) bytes[gen() % bytes.size()] = static_cast<char>(gen());
    if (round % 3 == 0) bytes.resize(gen() % bytes.size());
    if (round % 7 == 0) bytes = RandomBytes(gen() % 70000, round);
    WriteRaw(bytes);
    LogReader& reader = Reader();
    ASSERT_TRUE(
        reader.SeekByte(round % 2 ? 0 : static_cast<int64_t>(gen() % (bytes.size() + 1))).ok());
    std::string record;
    Status s;
    size_t reads = 0;
    while ((s = reader.Read(&record)).ok()) {
      ASSERT_LE(record.size(), kMaxRecordSize);
      ASSERT_LE(++reads, bytes.size() / 2);
    }
    EXPECT_TRUE(s.code() == Status::kIoError || s.code() == Status::kInvalidFormat) << s.message();
  }
}

// ReadAt gives any stretch of the file, from several threads at once, while the stream reads on
// undisturbed; a stretch past the end fails.
TEST_F(LogReaderTest, ReadAtLeavesTheStreamAlone) {
  WriteRecords({16380, 5, 16374, 10, 16383, 40000, 1, 16382, 3});
  const std::string contents = Contents();
  const int64_t size = static_cast<int64_t>(contents.size());
  const LogReader& reader = Reader();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string bytes(20000, '\0');
      for (int64_t at = t; at + 20000 <= size; at += 997) {
        if (!reader.ReadAt(at, &bytes[0], bytes.size()).ok() ||
            bytes != contents.substr(static_cast<size_t>(at), bytes.size())) {
          ++wrong;
        }
      }
    });
  }
  ASSERT_TRUE(Reader().SeekBlock(0).ok());
  for (const std::string& record : records_) EXPECT_EQ(Read(), record);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);

  std::string bytes(11, '\0');
  EXPECT_TRUE(Reader().ReadAt(size - 11, &bytes[0], 11).ok());
  const Status s = Reader().ReadAt(size - 10, &bytes[0], 11);
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), fmt::format("pread fails 11 at {}", size - 10));
}

// Finding a record in bytes already read gives what reading it from the file gives, as long as
// the record ends within those bytes, and fails otherwise; damaged files and positions that are
// no record start included.
TEST_F(LogReaderTest, FindRecordAgreesWithRead) {
  std::mt19937 gen(7);
  std::vector<size_t> sizes;
  for (int i = 0; i < 30; ++i) sizes.push_back(1 + (i % 4 == 0 ? gen() % 40000 : gen() % 700));
  WriteRecords(sizes);
  Pad();
  WriteRecords({16381, 1, 16382, 9});
  const std::string good = Contents();
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good;
    for (int k = 0; k < round % 4; ++k) bytes[gen() % bytes.size()] = static_cast<char>(gen());
    WriteRaw(bytes);
    std::vector<int64_t> positions(offsets_.begin(), offsets_.end());
    for (int k = 0; k < 20; ++k) positions.push_back(static_cast<int64_t>(gen() % bytes.size()));
    for (int64_t position : positions) {
      ASSERT_TRUE(Reader().SeekByte(position).ok());
      std::string record;
      const bool read = Reader().Read(&record).ok();
      const int64_t end = read ? Reader().position() : -1;
      // Spans that begin at or before the position and end before, at or after the record's end.
      const int64_t begin = position - static_cast<int64_t>(gen() % 3 == 0 ? gen() % 100 : 0);
      for (int64_t span_end : {end - 1, end, end + 5, static_cast<int64_t>(bytes.size())}) {
        if (begin < 0 || span_end < position || span_end > static_cast<int64_t>(bytes.size())) {
          continue;
        }
        SCOPED_TRACE(fmt::format("record at {} in span [{}, {})", position, begin, span_end));
        const char* span = bytes.data() + begin;
        std::vector<RecordPiece> pieces(1, RecordPiece{5, 5});
        const Status s =
            FindRecord(span, static_cast<size_t>(span_end - begin), begin, position, &pieces);
        ASSERT_EQ(s.ok(), read && end <= span_end) << s.message();
        if (!s.ok()) {
          ASSERT_EQ(pieces.size(), 1u);
          continue;
        }
        std::string found;
        for (size_t i = 1; i < pieces.size(); ++i)
          found.append(span + pieces[i].offset, pieces[i].size);
        ASSERT_EQ(found, record);
      }
    }
  }
  // A position outside the span.
  std::vector<RecordPiece> pieces;
  EXPECT_FALSE(FindRecord(good.data() + 10, 100, 10, 5, &pieces).ok());
  EXPECT_FALSE(FindRecord(good.data() + 10, 100, 10, 111, &pieces).ok());
  EXPECT_TRUE(pieces.empty());
}

// Zero-filled stretches (sparse and preallocated files, tails zeroed by a crash) of every
// parity, ending at a record, at a filler, inside a record's fragments or at the end of the
// file, read exactly as the framing rules say, from every position around them.
TEST_F(LogReaderTest, ZeroRunsReadByTheFramingRules) {
  const int64_t block = kBlockSize;
  const std::string record =
      "\x05\xC0"
      "hello";
  // A first fragment without the last flag: zero headers after it are empty middle fragments.
  const std::string first =
      "\x03\x80"
      "abc";
  const std::string last =
      "\x02\x40"
      "yz";
  struct Layout {
    int64_t start;   // where the zeros begin
    int64_t length;  // how many
    std::string before, after;
  };
  std::vector<Layout> layouts;
  for (int64_t start : {int64_t{7}, int64_t{8}, block - 3, block + 100}) {
    for (int64_t length : {int64_t{1}, int64_t{2}, int64_t{5}, block - 9, block - 8, block - 7,
                           block - 1, block, 3 * block + 1, 3 * block + 2}) {
      for (const std::string& after : {record, last, std::string()}) {
        for (const std::string& before : {record, first}) {
          layouts.push_back({start, length, before, after});
        }
      }
    }
  }
  for (const Layout& layout : layouts) {
    // Non-zero bytes up to the zeros, then the record before them.
    std::string bytes(static_cast<size_t>(layout.start), 'x');
    const int64_t before_at =
        std::max<int64_t>(0, layout.start - static_cast<int64_t>(layout.before.size()));
    bytes.replace(static_cast<size_t>(before_at), layout.before.size(), layout.before);
    bytes.resize(static_cast<size_t>(layout.start));
    bytes += std::string(static_cast<size_t>(layout.length), '\0') + layout.after;
    WriteRaw(bytes);
    for (int64_t at : {before_at, layout.start, layout.start + 1, layout.start + 2,
                       layout.start + layout.length - 1, layout.start + layout.length}) {
      if (at < 0 || at > static_cast<int64_t>(bytes.size())) continue;
      SCOPED_TRACE(fmt::format("zeros [{}, +{}), after {} bytes, read from {}", layout.start,
                               layout.length, layout.after.size(), at));
      // What Read must give, however it passes zero-filled stretches.
      const testing::FramedRecord want = testing::ReadFramed(bytes, at);
      ASSERT_TRUE(Reader().SeekByte(at).ok());
      EXPECT_EQ(Read(), want.error.empty() ? want.Payload(bytes) : "ERROR: " + want.error);
      if (want.error.empty()) {
        EXPECT_EQ(Reader().position(), want.end);
      }
    }
  }
}

// Where the zeros that end a file begin, whether the file system keeps them as holes or as
// written bytes, behind data of any length and around the sizes of the reads that look for them.
// Reads limited there end as in a file cut there, until the limit is lifted.
TEST_F(LogReaderTest, ZeroTailAndReadsLimitedBeforeIt) {
  constexpr int64_t kMiB = 1 << 20;
  struct Layout {
    const char* what;
    std::vector<std::pair<int64_t, std::string>> writes;  // at an offset, over zeros
    int64_t size;
  };
  const std::string zeros(3 * kMiB + 5, '\0');
  const std::vector<Layout> layouts = {
      {"empty", {}, 0},
      {"one byte", {{0, "x"}}, 1},
      {"a hole alone", {}, 5 * kMiB},
      {"zeros written alone", {{0, zeros}}, 0},
      {"data, then a hole", {{0, std::string(1000, 'd')}}, 3 * kMiB},
      {"data ending in zeros, then a hole", {{0, "abc" + std::string(5000, '\0')}}, kMiB},
      {"data, a hole, data, a hole", {{0, "a"}, {2 * kMiB, "b"}}, 6 * kMiB},
      {"data, a hole, data at the end", {{0, "a"}, {3 * kMiB - 1, "z"}}, 3 * kMiB},
      {"data, a hole, zeros written, a hole", {{0, "a"}, {2 * kMiB, zeros}}, 9 * kMiB},
      {"data, zeros written", {{0, "q"}, {1, zeros}}, 0},
      {"a byte just before the first read", {{100000 - 32769, "r"}}, 100000},
      {"a byte at the start of the first read", {{100000 - 32768, "r"}}, 100000},
      {"a byte far behind growing reads", {{5, "s"}}, 3 * kMiB + 7},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    WriteRaw("");
    {
      std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
      for (const auto& write : layout.writes) {
        f.seekp(write.first);
        f.write(write.second.data(), static_cast<std::streamsize>(write.second.size()));
      }
    }
    int64_t size = layout.size;
    for (const auto& write : layout.writes) {
      size = std::max<int64_t>(size, write.first + static_cast<int64_t>(write.second.size()));
    }
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size)), 0);
    const std::string bytes = Contents();
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), size);
    const size_t last = bytes.find_last_not_of('\0');
    const int64_t want = last == std::string::npos ? 0 : static_cast<int64_t>(last) + 1;
    LogReader& reader = Reader();
    int64_t start = -1;
    ASSERT_TRUE(reader.FindZeroTail(&start).ok());
    EXPECT_EQ(start, want);
    reader.LimitTo(start);
    EXPECT_EQ(reader.file_size(), start);
    char c = 0;
    EXPECT_EQ(reader.ReadAt(start - 1, &c, 1).ok(), start > 0);
    EXPECT_FALSE(reader.ReadAt(start, &c, 1).ok());
    ASSERT_TRUE(reader.SeekByte(start).ok());
    EXPECT_EQ(Read(), "ERROR: fread fails 2 at " + std::to_string(start));
    reader.LimitTo(size + 100);
    EXPECT_EQ(reader.file_size(), size);
    EXPECT_EQ(reader.ReadAt(size - 1, &c, 1).ok(), size > 0);
  }
}

// Open takes the file's size once: what is appended later is not read, neither record by
// record nor by ReadAt, and a record cut at that size stays cut.
TEST_F(LogReaderTest, ReadsStopAtTheSizeMeasuredByOpen) {
  Write("first");
  Write(std::string(20000, 'b'));
  const std::string whole = Contents();
  const int64_t cut = 7 + 100;  // inside the second record's first fragment
  WriteRaw(whole.substr(0, cut));
  LogReader& reader = Reader();
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << whole.substr(cut);
    out << "\x04\xC0"
           "more";
  }
  EXPECT_EQ(reader.file_size(), cut);
  EXPECT_EQ(Read(), "first");
  EXPECT_EQ(Read().substr(0, 40), "ERROR: fread fails 16375");
  ASSERT_TRUE(reader.SeekByte(cut).ok());
  EXPECT_EQ(Read(), "ERROR: fread fails 2 at " + std::to_string(cut));
  std::string bytes(2, '\0');
  EXPECT_TRUE(reader.ReadAt(cut - 2, &bytes[0], 2).ok());
  EXPECT_EQ(reader.ReadAt(cut - 1, &bytes[0], 2).message(),
            fmt::format("pread fails 2 at {}", cut - 1));
  // Opened again, the reader sees the whole file.
  ASSERT_TRUE(reader.Open(path_).ok());
  EXPECT_EQ(Read(), "first");
  EXPECT_EQ(Read(), std::string(20000, 'b'));
  EXPECT_EQ(Read(), "more");
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
