// BCD values to and from extended precision, as expressions convert them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/bcdext.h"

namespace {

// A packed BCD of the given digits (most significant first) with precision digits.size().
std::vector<uint8_t> Packed(const std::string& digits, uint8_t scale, bool negative = false) {
  std::vector<uint8_t> b(2 + (digits.size() + 1) / 2, 0);
  b[0] = static_cast<uint8_t>(digits.size());
  b[1] = static_cast<uint8_t>(scale | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i)
    b[2 + i / 2] |= static_cast<uint8_t>((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
  return b;
}
std::string Digits(const uint8_t* b) {
  std::string s;
  for (uint32_t i = 0; i < b[0]; ++i) s += static_cast<char>('0' + ((b[2 + i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F));
  return s;
}

TEST(BcdExtended, Reading) {
  const long double invalid = std::nextafter(2.0L, 0.0L);
  EXPECT_EQ(BcdToExtended(Packed("0001250", 2).data(), 6), 12.5L);
  EXPECT_EQ(BcdToExtended(Packed("0001250", 2, true).data(), 6), -12.5L);
  std::vector<uint8_t> zero = {0, 0};
  EXPECT_EQ(BcdToExtended(zero.data(), 2), 0.0L);
  std::vector<uint8_t> special = Packed("12", 0);
  special[1] |= 0x40;
  EXPECT_EQ(BcdToExtended(special.data(), special.size()), invalid);
  EXPECT_EQ(BcdToExtended(Packed("12", 3).data(), 3), invalid);   // precision below scale
  EXPECT_EQ(BcdToExtended(Packed("1234", 0).data(), 3), invalid);  // digits beyond its bytes
  // Digits after the 19th significant one only scale: their values are dropped.
  EXPECT_EQ(BcdToExtended(Packed("0012345678901234567899", 0).data(), 13),
            1234567890123456789.0L * 10.0L);
}

TEST(BcdExtended, Writing) {
  uint8_t out[kBcdMaxBytes];
  ExtendedToBcd(12.5L, 7, 2, out);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(Digits(out), "0001250");
  ExtendedToBcd(-0.125L, 5, 2, out);  // to nearest, ties to even: 12
  EXPECT_EQ(out[1], 0x82);
  EXPECT_EQ(Digits(out), "00012");
  ExtendedToBcd(0.004L, 5, 2, out);  // below the last decimal place: zero without sign
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(Digits(out), "00000");
  ExtendedToBcd(1.0L, 0, 0, out);  // 32 digits with 15 decimals
  EXPECT_EQ(out[0], 32);
  EXPECT_EQ(out[1], 15);
  EXPECT_EQ(Digits(out), "00000000000000001000000000000000");
  ExtendedToBcd(1234567890123456789012.0L, 32, 0, out);  // 18 digits from the value
  EXPECT_EQ(Digits(out), "00000000001234567890123456790000");
  ExtendedToBcd(100000.0L, 6, 2, out);  // needs 8 digits
  EXPECT_EQ(out[1], 2 | 0x40);
  ExtendedToBcd(NAN, 4, 0, out);
  EXPECT_EQ(out[1], 0x40);
  // Precision is capped at 64 and the scale at 63, all its six bits hold.
  ExtendedToBcd(5.0L, 80, 90, out);
  EXPECT_EQ(out[0], 64);
  EXPECT_EQ(out[1], 63);
  EXPECT_EQ(Digits(out), "5" + std::string(63, '0'));
}

}  // namespace
