// The exact running total of doubles behind SUM and AVG of FLOAT values.
#include <gtest/gtest.h>
#include <math.h>
#include <float.h>

#include <algorithm>
#include <random>
#include <vector>

#include "aggregate/exactsum.h"

namespace {

double SumOf(const std::vector<double>& values) {
  QExactSum s;
  for (double v : values) s.Take(v, 1);
  return s.Value();
}

TEST(ExactSum, RoundsTheExactTotalOnce) {
  const struct {
    std::vector<double> values;
    double total;
  } cases[] = {
      {{}, 0.0},
      {{1e20, 1.0, -1e20}, 1.0},                    // a running double would give 0
      {std::vector<double>(10, 0.1), 1.0},          // ten times 0.1 is just above 1: rounds to 1
      {{DBL_MAX, DBL_MAX, -DBL_MAX}, DBL_MAX},      // no overflow on the way
      {{DBL_MAX, DBL_MAX}, INFINITY},               // the total itself overflows
      {{4.9e-324, 4.9e-324, 4.9e-324}, 3 * 4.9e-324},  // subnormals are exact
      {{1.0, 0x1p-53}, 1.0},                        // a tie rounds to even
      {{1.0, 0x1p-53, 0x1p-80}, 1.0 + 0x1p-52},     // just above the tie rounds up
      {{-1.0, -0x1p-53, -0x1p-80}, -(1.0 + 0x1p-52)},
      {{-3.5, 1.25}, -2.25},
      {{INFINITY, 1.0}, INFINITY},
      {{-INFINITY, 1.0}, -INFINITY},
  };
  for (const auto& c : cases) EXPECT_EQ(SumOf(c.values), c.total) << c.values.size();
  EXPECT_TRUE(isnan(SumOf({INFINITY, -INFINITY})));
  EXPECT_TRUE(isnan(SumOf({NAN, 1.0})));
}

// Taking values out in any order leaves the total of the others, infinities and NaN included.
TEST(ExactSum, RemovalsLeaveTheTotalOfTheRest) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-1074, 1000);
  for (int round = 0; round < 50; ++round) {
    std::vector<double> values;
    for (int i = 0; i < 40; ++i) values.push_back(ldexp(mantissa(random), exponent(random) / (1 + round % 4)));
    values.push_back(INFINITY);
    values.push_back(NAN);
    QExactSum all;
    for (double v : values) all.Take(v, 1);
    std::shuffle(values.begin(), values.end(), random);
    const size_t kept = values.size() / 3;
    for (size_t i = kept; i < values.size(); ++i) all.Take(values[i], -1);
    const std::vector<double> rest(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept));
    const double expected = SumOf(rest);
    const double got = all.Value();
    EXPECT_TRUE(got == expected || (isnan(got) && isnan(expected))) << round;
  }
}

}  // namespace
