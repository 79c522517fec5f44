// Element types of datasets; the numbers are those of the stored schema enumeration TypeCode.
#ifndef BRINDLECOVE_LIB_BASE_TYPE_ID_H_
#define BRINDLECOVE_LIB_BASE_TYPE_ID_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace brindlecove {
namespace base {

enum TypeId : uint32_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kUint8 = 4,
  kUint16 = 5,
  kUint32 = 6,
  kUint64 = 7,
  kSingle = 8,
  kDouble = 9,
  kString = 11,
  kDateTime = 12,
  kDuration = 13,
  kUuid = 14,
  kUndefined = 100,
};

// Size of one element in bytes; 0 for types without a fixed size and for unknown numbers.
size_t sizeof_type_id(TypeId type);
// Short name ("int8" ... "double", "txt", "uuid"); empty for unnamed numbers.
std::string TypeIdToString(TypeId type);
// True for the ten numeric types a dataset may hold (0 to 9).
inline bool IsDatasetType(TypeId type) { return static_cast<uint32_t>(type) <= kDouble; }

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_TYPE_ID_H_
