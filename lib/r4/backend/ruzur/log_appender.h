// Writes records into the block log (framing in log_format.h). One thread at a time.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_APPENDER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_APPENDER_H_

#include <cstdint>
#include <memory>

#include "lib/base/slice.h"
#include "lib/base/status.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class LogAppender {
 public:
  // Takes `file`, which must be non-null and empty: block positions count from its byte 0.
  explicit LogAppender(std::unique_ptr<WritableFile>&& file);
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;
  // Closes the file, dropping the status, and deletes it.
  virtual ~LogAppender();

  // Appends one record of 1 to 16777215 bytes (code 2 otherwise, nothing written). A failed
  // write is not rolled back: the bytes already written stay, leaving a cut record. A reader
  // would take the fragments of a later record for the rest of that one, so after a failed
  // write the log takes nothing more: every later Append and PadToBlock returns that failure.
  Status Append(const base::Slice& record);
  // Zero bytes up to the next block start; nothing at a block start.
  Status PadToBlock();
  // Closes the file, and returns the first failed write or else the close's status; again
  // returns the same.
  Status Close();
  // The first failed write, or a failed close; OK while there is none.
  const Status& status() const { return status_; }

  // Bytes in the file so far: the record offset of the next Append.
  uint64_t file_size_in_bytes() { return file_->file_size_in_bytes(); }
  uint64_t file_size_in_blocks();

 private:
  // Where the file ends within its last block; the file began empty.
  int32_t block_offset();
  // Writes through to the file, keeping the first failure.
  Status Write(const base::Slice& data);

  std::unique_ptr<WritableFile> file_;
  Status status_;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_APPENDER_H_
