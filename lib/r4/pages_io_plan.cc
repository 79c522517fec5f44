#include "lib/r4/pages_io_plan.h"

#include <algorithm>

namespace brindlecove {
namespace r4 {
namespace internal {

PagesIOPlan::PagesIOPlan(uint64_t total, uint64_t page_size, uint64_t offset, uint64_t count)
    : total(total),
      page_size(page_size),
      offset(offset),
      count(count),
      valid(false),
      head{kAbsent, 0, 0, 0},
      full_pages(0),
      tail{kAbsent, 0, 0, 0} {
  // Tested without forming offset + count, which could wrap around.
  if (page_size == 0 || offset > total || count > total - offset) return;
  valid = true;
  if (count == 0) return;

  head.page = offset / page_size;
  head.begin = offset % page_size;
  head.end = head.begin + std::min(page_size - head.begin, count);
  head.out_offset = 0;

  const uint64_t rest = count - (head.end - head.begin);
  if (rest == 0) return;
  full_pages = rest / page_size;
  const uint64_t r = rest % page_size;
  if (r != 0) {
    tail.page = head.page + full_pages + 1;
    tail.begin = 0;
    tail.end = r;
    tail.out_offset = count - r;
  }
}

uint64_t PagesIOPlan::parts() const {
  return full_pages + (head.page != kAbsent ? 1 : 0) + (tail.page != kAbsent ? 1 : 0);
}

PagesIOPlan::PageRange PagesIOPlan::operator()(uint64_t k) const {
  if (k == 0) return head;
  // Whole pages are parts 1 to full_pages exactly; asking for the part count itself must not
  // yield one more page after a range that ends on a page boundary.
  if (head.page != kAbsent) {
    if (k <= full_pages) {
      return PageRange{head.page + k, 0, page_size, (head.end - head.begin) + page_size * (k - 1)};
    }
    if (k == full_pages + 1 && tail.page != kAbsent) return tail;
  }
  return PageRange{kAbsent, 0, 0, 0};
}

}  // namespace internal
}  // namespace r4
}  // namespace brindlecove
