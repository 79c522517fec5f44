// spanweave(firstPoints, secondPoints): the matrix of distances from every first point (rows)
// to every second point (columns), for points with one to three coordinates.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "distance/distmat.h"
#include "mex.h"

namespace {

// The kernels read every input as a plain array of doubles: any other storage would be read
// outside its buffer, so it is refused before anything is created. Class is tested before the
// counts because Octave raises errors of its own inside some calls for arrays it cannot convert.
void CheckInput(const mxArray* input, const char* refusal, const char* too_large) {
  if (!mxIsDouble(input) || mxIsComplex(input) || mxIsSparse(input)) mexErrMsgTxt(refusal);
  constexpr size_t kMaxCount = std::numeric_limits<int32_t>::max();
  if (mxGetM(input) > kMaxCount || mxGetN(input) > kMaxCount) mexErrMsgTxt(too_large);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2) mexErrMsgTxt("Two input parameters required.");
  if (nlhs > 1) mexErrMsgTxt("One output parameter required.");

  CheckInput(prhs[0], "First points must be a real, full double matrix.",
             "First points have more than 2147483647 rows or columns.");
  CheckInput(prhs[1], "Second points must be a real, full double matrix.",
             "Second points have more than 2147483647 rows or columns.");
  const auto firstCount = static_cast<int32_t>(mxGetM(prhs[0]));
  const auto firstDimension = static_cast<int32_t>(mxGetN(prhs[0]));
  const auto secondCount = static_cast<int32_t>(mxGetM(prhs[1]));
  const auto secondDimension = static_cast<int32_t>(mxGetN(prhs[1]));

  if (firstDimension > 3 || secondDimension > 3) {
    mexErrMsgTxt("Point coordinates in more than 3 dimensions are not supported.");
  }
  if (firstDimension != secondDimension) {
    mexErrMsgTxt("The points in the coordinate matrices have different number of dimensions.");
  }
  // The host counts the result's bytes in a signed 64-bit number: beyond it the count wraps,
  // possibly to a small buffer that the kernels would then overrun.
  constexpr int64_t kMaxElements =
      std::numeric_limits<int64_t>::max() / static_cast<int64_t>(sizeof(double));
  if (static_cast<int64_t>(firstCount) * secondCount > kMaxElements) {
    mexErrMsgTxt("The distance matrix would have more than 1152921504606846975 elements.");
  }

  // Octave has no versioned creation functions (_700 / _730); its mwSize is 64-bit already.
  // Output 1 exists even when no output is requested: it becomes `ans`. A kernel writes every
  // element, so a zero-filled result would only cost the host one more pass over it; without
  // coordinates the zeros are the result.
  plhs[0] = firstDimension == 0
                ? mxCreateDoubleMatrix(firstCount, secondCount, mxREAL)
                : mxCreateUninitNumericMatrix(firstCount, secondCount, mxDOUBLE_CLASS, mxREAL);
  double* distances = mxGetPr(plhs[0]);
  const double* firstPoints = mxGetPr(prhs[0]);
  const double* secondPoints = mxGetPr(prhs[1]);

  switch (firstDimension) {
    case 1:
      calcDistMatrix1D(distances, firstPoints, secondPoints, firstCount, secondCount);
      break;
    case 2:
      calcDistMatrix2D(distances, firstPoints, secondPoints, firstCount, secondCount);
      break;
    case 3:
      calcDistMatrix3D(distances, firstPoints, secondPoints, firstCount, secondCount);
      break;
    default:  // No coordinates: the distances stay the zeros the matrix was created with.
      break;
  }
}
