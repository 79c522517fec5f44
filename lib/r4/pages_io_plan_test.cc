/*
 * Tests PagesIOPlan in three ways: hand-worked rows with pages of 10, validity edge cases
 * including a wrapping sum and a range near 2^64, and twenty thousand random valid ranges checked
 * against the coverage invariants. Parts walks operator() from 0 to parts() - 1, and K turns parts
 * into tuples so that whole lists compare in one expectation.
 */
#include "lib/r4/pages_io_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace brindlecove {
namespace r4 {
namespace internal {
namespace {

using Range = PagesIOPlan::PageRange;
constexpr uint64_t kAbsent = PagesIOPlan::kAbsent;

std::vector<Range> Parts(const PagesIOPlan& plan) {
  std::vector<Range> parts;
  for (uint64_t k = 0; k < plan.parts(); ++k) parts.push_back(plan(k));
  return parts;
}

// Parts compare and print as tuples; an absent part compares by its page alone.
using Key = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;
Key K(const Range& r) {
  if (r.page == kAbsent) return Key{kAbsent, 0, 0, 0};
  return Key{r.page, r.begin, r.end, r.out_offset};
}
std::vector<Key> K(const std::vector<Range>& parts) {
  std::vector<Key> keys;
  for (const Range& r : parts) keys.push_back(K(r));
  return keys;
}

TEST(PagesIOPlanTest, WorkedExamples) {
  const Range absent{kAbsent, 0, 0, 0};
  struct Row {
    uint64_t total, offset, count;
    bool valid;
    std::vector<Range> parts;  // in order; head and tail read from the first and last
    bool has_tail;
  };
  std::vector<Range> ten_pages;
  for (uint64_t p = 0; p < 10; ++p) ten_pages.push_back({p, 0, 10, p * 10});
  // First row traced: offset 5 gives a head on page 0 from 5 to 10. The remaining 25 make 2 whole
  // pages and a rest of 5, so the tail is page 0 + 2 + 1 = 3, ending at 5, at output offset 30 - 5
  // = 25. In the third row, offset 10 starts on a boundary, so the head is all of page 1, and page
  // 2 takes the rest with no tail.
  const std::vector<Row> rows = {
      {100, 5, 30, true, {{0, 5, 10, 0}, {1, 0, 10, 5}, {2, 0, 10, 15}, {3, 0, 5, 25}}, true},
      {100, 5, 3, true, {{0, 5, 8, 0}}, false},
      {100, 10, 20, true, {{1, 0, 10, 0}, {2, 0, 10, 10}}, false},
      {100, 0, 100, true, ten_pages, false},
      {25, 7, 18, true, {{0, 7, 10, 0}, {1, 0, 10, 3}, {2, 0, 5, 13}}, true},
      {100, 100, 0, true, {}, false},
      {100, 95, 10, false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "total " << row.total << " offset " << row.offset << " count " << row.count);
    const PagesIOPlan plan(row.total, 10, row.offset, row.count);
    EXPECT_EQ(plan.valid, row.valid);
    EXPECT_EQ(plan.parts(), row.parts.size());
    EXPECT_EQ(K(Parts(plan)), K(row.parts));
    EXPECT_EQ(K(plan.head), K(row.parts.empty() ? absent : row.parts.front()));
    if (row.has_tail) {
      EXPECT_EQ(K(plan.tail), K(row.parts.back()));
      // With a tail the parts are head, whole pages and tail, hence the size minus 2.
      EXPECT_EQ(plan.full_pages, row.parts.size() - 2);
    } else {
      EXPECT_EQ(plan.tail.page, kAbsent);
      // Without a tail every part after the head is a whole page.
      EXPECT_EQ(plan.full_pages, row.parts.empty() ? 0u : row.parts.size() - 1);
    }
    // Past the last part there is nothing, whatever the shape of the plan.
    for (uint64_t k = row.parts.size(); k < row.parts.size() + 3; ++k) {
      EXPECT_EQ(plan(k).page, kAbsent) << "k " << k;
    }
  }
}

TEST(PagesIOPlanTest, Validity) {
  EXPECT_TRUE(PagesIOPlan(100, 10, 100, 0).valid);
  EXPECT_TRUE(PagesIOPlan(100, 10, 40, 60).valid);
  EXPECT_FALSE(PagesIOPlan(100, 10, 40, 61).valid);
  EXPECT_FALSE(PagesIOPlan(100, 10, 101, 0).valid);
  EXPECT_FALSE(PagesIOPlan(100, 0, 0, 0).valid);
  // A page size of 0 makes the plan invalid even when the range is empty.
  EXPECT_FALSE(PagesIOPlan(0, 0, 0, 0).valid);
  // offset + count wraps around 2^64 to a small number: still outside the sequence.
  const PagesIOPlan wrapped(100, 10, 50, ~uint64_t{0} - 20);
  // The plan compares the count with total - offset = 50, so the wrapped sum is never formed.
  EXPECT_FALSE(wrapped.valid);
  EXPECT_EQ(wrapped.parts(), 0u);
  EXPECT_EQ(wrapped(0).page, kAbsent);
  EXPECT_EQ(wrapped(1).page, kAbsent);
  // A huge sequence needs no memory and no time.
  const PagesIOPlan huge(~uint64_t{0}, 3, 1, ~uint64_t{0} - 1);
  EXPECT_TRUE(huge.valid);
  EXPECT_EQ(huge.tail.page, kAbsent);
  EXPECT_EQ(huge(huge.parts() - 1).end, 3u);
}

// Every valid plan covers the range exactly once, in order, on consecutive pages.
TEST(PagesIOPlanTest, InvariantsOverRandomRanges) {
  // A fixed seed makes any failure reproduce.
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t page_size = 1 + rng() % 64;
    const uint64_t total = rng() % 2000;
    const uint64_t offset = rng() % (total + 1);
    // Offset and count are drawn so that their sum never exceeds total, which is why every plan
    // must be valid; every tenth iteration forces an empty range.
    const uint64_t count = (i % 10 == 0) ? 0 : rng() % (total - offset + 1);
    SCOPED_TRACE(::testing::Message() << "total " << total << " page " << page_size << " offset "
                                      << offset << " count " << count);
    const PagesIOPlan plan(total, page_size, offset, count);
    ASSERT_TRUE(plan.valid);
    const std::vector<Range> parts = Parts(plan);
    ASSERT_EQ(parts.empty(), count == 0);
    uint64_t covered = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      const Range& r = parts[k];
      ASSERT_NE(r.page, kAbsent);
      ASSERT_LT(r.begin, r.end);
      ASSERT_LE(r.end, page_size);
      ASSERT_EQ(r.out_offset, covered);
      // The part's absolute position matches how far the range has got, so no unit is skipped or
      // covered twice.
      ASSERT_EQ(r.page * page_size + r.begin, offset + covered);
      if (k > 0) {
        ASSERT_EQ(r.page, parts[k - 1].page + 1);
        ASSERT_EQ(r.begin, 0u);
      }
      if (k > 0 && k + 1 < parts.size()) {
        ASSERT_EQ(r.end, page_size);
      }
      covered += r.end - r.begin;
    }
    ASSERT_EQ(covered, count);
    if (plan.tail.page != kAbsent) {
      ASSERT_EQ(plan.tail.begin, 0u);
      ASSERT_LT(plan.tail.end, page_size);
      ASSERT_EQ(K(parts.back()), K(plan.tail));
    }
    ASSERT_EQ(plan(parts.size()).page, kAbsent);
  }
}

}  // namespace
}  // namespace internal
}  // namespace r4
}  // namespace brindlecove
