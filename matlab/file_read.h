// Gateway entry 1: a range of entries of one dataset as a numeric array.
#ifndef BRINDLECOVE_MATLAB_FILE_READ_H_
#define BRINDLECOVE_MATLAB_FILE_READ_H_

#include <string>

#include "matlab/mex_compat.h"

namespace brindlecove {
namespace matlab {

// FileRead(path, name, offset, count) -> array of the dataset's element class with the
// dimensions [count], [sizes[1], count] or [sizes[1], sizes[2], count] for rank 1, 2 or 3,
// decoded straight into the array. `name` is looked up exactly as FileInfo lists it. A
// GatewayFunction: returns the error text, empty on success.
std::string FileRead(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace matlab
}  // namespace brindlecove

#endif  // BRINDLECOVE_MATLAB_FILE_READ_H_
