#include "lib/r4/backend/ruzur/vault_encoder.h"

#include <google/protobuf/repeated_field.h>

#include <cstring>
#include <limits>
#include <type_traits>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/slice.h"
#include "lib/r4/backend/ruzur/log_appender.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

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

VaultEncoder::~VaultEncoder() { Close(); }

Status VaultEncoder::Init() {
  capacity_ = page_size_;
  buffer_.reserve(page_size_);
  return Status();
}

Status VaultEncoder::Encode(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // A closed encoder has no page to write into; the writer never gets here.
    if (closed_) {
      return Status::Make(Status::kInvalidState, "Encode({0}) on closed dataset {1}", bytes,
                          dataset_id_);
    }
    const uint64_t room = capacity_ - buffer_.size();
    const size_t n = bytes < room ? bytes : static_cast<size_t>(room);
    buffer_.append(p, n);
    if (buffer_.size() == capacity_) {
      Status s = AppendPage(buffer_);
      if (!s.ok()) return s;
      buffer_.clear();  // keeps the reserved capacity
    }
    bytes -= n;
    p += n;
  }
  return Status();
}

Status VaultEncoder::AppendPage(const std::string& page) {
  FileEntry entry;
  Data* data = entry.mutable_data();
  data->set_dataset_id(dataset_id_);
  const char* p = page.data();
  const size_t width = base::sizeof_type_id(type_);
  const size_t n = width == 0 ? 0 : page.size() / width;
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
  const std::string record = entry.SerializeAsString();
  return appender_->Append(base::Slice(record));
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
