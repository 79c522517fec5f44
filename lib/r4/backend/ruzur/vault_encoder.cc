#include "lib/r4/backend/ruzur/vault_encoder.h"

#include <google/protobuf/repeated_field.h>
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/slice.h"
#include "lib/r4/backend/ruzur/item_pool.h"
#include "lib/r4/backend/ruzur/log_appender.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Runs of at least this many whole pages are coded on several threads; for fewer, handing them
// out costs more than it gains.
constexpr size_t kParallelPages = 8;
constexpr size_t kPagesPerItem = 4;

template <typename T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// 8- and 16-bit types: the elements are widened (sign- or zero-extended by T) and subtracted as
// 32-bit numbers, so a difference keeps its full value (-255 to 255 for the 8-bit types).
template <typename T>
void EncodeNarrow(const char* p, size_t n, Data* data) {
  data->set_seed(Load<T>(p));
  if (n < 2) return;
  auto* deltas = data->mutable_integers();
  deltas->Resize(static_cast<int>(n - 1), 0);
  int32_t* d = deltas->mutable_data();
  int32_t prev = Load<T>(p);
  for (size_t i = 1; i < n; ++i) {
    const int32_t cur = Load<T>(p + i * sizeof(T));
    d[i - 1] = cur - prev;
    prev = cur;
  }
}

// 32- and 64-bit types: two's-complement differences that wrap at the element width, taken as
// signed. U is the unsigned type of the width, S the signed type of the delta field.
template <typename U, typename S>
void EncodeWide(const char* p, size_t n, google::protobuf::RepeatedField<S>* deltas) {
  static_assert(std::is_unsigned<U>::value && sizeof(U) == sizeof(S), "wrapping difference");
  if (n < 2) return;
  deltas->Resize(static_cast<int>(n - 1), 0);
  S* d = deltas->mutable_data();
  U prev = Load<U>(p);
  for (size_t i = 1; i < n; ++i) {
    const U cur = Load<U>(p + i * sizeof(U));
    d[i - 1] = static_cast<S>(static_cast<U>(cur - prev));
    prev = cur;
  }
}

// Float values travel bit for bit: a byte copy keeps -0.0 and every NaN payload.
template <typename F>
void CopyValues(const char* p, size_t n, google::protobuf::RepeatedField<F>* values) {
  if (n == 0) return;
  values->Resize(static_cast<int>(n), F());
  std::memcpy(values->mutable_data(), p, n * sizeof(F));
}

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
    std::string records[kPagesPerItem];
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
      CodePage(data + (item->first + i) * page_size_, page_size_, &item->records[i]);
    }
    return item;
  };
  // In page order, one item at a time: the appender and `appended` see the pages as a page by
  // page Encode would hand them over.
  auto write = [&](Item* item) {
    for (size_t i = 0; i < item->count && status.ok(); ++i) {
      const size_t page = item->first + i;
      Status s = appender_->Append(base::Slice(item->records[i]));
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
  std::string record;
  CodePage(page.data(), page.size(), &record);
  return appender_->Append(base::Slice(record));
}

void VaultEncoder::CodePage(const char* p, size_t bytes, std::string* record) const {
  FileEntry entry;
  Data* data = entry.mutable_data();
  data->set_dataset_id(dataset_id_);
  const size_t width = base::sizeof_type_id(type_);
  const size_t n = width == 0 ? 0 : bytes / width;
  if (n > 0) {
    switch (type_) {
      case base::kInt8:
        EncodeNarrow<int8_t>(p, n, data);
        break;
      case base::kUint8:
        EncodeNarrow<uint8_t>(p, n, data);
        break;
      case base::kInt16:
        EncodeNarrow<int16_t>(p, n, data);
        break;
      case base::kUint16:
        EncodeNarrow<uint16_t>(p, n, data);
        break;
      case base::kInt32:
        data->set_seed(Load<int32_t>(p));
        EncodeWide<uint32_t>(p, n, data->mutable_integers());
        break;
      case base::kUint32:
        data->set_seed(Load<uint32_t>(p));
        EncodeWide<uint32_t>(p, n, data->mutable_integers());
        break;
      case base::kInt64:
      case base::kUint64:
        // An unsigned seed above 2^63 - 1 is stored as its bit pattern taken as signed.
        data->set_seed(Load<int64_t>(p));
        EncodeWide<uint64_t>(p, n, data->mutable_longs());
        break;
      case base::kSingle:
        CopyValues(p, n, data->mutable_floats());
        break;
      case base::kDouble:
        CopyValues(p, n, data->mutable_doubles());
        break;
      default:
        break;
    }
  }
  entry.SerializeToString(record);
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
