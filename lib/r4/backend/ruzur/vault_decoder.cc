#include "lib/r4/backend/ruzur/vault_decoder.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/pages_io_plan.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Element 0 is the low bits of the seed; each delta's low bits are added with wrapping at the
// element width U, so the signed and unsigned types of one width decode alike.
template <typename U, typename D>
void UnpackIntegers(int64_t seed, const google::protobuf::RepeatedField<D>& deltas, char* out) {
  U v = static_cast<U>(seed);
  std::memcpy(out, &v, sizeof(U));
  const D* d = deltas.data();
  const int n = deltas.size();
  for (int i = 0; i < n; ++i) {
    v = static_cast<U>(v + static_cast<U>(d[i]));
    std::memcpy(out + (static_cast<size_t>(i) + 1) * sizeof(U), &v, sizeof(U));
  }
}

template <typename F>
void CopyValues(const google::protobuf::RepeatedField<F>& values, char* out) {
  if (values.empty()) return;
  std::memcpy(out, values.data(), values.size() * sizeof(F));
}

// Writes the decoded bytes of a page of type `type` to `out`.
void Unpack(base::TypeId type, const Data& data, char* out) {
  switch (type) {
    case base::kInt8:
    case base::kUint8:
      UnpackIntegers<uint8_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt16:
    case base::kUint16:
      UnpackIntegers<uint16_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt32:
    case base::kUint32:
      UnpackIntegers<uint32_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt64:
    case base::kUint64:
      UnpackIntegers<uint64_t>(data.seed(), data.longs(), out);
      break;
    case base::kSingle:
      CopyValues(data.floats(), out);
      break;
    case base::kDouble:
      CopyValues(data.doubles(), out);
      break;
    default:
      break;
  }
}

// Consecutive pages share one pipeline item up to this many pages, or until their records (and
// those of other datasets between them) reach this many bytes.
constexpr uint64_t kMaxPagesPerItem = 32;
constexpr size_t kMaxBytesPerItem = 256 << 10;

}  // namespace

VaultDecoder::VaultDecoder(size_t page_size, LogReader* log_reader, uint32_t dataset_id,
                           base::TypeId type)
    : page_size_(page_size), log_reader_(log_reader), dataset_id_(dataset_id), type_(type) {}

VaultDecoder::~VaultDecoder() = default;

int64_t VaultDecoder::page_offset(int64_t page) const {
  if (page < 0 || static_cast<uint64_t>(page) >= page_offsets_.size()) return -1;
  return page_offsets_[static_cast<size_t>(page)];
}

Status VaultDecoder::Init() {
  total_bytes_ = 0;
  if (page_offsets_.empty()) return Status();
  const size_t last = page_offsets_.size() - 1;
  std::string raw;
  Status s = ReadRawEntry(last, &raw);
  if (!s.ok()) return s;
  // The last page's length is all that is wanted of it: checked, not decoded.
  uint64_t size = 0;
  s = DecodeRecord(static_cast<int64_t>(last), raw.data(), raw.size(), PageTarget(), &size);
  if (!s.ok()) return s;
  total_bytes_ = last * page_size_ + size;
  return Status();
}

Status VaultDecoder::ReadRawEntry(size_t page, std::string* raw) {
  if (page >= page_offsets_.size()) {
    return Status::InvalidFormat("No page {0} in dataset {1} of {2} pages", page, dataset_id_,
                                 page_offsets_.size());
  }
  Status s = log_reader_->SeekByte(page_offsets_[page]);
  if (!s.ok()) return s;
  s = log_reader_->Read(raw);
  if (!s.ok()) return s;
  return CheckRecordEnd(page, log_reader_->position());
}

Status VaultDecoder::CheckRecordEnd(uint64_t page, int64_t end) const {
  // The writer lists each page where its record begins, after the record of the page before.
  // Growing offsets listed inside a record would all read the one record that follows it, again
  // for each page: a small damaged index could make a read take time quadratic in the file size.
  // (Lists that do not grow come from no reader; such a page fails its own decoding.)
  if (page + 1 < page_offsets_.size() && page_offsets_[page] < page_offsets_[page + 1] &&
      end > page_offsets_[page + 1]) {
    return Status::InvalidFormat(
        "Record of page {0} of dataset {1} ends at {2}, beyond the next page at {3}", page,
        dataset_id_, end, page_offsets_[page + 1]);
  }
  return Status();
}

