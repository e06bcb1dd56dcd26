#include "store/bcd.h"

#include <string.h>

namespace {

constexpr uint32_t kMaxSourcePrecision = 64;
constexpr uint8_t kScaleMask = 0x3F;
constexpr uint8_t kFlagAndSignMask = 0xC0;

// The source's digits laid into a row of nibble positions that is zero everywhere else. The
// source's last digit (the one at the 10^-s place) sits at position 63 and its first at 64 - p;
// an odd precision also lays its pad nibble at 64. Positions are signed and unbounded, so a
// target window that starts before the row or runs past it simply reads zeros there.
class NibbleRow {
 public:
  NibbleRow(const uint8_t* digits, uint32_t precision)
      : digits_(digits),
        first_(static_cast<int64_t>(kMaxSourcePrecision) - precision),
        end_(first_ + 2 * static_cast<int64_t>(BcdByteCount(precision) - 2)) {}

  uint8_t At(int64_t position) const {
    if (position < first_ || position >= end_) return 0;
    int64_t i = position - first_;
    uint8_t byte = digits_[i / 2];
    return i % 2 == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
  }

  // Whether a nonzero nibble lies at a position below limit.
  bool AnyNonzeroBelow(int64_t limit) const {
    for (int64_t position = first_; position < end_ && position < limit; ++position) {
      if (At(position) != 0) return true;
    }
    return false;
  }

 private:
  const uint8_t* digits_;
  int64_t first_;  // position of the first laid nibble
  int64_t end_;    // one past the last laid nibble (the pad nibble of an odd precision)
};

}  // namespace

DSStatus BcdConvert(const uint8_t* source, uint8_t* target, uint32_t precision, uint32_t scale) {
  const uint32_t sourcePrecision = source[0];
  const uint32_t sourceScale = source[1] & kScaleMask;
  if (sourcePrecision == precision && sourceScale == scale) {
    memcpy(target, source, BcdByteCount(precision));
    return ERR_NONE;
  }
  if (sourcePrecision > kMaxSourcePrecision) return ERR_OUT_OF_RANGE;

  const NibbleRow row(source + 2, sourcePrecision);
  // The target's first digit position: it puts the target's decimal point where the source's is.
  const int64_t first = static_cast<int64_t>(kMaxSourcePrecision) -
                        static_cast<int64_t>(precision) + static_cast<int64_t>(scale) -
                        static_cast<int64_t>(sourceScale);
  if (row.AnyNonzeroBelow(first)) return ERR_OUT_OF_RANGE;  // integer digits would be lost

  const size_t digitBytes = BcdByteCount(precision) - 2;
  for (size_t i = 0; i < digitBytes; ++i) {
    const int64_t position = first + 2 * static_cast<int64_t>(i);
    target[2 + i] = static_cast<uint8_t>(row.At(position) << 4 | row.At(position + 1));
  }
  // Byte 0 is the low byte of the precision: a field width may exceed 255.
  target[0] = static_cast<uint8_t>(precision & 0xFF);
  target[1] = static_cast<uint8_t>((scale & kScaleMask) | (source[1] & kFlagAndSignMask));
  return ERR_NONE;
}
