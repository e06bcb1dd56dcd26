#include "store/bcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSentinel = 0xEE;
constexpr uint8_t kNegative = 0x80;
constexpr uint8_t kFlag = 0x40;

// Packs a digit string (one character per nibble, '0'-'9' or 'a'-'f') two per byte, high nibble
// first, behind the two header bytes.
Bytes Pack(uint8_t byte0, uint8_t byte1, const std::string& nibbles) {
  Bytes out{byte0, byte1};
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    auto value = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    uint8_t low = i + 1 < nibbles.size() ? value(nibbles[i + 1]) : 0;
    out.push_back(static_cast<uint8_t>(value(nibbles[i]) << 4 | low));
  }
  return out;
}

struct Converted {
  DSStatus status;
  Bytes written;  // the target's first BcdByteCount(precision) bytes
};

// Converts from a source buffer of exactly its declared size (so that a read past it is caught
// under AddressSanitizer) into a target prefilled with a sentinel, and checks that nothing beyond
// the target's size was written.
Converted Convert(const Bytes& source, uint32_t precision, uint32_t scale) {
  const size_t size = BcdByteCount(precision);
  Bytes target(size + 8, kSentinel);
  auto exact = std::make_unique<uint8_t[]>(source.size());
  std::copy(source.begin(), source.end(), exact.get());
  DSStatus status = BcdConvert(exact.get(), target.data(), precision, scale);
  for (size_t i = size; i < target.size(); ++i) {
    EXPECT_EQ(target[i], kSentinel) << "wrote past the target at byte " << i;
  }
  target.resize(size);
  return {status, target};
}

struct Case {
  const char* what;
  Bytes source;
  uint32_t precision;
  uint32_t scale;
  DSStatus status;
  Bytes expected;  // empty: the target must be left untouched
};