Status VaultDecoder::Parse(int64_t page, const char* raw, size_t raw_size, FileEntry* entry,
                           uint64_t* decoded_size) const {
  const int64_t offset = page_offset(page);
  // Records stay below 2^24 bytes, so their size fits the parser's int.
  if (!entry->ParseFromArray(raw, static_cast<int>(raw_size))) {
    return Status::InvalidFormat("Error parsing FileEntry at 0x{0:X} of size 0x{1:X}", offset,
                                 static_cast<uint64_t>(raw_size));
  }
  if (!entry->has_data()) return Status::InvalidFormat("FileEntry has no data at {0}", offset);
  const Data& data = entry->data();
  if (data.dataset_id() != dataset_id_) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} has invalid dataset_id {1} (expected {2})", offset,
        data.dataset_id(), dataset_id_);
  }
  uint64_t size = 0;
  switch (type_) {
    case base::kInt8:
    case base::kUint8:
    case base::kInt16:
    case base::kUint16:
    case base::kInt32:
    case base::kUint32:
      size = (static_cast<uint64_t>(data.integers_size()) + 1) * base::sizeof_type_id(type_);
      break;
    case base::kInt64:
    case base::kUint64:
      size = (static_cast<uint64_t>(data.longs_size()) + 1) * 8;
      break;
    case base::kSingle:
      size = static_cast<uint64_t>(data.floats_size()) * 4;
      break;
    case base::kDouble:
      size = static_cast<uint64_t>(data.doubles_size()) * 8;
      break;
    default:
      return Status::Make(Status::kInvalidArgument, "Unsupported datatype {0}",
                          base::TypeIdToString(type_));
  }
  // No page of a sound file is longer; refusing here also bounds what a damaged record with huge
  // counts can make us allocate.
  if (size > page_size_) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} decodes to {1} bytes, more than a page of {2}", offset, size,
        page_size_);
  }
  *decoded_size = size;
  return Status();
}

Status VaultDecoder::DecodeRecord(int64_t page, const char* raw, size_t raw_size,
                                  const PageTarget& target, uint64_t* decoded_size) const {
  FileEntry entry;
  uint64_t size = 0;
  Status s = Parse(page, raw, raw_size, &entry, &size);
  if (!s.ok()) return s;
  if (target.dest != nullptr) {
    const int64_t offset = page_offset(page);
    // The page lookup and the copy rely on every page but the last being exactly one page long.
    if (static_cast<uint64_t>(page) + 1 < page_offsets_.size() && size != page_size_) {
      return Status::InvalidFormat(
          "FileEntry at offset {0} decodes to {1} bytes, not a whole page of {2}", offset, size,
          page_size_);
    }
    if (target.end > size) {
      return Status::InvalidFormat(
          "FileEntry at offset {0} decodes to {1} bytes, short of the {2} bytes wanted", offset,
          size, target.end);
    }
  }
  if (decoded_size != nullptr) *decoded_size = size;

  const Data& data = entry.data();
  if (target.page != nullptr) {
    target.page->resize(size);
    Unpack(type_, data, target.page->data());
  }
  if (target.dest == nullptr) return Status();
  if (target.begin == 0 && target.end == size) {
    // A whole page goes straight into place.
    Unpack(type_, data, target.dest);
  } else {
    std::string whole(size, '\0');
    Unpack(type_, data, whole.data());
    std::memcpy(target.dest, whole.data() + target.begin, target.end - target.begin);
  }
  return Status();
}

Status VaultDecoder::DecodePage(int64_t page, const std::string& raw, std::string* out) {
  PageTarget target;
  target.page = out;
  return DecodeRecord(page, raw.data(), raw.size(), target, nullptr);
}

