// libFuzzer target: any bytes, opened as a container through r4::Open, either fail to open or
// give a vault whose every read and attribute look-up ends with a status, without touching
// memory beyond the caller's buffer (sized exactly, so the sanitizer sees one byte too many).
// Beyond not crashing, a vault must be consistent with itself:
// - a dataset never claims more bytes than the file could hold (callers size buffers by it);
// - a range that reads well gives the same bytes as the same range of a whole read that did;
// - a range beyond the dataset, an unknown name or an attribute not listed fail;
// - every listed attribute can be looked up.
// The ranges come from a generator seeded with a hash of the input, so every run of one input
// does the same. Half of the inputs (by that hash) are opened with the "full" flag, which skips
// the scan of records no local index lists.
#include <google/protobuf/stubs/logging.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/r4/open.h"

using brindlecove::Status;
using brindlecove::r4::DatasetInfo;
using brindlecove::r4::OpenOptions;
using brindlecove::r4::Vault;

namespace {

// Ranges read from each dataset beside the whole.
constexpr int kRanges = 6;

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "ruzur_open_fuzzer: %s (%s)\n", what, name.c_str());
  std::abort();
}

uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
  return h;
}

// A heap buffer of exactly `bytes` bytes (at least one, so that it has an address), filled with
// a pattern so that bytes the reader wrote can be told apart on a failed read.
std::unique_ptr<char[]> Buffer(uint64_t bytes) {
  std::unique_ptr<char[]> buffer(new char[bytes == 0 ? 1 : bytes]);
  std::memset(buffer.get(), 0xA5, bytes == 0 ? 1 : bytes);
  return buffer;
}

void ReadDataset(Vault* vault, const DatasetInfo& info, uint64_t entry, uint64_t file_size,
                 std::mt19937_64* gen) {
  const std::string& name = info.name;
  const uint64_t n = info.sizes[0];
  if (entry == 0 && n != 0) Fail("entries without bytes counted", name);
  if (entry != 0 && n > (24 * file_size + 64) / entry)
    Fail("more entries than the file holds", name);

  std::unique_ptr<char[]> whole = Buffer(n * entry);
  const bool whole_ok = vault->Read(name, 0, n, whole.get()).ok();
  for (int r = 0; r < kRanges; ++r) {
    // Ranges at the start, at the end and anywhere, some of them empty.
    uint64_t offset = n == 0 ? 0 : (*gen)() % (n + 1);
    if (r == 0) offset = 0;
    uint64_t count = n - offset == 0 ? 0 : (*gen)() % (n - offset + 1);
    if (r == 1) count = n - offset;
    std::unique_ptr<char[]> part = Buffer(count * entry);
    const bool ok = vault->Read(name, offset, count, part.get()).ok();
    if (ok && whole_ok &&
        std::memcmp(part.get(), whole.get() + offset * entry, count * entry) != 0) {
      Fail("a range reads other bytes than the whole", name);
    }
  }
  // Ranges that do not fit must fail, without writing.
  char guard = 0;
  const uint64_t bad[][2] = {{n, 1},        {0, n + 1},    {n + 1, 0},
                             {1, SIZE_MAX}, {SIZE_MAX, 1}, {SIZE_MAX / 2, SIZE_MAX / 2 + 3}};
  for (const auto& range : bad) {
    if (vault->Read(name, range[0], range[1], &guard).ok()) Fail("a range beyond reads", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Protobuf logs every parse failure; a fuzzing process keeps to one core.
  static auto* quiet = new google::protobuf::LogSilencer;
  static auto* one_thread =
      new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);
  (void)quiet;
  (void)one_thread;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ruzur_open_fuzzer." +
           std::to_string(getpid());
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();

  const uint64_t hash = Hash(data, size);
  std::mt19937_64 gen(hash);
  OpenOptions options;
  options.format = "ruzur";
  options.parallelism = 1;
  if (hash & 1) options.flags = "full";
  std::unique_ptr<Vault> vault;
  if (!brindlecove::r4::Open(path, options, &vault).ok()) return 0;

  for (const auto& [name, info] : vault->datasets_) {
    if (name != info.name) Fail("dataset listed under another name", name);
    uint64_t entry = 0;
    if (!info.EntryBytes(&entry)) Fail("entry size overflows", name);
    ReadDataset(vault.get(), info, entry, size, &gen);
  }
  const std::string unknown = "\x01 not listed";
  char guard = 0;
  if (vault->datasets_.count(unknown) == 0 && vault->datasets_.count("/" + unknown) == 0 &&
      vault->Read(unknown, 0, 0, &guard).ok()) {
    Fail("unknown dataset reads", unknown);
  }

  for (const std::string& key : vault->attribute_keys_) {
    std::string value;
    if (!vault->attribute(key, &value).ok()) Fail("listed attribute not found", key);
  }
  std::string value;
  if (std::find(vault->attribute_keys_.begin(), vault->attribute_keys_.end(), unknown) ==
          vault->attribute_keys_.end() &&
      vault->attribute(unknown, &value).ok()) {
    Fail("unknown attribute found", unknown);
  }

  // Reading goes on after Close.
  vault->Close();
  for (const auto& [name, info] : vault->datasets_) {
    uint64_t entry = 0;
    info.EntryBytes(&entry);
    if (info.sizes[0] == 0 || entry == 0) continue;
    std::unique_ptr<char[]> one = Buffer(entry);
    vault->Read(name, info.sizes[0] - 1, 1, one.get());
  }
  return 0;
}
