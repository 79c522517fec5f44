#include "matlab/file_read.h"

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"
#include "matlab/gateway.h"

namespace brindlecove {
namespace matlab {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

mxClassID ClassOf(base::TypeId type) {
  switch (type) {
    case base::kInt8:
      return mxINT8_CLASS;
    case base::kInt16:
      return mxINT16_CLASS;
    case base::kInt32:
      return mxINT32_CLASS;
    case base::kInt64:
      return mxINT64_CLASS;
    case base::kUint8:
      return mxUINT8_CLASS;
    case base::kUint16:
      return mxUINT16_CLASS;
    case base::kUint32:
      return mxUINT32_CLASS;
    case base::kUint64:
      return mxUINT64_CLASS;
    case base::kSingle:
      return mxSINGLE_CLASS;
    case base::kDouble:
      return mxDOUBLE_CLASS;
    default:
      return mxUNKNOWN_CLASS;
  }
}

// Truncated toward zero to a signed 64-bit offset and taken as unsigned: a negative offset
// becomes 2^63 or more, a value without a signed 64-bit value (NaN included) becomes 2^63.
uint64_t OffsetFrom(double value) {
  if (!(value >= -kTwoTo63 && value < kTwoTo63)) return uint64_t{1} << 63;
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Truncated toward zero; false for a value without an unsigned 64-bit value.
bool CountFrom(double value, uint64_t* count) {
  if (!(value > -1.0 && value < kTwoTo64)) return false;
  *count = static_cast<uint64_t>(value);
  return true;
}

// A number as MATLAB would show the caller's value.
std::string ValueText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{}", value);
}

}  // namespace

std::string FileRead(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs != 1 || nrhs != 4) {
    return fmt::format(
        "FileRead requires one output and four inputs, was (nres = {0} and nargs == {1})", nlhs,
        nrhs);
  }
  const std::string path = GetString(prhs[0]);
  std::unique_ptr<r4::Vault> vault;
  Status status = r4::Open(path, r4::OpenOptions(), &vault);
  if (!status.ok()) return fmt::format("FileRead fails to open '{0}'", status.message());

  const std::string name = GetString(prhs[1]);
  if (name.empty()) return "FileRead expects dataset name string as argument #2";
  // An argument without a number counts as NaN: it has neither an offset nor a count.
  double offset_value = std::numeric_limits<double>::quiet_NaN();
  double count_value = std::numeric_limits<double>::quiet_NaN();
  GetScalar(prhs[2], &offset_value);
  GetScalar(prhs[3], &count_value);

  const auto found = vault->datasets_.find(name);
  if (found == vault->datasets_.end() || !found->second.valid()) {
    return fmt::format("FileRead no dataset info for '{0}'", name);
  }
  const r4::DatasetInfo& info = found->second;
  if (!base::IsDatasetType(info.type)) {
    return fmt::format("Unsupported data type: {0}", base::TypeIdToString(info.type));
  }

  // The container checks the range too, but only once it has the output array: checked here
  // first, by the container's rule, no count however large reaches the host's allocator. A count
  // without a 64-bit value fails as one above the bound would, once the offset has passed.
  const uint64_t offset = OffsetFrom(offset_value);
  uint64_t count = 0;
  if (CountFrom(count_value, &count)) {
    status = r4::CheckReadRange(offset, count, info.sizes[0]);
  } else {
    status = r4::CheckReadRange(offset, 0, r4::kMaxReadEntries);
    if (status.ok()) status = r4::ReadCountTooLarge(ValueText(count_value));
  }
  if (!status.ok()) return fmt::format("FileRead failure: {0}", status.message());

  mwSize dims[3] = {0, 0, 0};
  const uint64_t shape[3] = {info.sizes[1], info.sizes[2], 0};
  const size_t rank = static_cast<size_t>(info.rank);
  uint64_t bytes = base::sizeof_type_id(info.type);
  for (size_t i = 0; i < rank; ++i) {
    const uint64_t dim = (i + 1 == rank) ? count : shape[i];
    // A damaged header could declare an entry shape no array can have.
    if (__builtin_mul_overflow(bytes, dim, &bytes) ||
        bytes > static_cast<uint64_t>(std::numeric_limits<mwSize>::max()) ||
        dim > static_cast<uint64_t>(std::numeric_limits<mwSize>::max())) {
      return "FileRead failure: Read too large";
    }
    dims[i] = static_cast<mwSize>(dim);
  }
  // A read that succeeds writes every byte of the result, so the host need not zero it first:
  // for a large result that pass, on the host's thread before the decoding starts, cost about
  // a third of the call. A failed read leaves it undefined, so it is destroyed.
  plhs[0] = mxCreateUninitNumericArray(static_cast<mwSize>(rank), dims, ClassOf(info.type), mxREAL);

  status = vault->Read(name, static_cast<size_t>(offset), static_cast<size_t>(count),
                       mxGetData(plhs[0]));
  if (!status.ok()) {
    mxDestroyArray(plhs[0]);
    plhs[0] = nullptr;
    return fmt::format("FileRead failure: {0}", status.message());
  }
  return std::string();
}

}  // namespace matlab
}  // namespace brindlecove
