/*
 * Converts packed BCD to and from long double. Byte 0 holds the digit count and byte 1 the scale
 * in its low six bits, plus a sign bit and a special bit. The digits follow two to a byte, high
 * nibble first, from byte 2.
 */
#include "expr/bcdext.h"

#include <math.h>
#include <string.h>

#include <cmath>

#include "store/bcd.h"

namespace {

constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kSpecialBit = 0x40;
constexpr uint8_t kScaleBits = 0x3F;

long double PowerOfTen(uint32_t n) {
  long double p = 1.0L;
  for (uint32_t i = 0; i < n; ++i) p *= 10.0L;
  return p;
}

}  // namespace

long double BcdToExtended(const uint8_t* source, size_t size) {
  // Every malformed input returns this same marker, the largest long double below 2, not an error
  // code.
  const long double invalid = std::nextafter(2.0L, 0.0L);
  if (size < 2) return invalid;
  uint32_t precision = source[0];
  uint32_t scale = source[1] & kScaleBits;
  bool negative = (source[1] & kSignBit) != 0;
  if ((source[1] & kSpecialBit) != 0 || precision > 64 || scale > 64 || precision < scale)
    return invalid;
  if (precision == 0) return 0.0L;
  // The digit bytes after the two header bytes must all lie within size, or the value is invalid.
  if (BcdByteCount(precision) > size) return invalid;
  uint32_t integer = 0;
  long double value = 0.0L;
  uint32_t significant = 0;
  for (uint32_t i = 0; i < precision; ++i) {
    uint8_t byte = source[2 + i / 2];
    uint32_t digit = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    // Leading zeros are skipped, so the 9-digit integer stage and the 19-digit cutoff count only
    // significant digits.
    if (significant == 0 && digit == 0) continue;
    ++significant;
    if (significant <= 9) {
      integer = integer * 10 + digit;
      value = integer;
    } else if (significant <= 19) {
      value = value * 10.0L + digit;
    } else {
      value *= 10.0L;
    }
  }
  if (negative) value = -value;
  // Example: precision 3, scale 1, digits 1 2 5 sum to 125 and return 12.5.
  return value / PowerOfTen(scale);
}

void ExtendedToBcd(long double value, uint32_t precision, uint32_t scale, uint8_t* target) {
  memset(target, 0, kBcdMaxBytes);
  if (precision == 0 && scale == 0) {
    precision = 32;
    scale = 15;
  }
  if (precision > 64) precision = 64;
  if (scale > precision) scale = precision;
  if (scale > kScaleBits) scale = kScaleBits;  // byte 1 holds six bits of scale
  target[0] = static_cast<uint8_t>(precision);
  target[1] = static_cast<uint8_t>(scale);
  if (std::isinf(value) || std::isnan(value)) {
    target[1] |= kSpecialBit;
    return;
  }
  bool negative = value < 0;
  long double magnitude = fabsl(value) * PowerOfTen(scale);
  long double whole = nearbyintl(magnitude);
  if (whole == 0.0L) return;  // zero, or too small to reach the last decimal place
  // Digits of the integer part; beyond 18 significant digits the value supplies zeros.
  uint32_t digits = 0;
  // Counts the integer digits of whole; the cap of 5000 bounds the loop for huge values.
  for (long double p = 1.0L; p <= whole && digits < 5000; p *= 10.0L) ++digits;
  uint32_t zeros = 0;
  if (digits > 18) {
    zeros = digits - 18;
    whole = nearbyintl(magnitude / PowerOfTen(zeros));
    // Example: 999999999999999999.6 rounds to 1e18, which has 19 digits, so the value is divided
    // once more and one more zero is implied.
    if (whole >= 1e18L) {  // rounding carried into a 19th digit
      whole = nearbyintl(whole / 10.0L);
      ++zeros;
    }
  }
  uint64_t n = static_cast<uint64_t>(whole);
  uint32_t count = zeros;
  for (uint64_t m = n; m != 0; m /= 10) ++count;
  if (count > precision) {
    target[1] |= kSpecialBit;
    return;
  }
  // Right-aligned: the last digit of the value is digit number precision - 1.
  uint32_t position = precision - 1 - zeros;
  for (uint64_t m = n; m != 0; m /= 10, --position) {
    uint8_t digit = static_cast<uint8_t>(m % 10);
    uint8_t& byte = target[2 + position / 2];
    byte |= (position % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
    // Since count is at most precision, position reaches 0 only on the last digit; stopping here
    // keeps the unsigned position from wrapping.
    if (position == 0) break;
  }
  if (negative) target[1] |= kSignBit;
}
