// Gateway entry 0: the attributes and datasets of a container file.
#ifndef BRINDLECOVE_MATLAB_FILE_INFO_H_
#define BRINDLECOVE_MATLAB_FILE_INFO_H_

#include <string>

#include "matlab/mex_compat.h"

namespace brindlecove {
namespace matlab {

// FileInfo(path) -> N x 3 cell array: one row {name, "string", value} per attribute name in the
// order the container lists them, then one row {name, type name, int64 size column} per dataset
// in ascending name order. A GatewayFunction: returns the error text, empty on success.
std::string FileInfo(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace matlab
}  // namespace brindlecove

#endif  // BRINDLECOVE_MATLAB_FILE_INFO_H_
