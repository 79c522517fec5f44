#include "matlab/gateway.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace brindlecove {
namespace matlab {
namespace {

// Holds the module lock while an entry runs. Released explicitly on the normal paths; the
// destructor covers an error the host raises inside an API call, which unwinds through here.
class ModuleLock {
 public:
  ModuleLock() { mexLock(); }
  ~ModuleLock() { Release(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

  void Release() {
    if (held_) {
      held_ = false;
      mexUnlock();
    }
  }

 private:
  bool held_ = true;
};

std::string ExceptionText(const std::exception& e) {
  const char* what = e.what();
  // An empty text would read as success.
  return (what != nullptr && *what != '\0') ? std::string(what) : std::string("std::exception");
}

// Only the standard library's own exceptions are turned into texts: the host raises its errors
// as exceptions too, and those must reach it untouched.
std::string RunEntry(GatewayFunction entry, int nlhs, mxArray* plhs[], int nrhs,
                     const mxArray* prhs[]) {
  try {
    return entry(nlhs, plhs, nrhs, prhs);
  } catch (const std::bad_alloc& e) {
    return ExceptionText(e);
  } catch (const std::logic_error& e) {
    return ExceptionText(e);
  } catch (const std::system_error& e) {
    return ExceptionText(e);
  } catch (const fmt::format_error& e) {
    return ExceptionText(e);
  }
}

// Raises `text` from a MATLAB-owned buffer, so that nothing of ours is held when the error
// leaves the module (MATLAB may leave it without unwinding).
[[noreturn]] void RaiseText(std::string text) {
  const size_t len = text.size();
  mxArray* array = mxCreateNumericMatrix(static_cast<mwSize>(len + 1), 1, mxCHAR_CLASS, mxREAL);
  char* buffer = reinterpret_cast<char*>(mxGetPr(array));
  std::memcpy(buffer, text.data(), len);
  buffer[len] = '\0';
  std::string().swap(text);
  mexErrMsgTxt(buffer);
  // mexErrMsgTxt does not return; this keeps [[noreturn]] honest should a host disagree.
  throw std::logic_error("mexErrMsgTxt returned");
}

}  // namespace

void Invoke(const GatewayFunction* table, int nlhs, mxArray* plhs[], int nrhs,
            const mxArray* prhs[]) {
  if (nrhs < 1) {
    mexErrMsgTxt("Expected function ID");
    return;
  }
  size_t n = 0;
  while (table[n] != nullptr) ++n;
  double x = 0;
  // Written so that NaN fails too; both bounds exclude the infinities.
  if (!GetScalar(prhs[0], &x) || !(x > -1.0 && x < static_cast<double>(n))) {
    mexErrMsgTxt("Invalid function ID");
    return;
  }
  // Truncation toward zero: (-1, 0) selects entry 0.
  const size_t id = static_cast<size_t>(x);

  std::string text;
  {
    ModuleLock lock;
    text = RunEntry(table[id], nlhs, plhs, nrhs - 1, prhs + 1);
    lock.Release();
  }
  if (!text.empty()) RaiseText(std::move(text));
}

std::string GetString(const mxArray* array) {
  if (!mxIsChar(array)) return std::string();
  const std::unique_ptr<char, void (*)(void*)> s(mxArrayToUTF8String(array), mxFree);
  return s != nullptr ? std::string(s.get()) : std::string();
}

bool GetScalar(const mxArray* array, double* value) {
  if (!(mxIsNumeric(array) || mxIsLogical(array) || mxIsChar(array))) return false;
  if (mxGetNumberOfElements(array) == 0) return false;
  *value = mxGetScalar(array);
  return true;
}

}  // namespace matlab
}  // namespace brindlecove
