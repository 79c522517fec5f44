#include "lib/r4/backend/ruzur/ruzur_vault_reader.h"

#include <algorithm>
#include <utility>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/fs.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/dataset_toc.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

const char* Sign(bool present) { return present ? "+" : "-"; }

// A local index lists, in file order, the Data records written after the previous local index
// ended (`covered_end`) up to the record that crossed the start of its block. Anything else
// found at a local-index block (a piece of the global index in a closed file whose end is
// damaged) would list pages that are already listed or that the scan will find.
bool IsNextLocalIndex(const Index& index, int64_t covered_end, int64_t block_start) {
  if (index.attributes().count(RuzurVault::kGlobalIndexAttribute) != 0) return false;
  uint64_t low = static_cast<uint64_t>(covered_end);
  for (const Index_DataInfo& info : index.data()) {
    if (info.offset() < low || info.offset() >= static_cast<uint64_t>(block_start)) return false;
    low = info.offset() + 1;
  }
  return true;
}

}  // namespace

RuzurVaultReader::RuzurVaultReader(const std::string& path, const OpenOptions& options)
    : Vault(path, kFormatName, options) {}

RuzurVaultReader::~RuzurVaultReader() {
  static_cast<void>(Vault::Close());  // only marks the vault closed
  // Members go in reverse order: attributes, decoders, then the log reader they share.
}

Status RuzurVaultReader::Init() {
  // Opening a FIFO waits for a writer, and a device such as /dev/zero reads as endless padding.
  fs::StatInfo stat;
  Status s = fs::Stat(path_, &stat);
  if (!s.ok()) return s;
  if (!stat.is_regular_file) return Status::IoError("Not a regular file '{0}'", path_);
  log_reader_ = std::make_unique<LogReader>();
  s = log_reader_->Open(path_);
  if (!s.ok()) return s;
  uint64_t index_step = 0;
  s = InitDatasets(&index_step);
  if (!s.ok()) return s;
  s = InitIndex(index_step);
  if (!s.ok()) return s;
  for (auto& named : decoders_) {
    s = named.second->Init();
    if (!s.ok()) return s;
  }
  for (auto& named : datasets_) {
    DatasetInfo& info = named.second;
    uint64_t entry_bytes = 0;
    info.EntryBytes(&entry_bytes);  // checked by InitDatasets
    // Entries without bytes (a 0 in the shape) hold nothing that could be counted.
    info.sizes[0] = entry_bytes == 0 ? 0 : decoders_[named.first]->total_bytes_ / entry_bytes;
  }
  return Status();
}

Status RuzurVaultReader::CheckPageCount() const {
  // Every page but a dataset's last decodes to a whole page, and its record holds at least one
  // byte for each element but the first, elements being 8 bytes at most: page_size <= 8 *
  // (record bytes + 1). Pages whose records could not hold that much would make the datasets
  // claim more entries than the file holds, and callers size their buffers by that claim.
  const uint64_t file_size = static_cast<uint64_t>(log_reader_->file_size());
  unsigned __int128 claimed = 0;
  unsigned __int128 pages = 0;
  for (const auto& named : decoders_) {
    const uint64_t n = named.second->page_offsets_.size();
    pages += n;
    if (n > 1) claimed += static_cast<unsigned __int128>(n - 1) * page_size_;
  }
  if (claimed > 8 * (file_size + pages)) {
    return Status::InvalidFormat("{0} pages of {1} bytes cannot fit a file of {2} bytes",
                                 static_cast<uint64_t>(pages), page_size_, file_size);
  }
  return Status();
}

Status RuzurVaultReader::ReadEntry(FileEntry* entry) {
  std::string record;
  Status s = log_reader_->Read(&record);
  if (!s.ok()) return s;
  if (record.empty()) return Status::InvalidFormat("Empty block");
  entry->Clear();
  if (!entry->ParseFromString(record)) return Status::InvalidFormat("Cannot parse entry");
  return Status();
}

