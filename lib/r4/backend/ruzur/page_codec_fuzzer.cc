// libFuzzer target: the one-pass page reader against protobuf's message parser on the same bytes.
// The first byte of the input picks the element type (0 to 11, so that two types outside the
// ten are tried too), the rest is the record. Wherever the one-pass reader takes a record, the
// parser must take it too, with the same payload, dataset id and element count, the same status
// from the decoder's checks, and the same bytes for the whole page and for ranges of it; where
// it does not, the decoder reads the record with the parser, so both agree by construction.
// ruzur_fuzz_seeds writes a seed corpus of real page records of every type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/page_codec.h"

using brindlecove::Status;
using brindlecove::base::TypeId;
using brindlecove::r4::backend::ruzur::CheckPageRecord;
using brindlecove::r4::backend::ruzur::PageContext;
using brindlecove::r4::backend::ruzur::PageReader;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "page_codec_fuzzer: %s\n", what);
  std::abort();
}

uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
  return h;
}

// Bytes [begin, end) of the decoded page, into a buffer of exactly that size with guard bytes
// around it in the same allocation checked afterwards.
std::string Decoded(const PageReader& reader, uint64_t begin, uint64_t end) {
  const size_t n = static_cast<size_t>(end - begin);
  std::string buffer(n + 16, '\x5A');
  reader.Decode(begin, end, &buffer[8]);
  if (buffer.compare(0, 8, std::string(8, '\x5A')) != 0 ||
      buffer.compare(8 + n, 8, std::string(8, '\x5A')) != 0) {
    Fail("a decode wrote outside its range");
  }
  return buffer.substr(8, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto type = static_cast<TypeId>(data[0] % 12);
  const char* raw = reinterpret_cast<const char*>(data + 1);
  const size_t raw_size = size - 1;

  PageReader scanned;
  const bool scan_ok = scanned.Scan(raw, raw_size, type);
  PageReader parsed;
  const bool parse_ok = parsed.Parse(raw, raw_size, type);
  PageReader read;
  const bool read_ok = read.Read(raw, raw_size, type);
  if (read_ok != parse_ok) Fail("Read and the parser disagree on whether the record parses");
  if (read.parsed() == scan_ok) Fail("Read did not take the one-pass reader where it could");
  if (!scan_ok) return 0;
  if (!parse_ok) Fail("the one-pass reader takes a record the parser refuses");
  if (scanned.has_data() != parsed.has_data()) Fail("payloads differ");
  if (scanned.dataset_id() != parsed.dataset_id()) Fail("dataset ids differ");
  if (scanned.elements() != parsed.elements()) Fail("element counts differ");

  // The decoder's checks, for a page that must be whole and one that need not, both ways.
  const uint64_t size_scanned = scanned.decoded_size();
  for (int k = 0; k < 3; ++k) {
    PageContext context;
    context.offset = 4096;
    context.dataset_id = k == 2 ? parsed.dataset_id() + 1 : parsed.dataset_id();
    context.type = type;
    context.page_size = k == 0 ? 16384 : size_scanned;
    context.whole = k == 1;
    context.end = size_scanned / 2;
    uint64_t a = 0, b = 0;
    const Status sa = CheckPageRecord(scanned, true, raw_size, context, &a);
    const Status sb = CheckPageRecord(parsed, true, raw_size, context, &b);
    if (sa.code() != sb.code() || sa.message() != sb.message() || a != b) {
      Fail("the decoder's checks differ");
    }
  }
  if (!scanned.has_data() || !brindlecove::base::IsDatasetType(type)) return 0;
  // A huge count decodes to more than any page; the decoder refuses such records unread.
  if (size_scanned > (uint64_t{1} << 20)) return 0;
  if (Decoded(scanned, 0, size_scanned) != Decoded(parsed, 0, size_scanned)) {
    Fail("the decoded pages differ");
  }
  uint64_t h = Hash(data, size);
  for (int k = 0; k < 4 && size_scanned > 0; ++k) {
    const uint64_t begin = h % (size_scanned + 1);
    h = h * 6364136223846793005u + 1442695040888963407u;
    const uint64_t end = begin + (h >> 11) % (size_scanned - begin + 1);
    h = h * 6364136223846793005u + 1442695040888963407u;
    if (Decoded(scanned, begin, end) != Decoded(parsed, begin, end)) {
      Fail("the decoded ranges differ");
    }
  }
  return 0;
}
