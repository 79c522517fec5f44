// Test-only: a directory of a test's own under the test temporary directory, removed with all
// it holds.
#ifndef BRINDLECOVE_LIB_BASE_TESTING_TEMP_DIR_H_
#define BRINDLECOVE_LIB_BASE_TESTING_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace brindlecove {
namespace base {

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir() { Remove(); }

  // Makes a fresh directory, removing the one held before. A failure is fatal to the test when
  // called as ASSERT_NO_FATAL_FAILURE(dir.Create()): no test then writes beside an empty path.
  void Create() {
    Remove();
    std::string pattern = ::testing::TempDir() + "/brindlecoveXXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
    path_ = pattern;
  }

  // Removes the directory and everything in it; nothing when none is held.
  void Remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_TESTING_TEMP_DIR_H_
