#include "lib/r4/backend/ruzur/helpers.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "lib/r4/backend/ruzur/log_format.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

using google::protobuf::io::CodedOutputStream;

// Bytes one attribute map entry adds to a serialized Index (key and value are always written).
size_t AttributeSize(const std::string& key, const std::string& value) {
  return LengthDelimitedSize(LengthDelimitedSize(key.size()) + LengthDelimitedSize(value.size()));
}

size_t DataInfoSize(const Index_DataInfo& info) {
  size_t body = 0;
  if (info.dataset_id() != 0) body += 1 + CodedOutputStream::VarintSize32(info.dataset_id());
  if (info.offset() != 0) body += 1 + CodedOutputStream::VarintSize64(info.offset());
  return LengthDelimitedSize(body);
}

// Serialized size of a FileEntry whose Index payload is `index_size` bytes long. The estimate
// ignores tags and lengths, so many short attributes can serialize to more than the block log
// takes while the estimate stays below the threshold; this exact size, tracked beside it, cuts
// such a record early.
size_t RecordSize(size_t index_size) { return LengthDelimitedSize(index_size); }

// Adds the attributes of `from`, in its map's order, to the Index of `*w`, whose Index payload
// serializes to `*exact` bytes so far (DataInfo entries that stay in the first record, say).
// Before an attribute that would take the record past what the block log accepts, or its keys
// and values past `estimate_limit` bytes, `*w` is appended to `*records` and starts afresh; a
// record that holds nothing yet is never closed, so an attribute too large for any record goes
// into one of its own. The last record stays in `*w`, `*exact` its size.
void PackAttributes(const Index& from, size_t estimate_limit, FileEntry* w, size_t* exact,
                    std::vector<std::string>* records) {
  size_t a = 0;
  for (const auto& kv : from.attributes()) {
    const size_t m = kv.first.size() + kv.second.size();
    const size_t s = AttributeSize(kv.first, kv.second);
    if (*exact > 0 && (a + m > estimate_limit || RecordSize(*exact + s) > kMaxRecordSize)) {
      records->push_back(w->SerializeAsString());
      w->Clear();
      a = 0;
      *exact = 0;
    }
    (*w->mutable_index()->mutable_attributes())[kv.first] = kv.second;
    a += m;
    *exact += s;
  }
}

}  // namespace

size_t LengthDelimitedSize(size_t body) { return 1 + CodedOutputStream::VarintSize64(body) + body; }

size_t EstimateEntrySize(const FileEntry& entry) {
  switch (entry.payload_case()) {
    case FileEntry::kData: {
      const Data& data = entry.data();
      return 8 * (size_t(data.doubles_size()) + size_t(data.longs_size())) +
             4 * (size_t(data.floats_size()) + size_t(data.integers_size()));
    }
    case FileEntry::kIndex: {
      const Index& index = entry.index();
      size_t size = kDataInfoEstimate * size_t(index.data_size());
      for (const auto& kv : index.attributes()) size += kv.first.size() + kv.second.size();
      return size;
    }
    default:
      return 0;
  }
}

std::vector<std::string> SerializeLargeEntry(const FileEntry& entry) {
  std::vector<std::string> records;
  // The estimate ignores tags and lengths: many short attributes can stay below the threshold
  // and still make a record larger than the block log takes.
  if (entry.payload_case() != FileEntry::kIndex ||
      (EstimateEntrySize(entry) <= kLargeEntryThreshold &&
       RecordSize(entry.index().ByteSizeLong()) <= kMaxRecordSize)) {
    records.push_back(entry.SerializeAsString());
    return records;
  }
  const Index& index = entry.index();
  FileEntry w;

  // Attribute records; an attribute of empty key and value still counts, so it is never dropped.
  size_t exact = 0;  // serialized size of w's Index payload
  PackAttributes(index, kLargeEntryThreshold, &w, &exact, &records);
  if (exact > 0) records.push_back(w.SerializeAsString());
  w.Clear();

  // Data records: each is closed after the entry that takes its estimate past the threshold.
  size_t d = 0;
  exact = 0;
  for (const Index_DataInfo& info : index.data()) {
    const size_t s = DataInfoSize(info);
    if (d != 0 && RecordSize(exact + s) > kMaxRecordSize) {
      records.push_back(w.SerializeAsString());
      w.Clear();
      d = 0;
      exact = 0;
    }
    Index_DataInfo* copy = w.mutable_index()->add_data();
    copy->set_dataset_id(info.dataset_id());
    copy->set_offset(info.offset());
    d += kDataInfoEstimate;
    exact += s;
    if (d > kLargeEntryThreshold) {
      records.push_back(w.SerializeAsString());
      w.Clear();
      d = 0;
      exact = 0;
    }
  }
  if (d != 0) records.push_back(w.SerializeAsString());
  return records;
}

std::vector<std::string> SerializeLocalIndex(const FileEntry& local) {
  std::vector<std::string> records;
  std::string whole = local.SerializeAsString();
  if (whole.size() <= kMaxRecordSize) {
    records.push_back(std::move(whole));
    return records;
  }
  FileEntry w;
  *w.mutable_index()->mutable_data() = local.index().data();
  size_t exact = w.index().ByteSizeLong();
  PackAttributes(local.index(), std::numeric_limits<size_t>::max(), &w, &exact, &records);
  if (exact > 0) records.push_back(w.SerializeAsString());
  return records;
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
