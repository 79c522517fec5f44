// libFuzzer target: any bytes, opened as a container through r4::Open, either fail to open or
// give a vault whose every read and attribute look-up ends with a status, without touching
// memory beyond the caller's buffer (sized exactly, so the sanitizer sees one byte too many).
// Beyond not crashing, a vault must be consistent with itself:
// - a dataset never claims more bytes than the file could hold (callers size buffers by it);
// - when the whole dataset reads well, so does every range of it, with the same bytes, and so
//   does a second whole read;
// - a range beyond the dataset, an unknown name or an attribute not listed fail;
// - every listed attribute can be looked up.
// The ranges come from a generator seeded with a hash of the input, so every run of one input
// does the same. Half of the inputs (by that hash) are opened with the "full" flag, which skips
// the scan of records no local index lists.
//
// Byte mutations rarely keep the block framing intact, so half of the mutations work on records
// instead: the input is split into records, one is changed as bytes or as a message (header
// fields, page lists pointing at other records, element counts), records are copied, dropped or
// indexed afresh, and the log is framed again with the library's appender.
#include <google/protobuf/stubs/logging.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/slice.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/backend/ruzur/writable_file.h"
#include "lib/r4/open.h"

using brindlecove::Status;
using brindlecove::r4::DatasetInfo;
using brindlecove::r4::OpenOptions;
using brindlecove::r4::Vault;
namespace ruzur = brindlecove::r4::backend::ruzur;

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
    // Every page decoded in the whole read, so each range of it must too, whether its pages
    // are read one by one or several in one go.
    if (whole_ok && !ok) Fail("a range fails that the whole read gave", name);
    if (ok && whole_ok &&
        std::memcmp(part.get(), whole.get() + offset * entry, count * entry) != 0) {
      Fail("a range reads other bytes than the whole", name);
    }
  }
  // Reads leave no state behind that changes a later read.
  std::unique_ptr<char[]> again = Buffer(n * entry);
  const bool again_ok = vault->Read(name, 0, n, again.get()).ok();
  if (again_ok != whole_ok || (whole_ok && std::memcmp(again.get(), whole.get(), n * entry) != 0)) {
    Fail("a second whole read differs from the first", name);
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
  // Protobuf logs every parse failure. A fuzzing process keeps to one core unless FUZZ_THREADS
  // asks for more, so that the page decoder's stages also run side by side.
  static auto* quiet = new google::protobuf::LogSilencer;
  const char* threads = std::getenv("FUZZ_THREADS");
  static auto* limit = new tbb::global_control(
      tbb::global_control::max_allowed_parallelism,
      threads == nullptr || std::atoi(threads) < 1 ? 1 : static_cast<size_t>(std::atoi(threads)));
  (void)quiet;
  (void)limit;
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
  options.format = ruzur::kFormatName;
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
  if (!vault->Close().ok()) Fail("closing a reader fails", "");
  for (const auto& [name, info] : vault->datasets_) {
    uint64_t entry = 0;
    info.EntryBytes(&entry);
    if (info.sizes[0] == 0 || entry == 0) continue;
    std::unique_ptr<char[]> one = Buffer(entry);
    // A damaged page may fail; only that the read is safe matters here.
    static_cast<void>(vault->Read(name, info.sizes[0] - 1, 1, one.get()));
  }
  return 0;
}

// ---- Mutations on records ----

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// First byte of a serialized FileEntry holding Data or an Epilogue (field number << 3 | 2).
constexpr char kDataTag = 0x12;
constexpr char kEpilogueTag = 0x22;

class StringFile : public ruzur::WritableFile {
 public:
  explicit StringFile(std::string* out) : out_(out) {}
  Status Close() override { return Status(); }
  Status Write(const brindlecove::base::Slice& data) override {
    out_->append(data.data(), data.size());
    return Status();
  }
  uint64_t file_size_in_bytes() override { return out_->size(); }

 private:
  std::string* out_;
};

// The records that frame from byte 0 on, up to the first that does not.
std::vector<std::string> Split(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::vector<std::string> records;
  std::vector<ruzur::RecordPiece> pieces;
  size_t position = 0;
  while (position < size) {
    pieces.clear();
    if (!ruzur::FindRecord(bytes, size, 0, static_cast<int64_t>(position), &pieces).ok()) break;
    std::string record;
    for (const ruzur::RecordPiece& piece : pieces) record.append(bytes + piece.offset, piece.size);
    records.push_back(std::move(record));
    position = pieces.back().offset + pieces.back().size;
  }
  return records;
}

// Frames `records` as the writer does (an epilogue starts a block); `*starts` receives each
// record's offset.
std::string Join(const std::vector<std::string>& records, std::vector<uint64_t>* starts) {
  std::string out;
  starts->clear();
  ruzur::LogAppender appender(std::make_unique<StringFile>(&out));
  for (const std::string& record : records) {
    // The string never fails a write, and a record the log refuses is just left out.
    if (!record.empty() && record[0] == kEpilogueTag) static_cast<void>(appender.PadToBlock());
    starts->push_back(appender.file_size_in_bytes());
    if (!record.empty()) static_cast<void>(appender.Append(record));
  }
  return out;
}

