// The few questions the storage asks of the file system (POSIX).
#ifndef BRINDLECOVE_LIB_BASE_FS_H_
#define BRINDLECOVE_LIB_BASE_FS_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/base/date_time.h"
#include "lib/base/status.h"

namespace brindlecove {
namespace fs {

// Facts about a file; meaningful only after a successful Stat.
struct StatInfo {
  bool is_directory = false;
  bool is_symlink = false;  // never true after Stat, which follows links
  bool is_regular_file = false;
  uint64_t size = 0;     // 0 for a directory
  base::DateTime ctime;  // last status change, local time
  base::DateTime mtime;  // last modification, local time
};

// True when `path` names an existing file of any kind (a link counts when its target exists);
// false for anything stat cannot examine.
bool Exists(const std::string& path);

// fopen of `path` with `mode`; null on failure, with errno set. The caller owns the stream.
FILE* OpenFile(const std::string& path, const std::string& mode);

// Fills `info` with the facts about `path`, following symbolic links. On failure returns
// kIoError "stat(<path>) failure <errno> <text>" and leaves `info` untouched.
Status Stat(const std::string& path, StatInfo* info);

}  // namespace fs
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_FS_H_
