/*
 * Works out a CSV column's field type from its text values. TypeGuess::Add is called once per
 * non-NULL value. It clears each flag the value rules out, and it widens running maxima of length
 * and of digits before and after the point. Apart from any_, the flags only ever go from true to
 * false, so the result does not depend on value order. Decide then walks a fixed preference order
 * over the flags and writes the first type that fits into a field description, using BcdSize for
 * BCD precision and scale. ParseNumber supplies the number grammar and FloatSafe the double
 * round-trip test.
 */
#include "guess.h"

#include <errno.h>
#include <float.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "common.h"

namespace cli {

namespace {

// A number as written: [+-]digits[.digits][e[+-]digits].
struct NumberText {
  char sign = 0;  // '+', '-' or 0
  std::string whole, fraction;
  bool point = false, exponent = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fills *n while scanning and succeeds only if the whole string is consumed: ".5" and "5." pass,
// while "-", "1e", "1e+" and "12x" fail. Exponent digits are only checked, not kept; on failure *n
// may be partly filled.
bool ParseNumber(const std::string& v, NumberText* n) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) n->sign = v[i++];
  while (i < v.size() && IsDigit(v[i])) n->whole += v[i++];
  if (i < v.size() && v[i] == '.') {
    n->point = true;
    ++i;
    while (i < v.size() && IsDigit(v[i])) n->fraction += v[i++];
  }
  // Rejects a bare sign, a lone point and the empty string before any exponent is looked at.
  if (n->whole.empty() && n->fraction.empty()) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    n->exponent = true;
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t start = i;
    while (i < v.size() && IsDigit(v[i])) ++i;
    if (i == start) return false;
  }
  return i == v.size();
}

// Digits from the first nonzero one to the last nonzero one.
size_t SignificantDigits(const NumberText& n) {
  std::string digits = n.whole + n.fraction;
  size_t first = digits.find_first_not_of('0');
  // All zeros (or no digits) gives 0, which FloatSafe takes as an exact zero.
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') - first + 1;
}

// Whether a double gives the number back with the same digits: at most DBL_DIG (15)
// significant digits, and a magnitude in the range of normal doubles (or zero).
bool FloatSafe(const std::string& v, const NumberText& n) {
  const size_t digits = SignificantDigits(n);
  if (digits > DBL_DIG) return false;
  double d = strtod(v.c_str(), nullptr);
  // "1e400" overflows to infinity in strtod and is refused here.
  if (!std::isfinite(d)) return false;
  // A nonzero value below DBL_MIN, such as "1e-310", would be subnormal and lose digits, so only
  // zero may be that small.
  return digits == 0 || std::fabs(d) >= DBL_MIN;
}

}  // namespace

void TypeGuess::Add(const std::string& v) {
  any_ = true;
  maxLength_ = std::max(maxLength_, v.size());
  std::string lower;
  // Lowercasing lets "TRUE" and "False" count as booleans.
  for (char c : v) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower != "true" && lower != "false") boolean_ = false;

  NumberText n;
  // A leading zero ("007") is kept as text: such values are codes, not numbers.
  const bool number = ParseNumber(v, &n) && !(n.whole.size() > 1 && n.whole[0] == '0');
  // An exponent rules out the integer, decimal and plain (BCD) kinds, although "1e3" can still be
  // a float.
  if (!number || n.exponent) integer_ = decimal_ = plain_ = false;
  if (!number) floatSafe_ = false;
  if (number && !n.exponent) {
    // Only exponent-free numbers widen the digit counts that BcdSize turns into precision and
    // scale.
    intDigits_ = std::max(intDigits_, n.whole.size());
    maxScale_ = std::max(maxScale_, n.fraction.size());
    if (n.point || n.sign == '+') {
      integer_ = false;
    } else {
      // strtoll reports overflow only through errno, so errno must be cleared first;
      // "9223372036854775808" sets ERANGE and rules out both integer sizes, while "3000000000"
      // rules out only int32.
      errno = 0;
      long long x = strtoll(v.c_str(), nullptr, 10);
      if (errno) fitsInt64_ = fitsInt32_ = false;
      else if (x < INT32_MIN || x > INT32_MAX) fitsInt32_ = false;
    }
    // A decimal needs digits on both sides of the point, so ".5" and "5." rule it out.
    if (!n.point || n.sign == '+' || n.whole.empty() || n.fraction.empty()) {
      decimal_ = false;
    } else {
      long s = static_cast<long>(n.fraction.size());
      // scale_ starts at -1 and takes the first decimal's scale: "1.50" then "2.25" keep 2, but a
      // later "3.1" makes it -2, and it stays -2 from then on.
      scale_ = (scale_ == -1 || scale_ == s) ? s : -2;
    }
  }
  // Calling FloatSafe only while the flag still holds avoids a strtod per value once floats are
  // ruled out.
  if (number && floatSafe_ && !FloatSafe(v, n)) floatSafe_ = false;
  // The date, time and timestamp checks stop as soon as one value fails them.
  if (date_ && !IsDateText(v)) date_ = false;
  if (time_ && !IsTimeText(v)) time_ = false;
  if (timestamp_ && !IsTimestampText(v)) timestamp_ = false;
}

// For "123.45" and "7.1", intDigits_ is 3 and maxScale_ is 2, giving bcd(5,2).
bool TypeGuess::BcdSize(uint32_t* precision, uint32_t* scale) const {
  // 64 digits is the most a BCD value holds, and its scale has 6 bits.
  if (!any_ || !plain_ || intDigits_ + maxScale_ > 64 || maxScale_ > 63) return false;
  *precision = static_cast<uint32_t>(std::max<size_t>(intDigits_ + maxScale_, 1));
  *scale = static_cast<uint32_t>(maxScale_);
  return true;
}

void TypeGuess::Decide(DSFLDDesc* f) const {
  // Width and decimals are reset so that types other than string and BCD come out with zeros.
  f->width = 0;
  f->decimals = 0;
  uint32_t precision = 0, scale = 0;
  const bool bcd = BcdSize(&precision, &scale);
  auto setBcd = [&] {
    f->fieldType = FLDTYPE_BCD;
    f->width = precision;
    f->decimals = scale;
  };
  // With no values at all (no rows, or only NULLs), the column becomes a one-byte string.
  if (!any_) {
    f->fieldType = FLDTYPE_STRING;
    f->width = 1;
  } else if (boolean_) {
    f->fieldType = FLDTYPE_BOOL16;
  } else if (integer_ && fitsInt32_) {
    f->fieldType = FLDTYPE_INT32;
  } else if (integer_ && fitsInt64_) {
    f->fieldType = FLDTYPE_INT64;
  } else if ((integer_ || (decimal_ && scale_ >= 0)) && bcd) {
    setBcd();
  } else if (!integer_ && floatSafe_) {
    f->fieldType = FLDTYPE_FLOAT;
  } else if (bcd) {
    setBcd();
  } else if (date_) {
    f->fieldType = FLDTYPE_DATE;
  } else if (timestamp_) {
    f->fieldType = FLDTYPE_TIMESTAMP;
  } else if (time_) {
    f->fieldType = FLDTYPE_TIME;
  } else if (maxLength_ <= 255) {
    f->fieldType = FLDTYPE_STRING;
    f->width = static_cast<uint32_t>(std::max<size_t>(maxLength_, 1));
  } else {
    f->fieldType = FLDTYPE_BLOB;
  }
}

}  // namespace cli
