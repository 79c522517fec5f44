// Turns one FileEntry into the serialized records that go to the block log, cutting a large
// global or local index into several Index records.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_HELPERS_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_HELPERS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// Above this estimate an index is split.
constexpr size_t kLargeEntryThreshold = 0xBFFFFF;
// What one Index.DataInfo weighs in the estimate.
constexpr size_t kDataInfoEstimate = 12;

// Serialized size of a field of `body` bytes with a one-byte tag and a length prefix: a FileEntry
// of a payload of `body` bytes, say.
size_t LengthDelimitedSize(size_t body);

// A cheap size estimate from element counts and string lengths: 8 bytes per double or long,
// 4 per float or integer of a Data page; 12 per DataInfo plus the key and value bytes of every
// attribute of an Index; 0 for anything else. Tags, lengths and seeds are not counted, so the
// estimate is below the serialized size.
size_t EstimateEntrySize(const FileEntry& entry);

// The entry as records to append, in order. One record unless the entry is an Index whose
// estimate exceeds kLargeEntryThreshold or that would serialize to more than the block log
// accepts; such an index becomes records holding only attributes
// followed by records holding only DataInfo entries (in their order). A split yields no empty
// record, and none of its records serializes to more than the block log accepts (16777215 bytes)
// as long as each single attribute fits there by itself.
std::vector<std::string> SerializeLargeEntry(const FileEntry& entry);

// A local index (an Index entry) as records to append, in order. One record unless it would
// serialize to more than the block log accepts (two attributes of the largest size the writer
// takes, set in one stretch, do); then the first record keeps every DataInfo with the attributes
// that fit, and the rest follow in records holding only attributes. Readers that fall back on
// local indexes read the first record at an index block, so every page stays listed there.
std::vector<std::string> SerializeLocalIndex(const FileEntry& local);

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_HELPERS_H_
