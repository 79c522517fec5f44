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
    file_->Close();
  }
}

Status LogAppender::Append(const base::Slice& record) {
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
    int32_t room;
    if (kBlockSize - block_offset_ <= 1) {
      // A single byte cannot hold a header: fill it and start the fragment in the next block.
      static const char kFiller = 0;
      Status s = file_->Write(base::Slice(&kFiller, 1));
      if (!s.ok()) {
        return s;
      }
      block_offset_ = 0;
      room = kMaxFragmentPayload;
    } else {
      // With exactly 2 bytes left this is 0: a header-only first fragment.
      room = kMaxFragmentPayload - block_offset_;
    }
    uint16_t header;
    size_t n;
    if (static_cast<size_t>(room) < rest) {
      header = (first ? kFirstFragment : 0) | static_cast<uint16_t>(room);
      n = room;
    } else {
      header =
          (first ? kFirstFragment | kLastFragment : kLastFragment) | static_cast<uint16_t>(rest);
      n = rest;
    }
    const char bytes[kHeaderSize] = {static_cast<char>(header & 0xFF),
                                     static_cast<char>(header >> 8)};
    Status s = file_->Write(base::Slice(bytes, kHeaderSize));
    if (!s.ok()) {
      return s;
    }
    block_offset_ += kHeaderSize;
    s = file_->Write(base::Slice(p, n));
    if (!s.ok()) {
      return s;
    }
    p += n;
    block_offset_ = (block_offset_ + static_cast<int32_t>(n)) & kBlockMask;
    first = false;
    rest -= n;
  } while (rest > 0);
  return Status();
}

Status LogAppender::PadToBlock() {
  if (block_offset_ == 0) return Status();
  static const char kZeros[kBlockSize] = {};
  Status s = file_->Write(base::Slice(kZeros, kBlockSize - block_offset_));
  if (s.ok()) block_offset_ = 0;
  return s;
}

Status LogAppender::Close() { return file_->Close(); }

uint64_t LogAppender::file_size_in_blocks() { return file_size_in_bytes() / kBlockSize; }

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
