#include "lib/r4/backend/ruzur/ruzur_vault_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/testing/temp_dir.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/log_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBlock = kBlockSize;

// Element k of dataset d holds this value.
double Value(int d, uint64_t k) { return d * 1e6 + static_cast<double>(k); }

// A record that parses as a FileEntry without payload (one unknown field of `len` bytes).
std::string NoPayloadRecord(size_t len) {
  std::string s = "\x7A";
  for (size_t v = len;; v >>= 7) {
    s += static_cast<char>(v < 0x80 ? v : (v & 0x7F) | 0x80);
    if (v < 0x80) break;
  }
  return s + std::string(len, 'p');
}

// Builds a ruzur file record by record as the writer lays it out: the header, Data records
// with a local index after each one that crosses a multiple of index_step blocks, and at Close
// the global index, zero bytes to the block end and the epilogue. Datasets are rank-1 doubles
// unless the test edits header(); element k of dataset d holds Value(d, k).
class RuzurFile {
 public:
  struct Record {
    int64_t offset;
    int64_t end;
    char kind;  // H header, D data, I local index, G global index piece, E epilogue, P other
    int dataset;
    uint64_t elements;
  };

  struct CloseOptions {
    int pieces = 1;  // 1, or 3: attributes, marker, then the pages in two records
    bool marker = true;
    int64_t keep_pages = -1;  // list only that many pages in the global index
    std::vector<std::pair<uint32_t, uint64_t>> extra;  // DataInfos appended to the global index
    int64_t epilogue_offset = -1;  // global_index_offset as stored; -1 for the true one
    std::string signature = RuzurVault::kEpilogueSignature;
  };

  RuzurFile(const std::string& path, uint32_t index_step = kIndexStep, uint32_t bytes_per_page = 0)
      : path_(path), step_(index_step) {
    std::unique_ptr<WritableFile> file;
    Status s = WritableFileImpl::CreateNew(path, &file);
    EXPECT_TRUE(s.ok()) << s.message();
    log_ = std::make_unique<LogAppender>(std::move(file));
    Header* h = header_.mutable_header();
    h->set_signatue(RuzurVault::kHeaderSignature);
    h->set_version_major(kVersionMajor);
    h->set_version_patch(kVersionPatch);
    h->set_index_step(index_step);
    h->set_bytes_per_page(bytes_per_page);
    page_elements_ = (bytes_per_page == 0 ? kPageSize : bytes_per_page) / sizeof(double);
  }

  Header& header() { return *header_.mutable_header(); }

  void Dataset(const std::string& name) {
    Header_DatasetInfo* info = header().add_toc();
    info->set_name(name);
    info->set_type(base::TypeCode::DOUBLE);
    info->add_size(0);
  }

  int64_t AppendRaw(const std::string& bytes, char kind, int dataset = -1, uint64_t elements = 0) {
    const int64_t offset = static_cast<int64_t>(log_->file_size_in_bytes());
    Status s = log_->Append(bytes);
    EXPECT_TRUE(s.ok()) << s.message();
    records.push_back(
        {offset, static_cast<int64_t>(log_->file_size_in_bytes()), kind, dataset, elements});
    return offset;
  }

  int64_t Append(const FileEntry& entry, char kind) {
    return AppendRaw(entry.SerializeAsString(), kind);
  }

  void WriteHeader() { Append(header_, 'H'); }

  // Appends the next page of dataset `d`, full unless `elements` says otherwise, and the local
  // index when the page crosses a multiple of index_step blocks.
  int64_t Page(int d, uint64_t elements = 0, bool local_indexes = true) {
    if (elements == 0) elements = page_elements_;
    FileEntry entry;
    Data* data = entry.mutable_data();
    data->set_dataset_id(static_cast<uint32_t>(d));
    for (uint64_t k = 0; k < elements; ++k) data->add_doubles(Value(d, next_[d] + k));
    next_[d] += elements;
    const int64_t offset = AppendRaw(entry.SerializeAsString(), 'D', d, elements);
    Index_DataInfo* info = pending_.mutable_index()->add_data();
    info->set_dataset_id(static_cast<uint32_t>(d));
    info->set_offset(static_cast<uint64_t>(offset));
    *global_.mutable_index()->add_data() = *info;
    const int64_t end = static_cast<int64_t>(log_->file_size_in_bytes());
    if (local_indexes && step_ != 0 && offset / kBlock / step_ != end / kBlock / step_) {
      for (const auto& kv : pending_.index().attributes()) local_keys.push_back(kv.first);
      Append(pending_, 'I');
      pending_.Clear();
    }
    return offset;
  }

  void Attribute(const std::string& key, const std::string& value) {
    (*pending_.mutable_index()->mutable_attributes())[key] = value;
    (*global_.mutable_index()->mutable_attributes())[key] = value;
  }

  // Appends a record without payload so that the next record offset is `target`.
  void PadTo(int64_t target) {
    const int64_t start = static_cast<int64_t>(log_->file_size_in_bytes());
    for (size_t len = 0; len < 3 * kBlock; ++len) {
      const std::string record = NoPayloadRecord(len);
      if (testing::FramedEnd(start, static_cast<int64_t>(record.size())) == target) {
        AppendRaw(record, 'P');
        return;
      }
    }
    ADD_FAILURE() << "cannot pad from " << start << " to " << target;
  }