Status VaultDecoder::Decode(int64_t offset, uint64_t count, void* dest) {
  const internal::PagesIOPlan plan(total_bytes_, page_size_, static_cast<uint64_t>(offset), count);
  if (offset < 0 || !plan.valid) {
    return Status::Make(Status::kInvalidArgument,
                        "Decode of {0} bytes at {1} beyond the {2} bytes of dataset {3}", count,
                        offset, total_bytes_, dataset_id_);
  }
  const uint64_t parts = plan.full_pages + (plan.head.page != plan.kAbsent ? 1 : 0) +
                         (plan.tail.page != plan.kAbsent ? 1 : 0);
  if (parts == 0) return Status();

  char* const out = static_cast<char*>(dest);
  const uint64_t pages = page_offsets_.size();
  uint64_t k = 0;
  Status read_status;
  Status decode_status;

  // Decodes one part from its record `raw` of `raw_size` bytes into place.
  auto decode_part = [this, out](const PipeData& item, const char* raw, size_t raw_size) -> Status {
    PageTarget target;
    target.dest = out + item.out_offset;
    target.begin = item.begin;
    target.end = item.end;
    return DecodeRecord(static_cast<int64_t>(item.page), raw, raw_size, target, nullptr);
  };

  // Only the frame stage reads through the LogReader, so after a read the position is known: a
  // record that follows straight on is read without a seek.
  // -1 marks an unknown position, which a damaged offset of -1 must not match.
  int64_t position = -1;
  auto read_part = [this, &position](uint64_t page, std::string* raw) -> Status {
    Status s;
    if (position >= 0 && page < page_offsets_.size() && page_offsets_[page] == position) {
      s = log_reader_->Read(raw);
      if (s.ok()) s = CheckRecordEnd(page, log_reader_->position());
    } else {
      s = ReadRawEntry(static_cast<size_t>(page), raw);
    }
    position = s.ok() ? log_reader_->position() : -1;
    return s;
  };

  // Handing an item from stage to stage costs more than reading a page, so consecutive pages
  // travel in groups; a short range still spreads over every thread.
  const size_t threads = static_cast<size_t>(tbb::info::default_concurrency());
  const uint64_t per_item =
      std::max<uint64_t>(1, std::min(kMaxPagesPerItem, parts / (2 * threads)));

  // Items go back to the plan stage once collected, so their buffers are allocated once per
  // call, not once per page. The plan and the collect stage may run at the same time.
  struct Item {
    std::vector<PipeData> parts;  // the first `size` are in use
    size_t size = 0;
    // The first `span_parts` parts come from the bytes [span_begin, span_begin + span_size) of
    // the file, read in one go into `span` (of `span_capacity` bytes); `pieces` tells where
    // their record payloads lie in it. The first `found` of them were found there; the others
    // are read one at a time.
    int64_t span_begin = 0;
    size_t span_size = 0;
    size_t span_parts = 0;
    size_t found = 0;
    std::unique_ptr<char[]> span;
    size_t span_capacity = 0;
    std::vector<RecordPiece> pieces;
    // Per part: its first piece and number of pieces; no pieces when the record is in `raw`.
    std::vector<std::pair<size_t, size_t>> views;
  };
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Item>> items;  // owns every item, also if the pipeline throws
  std::vector<Item*> idle;
  auto take = [&]() -> Item* {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (idle.empty()) {
      items.push_back(std::make_unique<Item>());
      items.back()->parts.resize(per_item);
      items.back()->views.resize(per_item);
      return items.back().get();
    }
    Item* item = idle.back();
    idle.pop_back();
    return item;
  };
  auto give_back = [&](Item* item) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    idle.push_back(item);
  };

  // Starts the next part of `item` from part k of the plan.
  auto next_part = [&](Item* item) {
    const internal::PagesIOPlan::PageRange part = plan(k++);
    PipeData& data = item->parts[item->size];
    data.page = part.page;
    data.begin = part.begin;
    data.end = part.end;
    data.out_offset = part.out_offset;
    data.status = Status();
    item->views[item->size] = {0, 0};
    ++item->size;
  };

  // Plans the records of the parts from k on as one span: the bytes from the first part's
  // record to the record of the page after the last part, as long as the page offsets grow and
  // the bytes fit an item (records of other datasets between ours are read along and passed
  // over). A part that cannot start a span is read alone.
  auto plan_span = [&](Item* item) {
    size_t run = 0;
    int64_t begin = -1;
    int64_t end = -1;
    while (k + run < parts && run < per_item) {
      const uint64_t page = plan(k + run).page;
      if (page >= pages || page + 1 == pages) break;
      const int64_t at = page_offsets_[page];
      const int64_t next = page_offsets_[page + 1];
      if (run == 0) {
        if (at < 0) break;
        begin = at;
      } else if (at != end) {
        break;
      }
      if (next <= at || static_cast<uint64_t>(next - begin) > kMaxBytesPerItem) break;
      end = next;
      ++run;
    }
    item->span_parts = run;
    item->found = 0;
    item->pieces.clear();
    if (run == 0) {
      next_part(item);
      return;
    }
    item->span_begin = begin;
    item->span_size = static_cast<size_t>(end - begin);
    for (size_t i = 0; i < run; ++i) next_part(item);
  };

  // Serial, in plan order, and no work per byte: only plans what the next stages read.
  std::atomic<bool> stop{false};
  auto plan_stage = [&](tbb::flow_control& fc) -> Item* {
    if (k >= parts || stop.load(std::memory_order_relaxed)) {
      fc.stop();
      return nullptr;
    }
    Item* item = take();
    item->size = 0;
    plan_span(item);
    return item;
  };
  // Reads a span with pread, which leaves the stream alone, so spans are read on every thread,
  // and finds its records by their framing headers; the decode stage joins the fragments. A
  // record the span cannot give, or a failing read, is left to the frame stage.
  auto span_stage = [&](Item* item) -> Item* {
    if (item->span_parts == 0) return item;
    // Sized by the first span the item carries: the spans of one request are alike.
    if (item->span_capacity < item->span_size) {
      item->span.reset(new char[item->span_size]);
      item->span_capacity = item->span_size;
    }
    const char* span = item->span.get();
    if (!log_reader_->ReadAt(item->span_begin, item->span.get(), item->span_size).ok()) {
      return item;
    }
    for (size_t i = 0; i < item->span_parts; ++i) {
      const size_t first = item->pieces.size();
      const uint64_t page = item->parts[i].page;
      if (!FindRecord(span, item->span_size, item->span_begin, page_offsets_[page], &item->pieces)
               .ok()) {
        break;
      }
      // Reading the record alone reports one that runs past the next page.
      const RecordPiece& last = item->pieces.back();
      if (!CheckRecordEnd(page, item->span_begin + static_cast<int64_t>(last.offset + last.size))
               .ok()) {
        item->pieces.resize(first);
        break;
      }
      item->views[i] = {first, item->pieces.size() - first};
      item->found = i + 1;
    }
    return item;
  };
  // Reads the records not found in a span one after another in plan order, which gives each
  // record, or the failure that reading the pages one at a time would have given. A read failure
  // ends the input; the pages before it still go on, none after it.
  auto frame_stage = [&](Item* item) -> Item* {
    if (!read_status.ok()) {
      item->size = 0;
      return item;
    }
    for (size_t i = item->found; i < item->size; ++i) {
      PipeData& data = item->parts[i];
      Status s = read_part(data.page, &data.raw);
      if (!s.ok()) {
        read_status = std::move(s);
        stop.store(true, std::memory_order_relaxed);
        item->size = i;
        break;
      }
    }
    return item;
  };
  auto decode_stage = [&](Item* item) -> Item* {
    for (size_t i = 0; i < item->size; ++i) {
      PipeData& data = item->parts[i];
      const std::pair<size_t, size_t> view = item->views[i];
      if (view.second == 1) {
        const RecordPiece& piece = item->pieces[view.first];
        data.status = decode_part(data, item->span.get() + piece.offset, piece.size);
        continue;
      }
      if (view.second > 1) {
        data.raw.clear();
        for (size_t j = view.first; j < view.first + view.second; ++j) {
          const RecordPiece& piece = item->pieces[j];
          data.raw.append(item->span.get() + piece.offset, piece.size);
        }
      }
      data.status = decode_part(data, data.raw.data(), data.raw.size());
      // A damaged file may hold huge records; their buffers are not kept for reuse.
      if (data.raw.capacity() > kMaxBytesPerItem) std::string().swap(data.raw);
    }
    return item;
  };
  // Sees the items in input order, so the failure kept is that of the lowest page.
  auto collect_stage = [&](Item* item) {
    for (size_t i = 0; i < item->size; ++i) {
      Status& status = item->parts[i].status;
      if (!status.ok() && decode_status.ok()) decode_status = std::move(status);
    }
    give_back(item);
  };

  // The arena lets the pipeline use every thread TBB offers, also when Decode is called from
  // inside another arena's task.
  tbb::task_arena arena;
  arena.execute([&] {
    const uint64_t tokens = 4 * threads;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order, plan_stage) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel, span_stage) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::serial_in_order, frame_stage) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel, decode_stage) &
            tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, collect_stage));
  });
  if (!read_status.ok()) return read_status;
  return decode_status;
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
