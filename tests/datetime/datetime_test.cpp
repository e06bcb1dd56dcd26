#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tabcore/tabcore.h"

namespace {

constexpr int32_t kDay = 86400000;
constexpr int32_t kLastDate = 3652059;  // December 31, 9999

struct Civil {
  int y, m, d;
};

// A calendar written independently of the library: it only ever steps one day forward.
bool IsLeap(int y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}
int MonthLength(int y, int m) {
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kLengths[m - 1];
}
void NextDay(Civil* c) {
  if (++c->d <= MonthLength(c->y, c->m)) return;
  c->d = 1;
  if (++c->m <= 12) return;
  c->m = 1;
  ++c->y;
}

Civil Decode(int32_t date) {
  uint16_t m = 0xEEEE, d = 0xEEEE;
  int16_t y = 0x6EEE;
  LsDateDecode(date, &m, &d, &y);
  return {y, m, d};
}

int32_t Encode(int y, int m, int d) {
  return LsDateEncode(static_cast<uint16_t>(m), static_cast<uint16_t>(d), static_cast<int16_t>(y));
}

void ExpectTimeStampDecodes(double ts, int32_t date, int32_t time) {
  int32_t gotDate = -7, gotTime = -7;
  LsTimeStampDecode(ts, &gotDate, &gotTime);
  EXPECT_EQ(gotDate, date) << "timestamp " << ts;
  EXPECT_EQ(gotTime, time) << "timestamp " << ts;
}

// Every day of years 1 to 9999: both directions agree with the stepping calendar, and the day's
// timestamps at midnight, at its last millisecond and at "time 86 400 000" split back correctly.
TEST(DateTest, EveryDateOfTheCalendarRoundTrips) {
  Civil c{1, 1, 1};
  for (int32_t date = 1; date <= kLastDate; ++date, NextDay(&c)) {
    Civil got = Decode(date);
    if (got.y != c.y || got.m != c.m || got.d != c.d) {
      FAIL() << "decode " << date << " gave " << got.y << "-" << got.m << "-" << got.d
             << ", expected " << c.y << "-" << c.m << "-" << c.d;
    }
    if (Encode(c.y, c.m, c.d) != date) {
      FAIL() << "encode " << c.y << "-" << c.m << "-" << c.d << " gave " << Encode(c.y, c.m, c.d)
             << ", expected " << date;
    }
    for (int32_t time : {0, kDay - 1, kDay}) {
      double ts = 0;
      ASSERT_EQ(LsTimeStampEncode(date, time, &ts), ERR_NONE);
      ASSERT_EQ(ts, static_cast<double>(date) * kDay + time);
      int32_t gotDate = 0, gotTime = 0;
      LsTimeStampDecode(ts, &gotDate, &gotTime);
      int32_t wantDate = time == kDay ? date + 1 : date;
      int32_t wantTime = time == kDay ? 0 : time;
      if (gotDate != wantDate || gotTime != wantTime) {
        FAIL() << "timestamp of date " << date << " time " << time << " split into " << gotDate
               << ", " << gotTime;
      }
    }
  }
  EXPECT_EQ(c.y, 10000);
}

TEST(DateTest, KnownDates) {
  EXPECT_EQ(Encode(1, 1, 1), 1);
  EXPECT_EQ(Encode(9999, 12, 31), kLastDate);
  EXPECT_EQ(Encode(2000, 3, 1), Encode(2000, 2, 29) + 1);
  EXPECT_EQ(Encode(1900, 3, 1), Encode(1900, 2, 28) + 1);
  EXPECT_EQ(Encode(2000, 12, 31) - Encode(2000, 1, 1), 365);
  EXPECT_EQ(Encode(1900, 12, 31) - Encode(1900, 1, 1), 364);
  EXPECT_EQ(Encode(1970, 1, 1), 719163);
}

TEST(DateTest, ZeroIsNoDate) {
  Civil none = Decode(0);
  EXPECT_EQ(none.y, 0);
  EXPECT_EQ(none.m, 0);
  EXPECT_EQ(none.d, 0);
  EXPECT_NE(LsDateEncode(0, 0, 0), 0);
}

// The year is 16-bit: the day after December 31, 32767 belongs to year -32768, both ways.
TEST(DateTest, YearWrapsAt16Bits) {
  int32_t last = Encode(32767, 12, 31);
  EXPECT_EQ(Encode(-32768, 1, 1), last + 1);
  Civil c = Decode(last);
  EXPECT_EQ(c.y, 32767);
  EXPECT_EQ(c.m, 12);
  EXPECT_EQ(c.d, 31);
  c = Decode(last + 1);
  EXPECT_EQ(c.y, -32768);
  EXPECT_EQ(c.m, 1);
  EXPECT_EQ(c.d, 1);
}

// A month past 12 runs on through the table: a common year reads on into the leap-year row, and
// entries past the end of the table add nothing.
TEST(DateTest, MonthsPastDecemberRunOnThroughTheTable) {
  EXPECT_EQ(Encode(2001, 13, 1), Encode(2002, 1, 1));
  EXPECT_EQ(Encode(2001, 14, 1), Encode(2002, 1, 1));  // the leap row's leading 0
  EXPECT_EQ(Encode(2001, 15, 1), Encode(2002, 1, 1) + 31);
  EXPECT_EQ(Encode(2001, 26, 1), Encode(2001, 1, 1) + 365 + 366);
  EXPECT_EQ(Encode(2000, 13, 1), Encode(2001, 1, 1));
  for (int month = 27; month <= 65535; ++month) {
    ASSERT_EQ(Encode(2001, month, 1), Encode(2001, 26, 1)) << month;
    ASSERT_EQ(Encode(2000, month, 1), Encode(2001, 1, 1)) << month;
  }
  EXPECT_EQ(Encode(2001, 1, 65535), Encode(2001, 1, 1) + 65534);
}

// Past year 9999 (which the day-by-day walk covers) each year is still 365 days plus one in a
// leap year, up to the last year 16 bits hold.
TEST(DateTest, YearsUpTo32767HaveTheirLengths) {
  for (int y = 9999; y < 32767; ++y) {
    ASSERT_EQ(Encode(y + 1, 1, 1) - Encode(y, 1, 1), IsLeap(y) ? 366 : 365) << y;
  }
}

// Negative numbers and parts outside the calendar carry no meaning, but every output is written
// and (in the sanitizer build) no input takes an undefined path.
TEST(DateTimeTest, NumbersOutsideTheCalendarAreAnswered) {
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, -146097, -36524, -1461, -365, -1, INT32_MAX}) {
    Civil c = Decode(n);
    EXPECT_NE(c.y, 0x6EEE) << n;
    EXPECT_NE(c.m, 0xEEEE) << n;
    uint16_t h = 0xEEEE, m = 0xEEEE, ms = 0xEEEE;
    LsTimeDecode(n, &h, &m, &ms);
    EXPECT_NE(ms, 0xEEEE) << n;
  }
  for (int year : {-32768, -1, 0, 32767}) {
    for (int month : {0, 65535}) {
      for (int day : {0, 65535})
        Encode(year, month, day);
    }
  }
}

