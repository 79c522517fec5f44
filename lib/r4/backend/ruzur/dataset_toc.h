// A dataset's entry in the header's table of contents: made by the writer, taken back by the
// reader. Both go through this one rule, so that the writer never declares a dataset that no
// reader would take.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_DATASET_TOC_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_DATASET_TOC_H_

#include <cstdint>
#include <string>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/status.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// The entry of a dataset stored as `name` with `info`'s type, rank and sizes[1..rank-1]. Its
// first size is 0 whatever info.sizes[0] holds: readers count the entries by the data.
void MakeTocEntry(const std::string& name, const DatasetInfo& info, Header_DatasetInfo* toc);

// The dataset that `toc` describes into *info (its entries counted by the first size), when a
// reader can serve it with pages of `page_size` bytes. Otherwise code 12, naming the dataset: a
// type outside 0 to 9, a rank outside 1 to 3, entries whose bytes do not fit 64 bits, or a page
// size that is not a multiple of the element size. *info is written in every case.
Status ReadTocEntry(const Header_DatasetInfo& toc, uint64_t page_size, DatasetInfo* info);

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_DATASET_TOC_H_
