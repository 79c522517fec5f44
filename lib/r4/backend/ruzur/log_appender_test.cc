/*
 * Tests LogAppender's framing and failure rules, plus WritableFileImpl's creation and close
 * behaviour. The LogFileTest fixture provides appender_, Write, Read, Pad, Contents and path_. Its
 * Write is compared against the offset where each record starts. Table rows rebuild the fixture so
 * each starts from an empty file. FakeFile logs every write size and fails one chosen call, so the
 * exact write sequence and the rule that a failure ends the log can be checked without disk
 * errors. One test uses a file size limit to make real writes fail.
 */
#include "lib/r4/backend/ruzur/log_appender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/testing/file_size_limit.h"
#include "lib/base/testing/random_bytes.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_test_util.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

using base::RandomBytes;
using testing::LogFileTest;

// One expected fragment: the file offset of its two-byte header, and the header value with flags
// and length together.
struct Fragment {
  uint64_t offset;
  uint16_t header;
};

// Headers are little-endian: the low byte comes first.
uint16_t HeaderAt(const std::string& bytes, uint64_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// Records every successful write; fails the call numbered `fail_at` (from 0) only.
class FakeFile : public WritableFile {
 public:
  explicit FakeFile(std::vector<size_t>* writes, size_t fail_at = SIZE_MAX)
      : writes_(writes), fail_at_(fail_at) {}
  Status Close() override { return Status(); }
  Status Write(const base::Slice& data) override {
    // calls_ counts failed calls too, so fail_at numbers every call. A failed call adds nothing to
    // the logged sizes or the file size.
    if (calls_++ == fail_at_) return Status::IoError("fwrite fails");
    writes_->push_back(data.size());
    size_ += data.size();
    return Status();
  }
  uint64_t file_size_in_bytes() override { return size_; }

 private:
  std::vector<size_t>* writes_;
  size_t fail_at_;
  size_t calls_ = 0;
  uint64_t size_ = 0;
};

class LogAppenderTest : public LogFileTest {};

// The rows expect 0xC000 for a record in one fragment, 0x8000 for a first fragment, 0x4000 for a
// last one and no flag bits for a middle one. Each header carries the fragment length in its low
// bits.
TEST_F(LogAppenderTest, FragmentsAtBlockEdges) {
  struct Row {
    const char* name;
    int32_t block_offset;  // where the record starts; reached with one earlier record
    size_t size;
    std::vector<Fragment> fragments;
  };
  // Starting at offset 100, 16282 bytes finish the first block, a full middle fragment of 16382
  // takes the second, and 5 bytes start the third.
  const size_t kOverTwoBlocks = (16382 - 100) + 16382 + 5;
  const Row rows[] = {
      {"one byte", 0, 1, {{0, 0xC001}}},
      {"fills the block", 0, 16382, {{0, 0xC000 | 16382}}},
      {"one byte over", 0, 16383, {{0, 0x8000 | 16382}, {16384, 0x4000 | 1}}},
      {"middle fragment",
       100,
       kOverTwoBlocks,
       {{100, 0x8000 | (16382 - 100)}, {16384, 0x3FFE}, {32768, 0x4000 | 5}}},
      {"4 left, ends at the block end", 16380, 2, {{16380, 0xC002}}},
      {"3 left", 16381, 5, {{16381, 0x8000 | 1}, {16384, 0x4000 | 4}}},
      {"2 left: header only", 16382, 10, {{16382, 0x8000}, {16384, 0x4000 | 10}}},
      {"1 left: filler", 16383, 10, {{16384, 0xC000 | 10}}},
      {"1 left, two blocks", 16383, 16383, {{16384, 0x8000 | 16382}, {32768, 0x4000 | 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rebuilding the fixture gives each row an empty file, since block offsets count from byte 0.
    TearDown();
    SetUp();
    // The earlier record plus its 2-byte header ends exactly at block_offset. Its size, at most
    // 16381, keeps it in the first block.
    if (row.block_offset > 0) Write(std::string(row.block_offset - 2, 'x'));
    const std::string record = RandomBytes(row.size, 7);
    // The start offset counts from before any filler: in the filler rows it is 16383 while the
    // header sits at 16384.
    EXPECT_EQ(Write(record), static_cast<uint64_t>(row.block_offset));
    const uint64_t end = appender_->file_size_in_bytes();
    const std::string bytes = Contents();
    ASSERT_EQ(bytes.size(), end);
    // The skipped last byte of the block is a zero filler and belongs to no fragment.
    if (row.block_offset == 16383) {
      EXPECT_EQ(bytes[16383], '\0');
    }
    std::string payload;
    for (size_t i = 0; i < row.fragments.size(); ++i) {
      const Fragment& f = row.fragments[i];
      EXPECT_EQ(HeaderAt(bytes, f.offset), f.header) << "fragment " << i;
      const uint64_t next = i + 1 < row.fragments.size() ? row.fragments[i + 1].offset : end;
      // Each payload must end where the next header starts, and the last at the file end, so no
      // stray bytes sit between fragments.
      EXPECT_EQ(f.offset + 2 + (f.header & kLengthMask), next) << "fragment " << i;
      payload += bytes.substr(f.offset + 2, f.header & kLengthMask);
    }
    EXPECT_EQ(payload, record);
  }
}

// 98 bytes plus a header put the record at 100. Its middle fragment at 16384 has length 16382 and
// no flags, 0x3FFE, stored low byte first.
TEST_F(LogAppenderTest, MiddleFragmentHeaderIsLittleEndian) {
  Write(std::string(98, 'x'));
  Write(RandomBytes((16382 - 100) + 16382 + 1, 1));
  const std::string bytes = Contents();
  EXPECT_EQ(static_cast<unsigned char>(bytes[16384]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(bytes[16385]), 0x3F);
}

// 16382 bytes plus the header end exactly at 16384, so the next record opens the new block with no
// filler.
TEST_F(LogAppenderTest, NextRecordAfterAFullBlockStartsTheNextBlock) {
  Write(std::string(16382, 'a'));
  EXPECT_EQ(appender_->file_size_in_blocks(), 1u);
  EXPECT_EQ(Write("b"), 16384u);
  EXPECT_EQ(HeaderAt(Contents(), 16384), 0xC001);
}

TEST_F(LogAppenderTest, RecordSizeLimits) {
  Write("a");
  Status s = appender_->Append(std::string());
  EXPECT_EQ(s.code(), Status::kInvalidArgument);
  EXPECT_EQ(s.message(), "Zero size fragment");
  const std::string too_large(kMaxRecordSize + 1, 'z');
  s = appender_->Append(too_large);
  EXPECT_EQ(s.code(), Status::kInvalidArgument);
  EXPECT_EQ(s.message(), "Too large fragment 16777216 (expected max 16777216)");
  // Refused records write nothing: the file still holds only "a" and its header, 3 bytes.
  EXPECT_EQ(appender_->file_size_in_bytes(), 3u);

  // The largest accepted record runs over more than a thousand fragments and still reads back
  // whole after the earlier one.
  const std::string largest = RandomBytes(kMaxRecordSize, 3);
  Write(largest);
  EXPECT_EQ(Read(), "a");
  EXPECT_EQ(Read(), largest);
}

// Padding writes zeros up to the next block start and nothing at a block start. The second Pad
// therefore leaves the size alone, and the next record begins at 16384.
TEST_F(LogAppenderTest, PadToBlock) {
  struct Row {
    size_t record;  // the record before the padding
    uint64_t size;  // file size after it
  };
  // 3, 4 and 16383 bytes into the block, and exactly at a block end.
  const Row rows[] = {{1, 16384}, {2, 16384}, {16381, 16384}, {16382, 16384}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    TearDown();
    SetUp();
    Write(std::string(row.record, 'r'));
    Pad();
    EXPECT_EQ(appender_->file_size_in_bytes(), row.size);
    Pad();
    EXPECT_EQ(appender_->file_size_in_bytes(), row.size);
    EXPECT_EQ(Write("n"), row.size);
    const std::string bytes = Contents();
    // Everything from the end of the record to the block end is zero.
    EXPECT_EQ(bytes.substr(row.record + 2, row.size - row.record - 2),
              std::string(row.size - row.record - 2, '\0'));
  }
}

// CreateNew refuses any existing path, a directory included, and leaves the contents alone. It
// sets the out pointer to null even when that pointer held a file before.
TEST_F(LogAppenderTest, CreateNewRefusesExistingPath) {
  WriteRaw("keep");
  std::vector<size_t> writes;
  std::unique_ptr<WritableFile> file = std::make_unique<FakeFile>(&writes);
  Status s = WritableFileImpl::CreateNew(path_, &file);
  EXPECT_EQ(s.code(), Status::kAlreadyExists);
  EXPECT_EQ(s.message(), "WritableFile cannot change existing file '" + path_ + "'");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(Contents(), "keep");

  WritableFile* raw = nullptr;
  s = WritableFileImpl::CreateNew(temp_dir_.path(), &raw);
  EXPECT_EQ(s.code(), Status::kAlreadyExists);
  EXPECT_EQ(raw, nullptr);

  // A path under a missing directory fails with kIoError instead, since nothing exists there to
  // refuse.
  const std::string missing_dir = temp_dir_.Path("no/such");
  s = WritableFileImpl::CreateNew(missing_dir, &raw);
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "Cannot create file '" + missing_dir + "'");
  EXPECT_EQ(raw, nullptr);
}

// On a WritableFileImpl an empty write succeeds and adds nothing, and a second Close also
// succeeds. A write after Close fails and leaves the size unchanged.
TEST_F(LogAppenderTest, CloseTwiceAndWriteAfterClose) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(WritableFileImpl::CreateNew(path_, &file).ok());
  EXPECT_TRUE(file->Write(std::string("abc")).ok());
  EXPECT_TRUE(file->Write(base::Slice()).ok());
  EXPECT_EQ(file->file_size_in_bytes(), 3u);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->Close().ok());
  Status s = file->Write(std::string("d"));
  EXPECT_EQ(s.code(), Status::kIoError);
  EXPECT_EQ(s.message(), "fwrite fails");
  EXPECT_EQ(file->file_size_in_bytes(), 3u);

  // An appender over an already closed file closes it again without error, twice, and the file
  // keeps its 3 bytes.
  LogAppender appender(std::move(file));
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(appender.Close().ok());
  EXPECT_TRUE(appender.Close().ok());
  EXPECT_EQ(Contents(), "abc");
}

// When its flush fails under a full disk, stdio drops what it had buffered, bytes that earlier
// writes already counted. The file then repeats that failure and hands the stream nothing more,
// also once the disk has room again.
TEST_F(LogAppenderTest, FileRepeatsItsFirstFailedWrite) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(WritableFileImpl::CreateNew(path_, &file).ok());
  {
    base::ScopedFileSizeLimit limit(10000);
    ASSERT_TRUE(limit.set());
    const std::string chunk(3000, 'x');
    Status s;
    uint64_t counted = 0;
    while (counted < 100000 && (s = file->Write(chunk)).ok()) counted += chunk.size();
    EXPECT_EQ(s.code(), Status::kIoError);
    EXPECT_EQ(s.message(), "fwrite fails");
    limit.Lift();
    // With the limit lifted, a non-empty and an empty write both still fail.
    for (const char* bytes : {"y", ""}) {
      s = file->Write(std::string(bytes));
      EXPECT_EQ(s.code(), Status::kIoError);
      EXPECT_EQ(s.message(), "fwrite fails");
    }
    // The size counts the bytes of accepted writes, even though fewer may have reached the disk.
    EXPECT_EQ(file->file_size_in_bytes(), counted);
    // Released all the same.
    EXPECT_EQ(file->Close().message(), "fwrite fails");
    EXPECT_EQ(file->Close().message(), "fwrite fails");
  }
  const std::string bytes = Contents();
  // What did reach the file is at most the limit and holds chunk bytes only.
  EXPECT_LE(bytes.size(), 10000u);
  EXPECT_EQ(bytes, std::string(bytes.size(), 'x'));
}

TEST(LogAppenderWritesTest, OneWritePerHeaderFillerAndPayload) {
  std::vector<size_t> writes;
  LogAppender appender(std::make_unique<FakeFile>(&writes));
  ASSERT_TRUE(appender.Append(std::string(16381, 'a')).ok());
  ASSERT_TRUE(appender.Append(std::string(16383, 'b')).ok());
  // First record: header 2 and payload 16381, ending at 16383. Second record: a 1-byte filler,
  // header 2 with 16382 bytes filling the next block, then header 2 with the last byte. That is
  // 32771 bytes in all.
  EXPECT_EQ(writes, (std::vector<size_t>{2, 16381, 1, 2, 16382, 2, 1}));
  EXPECT_EQ(appender.file_size_in_bytes(), 32771u);
}

// A record cut by a failed write stays cut, and since a reader would take the fragments of the
// next record for its rest, nothing more is written, even when the file would take it.
TEST(LogAppenderWritesTest, FailedWriteIsNotRolledBackAndEndsTheLog) {
  std::vector<size_t> writes;
  // Fails the header of the second fragment.
  LogAppender appender(std::make_unique<FakeFile>(&writes, 2));
  Status s = appender.Append(std::string(20000, 'a'));
  EXPECT_EQ(s.message(), "fwrite fails");
  // Calls 0 and 1 wrote the first fragment, 2 + 16382 bytes, so the file stops at 16384 with the
  // record cut.
  EXPECT_EQ(appender.file_size_in_bytes(), 16384u);
  EXPECT_EQ(appender.file_size_in_blocks(), 1u);
  EXPECT_EQ(appender.status().message(), "fwrite fails");
  for (int i = 0; i < 2; ++i) {
    s = i == 0 ? appender.Append(std::string(5, 'b')) : appender.PadToBlock();
    EXPECT_EQ(s.code(), Status::kIoError);
    EXPECT_EQ(s.message(), "fwrite fails");
  }
  // Checked after the failure too: a refused record does not replace it.
  EXPECT_EQ(appender.Append(std::string()).message(), "fwrite fails");
  EXPECT_EQ(appender.Close().message(), "fwrite fails");
  EXPECT_EQ(appender.Close().message(), "fwrite fails");
  // Only the first fragment's two writes ever reached the file.
  EXPECT_EQ(writes, (std::vector<size_t>{2, 16382}));
}

// A failed close is kept as well.
TEST(LogAppenderWritesTest, FailedCloseIsKept) {
  class FailingClose : public FakeFile {
   public:
    using FakeFile::FakeFile;
    // Only the first Close of the file fails.
    Status Close() override { return closes_++ == 0 ? Status::IoError("fclose fails") : Status(); }

   private:
    int closes_ = 0;
  };
  std::vector<size_t> writes;
  LogAppender appender(std::make_unique<FailingClose>(&writes));
  ASSERT_TRUE(appender.Append(std::string(5, 'a')).ok());
  ASSERT_TRUE(appender.status().ok());
  EXPECT_EQ(appender.Close().message(), "fclose fails");
  // The second Close reaches the file, which now succeeds, yet the appender still returns the
  // first failure.
  EXPECT_EQ(appender.Close().message(), "fclose fails");
  // After a failed close, Append returns that failure and writes nothing.
  EXPECT_EQ(appender.Append(std::string(5, 'b')).message(), "fclose fails");
  EXPECT_EQ(writes, (std::vector<size_t>{2, 5}));
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
