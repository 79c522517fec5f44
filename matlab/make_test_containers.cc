// Writes the containers the gateway's Octave tests read, into the folder given as the only
// argument:
//   empty.r4     closed, without attributes and datasets;
//   types.r4     closed, one dataset per element type and rank, attributes with NUL bytes;
//   scatter.r4   attributes spread over three local indexes (b, a, b) and a damaged epilogue,
//                so that the reader lists the attributes as it finds them there, b twice;
//   damaged.r4   closed, a uint16 dataset /z of 20000 items, 3k mod 1000, in three pages
//                whose middle one's record no longer parses: it opens, but reading that page
//                fails.
// Dataset contents follow formulas that the tests recompute. Exits non-zero on any failure.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace {

using brindlecove::Status;
using brindlecove::base::TypeId;
using brindlecove::r4::DatasetInfo;
using brindlecove::r4::Vault;
using brindlecove::r4::backend::ruzur::FileEntry;
using brindlecove::r4::backend::ruzur::kIndexStepBytes;
using brindlecove::r4::backend::ruzur::LogReader;
using brindlecove::r4::backend::ruzur::RuzurVault;

bool Check(const Status& status, const std::string& what) {
  if (status.ok()) return true;
  std::fprintf(stderr, "make_test_containers: %s: %s\n", what.c_str(), status.message().c_str());
  return false;
}

std::unique_ptr<Vault> Create(const std::string& path) {
  std::filesystem::remove(path);
  brindlecove::r4::OpenOptions options;
  options.create = true;
  options.read_only = false;
  std::unique_ptr<Vault> vault;
  if (!Check(brindlecove::r4::Open(path, options, &vault), "create " + path)) return nullptr;
  return vault;
}

// Element k of the typed datasets: (37k + 11) mod 101, minus 50 for signed integers, times
// 0.25 minus 3 for floating point; the tests compute the same.
template <typename T>
bool AppendElements(Vault* vault, const DatasetInfo& info, size_t entries) {
  size_t n = entries;
  for (uint64_t i = 1; i < info.rank; ++i) n *= info.sizes[i];
  std::vector<T> v(n);
  for (size_t k = 0; k < n; ++k) {
    const double base = static_cast<double>((37 * k + 11) % 101);
    v[k] = static_cast<T>(std::is_floating_point_v<T> ? base * 0.25 - 3
                          : std::is_signed_v<T>       ? base - 50
                                                      : base);
  }
  return Check(vault->Append(info.name, entries, v.data()), "append " + info.name);
}

bool AppendElementsOfType(Vault* vault, const DatasetInfo& info, size_t entries) {
  switch (info.type) {
    case brindlecove::base::kInt8:
      return AppendElements<int8_t>(vault, info, entries);
    case brindlecove::base::kInt16:
      return AppendElements<int16_t>(vault, info, entries);
    case brindlecove::base::kInt32:
      return AppendElements<int32_t>(vault, info, entries);
    case brindlecove::base::kInt64:
      return AppendElements<int64_t>(vault, info, entries);
    case brindlecove::base::kUint8:
      return AppendElements<uint8_t>(vault, info, entries);
    case brindlecove::base::kUint16:
      return AppendElements<uint16_t>(vault, info, entries);
    case brindlecove::base::kUint32:
      return AppendElements<uint32_t>(vault, info, entries);
    case brindlecove::base::kUint64:
      return AppendElements<uint64_t>(vault, info, entries);
    case brindlecove::base::kSingle:
      return AppendElements<float>(vault, info, entries);
    case brindlecove::base::kDouble:
      return AppendElements<double>(vault, info, entries);
    default:
      std::fprintf(stderr, "make_test_containers: no element type for %s\n", info.name.c_str());
      return false;
  }
}

bool WriteEmpty(const std::string& dir) {
  std::unique_ptr<Vault> vault = Create(dir + "/empty.r4");
  return vault && Check(vault->Close(), "close empty.r4");
}

