#include "lib/r4/backend/ruzur/vault_decoder.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/r4/backend/ruzur/item_pool.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/page_codec.h"
#include "lib/r4/pages_io_plan.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Consecutive pages share one pipeline item up to this many pages, or until their records (and
// those of other datasets between them) reach this many bytes.
constexpr uint64_t kMaxPagesPerItem = 32;
constexpr size_t kMaxBytesPerItem = 256 << 10;

// Up to this many pages a request is served on the calling thread: waking the pipeline's
// threads costs more than decoding them.
constexpr uint64_t kDirectParts = 4;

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

Status VaultDecoder::DecodeRecord(int64_t page, const char* raw, size_t raw_size,
                                  const PageTarget& target, uint64_t* decoded_size) const {
  PageReader reader;
  const bool read = reader.Read(raw, raw_size, type_);
  PageContext context;
  context.offset = page_offset(page);
  context.dataset_id = dataset_id_;
  context.type = type_;
  context.page_size = page_size_;
  if (target.dest != nullptr) {
    context.whole = static_cast<uint64_t>(page) + 1 < page_offsets_.size();
    context.end = target.end;
  }
  uint64_t size = 0;
  Status s = CheckPageRecord(reader, read, raw_size, context, &size);
  if (!s.ok()) return s;
  if (decoded_size != nullptr) *decoded_size = size;
  if (target.page != nullptr) {
    target.page->resize(size);
    reader.Decode(0, size, target.page->data());
  }
  if (target.dest != nullptr) reader.Decode(target.begin, target.end, target.dest);
  return Status();
}

Status VaultDecoder::DecodePage(int64_t page, const std::string& raw, std::string* out) {
  PageTarget target;
  target.page = out;
  return DecodeRecord(page, raw.data(), raw.size(), target, nullptr);
}

// One Decode call. Items of consecutive parts of the plan pass five stages:
//
//   Plan       serial, in plan order   takes the next parts and plans the span of file bytes
//                                      that holds their records
//   ReadSpan   parallel                reads the span and finds the records in it
//   ReadFrames serial, in plan order   reads alone each record the span did not give
//   Decode     parallel                decodes the pages and copies the wanted bytes
//   Collect    serial, in plan order   keeps the first failure and gives the item back
//
// Each part carries its own status, so that no stage needs a lock to report a failure.
class VaultDecoder::Request {
 public:
  // `plan` is valid and has parts; `dest` holds the plan's count bytes.
  Request(VaultDecoder* decoder, const internal::PagesIOPlan& plan, char* dest);

  // Runs the pipeline on an arena of its own. Returns the read failure if there was one, else
  // the decoding failure of the lowest page.
  Status Run();

 private:
  struct Item {
    explicit Item(size_t max_parts) : parts(max_parts), views(max_parts) {}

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

  // The stages.
  Item* Plan(tbb::flow_control& fc);
  Item* ReadSpan(Item* item) const;
  Item* ReadFrames(Item* item);
  Item* Decode(Item* item) const;
  void Collect(Item* item);

  // Plans the parts from next_ on into `item`.
  void PlanSpan(Item* item);
  // Adds part next_ of the plan to `item`.
  void AddPart(Item* item);
  // Decodes `part` from its record, the `raw_size` bytes at `raw`, into dest_.
  Status DecodePart(const PipeData& part, const char* raw, size_t raw_size) const;

  VaultDecoder* const decoder_;
  const internal::PagesIOPlan plan_;
  char* const dest_;
  const uint64_t parts_;
  const size_t threads_;
  const uint64_t per_item_;
  // Items go back to the plan stage once collected, so their buffers are allocated once per
  // request, not once per page.
  ItemPool<Item> pool_;
  uint64_t next_ = 0;              // the plan stage's own
  std::atomic<bool> stop_{false};  // set by the frame stage, ends the plan stage
  Status read_status_;             // the frame stage's own
  Status decode_status_;           // the collect stage's own
};

VaultDecoder::Request::Request(VaultDecoder* decoder, const internal::PagesIOPlan& plan, char* dest)
    : decoder_(decoder),
      plan_(plan),
      dest_(dest),
      parts_(plan.parts()),
      threads_(static_cast<size_t>(tbb::info::default_concurrency())),
      // Handing an item from stage to stage costs more than reading a page, so consecutive
      // pages travel in groups; a short range still spreads over every thread.
      per_item_(std::max<uint64_t>(1, std::min(kMaxPagesPerItem, parts_ / (2 * threads_)))) {}

Status VaultDecoder::Request::Run() {
  // The arena lets the pipeline use every thread TBB offers, also when Decode is called from
  // inside another arena's task.
  tbb::task_arena arena;
  arena.execute([this] {
    const size_t tokens = 4 * threads_;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                      [this](tbb::flow_control& fc) { return Plan(fc); }) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                           [this](Item* item) { return ReadSpan(item); }) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::serial_in_order,
                                           [this](Item* item) { return ReadFrames(item); }) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                           [this](Item* item) { return Decode(item); }) &
            tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order,
                                          [this](Item* item) { Collect(item); }));
  });
  if (!read_status_.ok()) return read_status_;
  return decode_status_;
}

