// The ruzur backend's opener: a reader for an existing file, a writer for a new one.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_H_

#include <string>

#include "lib/base/status.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {

// A RuzurVaultReader (existing file, `create` clear and `read_only` set, or both set) or a
// RuzurVaultWriter (`create` set and `read_only` clear, or `create` set and a missing file),
// initialised; code 2 "Cannot open" for any other combination. The writer creates its file
// exclusively: an existing path, also one that another caller creates at the same moment, gives
// code 6. On success the caller owns `*out`; on failure `*out` is not written and nothing stays
// open.
Status OpenRuzur(const std::string& path, Vault** out, const OpenOptions& options);

}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_H_