TEST(TimeTest, EncodeAndDecodeEveryMinute) {
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int ms : {0, 1, 59999}) {
        int32_t time = -1;
        ASSERT_EQ(LsTimeEncode(static_cast<uint16_t>(h), static_cast<uint16_t>(m),
                               static_cast<uint16_t>(ms), &time),
                  ERR_NONE);
        ASSERT_EQ(time, (h * 60 + m) * 60000 + ms);
        uint16_t gh = 99, gm = 99, gms = 99;
        LsTimeDecode(time, &gh, &gm, &gms);
        ASSERT_EQ(gh, h);
        ASSERT_EQ(gm, m);
        ASSERT_EQ(gms, ms);
      }
    }
  }
}

TEST(TimeTest, KnownTimes) {
  int32_t time = 0;
  EXPECT_EQ(LsTimeEncode(23, 59, 59999, &time), ERR_NONE);
  EXPECT_EQ(time, 86399999);
  uint16_t h = 99, m = 99, ms = 99;
  LsTimeDecode(45296789, &h, &m, &ms);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(m, 34);
  EXPECT_EQ(ms, 56789);
  for (int32_t beyond : {kDay, kDay + 1, INT32_MAX}) {
    h = m = ms = 99;
    LsTimeDecode(beyond, &h, &m, &ms);
    EXPECT_EQ(h + m + ms, 0) << beyond;
  }
}

