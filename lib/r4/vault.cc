/*
 * Gives the base Vault its default behaviour: every data operation fails with kNotSupported until
 * a backend overrides it. Also holds the shared helpers for entry size, read-range checks and
 * dataset-name lookup.
 */
#include "lib/r4/vault.h"

#include "lib/base/path.h"

namespace brindlecove {
namespace r4 {

namespace {

// Each base operation reports kNotSupported with its own name in the message.
Status Abstract(const char* message) { return Status(Status::kNotSupported, message); }

}  // namespace

bool DatasetInfo::EntryBytes(uint64_t* bytes) const {
  // Example: a type of 8 bytes at rank 3 with sizes[1] = 4 and sizes[2] = 5 gives 8 * 4 * 5 = 160,
  // while rank 1 gives the type's size alone.
  uint64_t n = base::sizeof_type_id(type);
  if (rank >= 2 && __builtin_mul_overflow(n, sizes[1], &n)) return false;
  if (rank >= 3 && __builtin_mul_overflow(n, sizes[2], &n)) return false;
  *bytes = n;
  return true;
}

Status CheckReadRange(uint64_t offset, uint64_t count, uint64_t entries) {
  if (offset > kMaxReadEntries) return Status::Make(Status::kInvalidArgument, "Offet {0}", offset);
  if (count > kMaxReadEntries) return ReadCountTooLarge(std::to_string(count));
  // Both values are at most 2^49 here, so their sum cannot wrap.
  if (offset + count > entries) return Status(Status::kInvalidArgument, "Read too large");
  return Status();
}

Status ReadCountTooLarge(const std::string& count) {
  return Status::Make(Status::kInvalidArgument, "Items {0}", count);
}

std::string NormalDatasetName(const std::string& name) { return path::Join("/", name); }

Vault::Vault(const std::string& path, const std::string& format, const OpenOptions& options)
    : closed_(false), path_(path), format_(format), options_(options) {}

Vault::~Vault() { closed_ = true; }

Status Vault::Close() {
  closed_ = true;
  return Status();
}

Status Vault::CreateDataset(const DatasetInfo&) {
  return Abstract("Abstract Vault::CreateDataset()");
}

Status Vault::Append(const std::string&, size_t, const void*) {
  return Abstract("Abstract Vault::Append()");
}

Status Vault::Read(const std::string&, size_t, size_t, void*) {
  return Abstract("Abstract Vault::Read()");
}

Status Vault::set_attribute(const std::string&, const std::string&) {
  return Abstract("Abstract Vault::set_attribute()");
}

Status Vault::attribute(const std::string&, std::string*) {
  return Abstract("Abstract Vault::attribute()");
}

Status Vault::NoSuchDataset(const std::string& name) {
  return Status::Make(Status::kInvalidArgument, "No such dataset '{0}'", name);
}

Status Vault::NoSuchAttribute(const std::string& key) {
  return Status::Make(Status::kInvalidArgument, "No such attribute '{0}'", key);
}

std::map<std::string, DatasetInfo>::iterator Vault::FindDataset(const std::string& name) {
  auto found = datasets_.find(name);
  if (found != datasets_.end()) return found;
  return datasets_.find(NormalDatasetName(name));
}

}  // namespace r4
}  // namespace brindlecove