  void Close(const CloseOptions& o) {
    Index all = global_.index();
    if (o.keep_pages >= 0) {
      all.mutable_data()->DeleteSubrange(static_cast<int>(o.keep_pages),
                                         all.data_size() - static_cast<int>(o.keep_pages));
    }
    for (const auto& extra : o.extra) {
      Index_DataInfo* info = all.add_data();
      info->set_dataset_id(extra.first);
      info->set_offset(extra.second);
    }
    if (o.marker) {
      (*all.mutable_attributes())[RuzurVault::kGlobalIndexAttribute] =
          RuzurVault::kGlobalIndexAttribute;
    }
    int64_t first = -1;
    auto piece = [&](const Index& index) {
      FileEntry entry;
      *entry.mutable_index() = index;
      const int64_t offset = Append(entry, 'G');
      if (first < 0) first = offset;
    };
    if (o.pieces == 1) {
      piece(all);
    } else {
      Index attributes, marker, pages1, pages2;
      for (const auto& kv : all.attributes()) {
        Index& target = kv.first == RuzurVault::kGlobalIndexAttribute ? marker : attributes;
        (*target.mutable_attributes())[kv.first] = kv.second;
      }
      const int half = all.data_size() / 2;
      for (int i = 0; i < all.data_size(); ++i) {
        *(i < half ? pages1 : pages2).add_data() = all.data(i);
      }
      if (attributes.attributes_size() > 0) piece(attributes);
      if (marker.attributes_size() > 0) piece(marker);
      if (pages1.data_size() > 0) piece(pages1);
      if (pages2.data_size() > 0) piece(pages2);
    }
    EXPECT_TRUE(log_->PadToBlock().ok());
    FileEntry epilogue;
    epilogue.mutable_epilogue()->set_global_index_offset(
        static_cast<uint64_t>(o.epilogue_offset >= 0 ? o.epilogue_offset : first));
    epilogue.mutable_epilogue()->set_signatue(o.signature);
    Append(epilogue, 'E');
    Finish();
  }
  void Close() { Close(CloseOptions()); }

  void PadToBlock() { EXPECT_TRUE(log_->PadToBlock().ok()); }

  // Flushes everything written so far into the file.
  void Finish() { EXPECT_TRUE(log_->Close().ok()); }

  int64_t size() const { return static_cast<int64_t>(log_->file_size_in_bytes()); }
  uint64_t page_elements() const { return page_elements_; }
  const std::string& path() const { return path_; }

  // Entries of dataset d in the Data records that lie wholly within the first `size` bytes.
  uint64_t EntriesWithin(int d, int64_t size) const {
    uint64_t n = 0;
    for (const Record& r : records) {
      if (r.kind == 'D' && r.dataset == d && r.end <= size) n += r.elements;
    }
    return n;
  }

  std::vector<Record> records;
  // Attribute keys of the local indexes written, in order.
  std::vector<std::string> local_keys;

 private:
  std::string path_;
  int64_t step_;
  uint64_t page_elements_;
  std::unique_ptr<LogAppender> log_;
  FileEntry header_;
  FileEntry pending_;  // the local index being gathered
  FileEntry global_;
  std::map<int, uint64_t> next_;
};

class RuzurVaultReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(temp_dir_.Create()); }

  std::string Path(const std::string& name) { return temp_dir_.Path(name); }

  Status Open(const std::string& path, std::unique_ptr<RuzurVaultReader>* out,
              const std::string& flags = "") {
    OpenOptions options;
    options.flags = flags;
    auto reader = std::make_unique<RuzurVaultReader>(path, options);
    Status s = reader->Init();
    if (s.ok()) *out = std::move(reader);
    return s;
  }

  std::string OpenError(const std::string& path) {
    std::unique_ptr<RuzurVaultReader> reader;
    Status s = Open(path, &reader);
    return s.ok() ? "OK" : std::to_string(s.code()) + " " + s.message();
  }

  // A copy of `path` cut to `size` bytes.
  std::string Cut(const std::string& path, int64_t size) {
    const std::string cut = path + ".cut" + std::to_string(size);
    fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, static_cast<uintmax_t>(size));
    return cut;
  }

  // A copy of `path` with the byte at `offset` changed, to `value` when it is given.
  std::string Damage(const std::string& path, int64_t offset, int value = -1) {
    const std::string damaged = path + ".bad" + std::to_string(offset);
    fs::copy_file(path, damaged, fs::copy_options::overwrite_existing);
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.get(c);
    f.seekp(offset);
    f.put(static_cast<char>(value >= 0 ? value : c ^ 0x5A));
    return damaged;
  }

  void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Opens `path` and checks that dataset d (named names[d]) holds entries[d] entries with the
  // values the builder wrote, in order.
  void ExpectEntries(const std::string& path, const std::vector<std::string>& names,
                     const std::vector<uint64_t>& entries, const std::string& flags = "") {
    std::unique_ptr<RuzurVaultReader> reader;
    Status s = Open(path, &reader, flags);
    ASSERT_TRUE(s.ok()) << s.message();
    for (size_t d = 0; d < names.size(); ++d) {
      SCOPED_TRACE(names[d]);
      ASSERT_EQ(reader->datasets_.at(names[d]).sizes[0], entries[d]);
      std::vector<double> values(entries[d]);
      s = reader->Read(names[d], 0, entries[d], values.data());
      ASSERT_TRUE(s.ok()) << s.message();
      for (uint64_t k = 0; k < entries[d]; ++k) {
        ASSERT_EQ(values[k], Value(static_cast<int>(d), k)) << "entry " << k;
      }
    }
  }

  base::ScopedTempDir temp_dir_;
};

// Two interleaved datasets in 16 KiB pages with a local index every 2 blocks, a few attributes
// and a partial last page each.
void BuildSmall(RuzurFile* f, bool close, const RuzurFile::CloseOptions& o = {}) {
  f->Dataset("/a");
  f->Dataset("/b");
  f->WriteHeader();
  for (int i = 0; i < 12; ++i) {
    f->Page(i % 3 == 2 ? 1 : 0);
    if (i == 3) f->Attribute("early", "1");
    if (i == 8) f->Attribute("late", "2");
  }
  f->Page(1, 5);
  f->Page(0, 77);
  if (close) {
    f->Close(o);
  } else {
    f->Finish();
  }
}

