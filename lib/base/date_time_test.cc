/*
 * Tests DateTime against hand-counted day totals, calendar validity rules, the bounds that keep
 * Init's arithmetic inside 64 bits, and FromCTime. FromCTime runs under a fixture that pins local
 * time to UTC, so expected values do not depend on the machine's zone.
 */
#include "lib/base/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace brindlecove {
namespace base {
namespace {

constexpr int64_t kDay = DateTime::kTicksPerDay;
// Written as the literal minimum, so the static_assert below ties the class constant to it
// independently.
constexpr int64_t kInvalid = INT64_MIN;

// 86400 seconds times 10^7 ticks per second.
static_assert(DateTime::kTicksPerDay == 864000000000, "100-ns ticks");
static_assert(DateTime::kInvalidTicks == kInvalid, "invalid is the smallest int64");

struct DateCase {
  int year, month, day;
  int64_t ticks;
};

TEST(DateTimeTest, DateToTicks) {
  // Year 4, March 1 is 3 common years (1095 days) plus January's 31 and leap February's 29. Year
  // 100 is 99 years plus 24 leap days (years 4 to 96) plus 59 days.
  const std::vector<DateCase> cases = {
      {1, 1, 1, 0},
      {1, 1, 2, kDay},
      {1, 3, 1, 59 * kDay},
      {4, 3, 1, (3 * 365 + 60) * kDay},          // year 4 is a leap year
      {100, 3, 1, (99 * 365 + 24 + 59) * kDay},  // year 100 is not
      {1970, 1, 1, 719162 * kDay},
      {9999, 12, 31, 3652058 * kDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(DateTime::DateToTicks(c.year, c.month, c.day), c.ticks);
  }
}

TEST(DateTimeTest, CalendarBoundsAndLeapYears) {
  struct Row {
    int year, month, day;
    bool valid;
  };
  // The rows cover the century rule (2000 is leap, while 1900 and 2100 are not), month and day
  // limits, zero and negative parts, and the years just outside 1 to 9999.
  const std::vector<Row> rows = {
      {2000, 2, 29, true},  {2024, 2, 29, true},  {1900, 2, 29, false}, {2100, 2, 29, false},
      {2023, 2, 28, true},  {2023, 2, 29, false}, {2020, 4, 30, true},  {2020, 4, 31, false},
      {2020, 12, 31, true}, {2020, 13, 1, false}, {2020, 0, 1, false},  {2020, 1, 0, false},
      {2020, 1, -1, false}, {0, 1, 1, false},     {-1, 1, 1, false},    {10000, 1, 1, false},
      {9999, 12, 31, true}, {1, 1, 1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.year) + "-" + std::to_string(r.month) + "-" +
                 std::to_string(r.day));
    EXPECT_EQ(DateTime::DateToTicks(r.year, r.month, r.day) != kInvalid, r.valid);
  }
}

TEST(DateTimeTest, DefaultIsInvalid) {
  EXPECT_EQ(DateTime().ticks(), kInvalid);
  EXPECT_FALSE(DateTime().valid());
}

// Returns the raw ticks so that a failure shows up as kInvalid in the assertion message.
int64_t InitTicks(int year, int month, int day, int hour, int minute, int second, int ms) {
  DateTime t;
  t.Init(year, month, day, hour, minute, second, ms);
  return t.ticks();
}

TEST(DateTimeTest, Init) {
  const int64_t d = DateTime::DateToTicks(2020, 2, 28);
  EXPECT_EQ(InitTicks(2020, 2, 28, 13, 14, 15, 999),
            d + (13 * 3600 + 14 * 60 + 15) * 10000000LL + 999 * 10000LL);
  // 24:00 rolls over into February 29 because 2020 is a leap year.
  EXPECT_EQ(InitTicks(2020, 2, 28, 24, 0, 0, 0), DateTime::DateToTicks(2020, 2, 29));
  EXPECT_EQ(InitTicks(2020, 2, 28, 0, 0, -1, 0), d - 10000000);
  // A leap second is the first second of the next minute.
  EXPECT_EQ(InitTicks(2020, 2, 28, 23, 59, 60, 0), DateTime::DateToTicks(2020, 2, 29));
  // Milliseconds are range-checked even though hours, minutes and seconds are not.
  EXPECT_EQ(InitTicks(2020, 2, 28, 0, 0, 0, 1000), kInvalid);
  EXPECT_EQ(InitTicks(2020, 2, 28, 0, 0, 0, -1), kInvalid);
  EXPECT_EQ(InitTicks(2020, 2, 30, 0, 0, 0, 0), kInvalid);
  EXPECT_EQ(InitTicks(0, 1, 1, 12, 0, 0, 0), kInvalid);

  // A failed Init overwrites an earlier valid moment.
  DateTime t;
  t.Init(2020, 1, 1, 0, 0, 0, 0);
  ASSERT_TRUE(t.valid());
  // Init clears ticks_ before validating, so this failure wipes the valid moment set above.
  t.Init(2020, 1, 1, 0, 0, 0, 1000);
  EXPECT_EQ(t.ticks(), kInvalid);
}

// The accepted seconds run from -922337203684 to 922337203685: hour 256204778 is
// 922337200800 seconds, and 48 minutes are 2880 more.
TEST(DateTimeTest, SecondsBounds) {
  // 922337203680 seconds plus 5 gives the top accepted value, 922337203685, and one more second is
  // refused.
  EXPECT_EQ(InitTicks(1, 1, 1, 256204778, 48, 5, 0), 922337203685 * 10000000LL);
  EXPECT_EQ(InitTicks(1, 1, 1, 256204778, 48, 6, 0), kInvalid);
  EXPECT_EQ(InitTicks(1, 1, 1, -256204778, -48, -4, 0), -922337203684 * 10000000LL);
  EXPECT_EQ(InitTicks(1, 1, 1, -256204778, -48, -5, 0), kInvalid);
  // A large hour is refused by the seconds bound rather than wrapping.
  EXPECT_EQ(InitTicks(1, 1, 1, 2147483647, 0, 0, 0), kInvalid);
  // Accepted seconds plus a late date would overflow 64 bits: no moment, not a wrapped one.
  EXPECT_EQ(InitTicks(9999, 12, 31, 256204778, 48, 5, 0), kInvalid);
  // 922337203685 × 10^7 + 9990000 exceeds INT64_MAX, while the same with 684 seconds on the next
  // line still fits.
  EXPECT_EQ(InitTicks(1, 1, 1, 256204778, 48, 5, 999), kInvalid);
  EXPECT_EQ(InitTicks(1, 1, 1, 256204778, 48, 4, 999), 922337203684 * 10000000LL + 9990000);
}

// Sets TZ to UTC0 for each test and calls tzset so localtime_r sees the change. Afterwards it
// restores the previous TZ, or unsets it if there was none.
class FromCTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(FromCTimeTest, LocalCalendarTime) {
  EXPECT_EQ(DateTime::FromCTime(0).ticks(), 719162 * kDay);
  EXPECT_EQ(DateTime::FromCTime(1700000000).ticks(), InitTicks(2023, 11, 14, 22, 13, 20, 0));
  EXPECT_EQ(DateTime::FromCTime(-1).ticks(), 719162 * kDay - 10000000);
  // The last second FromCTime accepts; one second later is refused below.
  EXPECT_EQ(DateTime::FromCTime(253402300799).ticks(), InitTicks(9999, 12, 31, 23, 59, 59, 0));
}

TEST_F(FromCTimeTest, OutsideTheCalendarIsInvalid) {
  EXPECT_EQ(DateTime::FromCTime(253402300800).ticks(), kInvalid);  // 10000-01-01
  EXPECT_EQ(DateTime::FromCTime(-62135596801).ticks(), kInvalid);  // 0000-12-31 23:59:59
  EXPECT_EQ(DateTime::FromCTime(-62135596800).ticks(), 0);         // 0001-01-01
  // Beyond what localtime can convert at all.
  EXPECT_EQ(DateTime::FromCTime(INT64_MAX).ticks(), kInvalid);
  EXPECT_EQ(DateTime::FromCTime(INT64_MIN).ticks(), kInvalid);
}

}  // namespace
}  // namespace base
}  // namespace brindlecove
