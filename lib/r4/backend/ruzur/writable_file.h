// The output side of the block log: an append-only file that counts the bytes written to it.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_WRITABLE_FILE_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_WRITABLE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/base/slice.h"
#include "lib/base/status.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // Flushes and closes; closing again is OK.
  virtual Status Close() = 0;
  // Appends all bytes of `data` or fails; a failed write is not counted, and what it and the
  // writes before it left in the file is not known.
  virtual Status Write(const base::Slice& data) = 0;
  // Bytes written by successful Write calls.
  virtual uint64_t file_size_in_bytes() = 0;
};

// A WritableFile over a stdio stream of a file it created. Not thread-safe.
class WritableFileImpl : public WritableFile {
 public:
  // Creates the file at `path`, which must not exist (code 6 otherwise, the file is left
  // untouched): of several callers creating one path at once, exactly one succeeds. `*result`
  // is set only on success; the caller owns it.
  static Status CreateNew(const std::string& path, WritableFile** result);
  // As above; `*result` is reset in every case and holds the file only on success.
  static Status CreateNew(const std::string& path, std::unique_ptr<WritableFile>* result);

  // Closes the stream, dropping the status.
  ~WritableFileImpl() override;

  // Releases the stream in every case. Reports the first failed write, else a failing fclose
  // or an error the stream saw; a later Close repeats a failed write.
  Status Close() override;
  // Fails with "fwrite fails" once the file is closed. After a failed write stdio may have
  // dropped bytes that earlier writes counted, so every later write repeats that failure and
  // hands the stream nothing.
  Status Write(const base::Slice& data) override;
  uint64_t file_size_in_bytes() override { return bytes_written_; }

 private:
  explicit WritableFileImpl(FILE* file) : file_(file) {}

  FILE* file_;  // owned; null once closed
  uint64_t bytes_written_ = 0;
  Status failure_;  // the first failed write
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_WRITABLE_FILE_H_
