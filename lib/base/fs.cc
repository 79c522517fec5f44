/*
 * Wraps stat and fopen for POSIX paths. A path or mode holding a zero byte fails with EINVAL
 * before any C call sees it. Exists is a Stat whose facts are discarded. Stat fills the StatInfo
 * only after a successful stat, converting the change and modification times to local DateTime
 * values through FromCTime.
 */
#include "lib/base/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace brindlecove {
namespace fs {
namespace {

// The C interfaces stop at a zero byte; a path holding one would silently name another file.
bool HasZeroByte(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

bool Exists(const std::string& path) {
  StatInfo info;
  return Stat(path, &info).ok();
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (HasZeroByte(path) || HasZeroByte(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path.c_str(), mode.c_str());
}

Status Stat(const std::string& path, StatInfo* info) {
  struct stat st;
  // The comma expression sets errno, so a zero byte is reported below just like a real stat
  // failure.
  const int result = HasZeroByte(path) ? (errno = EINVAL, -1) : ::stat(path.c_str(), &st);
  if (result != 0) {
    // errno is copied before strerror and the formatting can change it.
    const int error = errno;
    return Status::IoError("stat({0}) failure {1} {2}", path, error, std::strerror(error));
  }
  const auto type = st.st_mode & S_IFMT;
  info->is_directory = type == S_IFDIR;
  info->is_symlink = type == S_IFLNK;
  info->is_regular_file = type == S_IFREG;
  // Directories always report size 0, whatever st_size holds.
  info->size = info->is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  info->ctime = base::DateTime::FromCTime(st.st_ctime);
  info->mtime = base::DateTime::FromCTime(st.st_mtime);
  return Status();
}

}  // namespace fs
}  // namespace brindlecove