TEST_F(RuzurVaultReaderTest, ClosedFileReadsThroughGlobalIndex) {
  for (int pieces : {1, 3}) {
    SCOPED_TRACE(pieces);
    RuzurFile f(Path("closed" + std::to_string(pieces)), 2);
    RuzurFile::CloseOptions o;
    o.pieces = pieces;
    BuildSmall(&f, true, o);
    ExpectEntries(f.path(), {"/a", "/b"},
                  {f.EntriesWithin(0, f.size()), f.EntriesWithin(1, f.size())});
    std::unique_ptr<RuzurVaultReader> reader;
    ASSERT_TRUE(Open(f.path(), &reader).ok());
    // The global index lists each name once, the marker never.
    std::vector<std::string> keys = reader->attribute_keys_;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"early", "late"}));
    std::string value;
    EXPECT_TRUE(reader->attribute("late", &value).ok());
    EXPECT_EQ(value, "2");
    Status s = reader->attribute(RuzurVault::kGlobalIndexAttribute, &value);
    EXPECT_EQ(s.code(), Status::kInvalidArgument);
    EXPECT_EQ(s.message(), "No such attribute '" + RuzurVault::kGlobalIndexAttribute + "'");
    EXPECT_EQ(value, "2");
  }
}

TEST_F(RuzurVaultReaderTest, GlobalIndexIsTrustedOverTheRecords) {
  // The global index lists only the first two pages: a reader that scanned would find more.
  RuzurFile f(Path("f"), 2);
  RuzurFile::CloseOptions o;
  o.keep_pages = 2;
  BuildSmall(&f, true, o);
  ExpectEntries(f.path(), {"/a", "/b"}, {2 * f.page_elements(), 0});
}

TEST_F(RuzurVaultReaderTest, UnusableGlobalIndexFallsBackWithoutDuplicates) {
  struct Row {
    const char* what;
    RuzurFile::CloseOptions options;
    int damage_from_end;  // >0: damage that byte counted from the end of the file
  };
  std::vector<Row> rows(8);
  rows[0].what = "epilogue signature differs (Corupt epilogue)";
  rows[0].options.signature = "End of R4 Edazoru Rare Filf";
  rows[1].what = "no marker";
  rows[1].options.marker = false;
  rows[2].what = "global_index_offset at the header";
  rows[2].options.epilogue_offset = 0;
  rows[3].what = "global_index_offset beyond the file";
  rows[3].options.epilogue_offset = int64_t{1} << 62;
  rows[4].what = "unknown dataset_id in the global index";
  rows[4].options.extra = {{7, 100}};
  rows[5].what = "offset beyond the file in the global index";
  rows[5].options.extra = {{0, uint64_t{1} << 40}};
  rows[6].what = "a page listed twice in the global index";
  rows[6].options.extra = {{0, 0}};
  rows[7].what = "epilogue damaged";
  rows[7].damage_from_end = 20;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RuzurFile f(Path("f" + std::to_string(n++)), 2);
    BuildSmall(&f, true, row.options);
    std::string path = f.path();
    if (row.damage_from_end > 0) path = Damage(path, f.size() - row.damage_from_end);
    ExpectEntries(path, {"/a", "/b"}, {f.EntriesWithin(0, f.size()), f.EntriesWithin(1, f.size())});
  }
}

// Runs the global-index attempt by itself, whose failures Init drops.
class GlobalAttempt : public RuzurVaultReader {
 public:
  explicit GlobalAttempt(const std::string& path) : RuzurVaultReader(path, OpenOptions()) {}
  std::string Run() {
    Status s = Init();
    if (!s.ok()) return "Init: " + s.message();
    ClearIndex();
    s = InitIndexGlobal();
    return s.ok() ? "OK" : std::to_string(s.code()) + " " + s.message();
  }
};

TEST_F(RuzurVaultReaderTest, GlobalAttemptFailures) {
  struct Row {
    const char* what;
    RuzurFile::CloseOptions options;
    bool close = true;
    std::string result;
  };
  std::vector<Row> rows(8);
  rows[0] = {"closed", {}, true, "OK"};
  rows[1] = {"unclosed, one block", {}, false, "12 Epilogue not found H+D-I-E-"};
  rows[2].what = "signature";
  rows[2].options.signature = "End of R4 Edazoru Rare Filf";
  rows[2].result = "11 Corupt epilogue";
  rows[3].what = "offset at the header";
  rows[3].options.epilogue_offset = 0;
  rows[3].result = "12 Got data or header instead of index";
  rows[4].what = "no marker";
  rows[4].options.marker = false;
  rows[4].result = "12 Global index marker not found";
  rows[5].what = "unknown dataset";
  rows[5].options.extra = {{2, 100}};
  rows[5].result = "12 Unknown dataset_id 2";
  rows[6].what = "offset beyond the file";
  rows[6].options.extra = {{1, uint64_t{1} << 40}};
  rows[6].result = "12 Invalid offset";
  rows[7].what = "record without payload";
  rows[7].result = "12 Cannot find index in FileEntry H-D-I-E-";
  int n = 0;
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    RuzurFile f(Path("g" + std::to_string(n++)), kIndexStep);
    f.Dataset("/a");
    f.Dataset("/b");
    f.WriteHeader();
    f.Page(0, 100);
    f.Page(1, 10);
    if (row.result == "12 Cannot find index in FileEntry H-D-I-E-") {
      // The epilogue points at a record without payload in front of the global index.
      f.AppendRaw(NoPayloadRecord(3), 'P');
      row.options.epilogue_offset = f.records.back().offset;
    }
    if (row.close) {
      f.Close(row.options);
    } else {
      f.Finish();
    }
    EXPECT_EQ(GlobalAttempt(f.path()).Run(), row.result);
    // Whatever the attempt says, the file opens with both datasets.
    ExpectEntries(f.path(), {"/a", "/b"}, {100, 10});
  }
  {
    // A Data record where the epilogue is looked for.
    RuzurFile f(Path("data_last"), kIndexStep);
    f.Dataset("/a");
    f.WriteHeader();
    f.Page(0);
    f.Page(0, 10);
    f.Finish();
    EXPECT_EQ(GlobalAttempt(f.path()).Run(), "12 Epilogue not found H-D+I-E-");
  }
  {
    // Unclosed, ending at a block end: no record begins where the epilogue is looked for.
    RuzurFile f(Path("block_end"), kIndexStep);
    f.Dataset("/a");
    f.WriteHeader();
    f.Page(0);
    f.PadToBlock();
    f.Finish();
    ASSERT_EQ(f.size(), 2 * kBlock);
    EXPECT_EQ(GlobalAttempt(f.path()).Run(), "11 fread fails 2 at 32768");
    ExpectEntries(f.path(), {"/a"}, {f.page_elements()});
  }
}