uint64_t Pick(std::mt19937_64* gen, std::initializer_list<uint64_t> values) {
  return values.begin()[(*gen)() % values.size()];
}

// Sizes and counts around the bounds that matter: none, one, page and block edges, 32 and 64
// bits.
uint64_t Edge(std::mt19937_64* gen) {
  return Pick(gen, {0,
                    1,
                    2,
                    3,
                    7,
                    8,
                    100,
                    ruzur::kPageSize / 4 - 1,
                    ruzur::kPageSize / 4,
                    ruzur::kPageSize / 2 - 1,
                    ruzur::kPageSize / 2,
                    ruzur::kPageSize - 1,
                    ruzur::kPageSize,
                    ruzur::kPageSize + 1,
                    uint64_t{1} << 20,
                    uint64_t{1} << 31,
                    0xFFFFFFFFu,
                    uint64_t{1} << 32,
                    uint64_t{1} << 49,
                    uint64_t{1} << 62,
                    ~uint64_t{0}});
}

uint64_t Start(std::mt19937_64* gen, const std::vector<uint64_t>& starts) {
  const uint64_t at = starts.empty() ? 0 : starts[(*gen)() % starts.size()];
  return at + Pick(gen, {0, 0, 0, 0, 1, 2, ~uint64_t{0}});  // mostly exact, sometimes just off
}

void EditHeader(ruzur::Header* header, std::mt19937_64* gen) {
  switch ((*gen)() % 6) {
    case 0:
      header->set_bytes_per_page(static_cast<uint32_t>(
          Pick(gen, {0, 1, 2, 4, 8, 12, 24, 40, 64, 4096, ruzur::kPageSize - 8, ruzur::kPageSize,
                     ruzur::kPageSize + 8, 65536, 1u << 20, 1u << 31, 0xFFFFFFF8u, 0xFFFFFFFFu})));
      return;
    case 1:
      header->set_index_step(
          static_cast<uint32_t>(Pick(gen, {0, 1, 2, 3, ruzur::kIndexStep, 0xFFFFFFFFu})));
      return;
    case 2:
      header->set_version_major(static_cast<uint32_t>((*gen)() % 3));
      return;
    case 3:
      *header->add_toc() = header->toc_size() > 0 ? header->toc((*gen)() % header->toc_size())
                                                  : ruzur::Header_DatasetInfo();
      return;
    default:
      break;
  }
  if (header->toc_size() == 0) return;
  ruzur::Header_DatasetInfo* toc = header->mutable_toc((*gen)() % header->toc_size());
  switch ((*gen)() % 4) {
    case 0:
      toc->set_type(static_cast<brindlecove::base::TypeCode>(
          Pick(gen, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 100, 0x7FFFFFFF})));
      break;
    case 1: {
      toc->clear_size();
      const uint64_t rank = (*gen)() % 5;
      for (uint64_t k = 0; k < rank; ++k) toc->add_size(k == 0 ? 0 : Edge(gen));
      break;
    }
    case 2:
      toc->set_name(header->toc((*gen)() % header->toc_size()).name() +
                    (((*gen)() & 1) ? "" : "/"));
      break;
    default:
      header->mutable_toc()->SwapElements(static_cast<int>((*gen)() % header->toc_size()),
                                          header->toc_size() - 1);
      header->mutable_toc()->RemoveLast();
      break;
  }
}

void EditData(ruzur::Data* data, std::mt19937_64* gen) {
  const uint64_t n = Pick(
      gen, {0, 1, 2, 7, ruzur::kPageSize / 4 - 1, ruzur::kPageSize / 4, ruzur::kPageSize / 2 - 1,
            ruzur::kPageSize / 2, ruzur::kPageSize - 1, ruzur::kPageSize});
  switch ((*gen)() % 6) {
    case 0:
      data->set_dataset_id(static_cast<uint32_t>(Pick(gen, {0, 1, 2, 3, 0xFFFFFFFFu})));
      break;
    case 1:
      data->set_seed(static_cast<int64_t>((*gen)()));
      break;
    case 2:
      data->mutable_integers()->Resize(static_cast<int>(n), static_cast<int32_t>((*gen)()));
      break;
    case 3:
      data->mutable_longs()->Resize(static_cast<int>(n), static_cast<int64_t>((*gen)()));
      break;
    case 4:
      data->mutable_floats()->Resize(static_cast<int>(n), 1.5f);
      break;
    default:
      data->mutable_doubles()->Resize(static_cast<int>(n), -0.0);
      break;
  }
}

