/*
 * Converts between a dataset's in-memory DatasetInfo and its table-of-contents entry in the stored
 * header. Reading runs its checks in order and returns an InvalidFormat failure naming the field
 * at the first one that fails.
 */
#include "lib/r4/backend/ruzur/dataset_toc.h"

#include "lib/base/type_id.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

void MakeTocEntry(const std::string& name, const DatasetInfo& info, Header_DatasetInfo* toc) {
  toc->set_name(name);
  toc->set_type(static_cast<base::TypeCode>(info.type));
  // The first extent is always stored as 0, and extents 1 to rank − 1 follow, so a rank of at
  // least 1 is stored as that many sizes.
  toc->add_size(0);
  for (uint64_t k = 1; k < info.rank; ++k) toc->add_size(info.sizes[k]);
}

Status ReadTocEntry(const Header_DatasetInfo& toc, uint64_t page_size, DatasetInfo* info) {
  *info = DatasetInfo();
  info->name = toc.name();
  info->type = static_cast<base::TypeId>(toc.type());
  info->rank = static_cast<uint64_t>(toc.size_size());
  // At most three extents are copied, while rank keeps the full count of stored sizes.
  for (int k = 0; k < toc.size_size() && k < 3; ++k) info->sizes[k] = toc.size(k);
  if (!base::IsDatasetType(info->type)) {
    return Status::InvalidFormat("Unsupported datatype of field '{0}'", info->name);
  }
  if (!info->valid()) {
    // Numbered placeholders let the rank, passed second, appear before the name in the text.
    return Status::InvalidFormat("Unsupported rank {1} of field '{0}'", info->name, info->rank);
  }
  uint64_t entry_bytes = 0;
  if (!info->EntryBytes(&entry_bytes)) {
    return Status::InvalidFormat("Too large entries of field '{0}'", info->name);
  }
  // The type check above runs first, so sizeof_type_id is 1 to 8 here and the remainder never
  // divides by zero.
  if (page_size % base::sizeof_type_id(info->type) != 0) {
    return Status::InvalidFormat("Page size {0} does not hold whole elements of field '{1}'",
                                 page_size, info->name);
  }
  return Status();
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
