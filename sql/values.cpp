#include "sql/values.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace tabsql {

namespace {

constexpr int64_t kMsPerDay = 86400000;

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly n digits at text[*at].
bool Digits(const std::string& text, size_t* at, size_t n, int* value) {
  if (*at + n > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *at += n;
  *value = v;
  return true;
}

bool DatePart(const std::string& text, size_t* at, int32_t* date) {
  int year, month, day;
  if (!Digits(text, at, 4, &year) || *at >= text.size() || text[(*at)++] != '-' ||
      !Digits(text, at, 2, &month) || *at >= text.size() || text[(*at)++] != '-' ||
      !Digits(text, at, 2, &day))
    return false;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  *date = LsDateEncode(static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                       static_cast<int16_t>(year));
  return true;
}

// Time of day at text[*at] in milliseconds, the fraction of a second rounded to the nearest
// millisecond as the databases round it (so it may reach 86 400 000); the rest of the text is left
// to the caller.
bool TimePart(const std::string& text, size_t* at, int64_t* ms) {
  int hour, minute, second = 0;
  int64_t micros = 0;  // the fraction in units of 0.1 microsecond
  if (!Digits(text, at, 2, &hour) || *at >= text.size() || text[(*at)++] != ':' ||
      !Digits(text, at, 2, &minute))
    return false;
  if (*at < text.size() && text[*at] == ':') {
    ++*at;
    if (!Digits(text, at, 2, &second)) return false;
    if (*at < text.size() && text[*at] == '.') {
      ++*at;
      int64_t scale = 1000000;
      int digits = 0;
      while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
        micros += (text[*at] - '0') * scale;
        scale /= 10;
        ++*at;
        ++digits;
      }
      if (digits == 0) return false;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  *ms = ((hour * 60 + minute) * 60 + second) * 1000LL + (micros + 5000) / 10000;
  return true;
}

// A zone suffix: "Z", or a sign and digits with colons.
bool ZoneSuffix(const std::string& text, size_t at) {
  if (at == text.size()) return true;
  if (text[at] == 'Z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  for (size_t i = at + 1; i < text.size(); ++i)
    if ((text[i] < '0' || text[i] > '9') && text[i] != ':') return false;
  return at + 1 < text.size();
}

}  // namespace

bool ParseDate(const std::string& text, int32_t* date) {
  size_t at = 0;
  return DatePart(text, &at, date) && at == text.size();
}

bool ParseTime(const std::string& text, int32_t* time) {
  size_t at = 0;
  int64_t ms = 0;
  if (!TimePart(text, &at, &ms) || !ZoneSuffix(text, at)) return false;
  *time = static_cast<int32_t>(ms < kMsPerDay ? ms : kMsPerDay - 1);
  return true;
}

bool ParseTimestamp(const std::string& text, double* timestamp) {
  size_t at = 0;
  int32_t date = 0;
  int64_t ms = 0;
  if (!DatePart(text, &at, &date)) return false;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!TimePart(text, &at, &ms) || !ZoneSuffix(text, at)) return false;
  }
  if (ms >= kMsPerDay) {  // rounded up into the next day
    ms -= kMsPerDay;
    ++date;
  }
  return LsTimeStampEncode(date, static_cast<int32_t>(ms), timestamp) == ERR_NONE;
}

std::string FormatDate(int32_t date) {
  uint16_t month = 0, day = 0;
  int16_t year = 0;
  LsDateDecode(date, &month, &day, &year);
  char text[32];
  snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(year), month, day);
  return text;
}

std::string FormatTime(int32_t time) {
  uint16_t hour = 0, minute = 0, ms = 0;
  LsTimeDecode(time, &hour, &minute, &ms);
  char text[32];
  if (ms % 1000 != 0)
    snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", hour, minute, ms / 1000u, ms % 1000u);
  else
    snprintf(text, sizeof text, "%02u:%02u:%02u", hour, minute, ms / 1000u);
  return text;
}

std::string FormatTimestamp(double timestamp) {
  int32_t date = 0, time = 0;
  LsTimeStampDecode(timestamp, &date, &time);
  return FormatDate(date) + " " + FormatTime(time);
}

namespace {

// Splits a decimal text into sign, integer digits without leading zeros, and fraction digits.
bool SplitDecimal(const std::string& text, bool* negative, std::string* whole,
                  std::string* fraction) {
  size_t at = 0;
  *negative = false;
  whole->clear();
  fraction->clear();
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) *negative = text[at++] == '-';
  while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    *whole += text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      *fraction += text[at++];
  }
  if (at != text.size() || whole->size() + fraction->size() == 0) return false;
  const size_t first = whole->find_first_not_of('0');
  *whole = first == std::string::npos ? std::string() : whole->substr(first);
  return true;
}

}  // namespace

bool DecimalShape(const std::string& text, uint32_t* integerDigits, uint32_t* fractionDigits) {
  bool negative;
  std::string whole, fraction;
  if (!SplitDecimal(text, &negative, &whole, &fraction)) return false;
  *integerDigits = static_cast<uint32_t>(whole.size());
  *fractionDigits = static_cast<uint32_t>(fraction.size());
  return true;
}

bool ParseDecimal(const std::string& text, uint32_t precision, uint32_t scale, uint8_t* bcd) {
  if (precision == 0 || precision > 64 || scale > precision) return false;
  bool negative;
  std::string whole, fraction;
  if (!SplitDecimal(text, &negative, &whole, &fraction)) return false;
  if (whole.size() > precision - scale) return false;
  fraction.resize(scale, '0');  // cut or pad to the scale
  const std::string digits = std::string(precision - scale - whole.size(), '0') + whole + fraction;
  const size_t bytes = precision / 2 + precision % 2;
  memset(bcd, 0, bytes + 2);
  bcd[0] = static_cast<uint8_t>(precision);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  bcd[1] = static_cast<uint8_t>(scale & 0x3F) | ((negative && !zero) ? 0x80 : 0);
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    bcd[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return true;
}

std::string FormatDecimal(const uint8_t* bcd) {
  const uint32_t precision = bcd[0];
  const uint32_t scale = bcd[1] & 0x3F;
  std::string digits;
  for (uint32_t i = 0; i < precision; ++i) {
    const uint8_t byte = bcd[2 + i / 2];
    const uint8_t d = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    digits += static_cast<char>('0' + (d > 9 ? 9 : d));
  }
  const uint32_t wholeCount = scale <= precision ? precision - scale : 0;
  std::string whole = digits.substr(0, wholeCount);
  const std::string fraction = digits.substr(wholeCount);
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text = whole;
  if (!fraction.empty()) text += "." + fraction;
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if ((bcd[1] & 0x80) != 0 && !zero) text = "-" + text;
  return text;
}

std::string FormatDouble(double value) {
  if (isnan(value)) return "NaN";
  if (isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace tabsql
