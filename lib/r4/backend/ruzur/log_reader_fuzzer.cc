// libFuzzer target: a reader fed any bytes ends every read with a status, stays inside its
// buffers and never returns a record above the limit. Input byte 0 picks where reading starts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_reader.h"

using brindlecove::Status;
using brindlecove::r4::backend::ruzur::kMaxRecordSize;
using brindlecove::r4::backend::ruzur::LogReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = "/tmp/log_reader_fuzzer." + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  LogReader reader;
  if (!reader.Open(path).ok()) std::abort();
  // Start at a block start, at the first byte, or at any byte that ends a block.
  const int64_t start = data[0] % 3 == 0   ? int64_t{data[0]} * 16384
                        : data[0] % 3 == 1 ? 0
                                           : int64_t{data[0]} * 16384 + 16383;
  if (!reader.SeekByte(start).ok()) std::abort();
  std::string record;
  Status s;
  size_t reads = 0;
  while ((s = reader.Read(&record)).ok()) {
    if (record.size() > kMaxRecordSize || ++reads > size) std::abort();
  }
  return 0;
}