// Every type at ranks 1 (10 entries), 2 (10 entries of 3) and 3 (10 entries of 3 x 2), named
// "/<type>_r<rank>", plus extremes of the 64-bit types.
bool WriteTypes(const std::string& dir) {
  std::unique_ptr<Vault> vault = Create(dir + "/types.r4");
  if (!vault) return false;
  std::vector<DatasetInfo> infos;
  for (uint32_t t = brindlecove::base::kInt8; t <= brindlecove::base::kDouble; ++t) {
    const auto type = static_cast<TypeId>(t);
    const std::string prefix = "/" + brindlecove::base::TypeIdToString(type) + "_r";
    infos.push_back({prefix + "1", type, 1});
    infos.push_back({prefix + "2", type, 2, {0, 3}});
    infos.push_back({prefix + "3", type, 3, {0, 3, 2}});
  }
  const DatasetInfo extremes_int64{"/extremes_int64", brindlecove::base::kInt64, 1};
  const DatasetInfo extremes_uint64{"/extremes_uint64", brindlecove::base::kUint64, 1};
  for (const DatasetInfo& info : infos) {
    if (!Check(vault->CreateDataset(info), "declare " + info.name)) return false;
  }
  if (!Check(vault->CreateDataset(extremes_int64), "declare " + extremes_int64.name) ||
      !Check(vault->CreateDataset(extremes_uint64), "declare " + extremes_uint64.name)) {
    return false;
  }
  for (const DatasetInfo& info : infos) {
    if (!AppendElementsOfType(vault.get(), info, 10)) return false;
  }
  const int64_t signed_extremes[] = {std::numeric_limits<int64_t>::min(), -1, 0,
                                     std::numeric_limits<int64_t>::max()};
  const uint64_t unsigned_extremes[] = {0, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
  return Check(vault->Append(extremes_int64.name, 4, signed_extremes), "append extremes") &&
         Check(vault->Append(extremes_uint64.name, 3, unsigned_extremes), "append extremes") &&
         Check(vault->set_attribute("note", std::string("before\0after", 12)), "attribute") &&
         Check(vault->set_attribute("sample", "h\xc3\xa9lium"), "attribute") &&
         Check(vault->set_attribute(std::string("tag\0hidden", 10), "v"), "attribute") &&
         Check(vault->Close(), "close types.r4");
}

// Appends random timestamps to /x until the file is past `bytes`, so that a local index record
// (written each 8 MiB of file) holds the attributes set before.
bool FillPast(Vault* vault, const std::string& path, uintmax_t bytes, std::mt19937_64* random) {
  std::vector<uint64_t> chunk(1 << 16);
  while (std::filesystem::file_size(path) <= bytes) {
    for (uint64_t& v : chunk) v = (*random)();
    if (!Check(vault->Append("/x", chunk.size(), chunk.data()), "append /x")) return false;
  }
  return true;
}

bool WriteScatter(const std::string& dir) {
  const std::string path = dir + "/scatter.r4";
  {
    std::unique_ptr<Vault> vault = Create(path);
    if (!vault) return false;
    std::mt19937_64 random(20261212);
    // Declared in this order; the listing shows them in name order.
    if (!Check(vault->CreateDataset({"/y", brindlecove::base::kUint8, 1}), "declare /y") ||
        !Check(vault->CreateDataset({"/x", brindlecove::base::kUint64, 1}), "declare /x")) {
      return false;
    }
    // A margin of one MiB stands for what the writer still buffers.
    if (!Check(vault->set_attribute("b", "first"), "attribute") ||
        !FillPast(vault.get(), path, kIndexStepBytes + (1 << 20), &random) ||
        !Check(vault->set_attribute("a", "second"), "attribute") ||
        !FillPast(vault.get(), path, 2 * kIndexStepBytes + (1 << 20), &random) ||
        !Check(vault->set_attribute("b", "third"), "attribute") ||
        !FillPast(vault.get(), path, 3 * kIndexStepBytes + (1 << 20), &random)) {
      return false;
    }
    const uint8_t y[] = {1, 2, 3};
    if (!Check(vault->Append("/y", 3, y), "append /y") || !Check(vault->Close(), "close")) {
      return false;
    }
  }
  // Damage the epilogue's signature: the reader then rebuilds its index from the local ones.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = bytes.rfind(RuzurVault::kEpilogueSignature);
  if (at == std::string::npos) {
    std::fprintf(stderr, "make_test_containers: no epilogue signature in %s\n", path.c_str());
    return false;
  }
  bytes[at] = 'e';
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  // The tests rely on this listing; make sure the file gives it.
  std::unique_ptr<Vault> vault;
  if (!Check(brindlecove::r4::Open(path, brindlecove::r4::OpenOptions(), &vault), "reopen")) {
    return false;
  }
  const std::vector<std::string> expected = {"b", "a", "b"};
  if (vault->attribute_keys_ != expected) {
    std::fprintf(stderr,
                 "make_test_containers: scatter.r4 lists %zu attribute names, not b, a, b\n",
                 vault->attribute_keys_.size());
    return false;
  }
  return true;
}

bool WriteDamaged(const std::string& dir) {
  const std::string path = dir + "/damaged.r4";
  {
    std::unique_ptr<Vault> vault = Create(path);
    if (!vault) return false;
    std::vector<uint16_t> z(20000);
    for (size_t k = 0; k < z.size(); ++k) z[k] = static_cast<uint16_t>(3 * k % 1000);
    if (!Check(vault->CreateDataset({"/z", brindlecove::base::kUint16, 1}), "declare /z") ||
        !Check(vault->Append("/z", z.size(), z.data()), "append /z") ||
        !Check(vault->Close(), "close damaged.r4")) {
      return false;
    }
  }
  // The last byte of the second page's record gets a continuation bit: its last delta then runs
  // on beyond the record.
  int64_t end = -1;
  {
    LogReader reader;
    if (!Check(reader.Open(path), "open damaged.r4")) return false;
    std::string record;
    for (int pages = 0; pages < 2 && reader.Read(&record).ok();) {
      FileEntry entry;
      if (entry.ParseFromString(record) && entry.has_data() && ++pages == 2) {
        end = reader.position();
      }
    }
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  char last = 0;
  file.seekg(end - 1);
  file.get(last);
  file.seekp(end - 1);
  file.put(static_cast<char>(last | 0x80));
  if (end < 0 || !file) {
    std::fprintf(stderr, "make_test_containers: cannot damage %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_containers FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  return WriteEmpty(dir) && WriteTypes(dir) && WriteScatter(dir) && WriteDamaged(dir) ? 0 : 1;
}
