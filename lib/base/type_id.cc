/*
 * Looks up element sizes and names in two tables indexed by the type number; numbers of 15 or
 * more, kUndefined included, give size 0 and an empty name.
 */
#include "lib/base/type_id.h"

namespace brindlecove {
namespace base {

size_t sizeof_type_id(TypeId type) {
  static constexpr size_t kSizes[15] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 16};
  const auto n = static_cast<uint32_t>(type);
  return n < 15 ? kSizes[n] : 0;
}

std::string TypeIdToString(TypeId type) {
  static const char* const kNames[15] = {"int8",   "int16",  "int32",  "int64",  "uint8",
                                         "uint16", "uint32", "uint64", "single", "double",
                                         "",       "txt",    "",       "",       "uuid"};
  const auto n = static_cast<uint32_t>(type);
  return n < 15 ? kNames[n] : "";
}

}  // namespace base
}  // namespace brindlecove
