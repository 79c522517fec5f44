// The numbers of a ruzur file above its block framing (log_format.h): the page size, the version
// and the spacing of local indexes that every header carries. The texts records carry (the
// signatures and the global index's marker) are RuzurVault's (ruzur_vault.h).
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_FORMAT_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "lib/r4/backend/ruzur/log_format.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// The backend's name: OpenOptions::format selects it, and its vaults carry it in format_.
constexpr char kFormatName[] = "ruzur";

// Raw bytes of one dataset in each page but its last. A header's bytes_per_page of 0 stands for
// it, and the writer never sets that field.
constexpr size_t kPageSize = 16384;

// The version written into every header; readers refuse a greater major version and ignore
// the others.
constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 0;
constexpr uint32_t kVersionPatch = 1;

// A local Index record follows the Data record that carries the file past each multiple of this
// many blocks, the header's index_step.
constexpr uint32_t kIndexStep = 512;
constexpr uint64_t kIndexStepBytes = uint64_t{kIndexStep} * kBlockSize;

static_assert(kPageSize % 8 == 0, "pages hold whole elements of every type");
static_assert(kIndexStepBytes == 8388608, "a local index every 8 MiB of file");

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_FORMAT_H_
