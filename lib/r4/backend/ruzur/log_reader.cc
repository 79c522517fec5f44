#include "lib/r4/backend/ruzur/log_reader.h"

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// The framing rules of one record, shared by the stream reader and the search in bytes already
// read. `Source` supplies the bytes: Filler(), Header(bytes), Payload(length), Skip(length) and
// size(), the record's length so far. `*block_offset` follows the position modulo the block.
template <typename Source>
Status ReadFramed(Source* source, int32_t* block_offset) {
  bool in_record = false;
  for (;;) {
    if (*block_offset == kBlockSize - 1) {
      // The last byte of a block cannot hold a header: the writer left a filler there.
      Status s = source->Filler();
      if (!s.ok()) return s;
      *block_offset = 0;
    }
    unsigned char bytes[kHeaderSize];
    Status s = source->Header(bytes);
    if (!s.ok()) return s;
    *block_offset = (*block_offset + kHeaderSize) & kBlockMask;
    const uint16_t header = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const size_t length = header & kLengthMask;
    if (in_record || (header & kFirstFragment) != 0) {
      // Checked before the record grows, so that a damaged file cannot make a record larger
      // than the limit.
      const size_t have = source->size();
      if (have + length > kMaxRecordSize) {
        return Status::InvalidFormat("Too large fragment {0} >= {1}", have + length,
                                     kRecordSizeBound);
      }
      s = source->Payload(length);
      if (!s.ok()) return s;
      *block_offset = (*block_offset + static_cast<int32_t>(length)) & kBlockMask;
      if ((header & kLastFragment) != 0) return Status();
      in_record = true;
    } else {
      // The tail of a record that began before the read position, or zero padding.
      s = source->Skip(length);
      if (!s.ok()) return s;
      *block_offset = (*block_offset + static_cast<int32_t>(length)) & kBlockMask;
    }
  }
}

// Reads through the stream, each payload straight into the grown record.
class StreamSource {
 public:
  StreamSource(FILE* file, std::string* record) : file_(file), record_(record) { record_->clear(); }
  Status Filler() {
    char filler;
    if (std::fread(&filler, 1, 1, file_) != 1) return Status::IoError("fread fails 1");
    return Status();
  }
  Status Header(unsigned char* bytes) {
    if (std::fread(bytes, 1, kHeaderSize, file_) != kHeaderSize) {
      return Status::IoError("fread fails 2 at {0}", Tell(file_));
    }
    return Status();
  }
  Status Payload(size_t length) {
    const size_t have = record_->size();
    record_->resize(have + length);
    const size_t got = std::fread(&(*record_)[have], 1, length, file_);
    if (got != length) {
      record_->resize(have + got);
      return Status::IoError("fread fails {0}", length);
    }
    return Status();
  }
  Status Skip(size_t length) {
    if (std::fseek(file_, static_cast<long>(length), SEEK_CUR) != 0) {
      return Status::IoError("fseek fails");
    }
    return Status();
  }
  size_t size() const { return record_->size(); }

 private:
  FILE* file_;
  std::string* record_;
};

// Walks bytes already in memory and notes where each payload lies instead of copying it.
class SpanSource {
 public:
  SpanSource(const char* span, size_t size, size_t at, std::vector<RecordPiece>* pieces)
      : span_(span), size_(size), at_(at), pieces_(pieces) {}
  Status Filler() { return Take(1); }
  Status Header(unsigned char* bytes) {
    Status s = Take(kHeaderSize);
    if (s.ok()) std::memcpy(bytes, span_ + at_ - kHeaderSize, kHeaderSize);
    return s;
  }
  Status Payload(size_t length) {
    Status s = Take(length);
    if (!s.ok()) return s;
    pieces_->push_back(RecordPiece{at_ - length, length});
    record_size_ += length;
    return Status();
  }
  Status Skip(size_t length) { return Take(length); }
  size_t size() const { return record_size_; }

 private:
  Status Take(size_t n) {
    if (size_ - at_ < n) return Status::IoError("Record runs past the {0} bytes read", size_);
    at_ += n;
    return Status();
  }

  const char* span_;
  size_t size_;
  size_t at_;
  std::vector<RecordPiece>* pieces_;
  size_t record_size_ = 0;
};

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
  descriptor_ = fileno(file_);
  file_size_ = Tell(file_);
  s = SeekBeg(file_, 0);
  block_offset_ = 0;
  return s;
}

Status LogReader::Read(std::string* record) {
  StreamSource source(file_, record);
  return ReadFramed(&source, &block_offset_);
}

Status LogReader::ReadAt(int64_t position, char* dest, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(descriptor_, dest + done, count - done,
                              static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Status::IoError("pread fails {0} at {1}", count, position);
    done += static_cast<size_t>(got);
  }
  return Status();
}

Status FindRecord(const char* span, size_t span_size, int64_t span_position, int64_t position,
                  std::vector<RecordPiece>* pieces) {
  if (position < span_position || static_cast<uint64_t>(position - span_position) > span_size) {
    return Status::InvalidFormat("Record at {0} outside the span at {1}", position, span_position);
  }
  const size_t had = pieces->size();
  SpanSource source(span, span_size, static_cast<size_t>(position - span_position), pieces);
  int32_t block_offset = static_cast<int32_t>(position & kBlockMask);
  Status s = ReadFramed(&source, &block_offset);
  if (!s.ok()) pieces->resize(had);
  return s;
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
  descriptor_ = -1;
  if (rc != 0) {
    return Status::IoError("fclose fails");
  }
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
