// A calendar moment in local time as 100-nanosecond ticks since 0001-01-01 00:00:00 of the
// proleptic Gregorian calendar. No time zone is stored.
#ifndef BRINDLECOVE_LIB_BASE_DATE_TIME_H_
#define BRINDLECOVE_LIB_BASE_DATE_TIME_H_

#include <cstdint>
#include <ctime>
#include <limits>

namespace brindlecove {
namespace base {

class DateTime {
 public:
  static constexpr int64_t kInvalidTicks = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kTicksPerMillisecond = 10000;
  static constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
  static constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

  // The invalid date-time.
  DateTime() = default;

  // Ticks at the midnight that starts the day; kInvalidTicks unless year is 1 to 9999, month
  // 1 to 12 and day within that month.
  static int64_t DateToTicks(int year, int month, int day);

  // Sets the moment, or the invalid value for an impossible date or a millisecond outside
  // 0 to 999. Hour, minute and second are not checked one by one: 24:00:00 is midnight of
  // the next day, negative parts count backwards.
  void Init(int year, int month, int day, int hour, int minute, int second, int millisecond);

  // Local calendar time of a POSIX time; invalid when the platform cannot convert it.
  // Reentrant (uses localtime_r).
  static DateTime FromCTime(time_t t);

  int64_t ticks() const { return ticks_; }
  bool valid() const { return ticks_ != kInvalidTicks; }

 private:
  int64_t ticks_ = kInvalidTicks;
};

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_DATE_TIME_H_
