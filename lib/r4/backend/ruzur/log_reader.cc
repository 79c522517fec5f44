#include "lib/r4/backend/ruzur/log_reader.h"

#include <sys/types.h>

#include <cstdio>
#include <limits>

#include "lib/base/fs.h"
#include "lib/r4/backend/ruzur/log_format.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

Status Seek(FILE* file, int64_t offset, int whence) {
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) {
    return Status::IoError("fseek fails");
  }
  return Status();
}

}  // namespace

Status SeekBeg(FILE* file, int64_t offset) { return Seek(file, offset, SEEK_SET); }

Status SeekEnd(FILE* file, int64_t offset) { return Seek(file, offset, SEEK_END); }

int64_t Tell(FILE* file) { return static_cast<int64_t>(ftello(file)); }

LogReader::~LogReader() { Close(); }

Status LogReader::Open(const std::string& path) {
  Close();
  file_ = fs::OpenFile(path, "rb");
  if (file_ == nullptr) {
    return Status::IoError("Error openning file '{0}'", path);
  }
  Status s = SeekEnd(file_, 0);
  if (!s.ok()) {
    return s;
  }
  file_size_ = Tell(file_);
  s = SeekBeg(file_, 0);
  block_offset_ = 0;
  return s;
}

Status LogReader::Read(std::string* record) {
  record->clear();
  bool in_record = false;
  for (;;) {
    if (block_offset_ == kBlockSize - 1) {
      // The last byte of a block cannot hold a header: the writer left a filler there.
      char filler;
      if (std::fread(&filler, 1, 1, file_) != 1) {
        return Status::IoError("fread fails 1");
      }
      block_offset_ = 0;
    }
    unsigned char bytes[kHeaderSize];
    if (std::fread(bytes, 1, kHeaderSize, file_) != kHeaderSize) {
      return Status::IoError("fread fails 2 at {0}", Tell(file_));
    }
    block_offset_ = (block_offset_ + kHeaderSize) & kBlockMask;
    const uint16_t header = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const size_t length = header & kLengthMask;
    if (in_record || (header & kFirstFragment) != 0) {
      // Checked before the string grows, so that a damaged file cannot make a record larger
      // than the limit.
      const size_t have = record->size();
      if (have + length > kMaxRecordSize) {
        return Status::InvalidFormat("Too large fragment {0} >= {1}", have + length,
                                     kRecordSizeBound);
      }
      record->resize(have + length);
      const size_t got = std::fread(&(*record)[have], 1, length, file_);
      if (got != length) {
        record->resize(have + got);
        return Status::IoError("fread fails {0}", length);
      }
      block_offset_ = (block_offset_ + static_cast<int32_t>(length)) & kBlockMask;
      if ((header & kLastFragment) != 0) {
        return Status();
      }
      in_record = true;
    } else {
      // The tail of a record that began before the read position, or zero padding.
      if (std::fseek(file_, static_cast<long>(length), SEEK_CUR) != 0) {
        return Status::IoError("fseek fails");
      }
      block_offset_ = (block_offset_ + static_cast<int32_t>(length)) & kBlockMask;
    }
  }
}

Status LogReader::SeekByte(int64_t position) {
  Status s = SeekBeg(file_, position);
  if (s.ok()) {
    block_offset_ = static_cast<int32_t>(position & kBlockMask);
  }
  return s;
}

Status LogReader::SeekBlock(uint64_t block) {
  // A block number whose byte position does not fit a file offset cannot be reached.
  if (block > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / kBlockSize)) {
    return Status::IoError("fseek fails");
  }
  Status s = SeekBeg(file_, static_cast<int64_t>(block) * kBlockSize);
  if (s.ok()) {
    block_offset_ = 0;
  }
  return s;
}

int64_t LogReader::file_size_in_blocks() const { return file_size_ / kBlockSize; }

int64_t LogReader::position() { return Tell(file_); }

Status LogReader::Close() {
  if (file_ == nullptr) {
    return Status();
  }
  const int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc != 0) {
    return Status::IoError("fclose fails");
  }
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
