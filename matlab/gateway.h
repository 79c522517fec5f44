// Dispatch of a MEX call to one entry of a table chosen by the first input, the function
// identifier, and the one place where an entry's failure becomes a MATLAB error.
#ifndef BRINDLECOVE_MATLAB_GATEWAY_H_
#define BRINDLECOVE_MATLAB_GATEWAY_H_

#include <string>

#include "matlab/mex_compat.h"

namespace brindlecove {
namespace matlab {

// One entry of a gateway table. nrhs and prhs are the inputs after the function identifier;
// nlhs and plhs are MATLAB's output slots. Returns the empty string on success, otherwise the
// error text for MATLAB. An entry never raises MATLAB errors itself.
using GatewayFunction = std::string (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Runs table[id] for the identifier in prhs[0]; `table` ends with a null slot. The module is
// locked exactly while the entry runs. Does not return when it raises a MATLAB error: no input
// ("Expected function ID"), an identifier that selects no entry ("Invalid function ID"), or an
// entry's non-empty text, raised unchanged after the lock is released. A standard-library
// exception leaving the entry is raised as its text the same way.
void Invoke(const GatewayFunction* table, int nlhs, mxArray* plhs[], int nrhs,
            const mxArray* prhs[]);

// The text of a character array as UTF-8 bytes; empty for anything else.
std::string GetString(const mxArray* array);

// Stores the first element of `array` as a double and returns true when the array has one
// (a non-empty numeric, logical or character array); otherwise returns false and leaves *value
// alone. Octave raises its own error inside mxGetScalar for other arrays, which would leave
// the entry without its cleanup.
bool GetScalar(const mxArray* array, double* value);

}  // namespace matlab
}  // namespace brindlecove

#endif  // BRINDLECOVE_MATLAB_GATEWAY_H_
