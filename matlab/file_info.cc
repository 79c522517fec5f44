/*
 * Opens the container named by the single argument with default options and fills one MATLAB cell
 * array with a row for each attribute name and then a row for each dataset. The array's height is
 * fixed up front from the two counts, and SetRow places each row's three cells by column-major
 * index. The first attribute that cannot be read ends the call with its error text.
 */
#include "matlab/file_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Cells are addressed column by column.
void SetRow(mxArray* cells, mwIndex rows, mwIndex row, mxArray* name, mxArray* type,
            mxArray* value) {
  // Column-major indexing puts cell (row, column) at row + column * rows, so with 5 rows, row 2's
  // value lands at 2 + 10 = 12.
  mxSetCell(cells, row, name);
  mxSetCell(cells, row + rows, type);
  mxSetCell(cells, row + 2 * rows, value);
}

}  // namespace

std::string FileInfo(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs != 1 || nrhs != 1) {
    return fmt::format(
        "FileInfo requires one output and one input, was (nres = {0} and nargs == {1})", nlhs,
        nrhs);
  }
  const std::string path = GetString(prhs[0]);
  std::unique_ptr<r4::Vault> vault;
  Status status = r4::Open(path, r4::OpenOptions(), &vault);
  if (!status.ok()) return fmt::format("FileInfo: open fails '{0}'", status.message());

  // The height must be known before either loop, since the array cannot grow and SetRow needs it
  // to reach columns 2 and 3.
  const mwIndex rows =
      static_cast<mwIndex>(vault->attribute_keys_.size() + vault->datasets_.size());
  const mwSize dims[2] = {static_cast<mwSize>(rows), 3};
  plhs[0] = mxCreateCellArray(2, dims);
  mwIndex row = 0;
  for (const std::string& key : vault->attribute_keys_) {
    std::string value;
    status = vault->attribute(key, &value);
    if (!status.ok()) return fmt::format("FileInfo: {0}", status.message());
    SetRow(plhs[0], rows, row++, mxCreateString(key.c_str()), mxCreateString("string"),
           mxCreateString(value.c_str()));
  }
  for (const auto& [key, info] : vault->datasets_) {
    // A table entry holds three sizes at most, whatever rank a damaged file claims.
    const uint64_t size_count = std::min<uint64_t>(info.rank, 3);
    // A rank of 0 gives an empty 0 x 1 size column.
    mxArray* sizes =
        mxCreateNumericMatrix(static_cast<mwSize>(size_count), 1, mxINT64_CLASS, mxREAL);
    // The unsigned sizes are kept bit for bit in the signed elements.
    std::memcpy(mxGetData(sizes), info.sizes, size_count * sizeof(info.sizes[0]));
    SetRow(plhs[0], rows, row++, mxCreateString(info.name.c_str()),
           mxCreateString(base::TypeIdToString(info.type).c_str()), sizes);
  }
  return std::string();
}

}  // namespace matlab
}  // namespace brindlecove
