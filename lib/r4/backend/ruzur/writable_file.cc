#include "lib/r4/backend/ruzur/writable_file.h"

#include <cerrno>
#include <cstdio>

#include "lib/base/fs.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

Status WritableFileImpl::CreateNew(const std::string& path, WritableFile** result) {
  // Exclusive: the test that nothing is there and the creation are one step, so that of two
  // writers creating one path at once only one gets it. Anything there counts, a dangling link
  // included.
  FILE* file = fs::OpenFile(path, "wbx");
  if (file == nullptr) {
    if (errno == EEXIST) {
      return Status::Make(Status::kAlreadyExists, "WritableFile cannot change existing file '{0}'",
                          path);
    }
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

WritableFileImpl::~WritableFileImpl() {
  // A destructor cannot report: callers who care call Close.
  static_cast<void>(Close());
}

Status WritableFileImpl::Close() {
  if (file_ == nullptr) {
    return failure_;
  }
  // fclose reports only its own flush, not an error the stream met before.
  const bool stream_error = std::ferror(file_) != 0;
  // The stream is gone whatever fclose says; a second Close only repeats a failed write.
  const int rc = std::fclose(file_);
  file_ = nullptr;
  if (!failure_.ok()) return failure_;
  if (rc != 0) {
    return Status::IoError("fclose fails");
  }
  if (stream_error) {
    return Status::IoError("fwrite fails");
  }
  return Status();
}

Status WritableFileImpl::Write(const base::Slice& data) {
  if (!failure_.ok()) return failure_;
  // A closed file has no stream to write to; refuse rather than hand stdio a null stream.
  if (file_ == nullptr) {
    return Status::IoError("fwrite fails");
  }
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    failure_ = Status::IoError("fwrite fails");
    return failure_;
  }
  bytes_written_ += data.size();
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
