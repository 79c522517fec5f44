// libFuzzer target: a reader fed any bytes ends every read with a status, stays inside its
// buffers and never returns a record above the limit; finding each record in the bytes already
// in memory, as the page decoder does, gives the same record or fails alike; and the run of
// zeros that ends the file is found where it begins. The input is the file but for its last
// byte, which picks where reading starts, so that the seed files of ruzur_open_fuzzer serve here
// too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_reader.h"

using brindlecove::Status;
using brindlecove::r4::backend::ruzur::FindRecord;
using brindlecove::r4::backend::ruzur::kBlockSize;
using brindlecove::r4::backend::ruzur::kMaxRecordSize;
using brindlecove::r4::backend::ruzur::LogReader;
using brindlecove::r4::backend::ruzur::RecordPiece;

namespace {

[[noreturn]] void Fail(const char* what, int64_t position) {
  std::fprintf(stderr, "log_reader_fuzzer: %s (record at %lld)\n", what,
               static_cast<long long>(position));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/log_reader_fuzzer." +
           std::to_string(getpid());
  }();
  const size_t file_size = size - 1;
  const char* bytes = reinterpret_cast<const char*>(data);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (file_size > 0 && std::fwrite(data, 1, file_size, file) != file_size) std::abort();
  if (std::fclose(file) != 0) std::abort();

  LogReader reader;
  if (!reader.Open(path).ok()) std::abort();
  // Start at a block start, at the first byte, or at any byte that ends a block.
  const uint8_t pick = data[size - 1];
  const int64_t start = pick % 3 == 0   ? int64_t{pick} * kBlockSize
                        : pick % 3 == 1 ? 0
                                        : int64_t{pick} * kBlockSize + kBlockSize - 1;
  if (!reader.SeekByte(start).ok()) std::abort();
  std::string record;
  std::vector<RecordPiece> pieces;
  size_t reads = 0;
  for (;;) {
    const int64_t position = reader.position();
    const bool read = reader.Read(&record).ok();
    if (read && (record.size() > kMaxRecordSize || ++reads > size)) Fail("record too large", 0);
    if (position > static_cast<int64_t>(file_size)) {
      if (read) Fail("a record read beyond the end", position);
      break;
    }
    pieces.clear();
    const bool found = FindRecord(bytes, file_size, 0, position, &pieces).ok();
    if (found != read) Fail(read ? "a record read is not found" : "a record found fails", position);
    if (!read) break;
    std::string joined;
    for (const RecordPiece& piece : pieces) joined.append(bytes + piece.offset, piece.size);
    if (joined != record) Fail("the record found differs from the one read", position);
    if (pieces.back().offset + pieces.back().size != static_cast<size_t>(reader.position())) {
      Fail("the record found ends elsewhere", position);
    }
  }
  size_t zeros = file_size;
  while (zeros > 0 && bytes[zeros - 1] == 0) --zeros;
  int64_t found = -1;
  if (!reader.FindZeroTail(&found).ok()) Fail("the zeros at the end are not found", 0);
  if (found != static_cast<int64_t>(zeros)) Fail("the zeros at the end begin elsewhere", found);
  return 0;
}