TEST(TimeTest, OutOfRangePartsAreRefusedAndLeaveTheOutputAlone) {
  struct Case {
    uint16_t h, m, ms;
  };
  for (Case c : {Case{24, 0, 0}, Case{0, 60, 0}, Case{0, 0, 60000}, Case{65535, 65535, 65535}}) {
    int32_t time = 12345;
    EXPECT_EQ(LsTimeEncode(c.h, c.m, c.ms, &time), ERR_INVALID_TIME) << c.h << ":" << c.m;
    EXPECT_EQ(time, 12345);
  }
}

TEST(TimeStampTest, EncodeAcceptsUpToOneDayAndRefusesMore) {
  double ts = 0;
  EXPECT_EQ(LsTimeStampEncode(730000, kDay, &ts), ERR_NONE);
  double next = 0;
  EXPECT_EQ(LsTimeStampEncode(730001, 0, &next), ERR_NONE);
  EXPECT_EQ(ts, next);
  EXPECT_EQ(LsTimeStampEncode(5, -1, &ts), ERR_NONE);  // negative times are not checked
  EXPECT_EQ(ts, 5.0 * kDay - 1);
  for (int32_t time : {kDay + 1, INT32_MAX}) {
    ts = 42;
    EXPECT_EQ(LsTimeStampEncode(1, time, &ts), ERR_INVALID_TIMESTAMP);
    EXPECT_EQ(ts, 42);
  }
}

// Far beyond year 9999 date * 86 400 000 + time needs more than a double's 53 bits; the sum is
// exact before it is rounded once, so it is the double nearest the exact integer.
TEST(TimeStampTest, EncodeRoundsOnce) {
  for (int32_t date : {INT32_MAX, INT32_MAX - 12345, INT32_MIN, -1000000007}) {
    for (int32_t time : {1, 16, 31, 33, 48, 513, 1536, kDay - 1}) {
      double ts = 0;
      ASSERT_EQ(LsTimeStampEncode(date, time, &ts), ERR_NONE);
      EXPECT_EQ(ts, static_cast<double>(int64_t{date} * kDay + time)) << date << " " << time;
    }
  }
}

TEST(TimeStampTest, DecodeSplitsAtFloor) {
  ExpectTimeStampDecodes(0, 0, 0);
  ExpectTimeStampDecodes(kDay, 1, 0);
  ExpectTimeStampDecodes(kDay - 1, 0, kDay - 1);
  ExpectTimeStampDecodes(12345.75, 0, 12345);  // whole milliseconds
  ExpectTimeStampDecodes(-1, -1, kDay - 1);
  ExpectTimeStampDecodes(-static_cast<double>(kDay), -1, 0);
  ExpectTimeStampDecodes(-2147483648.0 * kDay, INT32_MIN, 0);
  ExpectTimeStampDecodes(2147483647.0 * kDay, INT32_MAX, 0);
  ExpectTimeStampDecodes(2147483648.0 * kDay - 1024, INT32_MAX, kDay - 1024);
}

// Timestamps whose day does not fit in 32 bits, and values that are not numbers, decode to 0, 0.
TEST(TimeStampTest, DecodeOfUnrepresentableDaysIsNoDate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double ts :
       {std::nan(""), kInf, -kInf, 1e30, -1e30, 1e300, -1e300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), 2147483648.0 * kDay, -2147483648.0 * kDay - 2048}) {
    ExpectTimeStampDecodes(ts, 0, 0);
  }
}

TEST(DateTimeTest, NullOutputsAreSkipped) {
  uint16_t m = 0;
  LsDateDecode(2, &m, nullptr, nullptr);
  EXPECT_EQ(m, 1);
  uint16_t h = 0;
  LsTimeDecode(3600000, &h, nullptr, nullptr);
  EXPECT_EQ(h, 1);
  int32_t t = 0;
  LsTimeStampDecode(kDay + 7, nullptr, &t);
  EXPECT_EQ(t, 7);
  EXPECT_EQ(LsTimeEncode(1, 2, 3, nullptr), ERR_NONE);
  EXPECT_EQ(LsTimeStampEncode(1, 2, nullptr), ERR_NONE);
}

}  // namespace
