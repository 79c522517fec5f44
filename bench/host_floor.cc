// host_floor(class_name, rows, cols): creates a real rows x cols array of that class and
// writes every element, as a module that decodes or computes straight into its result would at
// best. Timing it gives what the host alone costs for a result of that size.
#include <mex.h>

#include <cstdint>
#include <cstring>

namespace {

// Writing i into each element touches every page of the result, so the timing includes the host's
// page faults; the stored values matter only in that every element gets one.
template <typename T>
void Fill(mxArray* array) {
  T* out = static_cast<T*>(mxGetData(array));
  const size_t n = mxGetNumberOfElements(array);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(i);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Requires exactly three inputs, at most one output, a char class name and two scalar doubles;
  // mexErrMsgTxt does not return, so nothing below runs on bad input.
  if (nrhs != 3 || nlhs > 1 || !mxIsChar(prhs[0]) || !mxIsDouble(prhs[1]) || !mxIsDouble(prhs[2]) ||
      mxGetNumberOfElements(prhs[1]) != 1 || mxGetNumberOfElements(prhs[2]) != 1) {
    mexErrMsgTxt("usage: host_floor(class_name, rows, cols)");
  }
  char name[16];
  // mxGetString fails when the name does not fit in 16 characters with its terminator, so an
  // overlong name is reported as an unknown class.
  if (mxGetString(prhs[0], name, sizeof name) != 0) mexErrMsgTxt("unknown class");
  struct Class {
    const char* name;
    mxClassID id;
  };
  static const Class kClasses[] = {{"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS},
                                   {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},
                                   {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS},
                                   {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS},
                                   {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS}};
  const Class* found = nullptr;
  for (const Class& c : kClasses) {
    if (std::strcmp(c.name, name) == 0) found = &c;
  }
  if (found == nullptr) mexErrMsgTxt("unknown class");
  const double rows = mxGetScalar(prhs[1]), cols = mxGetScalar(prhs[2]);
  // The negated form also rejects NaN, since every comparison with NaN is false; the 1e12 bound
  // keeps the cast to mwSize in range, and a fractional size such as 2.7 truncates to 2.
  if (!(rows >= 0 && cols >= 0 && rows < 1e12 && cols < 1e12)) mexErrMsgTxt("bad size");
  mxArray* array = mxCreateNumericMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols),
                                         found->id, mxREAL);
  switch (found->id) {
    case mxDOUBLE_CLASS:
      Fill<double>(array);
      break;
    case mxSINGLE_CLASS:
      Fill<float>(array);
      break;
    case mxINT8_CLASS:
      Fill<int8_t>(array);
      break;
    case mxUINT8_CLASS:
      Fill<uint8_t>(array);
      break;
    case mxINT16_CLASS:
      Fill<int16_t>(array);
      break;
    case mxUINT16_CLASS:
      Fill<uint16_t>(array);
      break;
    case mxINT32_CLASS:
      Fill<int32_t>(array);
      break;
    case mxUINT32_CLASS:
      Fill<uint32_t>(array);
      break;
    case mxINT64_CLASS:
      Fill<int64_t>(array);
      break;
    // Only mxUINT64_CLASS reaches here, since every other id in kClasses has its own case.
    default:
      Fill<uint64_t>(array);
      break;
  }
  plhs[0] = array;
}
