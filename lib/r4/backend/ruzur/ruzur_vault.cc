#include "lib/r4/backend/ruzur/ruzur_vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// Defined in this order so that they are built in this order.
const std::string RuzurVault::kHeaderSignature = "R4 Edazoru Rare";
const std::string RuzurVault::kEpilogueSignature = "End of R4 Edazoru Rare File";
const std::string RuzurVault::kGlobalIndexAttribute = "Rk7wPq2XvB9mTz4LcN8dYh3GsJe";

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
