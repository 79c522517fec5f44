// The brindlecove_mex module: its table of fifteen entries, the exported mexFunction, and the
// program entry that lets the module file run on its own.
#include <cstdlib>
#include <string>

#include "matlab/file_info.h"
#include "matlab/file_read.h"
#include "matlab/gateway.h"
#include "matlab/mex_compat.h"

namespace brindlecove {
namespace matlab {

// The analysis functions that this build does not provide. They look at no argument.
#define BRINDLECOVE_UNIMPLEMENTED(name) \
  std::string name(int, mxArray*[], int, const mxArray*[]) { return "Unimplemented"; }
BRINDLECOVE_UNIMPLEMENTED(Hist1D)
BRINDLECOVE_UNIMPLEMENTED(Hist2D)
BRINDLECOVE_UNIMPLEMENTED(FlimSort)
BRINDLECOVE_UNIMPLEMENTED(GaussianIrf)
BRINDLECOVE_UNIMPLEMENTED(GaussianDecay)
BRINDLECOVE_UNIMPLEMENTED(FlimConv)
BRINDLECOVE_UNIMPLEMENTED(FlimAdmixtureEM)
BRINDLECOVE_UNIMPLEMENTED(FlimTailFitEM)
BRINDLECOVE_UNIMPLEMENTED(FlimFitDecay)
BRINDLECOVE_UNIMPLEMENTED(Hist)
BRINDLECOVE_UNIMPLEMENTED(FlimMediMean)
BRINDLECOVE_UNIMPLEMENTED(EdgesHist1D)
BRINDLECOVE_UNIMPLEMENTED(PoissonRnd)
#undef BRINDLECOVE_UNIMPLEMENTED

}  // namespace matlab
}  // namespace brindlecove

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs,
                                                                   const mxArray* prhs[]) {
  using namespace brindlecove::matlab;
  // Index = function identifier; the null slot ends the table.
  const GatewayFunction table[16] = {FileInfo,        FileRead,      Hist1D,        Hist2D,
                                     FlimSort,        GaussianIrf,   GaussianDecay, FlimConv,
                                     FlimAdmixtureEM, FlimTailFitEM, FlimFitDecay,  Hist,
                                     FlimMediMean,    EdgesHist1D,   PoissonRnd,    nullptr};
  Invoke(table, nlhs, plhs, nrhs, prhs);
}

// The module file is a shared object that also carries a program interpreter and an entry
// point, so that it can be started as a program as well as loaded by the host with dlopen
// (which refuses position-independent executables).
__attribute__((visibility("default"))) int main() { return 0; }

namespace {

// ::main may not be named from C++ code; this declaration reaches it by its symbol.
extern "C" int ProgramMain() __asm__("main");

}  // namespace

extern "C" const char kBrindlecoveMexInterpreter[] __attribute__((section(".interp"), used)) =
    BRINDLECOVE_MEX_INTERPRETER;

// The loader jumps here with a 16-byte aligned stack and no return address.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void BrindlecoveMexStart() {
  std::exit(ProgramMain());
}
