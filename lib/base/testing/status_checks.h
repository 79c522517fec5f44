// Test-only: checks that a Status is OK, showing its message when it is not. EXPECT_OK records
// the failure and the test goes on; ASSERT_OK also returns from the current function, which must
// return void, as gtest's ASSERT_* do. Both name the caller's line.
#ifndef BRINDLECOVE_LIB_BASE_TESTING_STATUS_CHECKS_H_
#define BRINDLECOVE_LIB_BASE_TESTING_STATUS_CHECKS_H_

#include <gtest/gtest.h>

#include "lib/base/status.h"

namespace brindlecove {
namespace base {

inline ::testing::AssertionResult IsOk(const Status& s) {
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.message();
}

}  // namespace base
}  // namespace brindlecove

#define EXPECT_OK(expr) EXPECT_TRUE(::brindlecove::base::IsOk(expr))
#define ASSERT_OK(expr) ASSERT_TRUE(::brindlecove::base::IsOk(expr))

#endif  // BRINDLECOVE_LIB_BASE_TESTING_STATUS_CHECKS_H_
