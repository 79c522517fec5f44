// A test module that drives the gateway dispatch through a table of probe entries, each showing
// one way an entry can end.
#include <new>
#include <string>
#include <vector>

#include "matlab/gateway.h"
#include "matlab/mex_compat.h"

namespace {

using brindlecove::matlab::GatewayFunction;
using brindlecove::matlab::GetString;

// 0: success; returns [nlhs, nrhs, locked while running] as seen by the entry.
std::string Echo(int nlhs, mxArray* plhs[], int nrhs, const mxArray*[]) {
  plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
  double* out = mxGetPr(plhs[0]);
  out[0] = nlhs;
  out[1] = nrhs;
  out[2] = mexIsLocked();
  return std::string();
}

// 1: a one-byte error text.
std::string OneByte(int, mxArray*[], int, const mxArray*[]) { return "x"; }

// 2: fails after it has made its output.
std::string FailAfterOutput(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleScalar(7);
  return "failed after output";
}

// 3 and 4: standard-library exceptions.
std::string OutOfMemory(int, mxArray*[], int, const mxArray*[]) { throw std::bad_alloc(); }
std::string OutOfRange(int, mxArray*[], int, const mxArray*[]) {
  return std::to_string(std::vector<int>().at(1));
}

// 5: the host raises its own error inside an API call.
std::string HostError(int, mxArray*[], int, const mxArray* prhs[]) {
  mxGetScalar(prhs[0]);
  return std::string();
}

// 6: GetString of the first input, with its byte count.
std::string String(int, mxArray* plhs[], int, const mxArray* prhs[]) {
  const std::string text = GetString(prhs[0]);
  plhs[0] = mxCreateString(text.c_str());
  plhs[1] = mxCreateDoubleScalar(static_cast<double>(text.size()));
  return std::string();
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  static constexpr GatewayFunction kTable[] = {Echo,       OneByte,   FailAfterOutput, OutOfMemory,
                                               OutOfRange, HostError, String,          nullptr};
  static constexpr GatewayFunction kEmpty[] = {nullptr};
  // A trailing 'empty-table' input selects a table without entries.
  const bool empty = nrhs > 0 && GetString(prhs[nrhs - 1]) == "empty-table";
  brindlecove::matlab::Invoke(empty ? kEmpty : kTable, nlhs, plhs, nrhs, prhs);
}
