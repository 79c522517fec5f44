// [rowAssignment, columnAssignment, rowDuals, columnDuals] =
//     MODULE(problemSize, unused, costs, entryColumns, rowStarts)
// Solves a sparse linear assignment problem with lap(); built as matchwell and as pairmate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assignment/lap.h"
#include "mex.h"

namespace {

constexpr double kMaxProblemSize = 2147483645;  // n + 2 elements must still be counted in int32

bool IsRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }
bool IsRealInt32(const mxArray* a) { return mxIsInt32(a) && !mxIsComplex(a) && !mxIsSparse(a); }

// Checks every argument, then creates the results and solves. Returns null on success or the
// message to raise (possibly composed in `buffer`). lap() would read and write wherever a malformed
// argument points it, so nothing is created before the whole input has been checked; class and
// emptiness come before any data access, since Octave raises errors of its own for arrays it cannot
// convert.
const char* Run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], char (&buffer)[160]) {
  if (nrhs != 5) return "Error: five input arguments are required.";
  if (nlhs != 4) return "Error: four output arguments are required.";

  const mxArray* sizeArgument = prhs[0];
  if (!IsRealDouble(sizeArgument) || mxIsEmpty(sizeArgument)) {
    return "Error: problemSize must be a real double.";
  }
  // Truncated toward zero: 2.9 is 2 and -0.5 is 0.
  const double size = std::trunc(mxGetPr(sizeArgument)[0]);
  if (!(size >= 0 && size <= kMaxProblemSize)) {
    return "Error: problemSize must be a finite number from 0 to 2147483645.";
  }
  const auto n = static_cast<int32_t>(size);

  // Input 2 is not used.
  const mxArray* costArgument = prhs[2];
  const mxArray* columnArgument = prhs[3];
  const mxArray* rowStartArgument = prhs[4];
  if (!IsRealDouble(costArgument)) return "Error: costs must be a real double array.";
  if (!IsRealInt32(columnArgument)) return "Error: entryColumns must be a real int32 array.";
  if (!IsRealInt32(rowStartArgument)) return "Error: rowStarts must be a real int32 array.";
  const auto* costs = static_cast<const double*>(mxGetData(costArgument));
  const auto* entryColumns = static_cast<const int32_t*>(mxGetData(columnArgument));
  const auto* rowStarts = static_cast<const int32_t*>(mxGetData(rowStartArgument));
  const char* refusal = CheckLapInput(n, costs, mxGetNumberOfElements(costArgument), entryColumns,
                                      mxGetNumberOfElements(columnArgument), rowStarts,
                                      mxGetNumberOfElements(rowStartArgument));
  if (refusal != nullptr) {
    std::snprintf(buffer, sizeof buffer, "Error: %s", refusal);
    return buffer;
  }

  // MATLAB builds may bind mxCreateNumericMatrix_700 here (32-bit dimensions); GNU Octave has
  // only the plain call, which takes the same arguments. Results start zero-filled, so element 0,
  // which lap() never writes, reads 0.
  const mwSize rows = static_cast<mwSize>(n) + 1;
  plhs[0] = mxCreateNumericMatrix(rows, 1, mxINT32_CLASS, mxREAL);
  plhs[1] = mxCreateNumericMatrix(rows, 1, mxINT32_CLASS, mxREAL);
  plhs[2] = mxCreateNumericMatrix(rows, 1, mxDOUBLE_CLASS, mxREAL);
  plhs[3] = mxCreateNumericMatrix(rows, 1, mxDOUBLE_CLASS, mxREAL);
  const double total =
      lap(n, costs, entryColumns, rowStarts, static_cast<int32_t*>(mxGetData(plhs[0])),
          static_cast<int32_t*>(mxGetData(plhs[1])), mxGetPr(plhs[2]), mxGetPr(plhs[3]));
  if (std::isnan(total))
    return "Error: the assignment could not be completed (costs too far apart?).";
  return nullptr;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  char buffer[160];
  const char* message = Run(nlhs, plhs, nrhs, prhs, buffer);
  if (message != nullptr) mexErrMsgTxt(message);
}