// No work per byte: only plans what the next stages read.
VaultDecoder::Request::Item* VaultDecoder::Request::Plan(tbb::flow_control& fc) {
  if (next_ >= parts_ || stop_.load(std::memory_order_relaxed)) {
    fc.stop();
    return nullptr;
  }
  Item* item = pool_.Take(per_item_);
  item->size = 0;
  PlanSpan(item);
  return item;
}

// The span runs from the first part's record to the record of the page after the last part, as
// long as the page offsets grow and the bytes fit an item (records of other datasets between
// ours are read along and passed over). A part that cannot start a span is read alone.
void VaultDecoder::Request::PlanSpan(Item* item) {
  const std::vector<int64_t>& offsets = decoder_->page_offsets_;
  const uint64_t pages = offsets.size();
  size_t run = 0;
  int64_t begin = -1;
  int64_t end = -1;
  while (next_ + run < parts_ && run < per_item_) {
    const uint64_t page = plan_(next_ + run).page;
    if (page >= pages || page + 1 == pages) break;
    const int64_t at = offsets[page];
    const int64_t next = offsets[page + 1];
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
    AddPart(item);
    return;
  }
  item->span_begin = begin;
  item->span_size = static_cast<size_t>(end - begin);
  for (size_t i = 0; i < run; ++i) AddPart(item);
}

void VaultDecoder::Request::AddPart(Item* item) {
  const internal::PagesIOPlan::PageRange range = plan_(next_++);
  PipeData& part = item->parts[item->size];
  part.page = range.page;
  part.begin = range.begin;
  part.end = range.end;
  part.out_offset = range.out_offset;
  part.status = Status();
  item->views[item->size] = {0, 0};
  ++item->size;
}

// Reads with pread, which leaves the reader's stream alone, so spans are read on every thread,
// and finds the records by their framing headers; the decode stage joins the fragments. A record
// the span cannot give, or a failing read, is left to the frame stage.
VaultDecoder::Request::Item* VaultDecoder::Request::ReadSpan(Item* item) const {
  if (item->span_parts == 0) return item;
  // Sized by the first span the item carries: the spans of one request are alike.
  if (item->span_capacity < item->span_size) {
    item->span.reset(new char[item->span_size]);
    item->span_capacity = item->span_size;
  }
  char* const span = item->span.get();
  if (!decoder_->log_reader_->ReadAt(item->span_begin, span, item->span_size).ok()) return item;
  const std::vector<int64_t>& offsets = decoder_->page_offsets_;
  for (size_t i = 0; i < item->span_parts; ++i) {
    const size_t first = item->pieces.size();
    const uint64_t page = item->parts[i].page;
    Status s = FindRecord(span, item->span_size, item->span_begin, offsets[page], &item->pieces);
    if (!s.ok()) break;
    // Reading the record alone reports one that runs past the next page.
    const RecordPiece& last = item->pieces.back();
    const int64_t end = item->span_begin + static_cast<int64_t>(last.offset + last.size);
    s = decoder_->CheckRecordEnd(page, end);
    if (!s.ok()) {
      item->pieces.resize(first);
      break;
    }
    item->views[i] = {first, item->pieces.size() - first};
    item->found = i + 1;
  }
  return item;
}

// Reads the records not found in a span one after another in plan order, which gives each
// record, or the failure that reading the pages one at a time would have given. A read failure
// ends the input; the pages before it still go on, none after it. Every record is sought, also
// one that follows straight on the last: a seek only moves the reader's position.
VaultDecoder::Request::Item* VaultDecoder::Request::ReadFrames(Item* item) {
  if (!read_status_.ok()) {
    item->size = 0;
    return item;
  }
  for (size_t i = item->found; i < item->size; ++i) {
    PipeData& part = item->parts[i];
    Status s = decoder_->ReadRawEntry(static_cast<size_t>(part.page), &part.raw);
    if (!s.ok()) {
      read_status_ = std::move(s);
      stop_.store(true, std::memory_order_relaxed);
      item->size = i;
      break;
    }
  }
  return item;
}

