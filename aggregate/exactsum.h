// QExactSum: an exact running total of doubles that also takes values out again.
//
// Every finite double is an integer multiple of 2^-1074 below 2^1024, so the total is kept as
// one fixed-point two's-complement integer of kLimbs 32-bit limbs with its lowest bit worth
// 2^-1074 and room for 2^32 values of the largest magnitude. Adding and removing are exact, in
// any order; Value() rounds the exact total to the nearest double (ties to even) once. Infinite
// and NaN values are counted apart: any NaN, or infinities of both signs, make the total NaN.
#ifndef TABCORE_AGGREGATE_EXACTSUM_H
#define TABCORE_AGGREGATE_EXACTSUM_H

#include <stdint.h>

class QExactSum {
 public:
  static constexpr int kLimbs = 68;  // 2176 bits: 1074 + 1024 + 32 for the count + the sign

  void Clear();
  // Adds (sign +1) or removes (sign -1) value.
  void Take(double value, int sign);
  double Value() const;

 private:
  // Adds magnitude * 2^(bit - 1074), negated when negative.
  void AddAt(uint64_t magnitude, uint32_t bit, bool negative);

  uint32_t limbs_[kLimbs] = {};
  int64_t positiveInfinities_ = 0;
  int64_t negativeInfinities_ = 0;
  int64_t nans_ = 0;
};

#endif  // TABCORE_AGGREGATE_EXACTSUM_H
