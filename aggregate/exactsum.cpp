// The exact running total of doubles (see exactsum.h).
#include "aggregate/exactsum.h"

#include <math.h>
#include <string.h>

void QExactSum::Clear() {
  memset(limbs_, 0, sizeof limbs_);
  positiveInfinities_ = negativeInfinities_ = nans_ = 0;
}

void QExactSum::AddAt(uint64_t magnitude, uint32_t bit, bool negative) {
  // The magnitude (at most 53 bits) shifted into place spans at most three limbs.
  const uint32_t first = bit / 32;
  const uint32_t shift = bit % 32;
  uint32_t parts[3];
  parts[0] = static_cast<uint32_t>(magnitude << shift);
  const uint64_t rest = shift == 0 ? magnitude >> 32 : magnitude >> (32 - shift);
  parts[1] = static_cast<uint32_t>(rest);
  parts[2] = static_cast<uint32_t>(rest >> 32);
  if (!negative) {
    uint64_t carry = 0;
    for (uint32_t i = first; i < static_cast<uint32_t>(kLimbs); ++i) {
      const uint64_t part = i - first < 3 ? parts[i - first] : 0;
      const uint64_t sum = uint64_t{limbs_[i]} + part + carry;
      limbs_[i] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
      if (carry == 0 && i - first >= 2) break;
    }
  } else {
    uint64_t borrow = 0;
    for (uint32_t i = first; i < static_cast<uint32_t>(kLimbs); ++i) {
      const uint64_t part = (i - first < 3 ? parts[i - first] : 0) + borrow;
      const uint64_t limb = limbs_[i];
      limbs_[i] = static_cast<uint32_t>(limb - part);
      borrow = part > limb ? 1 : 0;
      if (borrow == 0 && i - first >= 2) break;
    }
  }
}

void QExactSum::Take(double value, int sign) {
  if (isnan(value)) {
    nans_ += sign;
    return;
  }
  if (isinf(value)) {
    (value > 0 ? positiveInfinities_ : negativeInfinities_) += sign;
    return;
  }
  if (value == 0) return;
  int exponent = 0;
  const double fraction = frexp(fabs(value), &exponent);  // value = fraction * 2^exponent
  // As an integer of 53 bits times 2^(exponent - 53); subnormals have fewer bits, all exact.
  int bit = exponent - 53 + 1074;
  uint64_t magnitude = 0;
  if (bit >= 0) {
    magnitude = static_cast<uint64_t>(ldexp(fraction, 53));
  } else {
    magnitude = static_cast<uint64_t>(ldexp(fraction, 53 + bit));
    bit = 0;
  }
  AddAt(magnitude, static_cast<uint32_t>(bit), (value < 0) != (sign < 0));
}

double QExactSum::Value() const {
  if (nans_ > 0 || (positiveInfinities_ > 0 && negativeInfinities_ > 0)) return NAN;
  if (positiveInfinities_ > 0) return INFINITY;
  if (negativeInfinities_ > 0) return -INFINITY;
  uint32_t magnitude[kLimbs];
  const bool negative = (limbs_[kLimbs - 1] & 0x80000000u) != 0;
  if (negative) {
    uint64_t carry = 1;
    for (int i = 0; i < kLimbs; ++i) {
      const uint64_t sum = uint64_t{static_cast<uint32_t>(~limbs_[i])} + carry;
      magnitude[i] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
  } else {
    memcpy(magnitude, limbs_, sizeof magnitude);
  }
  int top = kLimbs - 1;
  while (top >= 0 && magnitude[top] == 0) --top;
  if (top < 0) return 0.0;
  // The highest set bit, counted from bit 0 of limb 0.
  int high = 31;
  while ((magnitude[top] >> high) == 0) --high;
  const int msb = top * 32 + high;
  double result = 0;
  if (msb < 53) {
    // Fits 53 bits: exact (subnormal or tiny).
    uint64_t m = magnitude[0] | (top >= 1 ? uint64_t{magnitude[1]} << 32 : 0);
    result = ldexp(static_cast<double>(m), -1074);
  } else {
    // The 64 bits from msb down, and whether anything below them is set.
    const uint64_t pair = (uint64_t{magnitude[top]} << 32) | magnitude[top - 1];  // top >= 1 here
    const uint32_t third = top >= 2 ? magnitude[top - 2] : 0;
    uint64_t window = pair;
    bool sticky = false;
    if (high < 31) {
      window = (pair << (31 - high)) | (third >> (high + 1));
      sticky = (third << (31 - high)) != 0;
    } else {
      sticky = third != 0;
    }
    for (int i = top - 3; i >= 0 && !sticky; --i) sticky = magnitude[i] != 0;
    // Round the 64 bits to 53, ties to even.
    uint64_t m = window >> 11;
    const uint64_t rest = window & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (sticky || (m & 1) != 0))) ++m;  // 2^53 is still exact
    // A total at or beyond 2^1024 is infinite. Said here rather than left to ldexp, whose result
    // can stay finite in an extended-precision register (32-bit x86).
    const int exponent = msb - 52 - 1074;
    if (exponent > 971 || (exponent == 971 && m == (uint64_t{1} << 53)))
      return negative ? -INFINITY : INFINITY;
    result = ldexp(static_cast<double>(m), exponent);
  }
  return negative ? -result : result;
}
