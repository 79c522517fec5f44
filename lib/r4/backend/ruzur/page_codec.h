// The coding of one page as the bytes of its Data record, in both directions, without building
// the message: a page's values are decoded from the record straight into their destination, and
// coded from the page straight into the record, each in one pass over the values.
//
// The record is read as protobuf's parser reads a FileEntry: fields in any order, repeated
// elements packed or not, a scalar field given twice taken from its last occurrence, the
// elements of a repeated field given twice joined, unknown fields passed over. What this reader
// does not take itself (damaged bytes, groups, other payloads of the oneof) is read by the
// message parser, so every record reads as the parser reads it.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_PAGE_CODEC_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_PAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/slice.h"
#include "lib/base/status.h"
#include "lib/base/type_id.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class Data;
class FileEntry;

// The number of elements of the field of `data` that a page of `type` decodes from: the deltas
// of an integer type, the values of a float type; 0 for a type outside 0 to 9.
uint64_t ElementsOf(const Data& data, base::TypeId type);
// The size of the page that `elements` such elements decode to: (elements + 1) × element size
// for an integer type (the seed comes first), elements × element size for a float type; 0 for a
// type outside 0 to 9.
uint64_t PageBytes(base::TypeId type, uint64_t elements);

// One page record, read for decoding as a page of one element type. Not copyable; it points into
// the record's bytes, which must stay alive and unchanged while it is used.
class PageReader {
 public:
  PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;
  ~PageReader();

  // Reads the `size` bytes at `raw` as a FileEntry, by the one-pass reader where it can, else by
  // the message parser. False when the record does not parse.
  bool Read(const char* raw, size_t size, base::TypeId type);
  // The two readers alone. Scan is false for every record it leaves to the parser, which is not
  // tried; Parse always uses the message parser.
  bool Scan(const char* raw, size_t size, base::TypeId type);
  bool Parse(const char* raw, size_t size, base::TypeId type);

  // The facts of a record read: whether its payload is Data, the Data's dataset_id, and the
  // number of elements of the field the type decodes from (the deltas of an integer type, the
  // values of a float type; 0 for a type outside 0 to 9).
  bool parsed() const { return parsed_ != nullptr; }
  bool has_data() const { return has_data_; }
  uint32_t dataset_id() const { return dataset_id_; }
  uint64_t elements() const { return elements_; }
  // The size of the page the record decodes to: PageBytes of the elements.
  uint64_t decoded_size() const;

  // Writes bytes [begin, end) of the decoded page to `dest`. Needs a record read with Data of a
  // type 0 to 9 and begin <= end <= decoded_size().
  void Decode(uint64_t begin, uint64_t end, char* dest) const;

  // Elements of the field decoded, packed or single, as they lie in the record: `count` varints
  // or values in `size` bytes.
  struct Run {
    const char* bytes;
    uint64_t size;
    uint64_t count;
  };

 private:
  // Real records hold one run; a record of more is left to the parser.
  static constexpr size_t kMaxRuns = 8;

  void Reset(base::TypeId type);
  bool ScanEntry(const char* p, const char* end);
  bool ScanData(const char* p, const char* end);
  bool AddRun(const char* bytes, uint64_t size, uint64_t count);
  void DecodeScanned(uint64_t begin, uint64_t end, char* dest) const;
  void DecodeParsed(uint64_t begin, uint64_t end, char* dest) const;

  base::TypeId type_ = base::kUndefined;
  bool has_data_ = false;
  uint32_t dataset_id_ = 0;
  int64_t seed_ = 0;
  uint64_t elements_ = 0;
  Run runs_[kMaxRuns];
  size_t run_count_ = 0;
  // Set when the message parser read the record.
  std::unique_ptr<FileEntry> parsed_;
};

// Where a page record stands, for the messages of CheckPageRecord.
struct PageContext {
  int64_t offset = 0;       // the record's position in the file
  uint32_t dataset_id = 0;  // the dataset the page must belong to
  base::TypeId type = base::kUndefined;
  uint64_t page_size = 0;
  // Set when the page is copied into a dataset's content: it must then be a whole page unless it
  // is the dataset's last, and hold `end` bytes.
  bool whole = false;
  uint64_t end = 0;
};

// The checks of a page record `reader` read from `raw_size` bytes (`read_ok` being what Read
// returned), in the order the decoder reports them: the record parses, is Data, of the dataset,
// of a type 0 to 9, decodes to at most a page, and to what `context` wants. Sets
// `*decoded_size` on success.
Status CheckPageRecord(const PageReader& reader, bool read_ok, size_t raw_size,
                       const PageContext& context, uint64_t* decoded_size);

// Codes the `bytes` bytes at `page` (raw little-endian elements of `type`, 0 to 9) as the Data
// record of a FileEntry, byte for byte as protobuf serialises the message that holds the seed and
// the deltas or values; bytes after the last whole element are ignored. The record is written
// into `*buffer` (reused between calls) and the returned slice points at it there.
base::Slice CodePage(const char* page, size_t bytes, uint32_t dataset_id, base::TypeId type,
                     std::string* buffer);

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_PAGE_CODEC_H_
