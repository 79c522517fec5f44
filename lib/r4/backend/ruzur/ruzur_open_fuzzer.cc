// libFuzzer target: any bytes, opened as a container through r4::Open, either fail to open or
// give datasets whose every read and attribute look-up ends with a status. A dataset never
// claims more bytes than the file could hold.
#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/r4/open.h"

using brindlecove::Status;
using brindlecove::r4::OpenOptions;
using brindlecove::r4::Vault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static google::protobuf::LogSilencer* quiet = new google::protobuf::LogSilencer;
  (void)quiet;
  static const std::string path = "/tmp/ruzur_open_fuzzer." + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  OpenOptions options;
  options.format = "ruzur";
  options.parallelism = 1;
  std::unique_ptr<Vault> vault;
  if (!brindlecove::r4::Open(path, options, &vault).ok()) return 0;
  for (const auto& [name, info] : vault->datasets_) {
    uint64_t entry = 0;
    if (!info.EntryBytes(&entry)) continue;
    if (entry != 0 && info.sizes[0] > (24 * uint64_t{size} + 64) / entry) std::abort();
    std::vector<char> out(info.sizes[0] * entry + 1);
    vault->Read(name, 0, info.sizes[0], out.data()).ok();
    if (info.sizes[0] > 1) vault->Read(name, 1, info.sizes[0] - 2, out.data()).ok();
  }
  for (const std::string& key : vault->attribute_keys_) {
    std::string value;
    vault->attribute(key, &value).ok();
  }
  return 0;
}
