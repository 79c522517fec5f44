// Test-only: one of two writers that create the same file at once (ruzur_concurrency_test).
// Waits until its standard input ends, so that both start together, then creates PATH (with
// `error_if_exists` set when the third argument is "error_if_exists", and the format "ruzur"
// unless the fourth is "default"), declares the uint64 dataset "/v", appends 100000 entries of
// the value VALUE and up, and closes it.
//
//   ruzur_create_child PATH VALUE [error_if_exists|-] [default|ruzur]
// Exits with 0 when every call succeeded, with 6 or 8 when the creation failed with that code,
// and with 1 after any other failure, which it prints.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/status.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace {

constexpr uint64_t kEntries = 100000;

int Fail(const char* call, const brindlecove::Status& s) {
  std::fprintf(stderr, "ruzur_create_child: %s: %s\n", call, s.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using brindlecove::Status;
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: ruzur_create_child PATH VALUE [error_if_exists|-] [default]\n");
    return 2;
  }
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  std::vector<uint64_t> values(kEntries);
  for (uint64_t i = 0; i < kEntries; ++i) values[i] = first + i;
  char c;
  while (read(0, &c, 1) > 0) {
  }

  brindlecove::r4::OpenOptions options;
  options.create = true;
  options.read_only = false;
  options.error_if_exists = argc >= 4 && std::string(argv[3]) == "error_if_exists";
  if (argc < 5 || std::string(argv[4]) != "default") options.format = "ruzur";
  std::unique_ptr<brindlecove::r4::Vault> vault;
  Status s = brindlecove::r4::Open(argv[1], options, &vault);
  if (s.code() == Status::kAlreadyExists || s.code() == Status::kNotSupported) return s.code();
  if (!s.ok()) return Fail("Open", s);
  brindlecove::r4::DatasetInfo info;
  info.name = "/v";
  info.type = brindlecove::base::kUint64;
  info.rank = 1;
  s = vault->CreateDataset(info);
  if (!s.ok()) return Fail("CreateDataset", s);
  s = vault->Append("/v", kEntries, values.data());
  if (!s.ok()) return Fail("Append", s);
  s = vault->Close();
  if (!s.ok()) return Fail("Close", s);
  return 0;
}
