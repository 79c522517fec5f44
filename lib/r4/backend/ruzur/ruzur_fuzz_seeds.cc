// Writes the seed corpus of ruzur_open_fuzzer into a folder: small files of every kind the
// writer makes (closed, cut before the epilogue or the global index, with local indexes, with a
// split global index, every element type, attributes, empty datasets), so that the fuzzer starts
// from real structure rather than having to discover it. Fixed seeds: the same files every run.
// With RECORDS, also the seed corpus of page_codec_fuzzer there: each Data record of those files,
// after a byte that gives its dataset's element type.
//
//   ruzur_fuzz_seeds DIR [RECORDS]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace {

using brindlecove::Status;
using brindlecove::base::TypeId;
using brindlecove::r4::DatasetInfo;
using brindlecove::r4::OpenOptions;
using brindlecove::r4::backend::ruzur::FileEntry;
using brindlecove::r4::backend::ruzur::kIndexStep;
using brindlecove::r4::backend::ruzur::kPageSize;
using brindlecove::r4::backend::ruzur::LogReader;
using brindlecove::r4::backend::ruzur::RuzurVaultWriter;

std::string dir;

void Check(const Status& s, const char* what) {
  if (s.ok()) return;
  std::fprintf(stderr, "ruzur_fuzz_seeds: %s: %s\n", what, s.message().c_str());
  std::exit(1);
}

struct Dataset {
  std::string name;
  TypeId type;
  uint64_t rank;
  uint64_t shape1;
  uint64_t shape2;
  // Entries appended in each call.
  std::vector<size_t> appends;
};

// Element values that exercise the page coding: random bits, long equal runs, the extremes of
// each width and (for floats) NaN, infinities and -0.0.
std::string Values(TypeId type, size_t elements, std::mt19937_64* gen) {
  const size_t width = brindlecove::base::sizeof_type_id(type);
  std::string bytes(elements * width, '\0');
  for (size_t i = 0; i < elements; ++i) {
    uint64_t v = (*gen)();
    switch (i % 8) {
      case 0:
        v = std::numeric_limits<uint64_t>::max() >> (i % 64);
        break;
      case 1:
        v = 0;
        break;
      case 2:
        v = i / 8;
        break;
      default:
        break;
    }
    if (type == brindlecove::base::kDouble && i % 16 == 3) {
      const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), -0.0,
                                 -std::numeric_limits<double>::infinity()};
      std::memcpy(&v, &specials[(i / 16) % 4], 8);
    }
    if (type == brindlecove::base::kSingle && i % 16 == 3) {
      const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -0.0f,
                                std::numeric_limits<float>::denorm_min()};
      std::memcpy(&v, &specials[(i / 16) % 4], 4);
    }
    std::memcpy(&bytes[i * width], &v, width);
  }
  return bytes;
}

struct Attribute {
  std::string key;
  std::string value;
};

// Writes `name` through the library's writer; returns its path.
std::string Write(const std::string& name, const std::vector<Dataset>& datasets,
                  const std::vector<Attribute>& attributes, uint32_t index_step, uint32_t seed) {
  const std::string path = dir + "/" + name;
  std::filesystem::remove(path);
  OpenOptions options;
  options.create = true;
  options.read_only = false;
  RuzurVaultWriter writer(path, options, index_step);
  Check(writer.Init(), "Init");
  for (const Dataset& d : datasets) {
    DatasetInfo info;
    info.name = d.name;
    info.type = d.type;
    info.rank = d.rank;
    info.sizes[1] = d.shape1;
    info.sizes[2] = d.shape2;
    Check(writer.CreateDataset(info), "CreateDataset");
  }
  std::mt19937_64 gen(seed);
  // Appends go round the datasets, so that their pages interleave, and attributes are set
  // between them, so that local indexes carry some.
  size_t attribute = 0;
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (const Dataset& d : datasets) {
      if (round >= d.appends.size()) continue;
      any = true;
      uint64_t entry = 1;
      if (d.rank >= 2) entry *= d.shape1;
      if (d.rank >= 3) entry *= d.shape2;
      const size_t count = d.appends[round];
      const std::string bytes = Values(d.type, count * entry, &gen);
      Check(writer.Append(d.name, count, bytes.data()), "Append");
    }
    if (attribute < attributes.size()) {
      Check(writer.set_attribute(attributes[attribute].key, attributes[attribute].value),
            "set_attribute");
      ++attribute;
    }
    if (!any && attribute >= attributes.size()) break;
  }
  Check(writer.Close(), "Close");
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Check(Status::IoError("Cannot write '{0}'", path), "write");
}

// Copies of a closed file as a crash would leave it: without the epilogue, without the global
// index, and cut in the middle of its data.
void WriteCuts(const std::string& path, const std::string& name) {
  LogReader reader;
  Check(reader.Open(path), "Open");
  int64_t epilogue = -1;
  uint64_t global_index = 0;
  std::string record;
  for (;;) {
    const int64_t position = reader.position();
    if (!reader.Read(&record).ok()) break;
    FileEntry entry;
    if (entry.ParseFromString(record) && entry.has_epilogue()) {
      epilogue = position;
      global_index = entry.epilogue().global_index_offset();
    }
  }
  if (epilogue < 0) Check(Status::InvalidFormat("No epilogue in '{0}'", path), "cut");
  const std::string bytes = ReadAll(path);
  WriteBytes(dir + "/" + name + "_no_epilogue", bytes.substr(0, static_cast<size_t>(epilogue)));
  WriteBytes(dir + "/" + name + "_unclosed", bytes.substr(0, global_index));
  WriteBytes(dir + "/" + name + "_cut", bytes.substr(0, global_index / 2 + 7));
}