void EditIndex(ruzur::Index* index, std::mt19937_64* gen, const std::vector<uint64_t>& starts) {
  auto* list = index->mutable_data();
  switch ((*gen)() % 6) {
    case 0: {
      ruzur::Index_DataInfo* info = list->Add();
      info->set_dataset_id(static_cast<uint32_t>((*gen)() % 4));
      info->set_offset(Start(gen, starts));
      break;
    }
    case 1:
      if (!list->empty()) list->Mutable((*gen)() % list->size())->set_offset(Start(gen, starts));
      break;
    case 2:
      if (!list->empty()) {
        list->Mutable((*gen)() % list->size())
            ->set_dataset_id(static_cast<uint32_t>(Pick(gen, {0, 1, 2, 3, 0xFFFFFFFFu})));
      }
      break;
    case 3:
      if (!list->empty()) {
        list->SwapElements(static_cast<int>((*gen)() % list->size()), list->size() - 1);
        list->RemoveLast();
      }
      break;
    case 4: {
      auto* attributes = index->mutable_attributes();
      const std::string& marker = ruzur::RuzurVault::kGlobalIndexAttribute;
      if (attributes->count(marker) != 0) {
        attributes->erase(marker);
      } else {
        (*attributes)[marker] = marker;
      }
      break;
    }
    default:
      (*index->mutable_attributes())["k" + std::to_string((*gen)() % 8)] =
          std::string((*gen)() % 64, 'v');
      break;
  }
}

// Changes one record as a message; false when it does not parse.
bool EditRecord(std::string* record, std::mt19937_64* gen, const std::vector<uint64_t>& starts) {
  ruzur::FileEntry entry;
  if (!entry.ParseFromString(*record)) return false;
  switch (entry.payload_case()) {
    case ruzur::FileEntry::kHeader:
      EditHeader(entry.mutable_header(), gen);
      break;
    case ruzur::FileEntry::kData:
      EditData(entry.mutable_data(), gen);
      break;
    case ruzur::FileEntry::kIndex:
      EditIndex(entry.mutable_index(), gen, starts);
      break;
    case ruzur::FileEntry::kEpilogue:
      if ((*gen)() % 4 == 0) {
        entry.mutable_epilogue()->set_signatue("End");
      } else {
        entry.mutable_epilogue()->set_global_index_offset(Start(gen, starts));
      }
      break;
    default:
      return false;
  }
  *record = entry.SerializeAsString();
  return true;
}

// Drops every epilogue and appends a global index of every Data record and an epilogue that
// points at it, as Close would: the file is sound again as far as its indexes go.
void Reindex(std::vector<std::string>* records) {
  records->erase(
      std::remove_if(records->begin(), records->end(),
                     [](const std::string& r) { return !r.empty() && r[0] == kEpilogueTag; }),
      records->end());
  std::vector<uint64_t> starts;
  Join(*records, &starts);
  ruzur::FileEntry index;
  for (size_t i = 0; i < records->size(); ++i) {
    ruzur::FileEntry entry;
    if ((*records)[i].empty() || (*records)[i][0] != kDataTag) continue;
    if (!entry.ParseFromString((*records)[i]) || !entry.has_data()) continue;
    ruzur::Index_DataInfo* info = index.mutable_index()->add_data();
    info->set_dataset_id(entry.data().dataset_id());
    info->set_offset(starts[i]);
  }
  const std::string& marker = ruzur::RuzurVault::kGlobalIndexAttribute;
  (*index.mutable_index()->mutable_attributes())[marker] = marker;
  records->push_back(index.SerializeAsString());
  Join(*records, &starts);
  ruzur::FileEntry epilogue;
  epilogue.mutable_epilogue()->set_global_index_offset(starts.back());
  epilogue.mutable_epilogue()->set_signatue(ruzur::RuzurVault::kEpilogueSignature);
  records->push_back(epilogue.SerializeAsString());
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::mt19937_64 gen(seed);
  if (gen() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<std::string> records = Split(data, size);
  if (records.empty()) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<uint64_t> starts;
  Join(records, &starts);
  const size_t i = gen() % records.size();
  bool cut = false;
  switch (gen() % 8) {
    case 0:
    case 1:
      if (EditRecord(&records[i], &gen, starts)) break;
      [[fallthrough]];
    case 2: {
      std::string& record = records[i];
      if (record.empty()) record.push_back('\0');
      const size_t n = record.size();
      record.resize(n + 64 + n / 4);
      record.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&record[0]), n, record.size()));
      break;
    }
    case 3:
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(gen() % (records.size() + 1)),
                     std::string(records[i]));
      break;
    case 4:
      if (records.size() > 1) records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    case 5:
      std::swap(records[i], records[gen() % records.size()]);
      break;
    case 6:
      Reindex(&records);
      break;
    default:
      cut = true;
      break;
  }
  std::string out = Join(records, &starts);
  if (cut && !out.empty()) out.resize(gen() % out.size());
  if (out.empty() || out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