Status RuzurVaultReader::InitDatasets(uint64_t* index_step) {
  FileEntry entry;
  Status s = ReadEntry(&entry);
  if (!s.ok()) return s;
  header_end_ = log_reader_->position();
  if (!entry.has_header()) return Status::InvalidFormat("Expecting header as the first entry");
  const Header& header = entry.header();
  if (header.signatue() != RuzurVault::kHeaderSignature) {
    return Status::InvalidFormat("Bad signature '{0}', expected '{1}'", header.signatue(),
                                 RuzurVault::kHeaderSignature);
  }
  if (header.version_major() > kVersionMajor) {
    return Status::InvalidFormat("Future version detected '{0}' expected '{1}'",
                                 header.version_major(), kVersionMajor);
  }
  page_size_ = header.bytes_per_page() == 0 ? kPageSize : header.bytes_per_page();
  const uint64_t page_size = page_size_;
  for (int i = 0; i < header.toc_size(); ++i) {
    // The writer stores 1 to 3 sizes, distinct names and pages that hold whole elements; a
    // file breaking these could not be indexed or read safely.
    DatasetInfo info;
    s = ReadTocEntry(header.toc(i), page_size, &info);
    if (!s.ok()) return s;
    if (datasets_.count(info.name) != 0) {
      return Status::InvalidFormat("Duplicate field '{0}'", info.name);
    }
    auto decoder = std::make_unique<VaultDecoder>(page_size, log_reader_.get(),
                                                  static_cast<uint32_t>(i), info.type);
    by_id_.push_back(decoder.get());
    decoders_[info.name] = std::move(decoder);
    datasets_[info.name] = std::move(info);
  }
  *index_step = header.index_step();
  return Status();
}

Status RuzurVaultReader::InitIndex(uint64_t index_step) {
  // A damaged global index that lists pages under the wrong dataset would make it claim pages
  // it cannot have; the records themselves still tell.
  if (InitIndexGlobal().ok() && CheckPageCount().ok()) return Status();
  ClearIndex();
  Status s = InitIndexScatter(index_step);
  if (!s.ok()) return s;
  return CheckPageCount();
}

void RuzurVaultReader::ClearIndex() {
  for (auto& named : decoders_) named.second->page_offsets_.clear();
  attributes_.clear();
  attribute_keys_.clear();
}

Status RuzurVaultReader::InitIndexGlobal() {
  Status s = log_reader_->SeekBlock(static_cast<uint64_t>(log_reader_->file_size_in_blocks()));
  if (!s.ok()) return s;
  FileEntry entry;
  s = ReadEntry(&entry);
  if (!s.ok()) return s;
  if (!entry.has_epilogue()) {
    return Status::InvalidFormat("Epilogue not found H{0}D{1}I{2}E{3}", Sign(entry.has_header()),
                                 Sign(entry.has_data()), Sign(entry.has_index()), Sign(false));
  }
  if (entry.epilogue().signatue() != RuzurVault::kEpilogueSignature) {
    return Status::IoError("Corupt epilogue");
  }
  global_index_offset_ = static_cast<int64_t>(entry.epilogue().global_index_offset());
  // An offset beyond the signed range makes the seek fail.
  s = log_reader_->SeekByte(static_cast<int64_t>(entry.epilogue().global_index_offset()));
  if (!s.ok()) return s;
  bool marker_seen = false;
  for (;;) {
    s = ReadEntry(&entry);
    if (!s.ok()) return s;
    if (entry.has_header() || entry.has_data()) {
      return Status::InvalidFormat("Got data or header instead of index");
    }
    if (entry.has_epilogue()) {
      if (marker_seen) return Status();
      return Status::InvalidFormat("Global index marker not found");
    }
    s = ProcessIndexEntry(entry);
    if (!s.ok()) return s;
    if (entry.index().attributes().count(RuzurVault::kGlobalIndexAttribute) != 0) {
      marker_seen = true;
    }
  }
}

