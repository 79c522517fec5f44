#include "lib/r4/backend/ruzur/log_reader.h"

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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

// The first fill after a seek, and the largest fill.
constexpr size_t kMinFill = 2 * kBlockSize;
constexpr size_t kMaxFill = size_t{1} << 20;
// Reads of this many bytes or more skip the buffer.
constexpr size_t kDirectRead = 4 * kBlockSize;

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
    if (header == 0) {
      // Zero-filled stretches (padding, preallocated or sparse files, tails zeroed by a crash)
      // read as runs of empty fragments, inside a record as well as outside: the rest of the
      // run within this block is passed in one step.
      *block_offset = (*block_offset + source->ZeroHeaders(*block_offset)) & kBlockMask;
    }
  }
}

// Length of the run of zero bytes that `bytes` begins with.
size_t ZeroPrefix(const char* bytes, size_t size) {
  size_t i = 0;
  // Runs are long: words are or'ed eight at a time.
  for (; i + 64 <= size; i += 64) {
    uint64_t w[8];
    std::memcpy(w, bytes + i, sizeof(w));
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) break;
  }
  while (i < size && bytes[i] == 0) ++i;
  return i;
}

// Length of the run of zero bytes that `bytes` ends with.
size_t ZeroSuffix(const char* bytes, size_t size) {
  size_t i = size;
  for (; i >= 64; i -= 64) {
    uint64_t w[8];
    std::memcpy(w, bytes + i - 64, sizeof(w));
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) break;
  }
  while (i > 0 && bytes[i - 1] == 0) --i;
  return size - i;
}

// Where the last stretch of the first `size` bytes of `descriptor` that the file system keeps
// as data ends; bytes after it are a hole and read as zeros. `size` when the file system cannot
// tell.
int64_t LastDataEnd(int descriptor, int64_t size) {
  // Backward from the end in steps that double, to the first position with data after it; then
  // forward over the stretches of data and holes from there.
  for (int64_t step = kMinFill;; step *= 2) {
    const int64_t probe = std::max<int64_t>(0, size - step);
    off_t data = lseek(descriptor, static_cast<off_t>(probe), SEEK_DATA);
    if (data < 0 && errno != ENXIO) return size;
    if (data >= 0 && data < size) {
      for (;;) {
        // Answers that do not move on (a file changing under us) make the whole file count.
        const off_t hole = lseek(descriptor, data, SEEK_HOLE);
        if (hole <= data || hole >= size) return size;
        const off_t next = lseek(descriptor, hole, SEEK_DATA);
        if (next < 0 || next >= size) return hole;
        if (next <= hole) return size;
        data = next;
      }
    }
    if (probe == 0) return 0;
  }
}

// Bytes from the one at `block_offset` to the end of its block that can hold whole headers.
size_t HeaderRoom(int32_t block_offset) {
  return static_cast<size_t>(kBlockSize - block_offset) & ~size_t{1};
}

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
  size_t ZeroHeaders(int32_t block_offset) {
    const size_t n = std::min(size_ - at_, HeaderRoom(block_offset)) & ~size_t{1};
    const size_t zeros = ZeroPrefix(span_ + at_, n) & ~size_t{1};
    at_ += zeros;
    return zeros;
  }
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

// Reads through the reader's buffer, each payload straight into the grown record.
class LogReader::Source {
 public:
  Source(LogReader* reader, std::string* record) : reader_(reader), record_(record) {
    record_->clear();
  }
  Status Filler() {
    char filler;
    if (reader_->Take(&filler, 1) != 1) return Status::IoError("fread fails 1");
    return Status();
  }
  Status Header(unsigned char* bytes) {
    if (reader_->Take(reinterpret_cast<char*>(bytes), kHeaderSize) != kHeaderSize) {
      return Status::IoError("fread fails 2 at {0}", reader_->position_);
    }
    return Status();
  }
  Status Payload(size_t length) {
    const size_t have = record_->size();
    record_->resize(have + length);
    const size_t got = reader_->Take(&(*record_)[have], length);
    if (got != length) {
      record_->resize(have + got);
      return Status::IoError("fread fails {0}", length);
    }
    return Status();
  }
  // Like a seek, it may go beyond the end; the next read then fails.
  Status Skip(size_t length) {
    reader_->position_ += static_cast<int64_t>(length);
    return Status();
  }
  size_t ZeroHeaders(int32_t block_offset) {
    size_t room = HeaderRoom(block_offset);
    size_t passed = 0;
    while (room > 0) {
      const size_t held = reader_->Buffered(kHeaderSize);
      if (held < kHeaderSize) break;
      const size_t n = std::min(held, room) & ~size_t{1};
      const char* bytes = reader_->buffer_.get() + (reader_->position_ - reader_->buffer_start_);
      const size_t zeros = ZeroPrefix(bytes, n) & ~size_t{1};
      reader_->position_ += static_cast<int64_t>(zeros);
      passed += zeros;
      room -= zeros;
      if (zeros < n) break;
    }
    return passed;
  }
  size_t size() const { return record_->size(); }

 private:
  LogReader* reader_;
  std::string* record_;
};

Status SeekBeg(FILE* file, int64_t offset) { return Seek(file, offset, SEEK_SET); }

Status SeekEnd(FILE* file, int64_t offset) { return Seek(file, offset, SEEK_END); }

int64_t Tell(FILE* file) { return static_cast<int64_t>(ftello(file)); }

LogReader::~LogReader() {
  // A destructor cannot report; closing a file that was only read loses nothing.
  static_cast<void>(Close());
}

