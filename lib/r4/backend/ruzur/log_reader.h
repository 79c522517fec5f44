// Reads records back from the block log (framing in log_format.h), and the stdio seek and tell
// helpers it uses.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_READER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_READER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/status.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// fseeko from the start / the end of the file; "fseek fails" on error.
Status SeekBeg(FILE* file, int64_t offset);
Status SeekEnd(FILE* file, int64_t offset);
// ftello, -1 on error.
int64_t Tell(FILE* file);

// A stretch of a record's payload within bytes read from the log: span[offset, offset + size).
struct RecordPiece {
  size_t offset;
  size_t size;
};

// Finds the record that LogReader::Read would return when standing at byte `position`, in
// `span`, the `span_size` bytes of the file from byte `span_position` on, by the same framing
// rules, and appends where its payload lies in `span` to `*pieces`, in order (one piece per
// fragment). Nothing is copied. Fails, with `*pieces` as it was, when the record does not end
// within the span, when the framing fails, or when `position` is outside the span; LogReader::Read
// from the file then gives the record or the failure.
Status FindRecord(const char* span, size_t span_size, int64_t span_position, int64_t position,
                  std::vector<RecordPiece>* pieces);

// Not thread-safe: one thread at a time, also for the const members (ReadAt excepted).
//
// Open measures the file's size once, and nothing beyond it is ever read: a file that another
// process appends to reads as it was at that size, one consistent snapshot, and ends there as a
// file of that size would. Reads go through a buffer of the reader's own, filled with pread in
// growing chunks while reading goes on forward, so skipping fragments and seeking within what
// was read cost no system call, and zero-filled stretches are passed a block at a time.
//
// Valid read positions are block starts, the end of a record just read, and any position a
// writer had before appending a record (LogAppender::file_size_in_bytes). After a failed Read
// the position is undefined: seek before reading again.
class LogReader {
 public:
  LogReader() = default;
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;
  // Closes the file, dropping the status.
  virtual ~LogReader();

  // Closes any open file, opens `path` and measures its size. On a failure after the stream was
  // opened the stream stays open (closed by the next Open, Close or the destructor).
  Status Open(const std::string& path);
  // Reads the next record that begins at or after the current position into `*record`,
  // skipping the rest of a record that began before it and zero padding. At the end of the file
  // fails with code 11 "fread fails 2 at {position}"; a record that would grow beyond 16777215
  // bytes fails with code 12 before it grows. `*record` may hold a partial record after a
  // failure. Read, the seeks and position() require an open file.
  Status Read(std::string* record);
  // Reads the `count` bytes of the file from byte `position` on into `dest` without moving the
  // read position; fails with code 11 when fewer come. Unlike the other members it may run on
  // several threads at once, also beside the one thread that reads, seeks or asks the position.
  Status ReadAt(int64_t position, char* dest, size_t count) const;
  // Seek to a byte or to a block start; on failure the position is unchanged. A position beyond
  // the end is allowed; reading there fails.
  Status SeekByte(int64_t position);
  Status SeekBlock(uint64_t block);
  // Where the run of zero bytes that ends the file begins: file_size() when its last byte is not
  // zero, 0 when it holds nothing else. Stretches that the file system keeps as holes are
  // passed without reading them. Fails with code 11 when a read fails.
  Status FindZeroTail(int64_t* start) const;
  // Until the next call, the file reads as if it ended at byte `size`, or at the size Open
  // measured when that is smaller: file_size() tells which.
  void LimitTo(int64_t size);
  // File size in whole blocks (the number of the block holding the last byte when the size is
  // not a multiple of the block size).
  int64_t file_size_in_blocks() const;
  // File size in bytes: the size Open measured, or less under LimitTo.
  int64_t file_size() const { return file_size_; }
  int64_t position() const { return position_; }
  Status Close();

 private:
  class Source;

  // Bytes held in the buffer from the position on, after reading more when fewer than `want`
  // are held; fewer than `want` only at the end of the file.
  size_t Buffered(size_t want);
  // Copies up to `count` bytes from the position on to `dest` and moves past them; returns how
  // many there were.
  size_t Take(char* dest, size_t count);

  FILE* file_ = nullptr;       // owned
  int descriptor_ = -1;        // file_'s; every read goes through it
  int64_t measured_size_ = 0;  // by Open
  int64_t file_size_ = 0;      // where reads end
  int64_t position_ = 0;
  // Bytes [buffer_start_, buffer_start_ + buffer_size_) of the file.
  std::unique_ptr<char[]> buffer_;
  size_t buffer_capacity_ = 0;
  int64_t buffer_start_ = 0;
  size_t buffer_size_ = 0;
  // Bytes the next fill asks for: it grows while reading goes on forward.
  size_t fill_size_ = 0;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_READER_H_
