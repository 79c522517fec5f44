#include "lib/base/date_time.h"

namespace brindlecove {
namespace base {
namespace {

// Days before month m (entry m counts months 1 to m).
constexpr int32_t DaysToMonth365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int32_t DaysToMonth366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

int64_t DateTime::DateToTicks(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return kInvalidTicks;
  const int32_t* table = IsLeapYear(year) ? DaysToMonth366 : DaysToMonth365;
  if (day < 1 || day > table[month] - table[month - 1]) return kInvalidTicks;
  const int64_t y = year - 1;
  const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + table[month - 1] + day - 1;
  return days * kTicksPerDay;
}

void DateTime::Init(int year, int month, int day, int hour, int minute, int second,
                    int millisecond) {
  ticks_ = kInvalidTicks;
  const int64_t date = DateToTicks(year, month, day);
  if (date == kInvalidTicks) return;
  const int64_t seconds = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // One comparison bounds seconds to [-922337203684, 922337203685], so that seconds times
  // kTicksPerSecond cannot overflow.
  if (static_cast<uint64_t>(seconds) + 922337203684u > 1844674407369u) return;
  if (static_cast<uint32_t>(millisecond) > 999) return;
  // Near those bounds adding the date would overflow; such a sum is no moment at all.
  int64_t ticks;
  if (__builtin_add_overflow(seconds * kTicksPerSecond, date, &ticks) ||
      __builtin_add_overflow(ticks, int64_t{millisecond} * kTicksPerMillisecond, &ticks)) {
    return;
  }
  ticks_ = ticks;
}

DateTime DateTime::FromCTime(time_t t) {
  DateTime result;
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return result;
  // tm_year + 1900 may not fit an int for times far outside the calendar's range.
  if (tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900) return result;
  // A leap second (tm_sec 60) becomes the first second of the next minute.
  result.Init(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
  return result;
}

}  // namespace base
}  // namespace brindlecove
