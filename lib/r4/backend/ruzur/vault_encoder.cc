#include "lib/r4/backend/ruzur/vault_encoder.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "lib/base/slice.h"
#include "lib/r4/backend/ruzur/item_pool.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/page_codec.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Runs of at least this many whole pages are coded on several threads; for fewer, handing them
// out costs more than it gains.
constexpr size_t kParallelPages = 8;
constexpr size_t kPagesPerItem = 4;

}  // namespace

VaultEncoder::VaultEncoder(size_t page_size, LogAppender* appender, uint32_t dataset_id,
                           base::TypeId type)
    : page_size_(page_size),
      appender_(appender),
      dataset_id_(dataset_id),
      type_(type),
      capacity_(std::numeric_limits<uint64_t>::max()) {}

VaultEncoder::~VaultEncoder() {
  // A destructor cannot report: callers who care call Close.
  static_cast<void>(Close());
}

Status VaultEncoder::Init() {
  capacity_ = page_size_;
  buffer_.reserve(page_size_);
  return Status();
}

Status VaultEncoder::Encode(const void* data, size_t bytes,
                            const std::function<Status()>& appended) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // A closed encoder has no page to write into; the writer never gets here.
    if (closed_) {
      return Status::Make(Status::kInvalidState, "Encode({0}) on closed dataset {1}", bytes,
                          dataset_id_);
    }
    // Whole pages straight from the caller's bytes, without the copy into the buffer.
    if (buffer_.empty() && capacity_ == page_size_ && bytes / page_size_ >= kParallelPages) {
      size_t taken = 0;
      Status s = AppendPages(p, static_cast<size_t>(bytes / page_size_), appended, &taken);
      bytes -= taken;
      p += taken;
      if (!s.ok()) return s;
      continue;
    }
    const uint64_t room = capacity_ - buffer_.size();
    const size_t n = bytes < room ? bytes : static_cast<size_t>(room);
    buffer_.append(p, n);
    bytes -= n;
    p += n;
    if (buffer_.size() == capacity_) {
      Status s = AppendPage(buffer_);
      if (!s.ok()) return s;
      buffer_.clear();  // keeps the reserved capacity
      if (appended) {
        s = appended();
        if (!s.ok()) return s;
      }
    }
  }
  return Status();
}

Status VaultEncoder::AppendPages(const char* data, size_t pages,
                                 const std::function<Status()>& appended, size_t* taken) {
  struct Item {
    size_t first = 0;  // page number within the run
    size_t count = 0;
    std::string buffers[kPagesPerItem];
    base::Slice records[kPagesPerItem];
  };
  ItemPool<Item> pool;
  size_t next = 0;
  size_t written = 0;
  Status status;
  std::atomic<bool> failed{false};

  auto input = [&](tbb::flow_control& fc) -> Item* {
    if (next >= pages || failed.load(std::memory_order_relaxed)) {
      fc.stop();
      return nullptr;
    }
    Item* item = pool.Take();
    item->first = next;
    item->count = std::min(kPagesPerItem, pages - next);
    next += item->count;
    return item;
  };
  auto code = [&](Item* item) -> Item* {
    for (size_t i = 0; i < item->count; ++i) {
      item->records[i] = CodePage(data + (item->first + i) * page_size_, page_size_, dataset_id_,
                                  type_, &item->buffers[i]);
    }
    return item;
  };
  // In page order, one item at a time: the appender and `appended` see the pages as a page by
  // page Encode would hand them over.
  auto write = [&](Item* item) {
    for (size_t i = 0; i < item->count && status.ok(); ++i) {
      const size_t page = item->first + i;
      Status s = appender_->Append(item->records[i]);
      if (!s.ok()) {
        buffer_.assign(data + page * page_size_, page_size_);
      } else if (appended) {
        s = appended();
      }
      written = page + 1;
      if (!s.ok()) {
        status = std::move(s);
        failed.store(true, std::memory_order_relaxed);
      }
    }
    pool.GiveBack(item);
  };
  const size_t tokens = 4 * static_cast<size_t>(tbb::info::default_concurrency());
  // Isolated: while this thread waits for the pipeline it takes none of the caller's other tasks,
  // which may wait for a lock the caller holds around this call.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order, input) &
                    tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel, code) &
                    tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, write));
  });
  *taken = written * page_size_;
  return status;
}

Status VaultEncoder::AppendPage(const std::string& page) {
  return appender_->Append(CodePage(page.data(), page.size(), dataset_id_, type_, &record_));
}

Status VaultEncoder::Close() {
  Status result;
  if (!closed_ && !buffer_.empty()) result = AppendPage(buffer_);
  closed_ = true;
  return result;
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