// Makes every size of 1 in the entry shapes of the file's header 0, in place: the header keeps
// its length, and it is the file's first record, of one fragment.
void ZeroShapes(const std::string& path) {
  std::string bytes = ReadAll(path);
  LogReader reader;
  Check(reader.Open(path), "Open");
  std::string record;
  Check(reader.Read(&record), "Read");
  FileEntry entry;
  if (!entry.ParseFromString(record) || !entry.has_header() ||
      record.size() + 2 != static_cast<size_t>(reader.position())) {
    Check(Status::InvalidFormat("No small header in '{0}'", path), "ZeroShapes");
  }
  for (auto& toc : *entry.mutable_header()->mutable_toc()) {
    for (int k = 1; k < toc.size_size(); ++k) {
      if (toc.size(k) == 1) toc.set_size(k, 0);
    }
  }
  bytes.replace(2, record.size(), entry.SerializeAsString());
  WriteBytes(path, bytes);
}

// Every Data record of the file at `path` of a dataset the header lists, the type's number
// first, into `records`.
void WriteRecords(const std::string& path, const std::string& records) {
  LogReader reader;
  if (!reader.Open(path).ok()) return;
  std::vector<uint32_t> types;
  std::string record;
  for (int n = 0; reader.Read(&record).ok(); ++n) {
    FileEntry entry;
    if (!entry.ParseFromString(record)) continue;
    if (entry.has_header()) {
      for (const auto& info : entry.header().toc()) types.push_back(info.type());
    }
    if (!entry.has_data() || entry.data().dataset_id() >= types.size()) continue;
    const std::string name = std::filesystem::path(path).filename().string();
    WriteBytes(records + "/" + name + "_" + std::to_string(n),
               std::string(1, static_cast<char>(types[entry.data().dataset_id()])) + record);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: ruzur_fuzz_seeds DIR [RECORDS]\n");
    return 2;
  }
  dir = argv[1];
  std::filesystem::create_directories(dir);

  Write("empty", {}, {}, kIndexStep, 1);
  Write("attributes_only", {},
        {{"title", "photons"}, {"empty", ""}, {"unit \xc2\xb5s", "\xe2\x9c\x93"}}, kIndexStep, 2);

  // Every element type, ranks 1 to 3, a page or less each.
  std::vector<Dataset> all_types;
  for (uint32_t t = 0; t <= brindlecove::base::kDouble; ++t) {
    const auto type = static_cast<TypeId>(t);
    all_types.push_back(
        {"type_" + brindlecove::base::TypeIdToString(type), type, 1 + t % 3, 2, 3, {40 + t, 3}});
  }
  WriteCuts(Write("all_types", all_types, {{"title", "every type"}, {"run", "7"}}, kIndexStep, 3),
            "all_types");

  // Pages that end exactly at a page boundary and one element beyond it.
  Write("page_edges",
        {{"exact", brindlecove::base::kUint16, 1, 0, 0, {kPageSize / 2}},
         {"beyond", brindlecove::base::kInt32, 1, 0, 0, {kPageSize / 4, 1}},
         {"one", brindlecove::base::kDouble, 1, 0, 0, {1}}},
        {}, kIndexStep, 4);

  // Declared but never written, and entries of zero elements: declared with a size of 1 that
  // becomes 0 afterwards, since the writer refuses such entries but a header may hold them.
  ZeroShapes(Write("empty_datasets",
                   {{"none", brindlecove::base::kInt64, 1, 0, 0, {}},
                    {"zero_wide", brindlecove::base::kSingle, 2, 1, 0, {}},
                    {"zero_deep", brindlecove::base::kUint8, 3, 4, 1, {}}},
                   {{"note", "nothing stored"}}, kIndexStep, 5));

  // Several local indexes in a small file: one every block, and one every third block.
  const std::vector<Dataset> paged = {
      {"/photons/time", brindlecove::base::kInt8, 1, 0, 0, {20000, 20000, 3}},
      {"/photons/energy", brindlecove::base::kDouble, 1, 0, 0, {1500, 2500}},
      {"/photons/xy", brindlecove::base::kUint16, 2, 2, 0, {3000, 5000, 7}}};
  const std::vector<Attribute> paged_attributes = {
      {"detector", "A"}, {"gain", "2.5"}, {"operator", "\xc3\xa9tienne"}};
  WriteCuts(Write("local_indexes", paged, paged_attributes, 1, 6), "local_indexes");
  WriteCuts(Write("local_indexes_step3", paged, paged_attributes, 3, 7), "local_indexes_step3");

  // Attributes beyond the split threshold make the global index span several records. The
  // largest seed (about 13 MB); fuzzing it needs -max_len above its size.
  Write("split_global_index", {{"t", brindlecove::base::kInt16, 1, 0, 0, {10}}},
        {{"big1", std::string(6500000, 'a')}, {"big2", std::string(6500000, 'b')}}, kIndexStep, 8);

  if (argc == 3) {
    std::filesystem::create_directories(argv[2]);
    for (const char* name : {"all_types", "page_edges", "local_indexes"}) {
      WriteRecords(dir + "/" + name, argv[2]);
    }
  }
  return 0;
}
