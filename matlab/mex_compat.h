// The MEX interface as the gateway uses it, under MATLAB and under GNU Octave. Include this
// instead of <mex.h>.
#ifndef BRINDLECOVE_MATLAB_MEX_COMPAT_H_
#define BRINDLECOVE_MATLAB_MEX_COMPAT_H_

// Dimensions and cell indices are 64-bit throughout (MATLAB's 7.3 array API). Under MATLAB
// that API is selected by leaving MX_COMPAT_32 undefined; -compatibleArrayDims would bind the
// 32-bit functions and truncate large dimensions silently.
#if defined(MX_COMPAT_32)
#error "brindlecove_mex needs 64-bit array dimensions; build without -compatibleArrayDims"
#endif

#include <mex.h>

#if defined(HAVE_OCTAVE)
// Octave keeps character data as UTF-8 bytes already and has no UTF-8 variant of the call.
inline char* mxArrayToUTF8String(const mxArray* array) { return mxArrayToString(array); }
#endif

static_assert(sizeof(mwSize) == 8 && sizeof(mwIndex) == 8,
              "the gateway needs 64-bit array dimensions and indices");

#endif  // BRINDLECOVE_MATLAB_MEX_COMPAT_H_
