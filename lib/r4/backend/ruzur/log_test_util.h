// Test-only: the framing rules worked out straight from the bytes, without the code of the
// appender and the reader, and a fixture that owns a temporary directory holding one log file,
// with helpers to build, read and damage it.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_TEST_UTIL_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/testing/temp_dir.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace testing {

// The record that reading `file` from byte `at` gives by the framing rules, one fragment header
// at a time.
struct FramedRecord {
  // Where the payload of each of its fragments lies in the file: offset and length, in order.
  std::vector<std::pair<int64_t, int64_t>> pieces;
  // Where a reader stands after it, or where the failure left it.
  int64_t end = 0;
  // When the file ends first, the message of LogReader's failure; empty for a record.
  std::string error;

  std::string Payload(const std::string& file) const {
    std::string payload;
    for (const auto& piece : pieces) {
      payload.append(file, static_cast<size_t>(piece.first), static_cast<size_t>(piece.second));
    }
    return payload;
  }
};

inline FramedRecord ReadFramed(const std::string& file, int64_t at) {
  const int64_t size = static_cast<int64_t>(file.size());
  FramedRecord r;
  bool in_record = false;
  for (;;) {
    if (at % kBlockSize == kBlockSize - 1) {
      if (at >= size) {
        r.error = "fread fails 1";
        r.end = at;
        return r;
      }
      ++at;
    }
    // A skip may have passed the end: a header read there fails where it stands.
    if (at + kHeaderSize > size) {
      r.error = "fread fails 2 at " + std::to_string(std::max(at, size));
      r.end = size;
      return r;
    }
    const int header =
        static_cast<unsigned char>(file[at]) | (static_cast<unsigned char>(file[at + 1]) << 8);
    at += kHeaderSize;
    const int64_t length = header & kLengthMask;
    if (in_record || (header & kFirstFragment) != 0) {
      if (at + length > size) {
        r.error = "fread fails " + std::to_string(length);
        r.end = size;
        return r;
      }
      r.pieces.emplace_back(at, length);
      at += length;
      if ((header & kLastFragment) != 0) {
        r.end = at;
        return r;
      }
      in_record = true;
    } else {
      at += length;
    }
  }
}

// Where a record of `n` bytes (at least 1) that LogAppender appends at byte `start` ends.
inline int64_t FramedEnd(int64_t start, int64_t n) {
  int64_t pos = start;
  for (;;) {
    const int64_t left = kBlockSize - pos % kBlockSize;
    if (left <= 1) pos += left;  // a filler
    const int64_t room = kBlockSize - kHeaderSize - pos % kBlockSize;
    const int64_t take = std::min(room, n);
    pos += kHeaderSize + take;
    n -= take;
    if (n == 0) return pos;
  }
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_dir_.Create());
    path_ = temp_dir_.Path("log");
  }

  void TearDown() override {
    appender_.reset();
    reader_.reset();
    temp_dir_.Remove();
  }

  // Appends a record through a LogAppender made on first use; returns the record offset.
  uint64_t Write(const std::string& record) {
    if (appender_ == nullptr) {
      std::unique_ptr<WritableFile> file;
      EXPECT_OK(WritableFileImpl::CreateNew(path_, &file));
      appender_ = std::make_unique<LogAppender>(std::move(file));
    }
    const uint64_t offset = appender_->file_size_in_bytes();
    EXPECT_OK(appender_->Append(record));
    return offset;
  }

  void Pad() { EXPECT_OK(appender_->PadToBlock()); }

  // Closes the appender so that every byte is in the file.
  void Finish() {
    if (appender_ != nullptr) {
      EXPECT_TRUE(appender_->Close().ok());
    }
  }

  // Replaces the file's content with `bytes`; the next Reader() opens it afresh.
  void WriteRaw(const std::string& bytes) {
    appender_.reset();
    reader_.reset();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string Contents() {
    Finish();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Corrupt(size_t offset, char value) {
    std::string bytes = Contents();
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = value;
    WriteRaw(bytes);
  }

  void Truncate(size_t size) {
    Finish();
    reader_.reset();
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size)), 0);
  }

  // A reader opened on the finished file.
  LogReader& Reader() {
    Finish();
    if (reader_ == nullptr) {
      reader_ = std::make_unique<LogReader>();
      EXPECT_OK(reader_->Open(path_));
    }
    return *reader_;
  }

  // The next record, or "ERROR: " and the message.
  std::string Read() {
    std::string record;
    Status s = Reader().Read(&record);
    return s.ok() ? record : "ERROR: " + s.message();
  }

  base::ScopedTempDir temp_dir_;
  std::string path_;
  std::unique_ptr<LogAppender> appender_;
  std::unique_ptr<LogReader> reader_;
};

}  // namespace testing
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_TEST_UTIL_H_
