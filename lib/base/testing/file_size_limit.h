// Test-only: a lowered limit on the size of the files this process writes, as a full disk
// would set one.
#ifndef BRINDLECOVE_LIB_BASE_TESTING_FILE_SIZE_LIMIT_H_
#define BRINDLECOVE_LIB_BASE_TESTING_FILE_SIZE_LIMIT_H_

#include <sys/resource.h>

#include <csignal>

namespace brindlecove {
namespace base {

// Ignores SIGXFSZ, so that a write past the limit fails instead of ending the process, and
// lowers the soft limit. The limit holds for every thread of the process: Lift() restores it,
// destruction restores it and the signal's disposition.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() {
    Lift();
    std::signal(SIGXFSZ, old_handler_);
  }

  // Whether the limit was set.
  bool set() const { return set_; }
  void Lift() {
    if (set_) setrlimit(RLIMIT_FSIZE, &old_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool set_ = false;
};

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_TESTING_FILE_SIZE_LIMIT_H_