VaultDecoder::Request::Item* VaultDecoder::Request::Decode(Item* item) const {
  for (size_t i = 0; i < item->size; ++i) {
    PipeData& part = item->parts[i];
    const std::pair<size_t, size_t> view = item->views[i];
    if (view.second == 1) {
      // A record of one fragment is decoded where it lies in the span.
      const RecordPiece& piece = item->pieces[view.first];
      part.status = DecodePart(part, item->span.get() + piece.offset, piece.size);
      continue;
    }
    if (view.second > 1) {
      part.raw.clear();
      for (size_t j = view.first; j < view.first + view.second; ++j) {
        const RecordPiece& piece = item->pieces[j];
        part.raw.append(item->span.get() + piece.offset, piece.size);
      }
    }
    part.status = DecodePart(part, part.raw.data(), part.raw.size());
    // A damaged file may hold huge records; their buffers are not kept for reuse.
    if (part.raw.capacity() > kMaxBytesPerItem) std::string().swap(part.raw);
  }
  return item;
}

Status VaultDecoder::Request::DecodePart(const PipeData& part, const char* raw,
                                         size_t raw_size) const {
  PageTarget target;
  target.dest = dest_ + part.out_offset;
  target.begin = part.begin;
  target.end = part.end;
  return decoder_->DecodeRecord(static_cast<int64_t>(part.page), raw, raw_size, target, nullptr);
}

// Sees the items in input order, so the failure kept is that of the lowest page.
void VaultDecoder::Request::Collect(Item* item) {
  for (size_t i = 0; i < item->size; ++i) {
    Status& status = item->parts[i].status;
    if (!status.ok() && decode_status_.ok()) decode_status_ = std::move(status);
  }
  pool_.GiveBack(item);
}

uint64_t VaultDecoder::DecodedSize(const Data& data) const {
  return PageBytes(type_, ElementsOf(data, type_));
}

Status VaultDecoder::Decode(int64_t offset, uint64_t count, void* dest) {
  const internal::PagesIOPlan plan(total_bytes_, page_size_, static_cast<uint64_t>(offset), count);
  if (offset < 0 || !plan.valid) {
    return Status::Make(Status::kInvalidArgument,
                        "Decode of {0} bytes at {1} beyond the {2} bytes of dataset {3}", count,
                        offset, total_bytes_, dataset_id_);
  }
  if (plan.parts() == 0) return Status();
  if (plan.parts() <= kDirectParts) return DecodeHere(plan, static_cast<char*>(dest));
  return Request(this, plan, static_cast<char*>(dest)).Run();
}

// The pipeline's outcome, page after page: a read failure ends the reading and is returned;
// otherwise the decoding failure of the lowest page. Every page read that decodes is copied.
Status VaultDecoder::DecodeHere(const internal::PagesIOPlan& plan, char* dest) {
  Status decode_status;
  std::string raw;
  std::vector<char> span;
  std::vector<RecordPiece> pieces;
  for (uint64_t k = 0; k < plan.parts(); ++k) {
    const internal::PagesIOPlan::PageRange range = plan(k);
    const size_t page = static_cast<size_t>(range.page);
    const char* record = nullptr;
    size_t size = 0;
    if (FindBounded(page, &span, &pieces)) {
      if (pieces.size() == 1) {
        record = span.data() + pieces[0].offset;
        size = pieces[0].size;
      } else {
        raw.clear();
        for (const RecordPiece& piece : pieces) {
          raw.append(span.data() + piece.offset, piece.size);
        }
      }
    } else {
      Status s = ReadRawEntry(page, &raw);
      if (!s.ok()) return s;
    }
    if (record == nullptr) {
      record = raw.data();
      size = raw.size();
    }
    PageTarget target;
    target.dest = dest + range.out_offset;
    target.begin = range.begin;
    target.end = range.end;
    Status s = DecodeRecord(static_cast<int64_t>(page), record, size, target, nullptr);
    if (!s.ok() && decode_status.ok()) decode_status = std::move(s);
  }
  return decode_status;
}

// One pread of a few kilobytes costs less than filling the log reader's buffer after a seek.
// Whatever fails here, reading the record alone gives it or the failure of reading it.
bool VaultDecoder::FindBounded(size_t page, std::vector<char>* span,
                               std::vector<RecordPiece>* pieces) const {
  if (page + 1 >= page_offsets_.size()) return false;
  const int64_t begin = page_offsets_[page];
  const int64_t end = page_offsets_[page + 1];
  if (begin < 0 || end <= begin || static_cast<uint64_t>(end - begin) > kMaxBytesPerItem) {
    return false;
  }
  span->resize(static_cast<size_t>(end - begin));
  pieces->clear();
  if (!log_reader_->ReadAt(begin, span->data(), span->size()).ok()) return false;
  if (!FindRecord(span->data(), span->size(), begin, begin, pieces).ok()) return false;
  const RecordPiece& last = pieces->back();
  return CheckRecordEnd(page, begin + static_cast<int64_t>(last.offset + last.size)).ok();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
