// Date, time and timestamp numbers and the six exports that convert them to and from calendar
// parts.
//
//   date       int32   day number in the proleptic Gregorian calendar, 1 = January 1 of year 1;
//                      0 = no date
//   time       int32   milliseconds since midnight, 0 to 86 399 999
//   timestamp  double  date * 86 400 000 + time
//
// These numbers live in data packets, so the arithmetic is fixed bit for bit, quirks included:
// the year is 16-bit arithmetic, months are not range-checked on encoding, and timestamps are
// split with an extended-precision reciprocal of the day length.
//
// Inputs outside the calendar get deterministic answers that carry no meaning:
//  - LsDateEncode with a month above 12 runs on into the following month-length entries (a
//    common year reads on into the leap-year row); entries past the end of the table count as 0.
//  - LsDateDecode and LsTimeDecode of a negative number divide truncating toward zero, and the
//    negative parts land in the unsigned outputs as their 16-bit two's complement.
//  - LsTimeStampDecode of NaN, an infinity or a timestamp whose day number does not fit in
//    32 bits answers date 0 and time 0 ("no date").
// A null output pointer is skipped; the other outputs are still written.
#include <algorithm>
#include <cstdint>

#include "tabcore/tabcore.h"

namespace {

constexpr int32_t kMsPerMinute = 60000;
constexpr int32_t kMsPerHour = 60 * kMsPerMinute;
constexpr int32_t kMsPerDay = 24 * kMsPerHour;

constexpr int kTableRow = 13;
// Month lengths, row 0 for common years and row 1 for leap years, each led by a 0 entry. The two
// rows lie one after the other: encoding a month past 12 reads on into the next row.
constexpr int32_t kMonthDays[2 * kTableRow] = {
    0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,  //
    0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
};
constexpr int kTableEntries = 2 * kTableRow;

struct MonthStarts {
  // at[k] = sum of the table entries before flat index k, k = 0..26.
  int32_t at[kTableEntries + 1];
};

constexpr MonthStarts MakeMonthStarts() {
  MonthStarts s{};
  for (int k = 0; k < kTableEntries; ++k)
    s.at[k + 1] = s.at[k] + kMonthDays[k];
  return s;
}
constexpr MonthStarts kMonthStarts = MakeMonthStarts();

// The low 16 bits of v as a signed number, spelled out so that no narrowing conversion depends
// on the compiler.
int16_t Wrap16(int32_t v) {
  int32_t low = v & 0xFFFF;
  return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

int LeapRow(int16_t year) {
  return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

// The reciprocal of the day length in 80-bit extended precision; the day a timestamp falls on is
// found by multiplying with it, not by dividing.
constexpr long double kDayReciprocal = 1.0L / kMsPerDay;

// Timestamps from the first up to, not including, the second have a day number that fits in
// 32 bits; both are exact doubles.
constexpr double kLowestTimestamp = -2147483648.0 * kMsPerDay;
constexpr double kBeyondTimestamp = 2147483648.0 * kMsPerDay;

}  // namespace

extern "C" {

int32_t WINAPI LsDateEncode(uint16_t month, uint16_t day, int16_t year) {
  // The lengths of months 1 .. month-1 of the year's row are the flat entries first .. last-1.
  int first = LeapRow(year) * kTableRow + 1;
  int last = std::min(first - 1 + month, kTableEntries);
  int32_t dayOfYear = day + kMonthStarts.at[std::max(last, first)] - kMonthStarts.at[first];
  int32_t y = Wrap16(year - 1);
  return dayOfYear + 365 * y + y / 4 - y / 100 + y / 400;
}

void WINAPI LsDateDecode(int32_t date, uint16_t* month, uint16_t* day, int16_t* year) {
  uint16_t m = 0;
  uint16_t d = 0;
  int16_t yr = 0;
  if (date != 0) {
    int32_t r400 = date % 146097;
    int32_t r100 = r400 % 36524;
    int32_t r4 = r100 % 1461;
    int32_t r1 = r4 % 365;
    yr = Wrap16(400 * (date / 146097) + 100 * (r400 / 36524) + 4 * (r100 / 1461) + r4 / 365 + 1);
    int32_t dayOfYear = r1;
    if (r1 == 0) {
      // The last day of the previous year.
      yr = Wrap16(yr - 1);
      dayOfYear = (r4 != 0 || (r100 == 0 && r400 != 0)) ? 365 : 366;
    }
    // A 366th day in a common year (only reachable when the 16-bit year has wrapped) walks on
    // into the leap row, so the walk is bounded by the end of the table.
    int k = LeapRow(yr) * kTableRow + 1;
    m = 1;
    while (k < kTableEntries && kMonthDays[k] < dayOfYear) {
      dayOfYear -= kMonthDays[k];
      ++k;
      ++m;
    }
    d = static_cast<uint16_t>(dayOfYear);
  }
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
  if (year != nullptr) *year = yr;
}

DSStatus WINAPI LsTimeEncode(uint16_t hour, uint16_t minute, uint16_t msInMinute, int32_t* time) {
  if (hour > 23 || minute > 59 || msInMinute >= kMsPerMinute) return ERR_INVALID_TIME;
  if (time != nullptr) *time = (hour * 60 + minute) * kMsPerMinute + msInMinute;
  return ERR_NONE;
}

void WINAPI LsTimeDecode(int32_t time, uint16_t* hour, uint16_t* minute, uint16_t* msInMinute) {
  int32_t h = 0;
  int32_t m = 0;
  int32_t ms = 0;
  if (time < kMsPerDay) {
    h = time / kMsPerHour;
    m = (time - h * kMsPerHour) / kMsPerMinute;
    ms = time - h * kMsPerHour - m * kMsPerMinute;
  }
  if (hour != nullptr) *hour = static_cast<uint16_t>(h);
  if (minute != nullptr) *minute = static_cast<uint16_t>(m);
  if (msInMinute != nullptr) *msInMinute = static_cast<uint16_t>(ms);
}

DSStatus WINAPI LsTimeStampEncode(int32_t date, int32_t time, double* timestamp) {
  // Exactly one day is accepted: it is the next day's midnight. Negative times are not checked.
  if (time > kMsPerDay) return ERR_INVALID_TIMESTAMP;
  // The product and sum are exact in extended precision; the only rounding is to double.
  long double value = static_cast<long double>(date) * kMsPerDay + time;
  if (timestamp != nullptr) *timestamp = static_cast<double>(value);
  return ERR_NONE;
}

void WINAPI LsTimeStampDecode(double timestamp, int32_t* date, int32_t* time) {
  int64_t d = 0;
  int32_t t = 0;
  // The comparisons are false for NaN; the range keeps every conversion below defined.
  if (timestamp >= kLowestTimestamp && timestamp < kBeyondTimestamp) {
    long double ts = timestamp;
    d = static_cast<int64_t>(ts * kDayReciprocal);
    // Of the whole milliseconds only the low 32 bits count; in the accepted range the estimate
    // of the day is off by at most one, so the rest is within a day of 0 and fits as it is.
    t = static_cast<int32_t>(static_cast<int64_t>(ts - static_cast<long double>(d) * kMsPerDay));
    // The product may have rounded either side of a whole day; these steps settle the split.
    if (t < 0) {
      d -= 1;
      t += kMsPerDay;
    }
    if (t >= kMsPerDay) {
      t -= kMsPerDay;
      d += 1;
    }
    if (d < INT32_MIN || d > INT32_MAX) {  // not reached for the range above; kept as a guard
      d = 0;
      t = 0;
    }
  }
  if (date != nullptr) *date = static_cast<int32_t>(d);
  if (time != nullptr) *time = t;
}

}  // extern "C"