Status RuzurVaultReader::InitIndexScatter(uint64_t index_step) {
  // A file system may extend a file before its data reach the disk, so a crash can leave a file
  // that ends in zeros. A record cut there takes its missing bytes from the zeros, and a record
  // whose own last bytes are zeros cannot be told from such a one: pages and local indexes are
  // looked for as if the file were cut where its last run of zeros begins. (The header is read
  // already: a file holding nothing else lists its datasets, without pages.)
  int64_t zeros = 0;
  Status s = log_reader_->FindZeroTail(&zeros);
  if (!s.ok()) return s;
  struct Limit {
    Limit(LogReader* r, int64_t end) : reader(r), size(r->file_size()) { reader->LimitTo(end); }
    ~Limit() { reader->LimitTo(size); }
    LogReader* reader;
    int64_t size;
  } limit(log_reader_.get(), zeros);
  const int64_t blocks = log_reader_->file_size_in_blocks();
  // End of the last local index taken (of the header at first): every Data record before it is
  // listed, none after it.
  int64_t covered_end = header_end_;
  // End of the last index record taken. A record without pages (the attributes of a local index
  // too large for one record, or a piece of the global index of a file cut before its epilogue)
  // says nothing about the Data records before it, so it moves this mark only.
  int64_t taken_end = covered_end;
  // A step of 0 names no local-index block: the scan below then covers the whole file.
  for (int64_t block = static_cast<int64_t>(index_step); index_step != 0 && block < blocks;
       block += static_cast<int64_t>(index_step)) {
    const int64_t block_start = block * kBlockSize;
    // A local index follows the Data record that crosses a block; when the header or the last
    // local index (one with large attributes) crosses it instead, the block has none.
    if (taken_end > block_start) continue;
    if (!log_reader_->SeekBlock(static_cast<uint64_t>(block)).ok()) break;
    // A read that fails here means the file ends before this block's local index is complete
    // (or is damaged there): the scan from covered_end finds what it lacks.
    FileEntry entry;
    if (!ReadEntry(&entry).ok()) break;
    if (!entry.has_index()) {
      if (!ReadEntry(&entry).ok()) break;
      if (!entry.has_index()) return Status::InvalidFormat("Cannot find index at block {0}", block);
    }
    // One record that spans several local-index blocks is found at each of them.
    if (log_reader_->position() <= taken_end) continue;
    const int64_t end = log_reader_->position();
    // Bad dataset ids and offsets fail the open as they would while processing.
    for (const Index_DataInfo& info : entry.index().data()) {
      s = CheckListedPage(info);
      if (!s.ok()) return s;
    }
    if (!IsNextLocalIndex(entry.index(), covered_end, block_start)) break;
    s = ProcessIndexEntry(entry);
    if (!s.ok()) return s;
    taken_end = end;
    const bool lists_pages = entry.index().data_size() > 0;
    // The attributes of a local index too large for one record follow it in records of their
    // own, which need not begin at a local-index block. No page lies between them.
    while (ReadEntry(&entry).ok() && entry.has_index() && entry.index().data_size() == 0 &&
           entry.index().attributes().count(RuzurVault::kGlobalIndexAttribute) == 0) {
      s = ProcessIndexEntry(entry);
      if (!s.ok()) return s;
      taken_end = log_reader_->position();
    }
    if (lists_pages) covered_end = taken_end;
  }
  if (options_.flags.rfind("full", 0) == 0) return Status();

  // The records after the last local index taken, or after the header when none was taken.
  s = log_reader_->SeekByte(covered_end);
  if (!s.ok()) return s;
  // Nothing but the global index follows the last Data record, so an Index record where a sound
  // epilogue says the global index begins ends the scan. Any other record there is either one
  // whose offset damage wrote into the epilogue (a page, say), and then the global index with
  // its marker follows, or the global index damaged into something else (a page, say), which no
  // marker follows: the pages listed from there on are then taken back at the end.
  std::vector<size_t> listed_before;
  // The pages found here are decoded only when read. A page that would not decode in its place
  // (one that decodes to more than a page, or to less than a whole page and is not its
  // dataset's last) ends its dataset where it stands, as a cut would: pages have no gaps.
  std::vector<bool> ended(by_id_.size(), false);
  std::vector<bool> short_last(by_id_.size(), false);
  for (;;) {
    const int64_t position = log_reader_->position();
    FileEntry entry;
    if (!ReadEntry(&entry).ok()) break;
    if (position == global_index_offset_) {
      if (entry.has_index()) break;
      for (const VaultDecoder* decoder : by_id_) {
        listed_before.push_back(decoder->page_offsets_.size());
      }
    }
    if (entry.has_index() &&
        entry.index().attributes().count(RuzurVault::kGlobalIndexAttribute) != 0) {
      listed_before.clear();
    }
    if (!entry.has_data()) continue;
    const uint32_t id = entry.data().dataset_id();
    if (id >= by_id_.size()) break;
    if (ended[id]) continue;
    std::vector<int64_t>& pages = by_id_[id]->page_offsets_;
    const uint64_t size = by_id_[id]->DecodedSize(entry.data());
    if (short_last[id]) pages.pop_back();
    if (short_last[id] || size > page_size_) {
      ended[id] = true;
      continue;
    }
    pages.push_back(position);
    short_last[id] = size != page_size_;
  }
  for (size_t i = 0; i < listed_before.size(); ++i) {
    if (listed_before[i] < by_id_[i]->page_offsets_.size()) {
      by_id_[i]->page_offsets_.resize(listed_before[i]);
    }
  }
  return Status();
}

