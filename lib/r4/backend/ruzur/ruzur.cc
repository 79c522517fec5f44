#include "lib/r4/backend/ruzur/ruzur.h"

#include <memory>

#include "lib/base/fs.h"
#include "lib/r4/backend/ruzur/ruzur_vault_reader.h"
#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"

namespace brindlecove {
namespace r4 {
namespace backend {

namespace {

template <typename T>
Status Make(const std::string& path, const OpenOptions& options, Vault** out) {
  auto vault = std::make_unique<T>(path, options);
  Status s = vault->Init();
  if (!s.ok()) return s;
  *out = vault.release();
  return Status();
}

}  // namespace

Status OpenRuzur(const std::string& path, Vault** out, const OpenOptions& options) {
  // The writer's exclusive creation is the one test of existence that another process cannot
  // overtake: an existing path, or one created meanwhile, fails there with code 6.
  if (options.create && !options.read_only) {
    return Make<ruzur::RuzurVaultWriter>(path, options, out);
  }
  const bool exists = fs::Exists(path);
  if (options.create && !exists) return Make<ruzur::RuzurVaultWriter>(path, options, out);
  if (options.read_only && exists) return Make<ruzur::RuzurVaultReader>(path, options, out);
  return Status(Status::kInvalidArgument, "Cannot open");
}

}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
