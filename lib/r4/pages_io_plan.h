// Cuts a range of a paged sequence into the pieces that lie on single pages: a head (the part of
// the first page touched), whole pages, and a tail when the range ends inside a page.
#ifndef BRINDLECOVE_LIB_R4_PAGES_IO_PLAN_H_
#define BRINDLECOVE_LIB_R4_PAGES_IO_PLAN_H_

#include <cstdint>

namespace brindlecove {
namespace r4 {
namespace internal {

// A small value type: building it and asking for a part take constant time and no memory.
// The unit (byte, entry) is the caller's; every page before the last holds `page_size` units.
struct PagesIOPlan {
  struct PageRange {
    uint64_t page;        // kAbsent when the part does not exist
    uint64_t begin;       // first unit within the page
    uint64_t end;         // end within the page (exclusive)
    uint64_t out_offset;  // position of `begin` in the caller's output, from the range start
  };
  static constexpr uint64_t kAbsent = ~uint64_t{0};

  // `valid` is false when offset + count > total (also when that sum wraps around) or
  // page_size is 0; such a plan has no parts (full_pages 0, head and tail absent).
  PagesIOPlan(uint64_t total, uint64_t page_size, uint64_t offset, uint64_t count);

  // Number of parts: full_pages + (head present) + (tail present); 0 for an invalid plan.
  uint64_t parts() const;
  // Part k: 0 is the head, 1 to full_pages the whole pages, full_pages + 1 the tail when there
  // is one. Any other k, parts() and above, gives a part whose page is kAbsent; its other fields
  // mean nothing.
  PageRange operator()(uint64_t k) const;

  uint64_t total;
  uint64_t page_size;
  uint64_t offset;
  uint64_t count;
  bool valid;
  PageRange head;
  uint64_t full_pages;
  PageRange tail;
};

}  // namespace internal
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_PAGES_IO_PLAN_H_