TEST(BcdConvertTest, KnownConversions) {
  const Bytes v12345 = Pack(5, 2, "12345");  // 123.45, pad nibble 0
  const Bytes kUntouched;
  const std::string digits100 = "12345" + std::string(90, '0') + "6789f";
  const Case cases[] = {
      {"123.45 truncated to one decimal", v12345, 6, 1, ERR_NONE, Pack(6, 1, "001234")},
      {"123.45 needs three integer digits", v12345, 4, 2, ERR_OUT_OF_RANGE, kUntouched},
      {"123 widened, sign carried", Pack(3, kNegative, "123"), 8, 4, ERR_NONE,
       Bytes{8, kNegative | 4, 0x01, 0x23, 0x00, 0x00}},
      {"same shape copied, pad and nibbles above 9 kept", Pack(5, kNegative | kFlag | 2, "1f3c47"),
       5, 2, ERR_NONE, Pack(5, kNegative | kFlag | 2, "1f3c47")},
      {"flag carried", Pack(2, kFlag | 1, "15"), 3, 2, ERR_NONE, Pack(3, kFlag | 2, "1500")},
      {"odd P: pad gets the next dropped digit", v12345, 5, 1, ERR_NONE, Pack(5, 1, "012345")},
      {"odd P: pad gets the next integer-place digit", v12345, 3, 0, ERR_NONE, Pack(3, 0, "1234")},
      {"odd P, same scale: pad gets the source's pad", Pack(5, 2, "123457"), 7, 2, ERR_NONE,
       Pack(7, 2, "00123457")},
      {"wider scale: the source's pad is the next digit", Pack(5, 2, "123457"), 7, 3, ERR_NONE,
       Pack(7, 3, "01234570")},
      {"wider scale still: zeros after the source's pad", Pack(5, 2, "123457"), 9, 4, ERR_NONE,
       Pack(9, 4, "0012345700")},
      {"leading zeros may be dropped", Pack(5, 1, "00125"), 3, 1, ERR_NONE, Pack(3, 1, "1250")},
      {"nibbles above 9 carried", Pack(2, 0, "ab"), 4, 0, ERR_NONE, Pack(4, 0, "00ab")},
      {"a lost nibble above 9 is a lost digit", Pack(2, 0, "f1"), 1, 0, ERR_OUT_OF_RANGE,
       kUntouched},
      {"precision 0 is the value 0", Bytes{0, kNegative}, 3, 1, ERR_NONE,
       Bytes{3, kNegative | 1, 0x00, 0x00}},
      {"source precision 65 refused, even when zero", Pack(65, 0, std::string(65, '0')), 10, 0,
       ERR_OUT_OF_RANGE, kUntouched},
      {"source precision 65 refused unread", Bytes{65, 0}, 10, 0, ERR_OUT_OF_RANGE, kUntouched},
      {"precision above 64 copied when the shape matches", Pack(100, kFlag | 3, digits100), 100, 3,
       ERR_NONE, Pack(100, kFlag | 3, digits100)},
      {"target precision 100", v12345, 100, 10, ERR_NONE,
       Pack(100, 10, std::string(87, '0') + "12345" + std::string(8, '0'))},
      {"target precision 300 keeps its low byte", Pack(2, 1, "95"), 300, 1, ERR_NONE,
       Pack(300 & 0xFF, 1, std::string(298, '0') + "95")},
      {"scale beyond the precision keeps zero", Pack(1, 0, "00"), 1, 3, ERR_NONE, Pack(1, 3, "00")},
      {"scale beyond the precision loses a digit", Pack(1, 0, "50"), 1, 3, ERR_OUT_OF_RANGE,
       kUntouched},
      {"a pad nibble below the target's first digit is lost too", Pack(1, 0, "05"), 1, 3,
       ERR_OUT_OF_RANGE, kUntouched},
      {"scale above 63 keeps its low 6 bits", Pack(2, kNegative, "00"), 66, 65, ERR_NONE,
       Pack(66, kNegative | 1, std::string(66, '0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Converted got = Convert(c.source, c.precision, c.scale);
    EXPECT_EQ(got.status, c.status);
    if (c.expected.empty()) {
      EXPECT_EQ(got.written, Bytes(got.written.size(), kSentinel));
    } else {
      EXPECT_EQ(got.written, c.expected);
    }
  }
}

// The conversion computed on decimal digit strings, straight from what it means: keep the integer
// digits (refusing to drop a nonzero one), cut or zero-fill the fraction to the target scale, and
// for an odd precision fill the pad nibble with the digit that comes next in the source. An odd
// source's pad nibble is read as one more fraction digit after its last.
std::optional<Bytes> ExpectedConversion(uint8_t sourceByte1, uint32_t sourcePrecision,
                                        const std::string& digits, char sourcePad,
                                        uint32_t precision, uint32_t scale) {
  const uint32_t sourceScale = sourceByte1 & 0x3F;
  std::string integer = digits.substr(0, sourcePrecision - sourceScale);
  std::string fraction = digits.substr(sourcePrecision - sourceScale);
  if (sourcePrecision % 2 == 1) fraction += sourcePad;
  const size_t integerPlaces = precision - scale;
  while (integer.size() > integerPlaces) {
    if (integer[0] != '0') return std::nullopt;
    integer.erase(0, 1);
  }
  integer.insert(0, integerPlaces - integer.size(), '0');
  // Every digit the target shows, plus the one its pad nibble takes.
  fraction.resize(std::max<size_t>(fraction.size(), scale + 1), '0');
  std::string nibbles = integer + fraction.substr(0, scale + precision % 2);
  // A scale of 64 has no room in byte 1's six bits; only its low bits are kept.
  return Pack(static_cast<uint8_t>(precision),
              static_cast<uint8_t>((scale & 0x3F) | (sourceByte1 & (kNegative | kFlag))), nibbles);
}

TEST(BcdConvertTest, MatchesDecimalModel) {
  std::mt19937 rng(20240611);
  auto uniform = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  int converted = 0;
  int refused = 0;
  for (int n = 0; n < 40000; ++n) {
    const uint32_t p = uniform(1, 64);
    const uint32_t s = uniform(0, p);
    const uint32_t P = uniform(1, 64);
    const uint32_t S = uniform(0, P);
    // Leading zeros are common, so that values fitting the target are as frequent as others.
    const uint32_t significant = uniform(0, p - s);
    std::string digits(p - s - significant, '0');
    while (digits.size() < p)
      digits += static_cast<char>('0' + uniform(0, 9));
    const char pad = p % 2 == 1 ? static_cast<char>('0' + uniform(0, 9)) : '\0';
    const uint8_t byte1 = static_cast<uint8_t>(s | (uniform(0, 3) << 6));
    const Bytes source = Pack(static_cast<uint8_t>(p), byte1, pad ? digits + pad : digits);

    SCOPED_TRACE(testing::Message() << "p=" << p << " s=" << s << " P=" << P << " S=" << S
                                    << " digits=" << digits << " pad=" << pad);
    const std::optional<Bytes> expected = ExpectedConversion(byte1, p, digits, pad, P, S);
    const Converted got = Convert(source, P, S);
    if (expected) {
      ASSERT_EQ(got.status, ERR_NONE);
      ASSERT_EQ(got.written, *expected);
      ++converted;
    } else {
      ASSERT_EQ(got.status, ERR_OUT_OF_RANGE);
      ASSERT_EQ(got.written, Bytes(got.written.size(), kSentinel));
      ++refused;
    }
  }
  // Both outcomes must be well represented for the comparison to mean anything.
  EXPECT_GT(converted, 10000);
  EXPECT_GT(refused, 10000);
}

}  // namespace