TEST_F(RuzurVaultReaderTest, DamagedLaterGlobalPieceStartsTheFallbackAfresh) {
  RuzurFile f(Path("f"), 2);
  RuzurFile::CloseOptions o;
  o.pieces = 3;
  BuildSmall(&f, true, o);
  // The last piece (the second page list) is damaged after the others were processed.
  const RuzurFile::Record* last = nullptr;
  for (const auto& r : f.records) {
    if (r.kind == 'G') last = &r;
  }
  ASSERT_NE(last, nullptr);
  // Its length byte now reaches beyond the record, so it no longer parses.
  const std::string path = Damage(f.path(), last->offset + 3, 0x7F);
  ExpectEntries(path, {"/a", "/b"}, {f.EntriesWithin(0, f.size()), f.EntriesWithin(1, f.size())});
  std::unique_ptr<RuzurVaultReader> reader;
  ASSERT_TRUE(Open(path, &reader).ok());
  // Attributes come from the local indexes only.
  std::vector<std::string> keys = reader->attribute_keys_;
  std::sort(keys.begin(), keys.end());
  std::sort(f.local_keys.begin(), f.local_keys.end());
  EXPECT_EQ(keys, f.local_keys);
}

// Every complete page is found, and none twice, whatever byte the file is cut at.
TEST_F(RuzurVaultReaderTest, FileCutAtAnyRecordKeepsEveryCompletePage) {
  RuzurFile f(Path("f"), 2);
  BuildSmall(&f, true);
  std::vector<int64_t> cuts = {0};
  for (const auto& r : f.records) {
    for (int64_t c : {r.offset + 1, (r.offset + r.end) / 2, r.end - 1, r.end}) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (int64_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string path = Cut(f.path(), cut);
    if (cut < f.records[0].end) {
      EXPECT_NE(OpenError(path), "OK");
    } else {
      ExpectEntries(path, {"/a", "/b"}, {f.EntriesWithin(0, cut), f.EntriesWithin(1, cut)});
    }
    fs::remove(path);
  }
}

TEST_F(RuzurVaultReaderTest, LocalIndexesGiveAttributesOfEachPeriod) {
  RuzurFile f(Path("f"), 2);
  f.Dataset("/a");
  f.WriteHeader();
  f.Attribute("k", "first");
  for (int i = 0; i < 3; ++i) f.Page(0);
  f.Attribute("k", "second");
  for (int i = 0; i < 3; ++i) f.Page(0);
  f.Attribute("after", "x");
  f.Page(0);
  f.Finish();
  ASSERT_GE(std::count_if(f.records.begin(), f.records.end(),
                          [](const RuzurFile::Record& r) { return r.kind == 'I'; }),
            2);
  ExpectEntries(f.path(), {"/a"}, {7 * f.page_elements()});
  std::unique_ptr<RuzurVaultReader> reader;
  ASSERT_TRUE(Open(f.path(), &reader).ok());
  EXPECT_EQ(reader->attribute_keys_, (std::vector<std::string>{"k", "k"}));
  std::string value;
  ASSERT_TRUE(reader->attribute("k", &value).ok());
  EXPECT_EQ(value, "second");
  EXPECT_FALSE(reader->attribute("after", &value).ok());
}

// The same file lists the same way every time: the attributes of one index record by key, the
// records in file order. (The map of an index record iterates in no fixed order.)
TEST_F(RuzurVaultReaderTest, AttributesListedByKeyWithinEachIndexRecord) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed: the global index" : "unclosed: two local indexes");
    RuzurFile f(Path(close ? "closed" : "unclosed"), 2);
    f.Dataset("/a");
    f.WriteHeader();
    std::mt19937 gen(9);
    std::vector<std::set<std::string>> periods(2);
    for (std::set<std::string>& keys : periods) {
      for (int i = 0; i < 200; ++i) {
        const std::string key = std::to_string(gen() % 100000) + "k";
        keys.insert(key);
        f.Attribute(key, "v");
      }
      // Pages up to the local index that takes these attributes.
      do {
        f.Page(0);
      } while (f.records.back().kind != 'I');
    }
    std::vector<std::string> want;
    if (close) {
      f.Close();
      std::set<std::string> all = periods[0];
      all.insert(periods[1].begin(), periods[1].end());
      want.assign(all.begin(), all.end());
    } else {
      // A page more, so that the file reaches past the block where the last local index stands.
      f.Page(0);
      f.Finish();
      for (const std::set<std::string>& keys : periods) {
        want.insert(want.end(), keys.begin(), keys.end());
      }
    }
    std::unique_ptr<RuzurVaultReader> reader;
    ASSERT_TRUE(Open(f.path(), &reader).ok());
    EXPECT_EQ(reader->attribute_keys_, want);
  }
}

// The header, or a local index with a large attribute, can reach over a local-index block; no
// Data record crosses that block, so no local index follows there.
TEST_F(RuzurVaultReaderTest, RecordsReachingOverLocalIndexBlocks) {
  {
    RuzurFile f(Path("header"), 2);
    f.Dataset("/" + std::string(40000, 'n'));
    f.WriteHeader();
    for (int i = 0; i < 4; ++i) f.Page(0);
    f.Finish();
    ASSERT_GT(f.records[0].end, 2 * kBlock);
    ExpectEntries(f.path(), {"/" + std::string(40000, 'n')}, {4 * f.page_elements()});
  }
  {
    RuzurFile f(Path("attribute"), 2);
    f.Dataset("/a");
    f.WriteHeader();
    f.Attribute("big", std::string(2 * kBlock, 'v'));
    for (int i = 0; i < 8; ++i) f.Page(0);
    f.Finish();
    ASSERT_EQ(f.records[3].kind, 'I');
    ASSERT_GT(f.records[3].end, 4 * kBlock);
    ASSERT_EQ(f.records[6].kind, 'I');  // two Data records after the big index at block 4
    ExpectEntries(f.path(), {"/a"}, {8 * f.page_elements()});
    std::unique_ptr<RuzurVaultReader> reader;
    ASSERT_TRUE(Open(f.path(), &reader).ok());
    EXPECT_EQ(reader->attribute_keys_, std::vector<std::string>{"big"});
  }
}