Status RuzurVaultReader::CheckListedPage(const Index_DataInfo& info) const {
  if (info.dataset_id() >= by_id_.size()) {
    return Status::InvalidFormat("Unknown dataset_id {0}", info.dataset_id());
  }
  if (info.offset() >= static_cast<uint64_t>(log_reader_->file_size())) {
    return Status::InvalidFormat("Invalid offset");
  }
  return Status();
}

Status RuzurVaultReader::ProcessIndexEntry(const FileEntry& entry) {
  if (!entry.has_index()) {
    return Status::InvalidFormat("Cannot find index in FileEntry H{0}D{1}I{2}E{3}",
                                 Sign(entry.has_header()), Sign(entry.has_data()), Sign(false),
                                 Sign(entry.has_epilogue()));
  }
  for (const Index_DataInfo& info : entry.index().data()) {
    Status s = CheckListedPage(info);
    if (!s.ok()) return s;
    std::vector<int64_t>& pages = by_id_[info.dataset_id()]->page_offsets_;
    // Pages follow each other in the file; an offset that does not would list a page twice or
    // out of order.
    if (!pages.empty() && static_cast<int64_t>(info.offset()) <= pages.back()) {
      return Status::InvalidFormat("Invalid offset");
    }
    pages.push_back(static_cast<int64_t>(info.offset()));
  }
  // The map iterates in no fixed order; listings come out the same every time in key order.
  using Attribute = google::protobuf::Map<std::string, std::string>::value_type;
  std::vector<const Attribute*> sorted;
  sorted.reserve(entry.index().attributes().size());
  for (const auto& attribute : entry.index().attributes()) {
    if (attribute.first != RuzurVault::kGlobalIndexAttribute) sorted.push_back(&attribute);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Attribute* a, const Attribute* b) { return a->first < b->first; });
  for (const Attribute* attribute : sorted) {
    attributes_[attribute->first] = attribute->second;
    attribute_keys_.push_back(attribute->first);
  }
  return Status();
}

Status RuzurVaultReader::Read(const std::string& name, size_t offset, size_t count, void* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Callers size `out` by the listed dataset that the name reaches.
  const auto found = FindDataset(name);
  if (found == datasets_.end()) return NoSuchDataset(NormalDatasetName(name));
  const DatasetInfo& info = found->second;
  if (!info.valid()) return NoSuchDataset(found->first);
  Status s = CheckReadRange(offset, count, info.sizes[0]);
  if (!s.ok()) return s;
  uint64_t entry_bytes = 0;
  info.EntryBytes(&entry_bytes);  // checked by InitDatasets
  // Within sizes[0] entries the byte range stays inside the dataset's decoded length.
  return decoders_[found->first]->Decode(static_cast<int64_t>(entry_bytes * offset),
                                         entry_bytes * count, out);
}

Status RuzurVaultReader::attribute(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = attributes_.find(key);
  if (found == attributes_.end()) return NoSuchAttribute(key);
  *value = found->second;
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
