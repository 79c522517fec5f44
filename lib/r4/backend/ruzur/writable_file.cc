#include "lib/r4/backend/ruzur/writable_file.h"

#include <cstdio>

#include "lib/base/fs.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

Status WritableFileImpl::CreateNew(const std::string& path, WritableFile** result) {
  if (fs::Exists(path)) {
    return Status::Make(Status::kAlreadyExists, "WritableFile cannot change existing file '{0}'",
                        path);
  }
  FILE* file = fs::OpenFile(path, "ab");
  if (file == nullptr) {
    return Status::IoError("Cannot create file '{0}'", path);
  }
  *result = new WritableFileImpl(file);
  return Status();
}

Status WritableFileImpl::CreateNew(const std::string& path, std::unique_ptr<WritableFile>* result) {
  result->reset();
  WritableFile* file = nullptr;
  Status s = CreateNew(path, &file);
  if (s.ok()) {
    result->reset(file);
  }
  return s;
}

WritableFileImpl::~WritableFileImpl() { Close(); }

Status WritableFileImpl::Close() {
  if (file_ == nullptr) {
    return Status();
  }
  // The stream is gone whatever fclose says, so a second Close has nothing left to fail on.
  const int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc != 0) {
    return Status::IoError("fclose fails");
  }
  return Status();
}

Status WritableFileImpl::Write(const base::Slice& data) {
  // A closed file has no stream to write to; refuse rather than hand stdio a null stream.
  if (file_ == nullptr) {
    return Status::IoError("fwrite fails");
  }
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    return Status::IoError("fwrite fails");
  }
  bytes_written_ += data.size();
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
