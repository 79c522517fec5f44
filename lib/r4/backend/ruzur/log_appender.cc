/*
 * Frames records into fragments for the block log. Each fragment is a two-byte little-endian
 * header holding first/last flags and a length, followed by payload, and fits in what is left of
 * the current block. Every byte passes through Write, which keeps the first failure in status_.
 * Append and PadToBlock check that status first, so a cut record is never followed by more data.
 */
#include "lib/r4/backend/ruzur/log_appender.h"

#include <utility>

#include "lib/r4/backend/ruzur/log_format.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

LogAppender::LogAppender(std::unique_ptr<WritableFile>&& file) : file_(std::move(file)) {}

LogAppender::~LogAppender() {
  if (file_ != nullptr) {
    // A destructor cannot report: callers who care call Close.
    static_cast<void>(file_->Close());
  }
}

// For 16383 bytes from offset 0, a first fragment of 16382 fills the block, then a last fragment
// of 1 starts at 16384. The do-while emits at least one fragment.
Status LogAppender::Append(const base::Slice& record) {
  // Checked before the size checks, so after a failure even an empty record reports that failure.
  if (!status_.ok()) return status_;
  if (record.empty()) {
    return Status::Make(Status::kInvalidArgument, "Zero size fragment");
  }
  if (record.size() > kMaxRecordSize) {
    return Status::Make(Status::kInvalidArgument, "Too large fragment {0} (expected max {1})",
                        record.size(), kRecordSizeBound);
  }
  const char* p = record.data();
  size_t rest = record.size();
  bool first = true;
  do {
    if (block_offset() == kBlockSize - 1) {
      // A single byte cannot hold a header: fill it and start the fragment in the next block.
      static const char kFiller = 0;
      Status s = Write(base::Slice(&kFiller, 1));
      if (!s.ok()) {
        return s;
      }
    }
    // With exactly 2 bytes left this is 0: a header-only first fragment.
    const size_t room = static_cast<size_t>(kMaxFragmentPayload - block_offset());
    uint16_t header;
    size_t n;
    // When room equals rest, the record ends at the block end as one last fragment; at offset
    // 16380 a 2-byte record does this.
    if (room < rest) {
      header = (first ? kFirstFragment : 0) | static_cast<uint16_t>(room);
      n = room;
    } else {
      header =
          (first ? kFirstFragment | kLastFragment : kLastFragment) | static_cast<uint16_t>(rest);
      n = rest;
    }
    const char bytes[kHeaderSize] = {static_cast<char>(header & 0xFF),
                                     static_cast<char>(header >> 8)};
    Status s = Write(base::Slice(bytes, kHeaderSize));
    if (!s.ok()) {
      return s;
    }
    // A failure here leaves a header with no payload, and status_ keeps that failure.
    s = Write(base::Slice(p, n));
    if (!s.ok()) {
      return s;
    }
    p += n;
    first = false;
    rest -= n;
  } while (rest > 0);
  return Status();
}

Status LogAppender::PadToBlock() {
  if (!status_.ok()) return status_;
  if (block_offset() == 0) return Status();
  static const char kZeros[kBlockSize] = {};
  // At block offset 3 this writes 16381 zeros.
  return Write(base::Slice(kZeros, kBlockSize - block_offset()));
}

// The file is closed on every call. Only the first failure, of a write or a close, is kept and
// returned.
Status LogAppender::Close() {
  Status s = file_->Close();
  if (status_.ok()) status_ = std::move(s);
  return status_;
}

Status LogAppender::Write(const base::Slice& data) {
  Status s = file_->Write(data);
  if (!s.ok()) status_ = s;
  return s;
}

// Whole blocks only: 32771 bytes count as 2.
uint64_t LogAppender::file_size_in_blocks() { return file_size_in_bytes() / kBlockSize; }

// Computed from the file size alone, which is why the file must start empty.
int32_t LogAppender::block_offset() {
  return static_cast<int32_t>(file_size_in_bytes() & kBlockMask);
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
