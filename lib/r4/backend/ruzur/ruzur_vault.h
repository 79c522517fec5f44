// Constant texts that ruzur records carry: the signatures of the Header and the Epilogue, and
// the attribute key (and value) that marks the global index.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_H_

#include <string>

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class RuzurVault {
 public:
  // "R4 Edazoru Rare", the Header's signatue.
  static const std::string kHeaderSignature;
  // "End of R4 Edazoru Rare File", the Epilogue's signatue.
  static const std::string kEpilogueSignature;
  // Key and value of the attribute entry that marks the global index; readers never list it.
  static const std::string kGlobalIndexAttribute;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_H_
