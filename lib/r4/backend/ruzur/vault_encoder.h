// Cuts the byte stream of one dataset into pages and appends each page as one Data record.
// Integer pages are delta-coded (the first element in `seed`, then the differences of successive
// elements); float pages keep their values bit for bit.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_ENCODER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/base/status.h"
#include "lib/base/type_id.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class LogAppender;

// Used on one thread only, the writer's. `page_size` must be positive and a multiple of the
// element size, and `type` one of the ten dataset types (0 to 9).
class VaultEncoder {
 public:
  // `appender` is not owned and must outlive the encoder (the destructor may write a page).
  // Writes nothing.
  VaultEncoder(size_t page_size, LogAppender* appender, uint32_t dataset_id, base::TypeId type);
  VaultEncoder(const VaultEncoder&) = delete;
  VaultEncoder& operator=(const VaultEncoder&) = delete;
  // Writes a partial last page if the encoder is still open, dropping the status.
  ~VaultEncoder();

  // Starts cutting pages of `page_size` bytes; until then Encode only collects. Always OK.
  Status Init();
  // Takes `bytes` raw little-endian bytes; writes each page the moment it fills. On a failed page
  // write the full page stays buffered (the next Encode or Close tries it first) and the bytes
  // not yet taken stay with the caller; the log takes nothing after a failed write, so from then
  // on every Encode and Close returns that failure.
  Status Encode(const void* data, size_t bytes) { return Encode(data, bytes, nullptr); }
  // As above, and calls `appended`, when given, right after each page record appended; its
  // failure ends the call (that page stays written, the bytes after it stay with the caller).
  // The pages of a long run are coded on every thread TBB offers, ahead of their writing, which
  // stays in page order, one page at a time: the bytes written are those of coding page by page.
  // The calling thread meanwhile takes no other task of its caller, so a caller may hold a lock
  // around this call in a parallel task.
  Status Encode(const void* data, size_t bytes, const std::function<Status()>& appended);
  // Codes one non-empty page and appends its record. Bytes after the last whole element are
  // ignored.
  Status AppendPage(const std::string& page);
  // Writes the partial last page, if any, and closes the encoder, even when that write fails.
  // A further Close is OK and writes nothing.
  Status Close();

 private:
  // Codes and appends the `pages` whole pages at `data`, `appended` after each; *taken receives
  // the bytes taken, a page whose write failed included (it is then buffered).
  Status AppendPages(const char* data, size_t pages, const std::function<Status()>& appended,
                     size_t* taken);

  uint64_t page_size_;
  LogAppender* appender_;
  uint32_t dataset_id_;
  base::TypeId type_;
  bool closed_ = false;
  uint64_t capacity_;   // no limit until Init, then page_size_
  std::string buffer_;  // the page being filled
  std::string record_;  // where AppendPage codes its page
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_ENCODER_H_
