// The open photon data container, whatever its backend. r4::Open hands out subclasses of Vault;
// the caller owns the vault and deletes it through the virtual destructor.
//
// A vault serves one call at a time unless its class says otherwise (the ruzur reader locks each
// call, so that several threads may read through one).
#ifndef BRINDLECOVE_LIB_R4_VAULT_H_
#define BRINDLECOVE_LIB_R4_VAULT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/options.h"

namespace brindlecove {
namespace r4 {

// One dataset. An entry is one row along the first axis; it holds 1 (rank 1), sizes[1] (rank 2)
// or sizes[1] * sizes[2] (rank 3) elements. A rank outside 1..3 is not valid, so a default
// DatasetInfo is not valid.
struct DatasetInfo {
  std::string name;
  base::TypeId type = base::kUndefined;
  // Number of entries of `sizes` in use.
  uint64_t rank = 0;
  // sizes[0]: number of entries stored; sizes[1], sizes[2]: shape of one entry. Readers count
  // the entries by the bytes stored, so a dataset whose entries hold no bytes (a size of 0, which
  // a header may declare but the writer refuses) lists 0.
  uint64_t sizes[3] = {0, 0, 0};

  // Whether the rank is 1, 2 or 3. Backends refuse to create, and callers treat as absent, a
  // dataset that is not valid.
  bool valid() const { return rank >= 1 && rank <= 3; }
  // Bytes of one entry into *bytes (0 for a type without a fixed size); false, leaving *bytes
  // alone, when they do not fit 64 bits, as a damaged file's shape may make them.
  bool EntryBytes(uint64_t* bytes) const;
};

// Read takes offsets and counts of at most this many entries (2^49), which keeps offset + count
// from overflowing.
constexpr uint64_t kMaxReadEntries = uint64_t{1} << 49;

// The range rule of Read, checked in this order before anything is read: code 2 "Offet {0}" for
// an offset above kMaxReadEntries, "Items {0}" for a count above it, "Read too large" for a range
// that ends beyond the dataset's `entries`. A range that ends exactly there passes; so does a
// count of 0 at an offset up to `entries`, while one at an offset beyond fails with "Read too
// large".
Status CheckReadRange(uint64_t offset, uint64_t count, uint64_t entries);
// The failure of a count above kMaxReadEntries, showing the count as `count` (for a caller
// whose count has no 64-bit value to show).
Status ReadCountTooLarge(const std::string& count);

// The normal form of a dataset name, path::Join of "/" and it: "/x" for x, /x, x/ and //x. The
// ruzur writer stores names in this form.
std::string NormalDatasetName(const std::string& name);

class Vault {
 public:
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Marks the vault closed without calling any virtual operation: each subclass does its own
  // closing in its own destructor first.
  virtual ~Vault();

  // Finishes the container and sets closed_. The base version only sets closed_; it never fails
  // and may be repeated.
  virtual Status Close();
  // Declares a dataset from info's name, type, rank and sizes[1..rank-1]; sizes[0] is ignored.
  // A writer refuses entries of 0 bytes and entries of more bytes than 64 bits count.
  virtual Status CreateDataset(const DatasetInfo& info);
  // Appends `count` entries read from `data` (count times the entry bytes) to the named dataset.
  // A writer refuses, before it writes anything, a count whose bytes do not fit 64 bits and null
  // data with a count above 0.
  virtual Status Append(const std::string& name, size_t count, const void* data);
  // Copies entries offset .. offset+count-1 of the named dataset into `out`, which must hold
  // count entries.
  virtual Status Read(const std::string& name, size_t offset, size_t count, void* out);
  virtual Status set_attribute(const std::string& key, const std::string& value);
  // Stores the value into *value on success only.
  virtual Status attribute(const std::string& key, std::string* value);

  // The entry of datasets_ that a caller's `name` means: the name as listed first, so that a
  // listed name always reaches its own dataset (the normal form of a listed name may be another
  // listed name), then its normal form, so that the leading "/" may be left out.
  // datasets_.end() when neither is listed.
  std::map<std::string, DatasetInfo>::iterator FindDataset(const std::string& name);

  // The members are read directly by callers (the dataset table and attribute list by the
  // gateway, all of them by the wrapper over several vaults); every subclass keeps them in step
  // with the container it serves.
  bool closed_;
  std::string path_;
  // Backend name, "ruzur" for the ruzur classes.
  std::string format_;
  OpenOptions options_;
  // Keyed by the dataset name as the backend stores it; iterates in byte-wise key order.
  std::map<std::string, DatasetInfo> datasets_;
  // Attribute names in the order the backend found them; a name may occur more than once.
  std::vector<std::string> attribute_keys_;

 protected:
  // Only subclasses construct a vault.
  Vault(const std::string& path, const std::string& format, const OpenOptions& options);

  // The failures of a look-up that finds nothing: code 2 "No such dataset '{0}'" and "No such
  // attribute '{0}'", naming `name` or `key`.
  static Status NoSuchDataset(const std::string& name);
  static Status NoSuchAttribute(const std::string& key);
};

}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_VAULT_H_
