// Test-only: runs a test body under a time bound, so that a hang fails the test instead of
// holding the whole run until CTest's own timeout.
#ifndef BRINDLECOVE_LIB_BASE_TESTING_WATCHDOG_H_
#define BRINDLECOVE_LIB_BASE_TESTING_WATCHDOG_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brindlecove {
namespace base {

// Runs `body` on a thread of its own and waits for it at most `seconds`. A body still running
// then cannot be stopped: the process prints `what` and ends with a failure. gtest assertions
// in `body` count for the test as usual (a fatal one ends only `body`).
inline void RunWithin(double seconds, const std::string& what, const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread runner([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!done_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; })) {
    std::fprintf(stderr, "FAILED: %s did not finish within %g s\n", what.c_str(), seconds);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  lock.unlock();
  runner.join();
}

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_TESTING_WATCHDOG_H_
