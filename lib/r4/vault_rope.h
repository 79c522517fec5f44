// A read-only Vault over several vaults opened on one file (its instances), which reads the
// segments of one large request at the same time, each instance serving one segment at a time.
// Writing through it fails with the base Vault's code 8 messages.
#ifndef BRINDLECOVE_LIB_R4_VAULT_ROPE_H_
#define BRINDLECOVE_LIB_R4_VAULT_ROPE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/status.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {

class VaultROPE : public Vault {
 public:
  // Requests are cut into segments of about this many bytes.
  static constexpr size_t kSegmentBytes = 262144;
  static constexpr size_t kMaxInstances = 64;

  // Takes over `first`, an open, initialised, read-only vault, as instance 0. `n` instances in
  // all, clamped to 1..64. Opens nothing.
  VaultROPE(Vault* first, size_t n);
  // Deletes every instance still held, instance 0 first.
  ~VaultROPE() override;

  // Opens instances 1..n-1 on the same path with instance 0's backend and takes instance 0's
  // dataset table and attribute names (a snapshot). On failure instance 0 is handed back: the
  // wrapper no longer holds it and the caller owns it again (the vault it passed in).
  Status Init();

  // Entries offset .. offset+count-1 of the named dataset; segment k is read by instance k mod n.
  // With one instance, or a range inside one segment, instance 0 answers alone. When segments
  // fail, every other segment is still read and the lowest failing segment's status returned.
  // One call at a time.
  Status Read(const std::string& name, size_t offset, size_t count, void* out) override;
  // Instance 0's attribute.
  Status attribute(const std::string& key, std::string* value) override;

 private:
  std::vector<std::unique_ptr<Vault>> instances_;
};

}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_VAULT_ROPE_H_