// A closed file whose end is damaged and whose global index stands where a local index is
// looked for: its pages were listed already, or the scan finds them.
TEST_F(RuzurVaultReaderTest, GlobalIndexAtLocalIndexBlockIsNotTakenAsLocal) {
  for (int pieces : {1, 3}) {
    SCOPED_TRACE(pieces);
    RuzurFile f(Path("f" + std::to_string(pieces)), 2);
    f.Dataset("/a");
    f.WriteHeader();
    for (int i = 0; i < 5; ++i) f.Page(0);
    const int64_t block = (f.size() / kBlock / 2 + 1) * 2;
    f.PadTo(block * kBlock);
    RuzurFile::CloseOptions o;
    o.pieces = pieces;
    f.Close(o);
    const auto global = std::find_if(f.records.begin(), f.records.end(),
                                     [](const RuzurFile::Record& r) { return r.kind == 'G'; });
    ASSERT_EQ(global->offset, block * kBlock);
    ASSERT_LT(block, f.size() / kBlock);
    const std::string path = Damage(f.path(), f.size() - 5);
    ExpectEntries(path, {"/a"}, {5 * f.page_elements()});
  }
}

// Files of 512 blocks and more, cut around the first local index; the Data record that
// crosses block 512 ends in block 513, so the local-index step reads at block 512.
TEST_F(RuzurVaultReaderTest, CutsAroundTheFirstLocalIndexAtBlock512) {
  struct Shape {
    const char* what;
    int64_t crossing_offset;  // record offset of the Data record crossing block 512
  } shapes[] = {
      {"crossing record begins in block 511", kIndexStep * kBlock - 10},
      {"crossing record begins at block 512 after a one-byte filler", kIndexStep * kBlock - 1},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    RuzurFile f(Path("big"), kIndexStep);
    f.Dataset("/a");
    f.Dataset("/b");
    f.WriteHeader();
    f.Attribute("before", "1");
    int i = 0;
    while (f.size() < shape.crossing_offset - 3 * kBlock) f.Page(i++ % 7 == 6 ? 1 : 0);
    f.PadTo(shape.crossing_offset);
    const int64_t crossing = f.Page(0);
    ASSERT_EQ(crossing, shape.crossing_offset);
    const RuzurFile::Record local = f.records.back();
    ASSERT_EQ(local.kind, 'I');
    const RuzurFile::Record crossing_record = f.records[f.records.size() - 2];
    ASSERT_EQ(crossing_record.kind, 'D');
    ASSERT_LE(crossing_record.offset, kIndexStep * kBlock);
    ASSERT_GT(crossing_record.end, (kIndexStep + 1) * kBlock);
    for (int k = 0; k < 3; ++k) f.Page(k % 2);
    f.Close();
    {
      // The local index is found as the first or second record at block 512.
      std::unique_ptr<RuzurVaultReader> reader;
      ASSERT_TRUE(Open(Cut(f.path(), f.records.back().offset - 1), &reader).ok());
      EXPECT_EQ(reader->attribute_keys_, std::vector<std::string>{"before"});
    }
    const int64_t cuts[] = {
        crossing_record.end,      // right after the crossing Data record
        local.offset + 3,         // inside the local index
        local.end - 1,            //
        local.end,                // right after it
        local.end + 100,          // inside the next Data record
        crossing_record.end - 1,  // inside the crossing record
        f.size() - 1,             // inside the epilogue
        f.size(),                 // the whole closed file
    };
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string path = Cut(f.path(), cut);
      ExpectEntries(path, {"/a", "/b"}, {f.EntriesWithin(0, cut), f.EntriesWithin(1, cut)});
      fs::remove(path);
    }
    fs::remove(f.path());
  }
}

