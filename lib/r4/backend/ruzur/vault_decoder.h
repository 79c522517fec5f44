// Read access to the content of one dataset of an open ruzur file: finds, parses and decodes the
// dataset's Data records and copies any byte range of its content into a caller's buffer.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_DECODER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/pages_io_plan.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class Data;

// One page in flight in the decoding pipeline.
struct PipeData {
  // The page's record when it was read alone or joined from its fragments; a record that lies
  // whole in the bytes read for several pages is decoded where it lies and not copied here.
  std::string raw;
  uint64_t page;   // page number
  uint64_t begin;  // wanted bytes within the decoded page: [begin, end)
  uint64_t end;
  uint64_t out_offset;  // where they go in the caller's buffer
  Status status;        // outcome of decoding this page
};

// Page p of the dataset is the record at page_offsets_[p]. Every page but the last decodes to
// exactly page_size_ bytes, the last to 1 to page_size_ bytes; a page that breaks this layout
// fails the request that touches it with code 12.
//
// The decoders of one vault share its LogReader: only one Decode (or Init) may run at a time
// among them. Decode may itself run inside a TBB task.
class VaultDecoder {
 public:
  // `log_reader` is not owned and must outlive the decoder. Reads nothing.
  VaultDecoder(size_t page_size, LogReader* log_reader, uint32_t dataset_id, base::TypeId type);
  VaultDecoder(const VaultDecoder&) = delete;
  VaultDecoder& operator=(const VaultDecoder&) = delete;
  ~VaultDecoder();

  // Sets total_bytes_ from the last page; call once all page offsets are in. No pages: 0 bytes,
  // nothing read. On failure total_bytes_ stays 0.
  Status Init();
  // Seeks to page `page`'s record and reads it into `*raw`. A page beyond page_offsets_ fails
  // with code 12, and so does a record that runs past the next page's offset when that offset
  // is above this page's.
  Status ReadRawEntry(size_t page, std::string* raw);
  // Checks the record `raw` of page `page` and decodes it into `*out` (touched only on success).
  // A record that would decode to more than page_size_ bytes fails with code 12.
  Status DecodePage(int64_t page, const std::string& raw, std::string* out);
  // Bytes that the Data record `data` of this dataset decodes to: the size DecodePage gives
  // the page when the record passes its checks.
  uint64_t DecodedSize(const Data& data) const;
  // Copies bytes [offset, offset + count) of the dataset's content to `dest`, which must hold
  // `count` bytes. A range beyond total_bytes_ fails with code 2. A range of a few pages is
  // read and decoded on the calling thread alone. Otherwise the records of consecutive pages
  // are read with one pread, and the pages decoded, on every thread TBB offers; a record that
  // such a read does not give is read alone, in page order. Either way a read failure ends the
  // reading; every page read that decodes is still copied, and the failure returned is the
  // read failure if any, else the decoding failure of the lowest page. Bytes of pages that fail
  // are left as they were.
  Status Decode(int64_t offset, uint64_t count, void* dest);

  // Read by the reader after Init: the decoded length of the whole dataset in bytes.
  uint64_t total_bytes_ = 0;

 private:
  // One Decode call, run as a pipeline.
  class Request;

  // One Decode call of a few pages, run on the calling thread.
  Status DecodeHere(const internal::PagesIOPlan& plan, char* dest);
  // Reads the file from page `page`'s record to the next page's into `*span`, when the next
  // page's offset bounds it to a few kilobytes, and finds the record's fragments there. False
  // when the record is not found there (or nothing bounds it).
  bool FindBounded(size_t page, std::vector<char>* span, std::vector<RecordPiece>* pieces) const;

  // What DecodeRecord writes of a page once every check has passed: at most one of `page` and
  // `dest` is set; with neither it only checks the record.
  struct PageTarget {
    // The whole page, resized to its decoded size.
    std::string* page = nullptr;
    // Bytes [begin, end) of the page, as part of the dataset's content, to `dest`: the page must
    // hold them and, unless it is the dataset's last, be a whole page.
    char* dest = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
  };

  // The one decoding of a page: checks the record of page `page`, the `raw_size` bytes at `raw`,
  // sets `*decoded_size` (when given) to the size of the page it decodes to, and writes what
  // `target` asks for, straight from the record's bytes. Nothing is written on failure. Safe on
  // several threads at once.
  Status DecodeRecord(int64_t page, const char* raw, size_t raw_size, const PageTarget& target,
                      uint64_t* decoded_size) const;
  int64_t page_offset(int64_t page) const;
  // Fails when page `page`'s record, ending at `end`, runs past the next page's greater offset.
  Status CheckRecordEnd(uint64_t page, int64_t end) const;

  uint64_t page_size_;
  LogReader* log_reader_;
  uint32_t dataset_id_;
  base::TypeId type_;

 public:
  // File positions of the Data records of pages 0, 1, ...; the reader fills it before Init.
  std::vector<int64_t> page_offsets_;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_VAULT_DECODER_H_
