#include "lib/r4/open.h"

#include "lib/base/fs.h"
#include "lib/r4/backend/ruzur/ruzur.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"
#include "lib/r4/vault_rope.h"

namespace brindlecove {
namespace r4 {

namespace {

// Instances of the multi-instance reader, whatever `parallelism` says.
constexpr size_t kRopeInstances = 4;

Status AlreadyExists(const std::string& path) {
  return Status::Make(Status::kAlreadyExists, "Already exists '{0}'", path);
}

}  // namespace

namespace internal_ {

Status OpenImpl(const std::string& path, const OpenOptions& options, Vault** out) {
  if (options.read_only && options.create) {
    return Status(Status::kInvalidArgument, "cannot create in read-only mode");
  }
  const bool exists = fs::Exists(path);
  if (exists && options.error_if_exists) return AlreadyExists(path);
  if (!exists && options.read_only) {
    return Status::Make(Status::kNotFound, "No such file '{0}'", path);
  }
  if (options.format.empty()) {
    // Without a named format any failure only says the file is not one we can open.
    Status s = backend::OpenRuzur(path, out, options);
    // A file created by someone else since the test above: answered as if it had been there.
    if (s.code() == Status::kAlreadyExists && options.error_if_exists) return AlreadyExists(path);
    if (!s.ok()) return Status(Status::kNotSupported, "Unsupported file format");
    return s;
  }
  if (options.format == backend::ruzur::kFormatName) return backend::OpenRuzur(path, out, options);
  return Status(Status::kNotSupported, "Unsupported file format");
}

}  // namespace internal_

Status Open(const std::string& path, const OpenOptions& options, Vault** out) {
  Vault* vault = nullptr;
  Status s = internal_::OpenImpl(path, options, &vault);
  if (!s.ok()) return s;
  // Backends that read in parallel themselves, or whose vaults keep no shared file position,
  // gain nothing from several instances.
  if (!vault->options_.read_only || options.parallelism <= 1 ||
      vault->format_ == backend::ruzur::kFormatName || vault->format_ == "hdf") {
    *out = vault;
    return Status();
  }
  auto* rope = new VaultROPE(vault, kRopeInstances);
  if (rope->Init().ok()) {
    *out = rope;
  } else {
    // The failed Init handed the plain vault back; it serves alone.
    delete rope;
    *out = vault;
  }
  return Status();
}

Status Open(const std::string& path, const OpenOptions& options, std::unique_ptr<Vault>* out) {
  Vault* vault = nullptr;
  Status s = Open(path, options, &vault);
  if (!s.ok()) return s;
  out->reset(vault);
  return Status();
}

}  // namespace r4
}  // namespace brindlecove