TEST_F(RuzurVaultReaderTest, LocalIndexStepFailures) {
  {
    // Two Data records and no index at block 2.
    RuzurFile f(Path("noindex"), 2);
    f.Dataset("/a");
    f.WriteHeader();
    for (int i = 0; i < 5; ++i) f.Page(0, 0, false);
    f.Finish();
    EXPECT_EQ(OpenError(f.path()), "12 Cannot find index at block 2");
  }
  struct Row {
    uint32_t dataset_id;
    uint64_t offset;
    const char* error;
  } rows[] = {
      {1, 100, "12 Unknown dataset_id 1"},
      {0, uint64_t{1} << 40, "12 Invalid offset"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    RuzurFile f(Path("bad" + std::to_string(n++)), 2);
    f.Dataset("/a");
    f.WriteHeader();
    f.Page(0);
    f.Page(0, 0, false);
    FileEntry index;
    Index_DataInfo* info = index.mutable_index()->add_data();
    info->set_dataset_id(row.dataset_id);
    info->set_offset(row.offset);
    f.Append(index, 'I');
    for (int i = 0; i < 3; ++i) f.Page(0, 0, false);
    f.Finish();
    EXPECT_EQ(OpenError(f.path()), row.error);
  }
}

TEST_F(RuzurVaultReaderTest, ScanEndsAtDataOfUnknownDataset) {
  RuzurFile f(Path("f"), kIndexStep);
  f.Dataset("/a");
  f.WriteHeader();
  f.Page(0);
  FileEntry stray;
  stray.mutable_data()->set_dataset_id(1);
  stray.mutable_data()->add_doubles(1.0);
  f.Append(stray, 'P');
  f.Page(0);
  f.Finish();
  ExpectEntries(f.path(), {"/a"}, {f.page_elements()});
}

// A global index damaged so that it parses as a page of /a is unusable, and the scan that
// replaces it ends where the sound epilogue says it begins: /a gains no entry of -1.
TEST_F(RuzurVaultReaderTest, ScanEndsWhereTheEpilogueSaysTheGlobalIndexBegins) {
  RuzurFile f(Path("f"));
  f.Dataset("/a");
  f.Dataset("/b");
  f.WriteHeader();
  for (int i = 0; i < 4; ++i) f.Page(i % 2);
  FileEntry page;
  page.mutable_data()->add_doubles(-1);
  const int64_t offset = f.AppendRaw(page.SerializeAsString(), 'G');
  f.PadToBlock();
  FileEntry epilogue;
  epilogue.mutable_epilogue()->set_global_index_offset(static_cast<uint64_t>(offset));
  epilogue.mutable_epilogue()->set_signatue(RuzurVault::kEpilogueSignature);
  f.Append(epilogue, 'E');
  f.Finish();
  ExpectEntries(f.path(), {"/a", "/b"}, {2 * f.page_elements(), 2 * f.page_elements()});
}

// An epilogue whose offset was damaged to name a Data record: the global index is not found
// there, and the scan that replaces it lists every page all the same, also those that follow the
// named record.
TEST_F(RuzurVaultReaderTest, EpilogueNamingADataRecordHidesNoPage) {
  struct Row {
    const char* what;
    int pieces;
    // The Data record named follows the local index of this number (0 the first; the last one
    // for a number beyond them), or is the file's last Data record for -1.
    int after_index;
  } rows[] = {
      {"after the last local index", 1, 1000},
      {"after the last local index, global index in pieces", 3, 1000},
      {"after the first local index", 1, 0},
      {"the last page", 1, -1},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Find the record to name in a first build, then build the file again naming it.
    int64_t named = -1;
    for (int round = 0; round < 2; ++round) {
      RuzurFile f(Path("f" + std::to_string(n++)), 2);
      RuzurFile::CloseOptions o;
      o.pieces = row.pieces;
      o.epilogue_offset = named;
      BuildSmall(&f, true, o);
      if (round == 1) {
        ExpectEntries(f.path(), {"/a", "/b"},
                      {f.EntriesWithin(0, f.size()), f.EntriesWithin(1, f.size())});
        break;
      }
      std::vector<size_t> local;  // where the local indexes stand in f.records
      for (size_t i = 0; i < f.records.size(); ++i) {
        if (f.records[i].kind == 'I') local.push_back(i);
      }
      ASSERT_GE(local.size(), 3u);
      const size_t from =
          row.after_index < 0 ? 0 : local[std::min<size_t>(row.after_index, local.size() - 1)];
      for (size_t i = from; i < f.records.size(); ++i) {
        if (f.records[i].kind != 'D') continue;
        named = f.records[i].offset;
        if (row.after_index >= 0) break;
      }
      ASSERT_GT(named, 0);
    }
  }
}

TEST_F(RuzurVaultReaderTest, FlagsStartingWithFullSkipTheScan) {
  RuzurFile f(Path("f"), kIndexStep);
  f.Dataset("/a");
  f.WriteHeader();
  for (int i = 0; i < 3; ++i) f.Page(0);
  f.Finish();
  struct Row {
    const char* flags;
    uint64_t pages;
  } rows[] = {{"", 3}, {"full", 0}, {"fullest", 0}, {"xfull", 3}, {"Full", 3}, {" full", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    ExpectEntries(f.path(), {"/a"}, {row.pages * f.page_elements()}, row.flags);
  }
}

TEST_F(RuzurVaultReaderTest, HeaderChecks) {
  struct Row {
    const char* what;
    std::string raw;  // the file's bytes, when not built from the header below
    void (*edit)(Header*);
    const char* result;
  };
  const Row rows[] = {
      {"empty file", "", nullptr, "11 fread fails 2 at 0"},
      {"empty record", std::string("\x00\xC0", 2), nullptr, "12 Empty block"},
      {"unparsable record", "\x02\xC0\xFF\xFF", nullptr, "12 Cannot parse entry"},
      {"first record is data", "\x04\xC0\x12\x02\x08\x01", nullptr,
       "12 Expecting header as the first entry"},
      {"signature",
       {},
       [](Header* h) { h->set_signatue("R4 Edazoru Rar"); },
       "12 Bad signature 'R4 Edazoru Rar', expected 'R4 Edazoru Rare'"},
      {"version 2",
       {},
       [](Header* h) { h->set_version_major(2); },
       "12 Future version detected '2' expected '1'"},
      {"version 0", {}, [](Header* h) { h->set_version_major(0); }, "OK"},
      {"minor and patch",
       {},
       [](Header* h) { h->set_version_minor(9), h->set_version_patch(9); },
       "OK"},
      {"type 10",
       {},
       [](Header* h) { h->mutable_toc(1)->set_type(base::TypeCode(10)); },
       "12 Unsupported datatype of field '/b'"},
      {"no sizes",
       {},
       [](Header* h) { h->mutable_toc(1)->clear_size(); },
       "12 Unsupported rank 0 of field '/b'"},
      {"four sizes",
       {},
       [](Header* h) {
         for (int i = 0; i < 3; ++i) h->mutable_toc(1)->add_size(2);
       },
       "12 Unsupported rank 4 of field '/b'"},
      {"entry bytes overflow",
       {},
       [](Header* h) {
         h->mutable_toc(1)->add_size(uint64_t{1} << 32);
         h->mutable_toc(1)->add_size(uint64_t{1} << 29);
       },
       "12 Too large entries of field '/b'"},
      {"entry elements overflow",
       {},
       [](Header* h) {
         h->mutable_toc(1)->add_size(uint64_t{1} << 40);
         h->mutable_toc(1)->add_size(uint64_t{1} << 40);
       },
       "12 Too large entries of field '/b'"},
      {"duplicate name",
       {},
       [](Header* h) { h->mutable_toc(1)->set_name("/a"); },
       "12 Duplicate field '/a'"},
      {"page of partial elements",
       {},
       [](Header* h) { h->set_bytes_per_page(4092); },
       "12 Page size 4092 does not hold whole elements of field '/a'"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = Path("h" + std::to_string(n++));
    if (row.edit == nullptr) {
      WriteBytes(path, row.raw);
    } else {
      RuzurFile f(path, kIndexStep);
      f.Dataset("/a");
      f.Dataset("/b");
      row.edit(&f.header());
      f.WriteHeader();
      f.Finish();
    }
    EXPECT_EQ(OpenError(path), row.result);
  }
}

TEST_F(RuzurVaultReaderTest, UnusualHeadersThatRead) {
  {
    // A 0 in the entry shape: entries without bytes, none counted.
    RuzurFile f(Path("zero"), kIndexStep);
    f.Dataset("/a");
    f.header().mutable_toc(0)->add_size(0);
    f.WriteHeader();
    f.Close();
    std::unique_ptr<RuzurVaultReader> reader;
    ASSERT_TRUE(Open(f.path(), &reader).ok());
    EXPECT_EQ(reader->datasets_.at("/a").rank, 2u);
    EXPECT_EQ(reader->datasets_.at("/a").sizes[0], 0u);
    EXPECT_TRUE(reader->Read("/a", 0, 0, nullptr).ok());
    EXPECT_EQ(reader->Read("/a", 0, 1, nullptr).message(), "Read too large");
  }
  {
    // index_step 0 names no local-index block: every record is scanned.
    RuzurFile f(Path("step0"), 0);
    f.Dataset("/a");
    f.WriteHeader();
    for (int i = 0; i < 5; ++i) f.Page(0);
    f.Finish();
    ASSERT_GT(f.size(), 4 * kBlock);
    ExpectEntries(f.path(), {"/a"}, {5 * f.page_elements()});
  }
  {
    // 4096-byte pages, closed and not.
    RuzurFile f(Path("p4096"), 1, 4096);
    f.Dataset("/a");
    f.WriteHeader();
    for (int i = 0; i < 9; ++i) f.Page(0);
    f.Page(0, 3);
    f.Close();
    ExpectEntries(f.path(), {"/a"}, {9 * 512 + 3});
    ExpectEntries(Cut(f.path(), f.records[f.records.size() - 3].end), {"/a"}, {9 * 512 + 3});
  }
}

TEST_F(RuzurVaultReaderTest, LastPageThatCannotBeDecodedFailsTheOpen) {
  RuzurFile f(Path("f"), kIndexStep);
  f.Dataset("/a");
  f.WriteHeader();
  f.Page(0);
  RuzurFile::CloseOptions o;
  o.keep_pages = 0;
  o.extra = {{0, 0}};  // the header stands where the page should be
  f.Close(o);
  EXPECT_EQ(OpenError(f.path()), "12 FileEntry has no data at 0");
}

// Names stored outside their normal form read their own dataset: "" would otherwise read "/",
// whose entries are six times larger than the buffer a caller sizes by "".
TEST_F(RuzurVaultReaderTest, StoredNamesReadTheirOwnDataset) {
  RuzurFile f(Path("f"), kIndexStep);
  f.Dataset("");
  f.Dataset("/");
  f.header().mutable_toc(1)->add_size(3);
  f.header().mutable_toc(1)->add_size(2);
  f.WriteHeader();
  f.Page(0, 2);
  f.Page(1, 12);
  f.Close();
  std::unique_ptr<RuzurVaultReader> reader;
  ASSERT_TRUE(Open(f.path(), &reader).ok());
  ASSERT_EQ(reader->datasets_.at("").sizes[0], 2u);
  ASSERT_EQ(reader->datasets_.at("/").sizes[0], 2u);
  std::vector<double> out(3, -1.0);
  ASSERT_TRUE(reader->Read("", 0, 2, out.data()).ok());
  EXPECT_EQ(out, (std::vector<double>{Value(0, 0), Value(0, 1), -1.0}));
}

// Paths that are not regular files are refused before they are opened: a FIFO would wait for a
// writer and /dev/zero would read as endless padding.
TEST_F(RuzurVaultReaderTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("dir"));
  for (const std::string& path : {Path("fifo"), Path("dir"), std::string("/dev/zero")}) {
    if (!fs::exists(path)) continue;
    EXPECT_EQ(OpenError(path), "11 Not a regular file '" + path + "'");
  }
}

// Callers size their buffers by the entry counts the reader reports, so page lists whose
// records are far too small for whole pages must not open: they would claim gigabytes. Pages
// that only the scan finds never get that far: the first that is not a whole page and not its
// dataset's last ends the dataset.
TEST_F(RuzurVaultReaderTest, PagesThatCannotFitTheFileFailTheOpen) {
  struct Row {
    uint32_t bytes_per_page;
    int pages;
    uint32_t index_step;
  } rows[] = {
      {uint32_t{1} << 31, 3, kIndexStep},  // 4 GiB claimed by three one-element pages
      {0, 3000, kIndexStep},               // 49 MB claimed by 3000 one-element 16 KiB pages
      {uint32_t{1} << 31, 3000, 1},        // the same listed by local indexes
      {0, 3000, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes_per_page) + ", index step " +
                 std::to_string(row.index_step));
    const std::string name =
        "f" + std::to_string(row.bytes_per_page) + "_" + std::to_string(row.index_step);
    for (bool close : {true, false}) {
      RuzurFile f(Path(name + (close ? "c" : "o")), row.index_step, row.bytes_per_page);
      f.Dataset("/a");
      f.WriteHeader();
      for (int i = 0; i < row.pages; ++i) f.Page(0, 1);
      close ? f.Close() : f.Finish();
      if (row.index_step == kIndexStep) {
        ExpectEntries(f.path(), {"/a"}, {0});
        continue;
      }
      const uint64_t page_size = row.bytes_per_page == 0 ? kPageSize : row.bytes_per_page;
      const std::string error = OpenError(f.path());
      const std::string tail = " pages of " + std::to_string(page_size) +
                               " bytes cannot fit a file of " + std::to_string(f.size()) + " bytes";
      EXPECT_EQ(error.substr(0, 3), "12 ") << error;
      EXPECT_TRUE(error.size() > tail.size() &&
                  error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
          << error;
    }
  }
  {
    // A global index that lists pages that cannot be: the records are scanned instead.
    RuzurFile f(Path("relisted"), kIndexStep);
    f.Dataset("/a");
    f.Dataset("/b");
    f.WriteHeader();
    const int64_t b = f.Page(1, 10);
    const int64_t a = f.Page(0, 1);
    RuzurFile::CloseOptions o;
    o.keep_pages = 0;
    for (uint64_t k = 1; k <= 30; ++k) o.extra.push_back({0, k});
    o.extra.push_back({0, uint64_t(a)});
    o.extra.push_back({1, uint64_t(b)});
    f.Close(o);
    ExpectEntries(f.path(), {"/a", "/b"}, {1, 10});
  }
  // Pages of 64-bit integers whose deltas all take one byte are as small as sound pages get.
  RuzurFile f(Path("dense"), kIndexStep);
  f.Dataset("/a");
  f.header().mutable_toc(0)->set_type(base::TypeCode::INT64);
  f.WriteHeader();
  for (int i = 0; i < 40; ++i) {
    FileEntry entry;
    for (int k = 1; k < 2048; ++k) entry.mutable_data()->add_longs(1);
    f.AppendRaw(entry.SerializeAsString(), 'D', 0, 2048);
  }
  f.Finish();
  std::unique_ptr<RuzurVaultReader> reader;
  ASSERT_TRUE(Open(f.path(), &reader).ok());
  ASSERT_EQ(reader->datasets_.at("/a").sizes[0], 40u * 2048);
  std::vector<int64_t> values(40 * 2048);
  ASSERT_TRUE(reader->Read("/a", 0, values.size(), values.data()).ok());
  EXPECT_EQ(values.back(), 2047);
}

class ReadTest : public RuzurVaultReaderTest {
 protected:
  void SetUp() override {
    RuzurVaultReaderTest::SetUp();
    RuzurFile f(Path("f"), kIndexStep);
    f.Dataset("/a");
    f.Dataset("/m");
    f.header().mutable_toc(1)->add_size(3);  // rank 2, entries of 3 doubles
    f.WriteHeader();
    f.Page(0);
    f.Page(0, 952);
    f.Page(1, 10);  // three whole entries and one element
    f.Attribute("key", "value");
    f.Close();
    ASSERT_TRUE(Open(f.path(), &reader_).ok());
  }
  std::unique_ptr<RuzurVaultReader> reader_;
};

TEST_F(ReadTest, RangeChecks) {
  constexpr uint64_t k49 = uint64_t{1} << 49;
  struct Row {
    const char* name;
    uint64_t offset;
    uint64_t count;
    const char* result;
    int d;  // dataset whose values an OK row reads
  } rows[] = {
      {"/a", 0, 3000, "OK", 0},
      {"a", 0, 3000, "OK", 0},
      {"//a/", 2990, 10, "OK", 0},
      {"/a", 3000, 0, "OK", 0},
      {"/a", 0, 0, "OK", 0},
      {"/a", 2999, 2, "2 Read too large", 0},
      {"/a", 3001, 0, "2 Read too large", 0},
      {"/a", k49, 0, "2 Read too large", 0},
      {"/a", k49 + 1, 0, "2 Offet 562949953421313", 0},
      {"/a", ~uint64_t{0}, 1, "2 Offet 18446744073709551615", 0},
      {"/a", 0, k49, "2 Read too large", 0},
      {"/a", 0, k49 + 1, "2 Items 562949953421313", 0},
      {"/a", k49, k49, "2 Read too large", 0},
      {"/b", 0, 0, "2 No such dataset '/b'", 0},
      {"b/", 0, 0, "2 No such dataset '/b'", 0},
      {"m", 0, 3, "OK", 1},
      {"/m", 1, 3, "2 Read too large", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.offset) + " " +
                 std::to_string(row.count));
    const uint64_t n = std::min<uint64_t>(row.count, 4000);
    const int d = row.d;
    const uint64_t width = d == 1 ? 3 : 1;
    std::vector<double> out(n * width + 1, -1.0);
    Status s = reader_->Read(row.name, row.offset, row.count, out.data());
    EXPECT_EQ(s.ok() ? "OK" : std::to_string(s.code()) + " " + s.message(), row.result);
    if (s.ok()) {
      for (uint64_t k = 0; k < n * width; ++k) {
        ASSERT_EQ(out[k], Value(d, row.offset * width + k)) << k;
      }
    } else {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == -1.0; }));
    }
    EXPECT_EQ(out.back(), -1.0);  // nothing beyond the range
  }
}

TEST_F(ReadTest, AttributesAndClose) {
  EXPECT_EQ(reader_->format_, "ruzur");
  std::string value = "old";
  Status s = reader_->attribute("missing", &value);
  EXPECT_EQ(s.code(), Status::kInvalidArgument);
  EXPECT_EQ(s.message(), "No such attribute 'missing'");
  EXPECT_EQ(value, "old");
  EXPECT_TRUE(reader_->attribute("key", &value).ok());
  EXPECT_EQ(value, "value");
  EXPECT_EQ(reader_->Append("/a", 1, &value).message(), "Abstract Vault::Append()");
  EXPECT_EQ(reader_->set_attribute("k", "v").message(), "Abstract Vault::set_attribute()");
  EXPECT_EQ(reader_->CreateDataset(DatasetInfo()).message(), "Abstract Vault::CreateDataset()");
  EXPECT_TRUE(reader_->Close().ok());
  EXPECT_TRUE(reader_->closed_);
  double v = 0;
  EXPECT_TRUE(reader_->Read("/a", 2999, 1, &v).ok());
  EXPECT_EQ(v, Value(0, 2999));
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