Status LogReader::Open(const std::string& path) {
  // How closing the previous file went says nothing about the one opened now.
  static_cast<void>(Close());
  file_ = fs::OpenFile(path, "rb");
  if (file_ == nullptr) {
    return Status::IoError("Error openning file '{0}'", path);
  }
  Status s = SeekEnd(file_, 0);
  if (!s.ok()) {
    return s;
  }
  descriptor_ = fileno(file_);
  measured_size_ = std::max<int64_t>(Tell(file_), 0);
  file_size_ = measured_size_;
  position_ = 0;
  buffer_size_ = 0;
  fill_size_ = 0;
  return Status();
}

size_t LogReader::Buffered(size_t want) {
  const int64_t buffer_end = buffer_start_ + static_cast<int64_t>(buffer_size_);
  const bool inside = position_ >= buffer_start_ && position_ <= buffer_end;
  if (inside && static_cast<size_t>(buffer_end - position_) >= want) {
    return static_cast<size_t>(buffer_end - position_);
  }
  buffer_start_ = position_;
  buffer_size_ = 0;
  if (position_ < 0 || position_ >= file_size_) return 0;
  // Reading on from the buffer's end doubles the next fill, a seek elsewhere starts small again:
  // a record read alone costs a small read, a scan or a zero-filled stretch few large ones.
  fill_size_ = inside && fill_size_ != 0 ? std::min(2 * fill_size_, kMaxFill) : kMinFill;
  const size_t size = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(std::max(fill_size_, want)), file_size_ - position_));
  if (buffer_capacity_ < size) {
    buffer_.reset(new char[size]);
    buffer_capacity_ = size;
  }
  // A file cut shorter since Open ends where its bytes end.
  while (buffer_size_ < size) {
    const ssize_t got = pread(descriptor_, buffer_.get() + buffer_size_, size - buffer_size_,
                              static_cast<off_t>(position_ + static_cast<int64_t>(buffer_size_)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer_size_ += static_cast<size_t>(got);
  }
  return buffer_size_;
}

size_t LogReader::Take(char* dest, size_t count) {
  size_t done = 0;
  while (done < count) {
    const int64_t buffer_end = buffer_start_ + static_cast<int64_t>(buffer_size_);
    if ((position_ < buffer_start_ || position_ >= buffer_end) && count - done >= kDirectRead &&
        position_ < file_size_) {
      // A long stretch goes straight to its place rather than through the buffer.
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, file_size_ - position_));
      const ssize_t got = pread(descriptor_, dest + done, n, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      position_ += got;
      done += static_cast<size_t>(got);
      continue;
    }
    const size_t held = Buffered(1);
    if (held == 0) break;
    const size_t n = std::min(held, count - done);
    std::memcpy(dest + done, buffer_.get() + (position_ - buffer_start_), n);
    position_ += static_cast<int64_t>(n);
    done += n;
  }
  return done;
}

Status LogReader::Read(std::string* record) {
  Source source(this, record);
  int32_t block_offset = static_cast<int32_t>(position_ & kBlockMask);
  return ReadFramed(&source, &block_offset);
}

Status LogReader::ReadAt(int64_t position, char* dest, size_t count) const {
  // Within the size Open measured, like every other read.
  const bool inside = position >= 0 && position <= file_size_ &&
                      count <= static_cast<uint64_t>(file_size_ - position);
  size_t done = 0;
  while (inside && done < count) {
    const ssize_t got = pread(descriptor_, dest + done, count - done,
                              static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done != count) return Status::IoError("pread fails {0} at {1}", count, position);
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

Status LogReader::FindZeroTail(int64_t* start) const {
  // Backward from the end in reads that grow, so that a file ending in data costs one small
  // read and a long run of zeros few large ones.
  int64_t end = LastDataEnd(descriptor_, file_size_);  // bytes from `end` on are zeros
  size_t step = kMinFill;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  while (end > 0) {
    const int64_t begin = std::max<int64_t>(0, end - static_cast<int64_t>(step));
    const size_t size = static_cast<size_t>(end - begin);
    if (capacity < size) {
      buffer.reset(new char[size]);
      capacity = size;
    }
    Status s = ReadAt(begin, buffer.get(), size);
    if (!s.ok()) return s;
    const size_t zeros = ZeroSuffix(buffer.get(), size);
    if (zeros < size) {
      *start = end - static_cast<int64_t>(zeros);
      return Status();
    }
    end = begin;
    step = std::min(2 * step, kMaxFill);
  }
  *start = 0;
  return Status();
}

void LogReader::LimitTo(int64_t size) {
  file_size_ = std::clamp<int64_t>(size, 0, measured_size_);
  // Bytes already read beyond the new end are forgotten.
  const int64_t buffer_end = buffer_start_ + static_cast<int64_t>(buffer_size_);
  if (buffer_end > file_size_) {
    buffer_size_ = static_cast<size_t>(std::max<int64_t>(0, file_size_ - buffer_start_));
  }
}

Status LogReader::SeekByte(int64_t position) {
  if (position < 0) return Status::IoError("fseek fails");
  position_ = position;
  return Status();
}

Status LogReader::SeekBlock(uint64_t block) {
  // A block number whose byte position does not fit a file offset cannot be reached.
  if (block > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / kBlockSize)) {
    return Status::IoError("fseek fails");
  }
  return SeekByte(static_cast<int64_t>(block) * kBlockSize);
}

int64_t LogReader::file_size_in_blocks() const { return file_size_ / kBlockSize; }

Status LogReader::Close() {
  if (file_ == nullptr) {
    return Status();
  }
  const int rc = std::fclose(file_);
  file_ = nullptr;
  descriptor_ = -1;
  buffer_.reset();
  buffer_capacity_ = 0;
  buffer_size_ = 0;
  if (rc != 0) {
    return Status::IoError("fclose fails");
  }
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
