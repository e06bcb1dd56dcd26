/*
 * Tests CompareFieldValues, which compares two field values of a given type and returns an int
 * whose exact value is checked, not just its sign. Cases are grouped by type class, and the same
 * values are run for every type in a class. Integer types of 32 bits or fewer give their
 * difference, doubles give 1 when they differ and 0 when equal or unordered, and BCD, 64-bit and
 * other types compare bytes over a span. Null pointers sort before any value, and strings collate
 * in the locale, falling back to unsigned byte order in a locale that cannot collate.
 */
#include "store/fldcmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tabcore/tabcore.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr LCID kEnglishUS = 0x0409;
// A type number absent from the type lists below except the raw class, showing that an unknown
// type is compared as raw bytes.
constexpr uint32_t kUnknownType = 999;

template <typename T>
Bytes BytesOf(T value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Compares copies of a and b, each placed one byte into a block that ends with it: a read past a
// value is caught by AddressSanitizer, and the values are off their natural alignment.
int Compare(uint32_t type, const Bytes& a, const Bytes& b, uint32_t length) {
  auto blockA = std::make_unique<uint8_t[]>(a.size() + 1);
  auto blockB = std::make_unique<uint8_t[]>(b.size() + 1);
  std::copy(a.begin(), a.end(), blockA.get() + 1);
  std::copy(b.begin(), b.end(), blockB.get() + 1);
  return CompareFieldValues(kEnglishUS, type, blockA.get() + 1, blockB.get() + 1, length);
}

// length is passed straight through as the function's length argument; for BCD it is the
// precision, for raw types the byte count.
struct Case {
  const char* what;
  std::vector<uint32_t> types;  // every type of the class answers the same
  Bytes first;
  Bytes second;
  uint32_t length;
  int expected;
};

TEST(CompareFieldValuesTest, ByTypeClass) {
  const std::vector<uint32_t> types32 = {FLDTYPE_DATE, FLDTYPE_INT32, FLDTYPE_TIME, FLDTYPE_UINT32,
                                         FLDTYPE_BOOL32};
  const std::vector<uint32_t> unsigned16 = {FLDTYPE_BOOL16, FLDTYPE_UINT16};
  const std::vector<uint32_t> signed16 = {FLDTYPE_INT16};
  const std::vector<uint32_t> doubles = {FLDTYPE_FLOAT, FLDTYPE_TIMESTAMP};
  const std::vector<uint32_t> bcd = {FLDTYPE_BCD};
  const std::vector<uint32_t> bytes8 = {FLDTYPE_INT8, FLDTYPE_UINT8, FLDTYPE_BOOL8};
  const std::vector<uint32_t> types64 = {FLDTYPE_INT64, FLDTYPE_UINT64};
  const std::vector<uint32_t> raw = {FLDTYPE_BLOB,     FLDTYPE_BYTES,   FLDTYPE_FLOAT10,
                                     FLDTYPE_VARBYTES, FLDTYPE_UNICODE, kUnknownType};
  const double nan = std::nan("");

  // Worked examples: 1 - 0xFFFFFFFF wraps to 2, INT32_MIN - 1 wraps to INT32_MAX, and 0x100 - 1
  // gives 0xFF; 16-bit values are widened first, so 1 - 65535 is -65534 with no wrap; 0xFF - 0x01
  // gives 254 from only the first byte.
  const Case cases[] = {
      {"32-bit wraps: 1 - 0xFFFFFFFF", types32, BytesOf<uint32_t>(1), BytesOf<uint32_t>(0xFFFFFFFF),
       4, 2},
      {"32-bit wraps: INT32_MIN - 1", types32, BytesOf<int32_t>(INT32_MIN), BytesOf<int32_t>(1), 4,
       INT32_MAX},
      {"32-bit is a difference, not a byte order", types32, BytesOf<uint32_t>(0x100),
       BytesOf<uint32_t>(1), 4, 0xFF},
      {"unsigned 16-bit", unsigned16, BytesOf<uint16_t>(1), BytesOf<uint16_t>(0xFFFF), 2, -65534},
      {"signed 16-bit", signed16, BytesOf<int16_t>(-1), BytesOf<int16_t>(1), 2, -2},
      {"doubles: smaller first still 1", doubles, BytesOf(1.0), BytesOf(2.0), 8, 1},
      {"doubles: larger first 1", doubles, BytesOf(2.0), BytesOf(1.0), 8, 1},
      {"doubles: equal", doubles, BytesOf(1.5), BytesOf(1.5), 8, 0},
      {"doubles: zero equals negative zero", doubles, BytesOf(0.0), BytesOf(-0.0), 8, 0},
      {"doubles: NaN unordered", doubles, BytesOf(nan), BytesOf(1.0), 8, 0},
      {"BCD: precision 3 compares 4 bytes", bcd, Bytes{3, 0, 0x12, 0x31}, Bytes{3, 0, 0x12, 0x30},
       3, 1},
      {"BCD: bytes past them ignored", bcd, Bytes{3, 0, 0x12, 0x30, 0x00},
       Bytes{3, 0, 0x12, 0x30, 0xFF}, 3, 0},
      {"BCD: sign byte compared unsigned", bcd, Bytes{2, 0x80, 0x12}, Bytes{2, 0x00, 0x99}, 2, 1},
      {"8-bit taken unsigned", bytes8, Bytes{0xFF}, Bytes{0x01}, 2, 254},
      {"8-bit: second byte ignored", bytes8, Bytes{0x05, 0x01}, Bytes{0x05, 0x02}, 2, 0},
      {"64-bit in memory order: 1 > 256", types64, BytesOf<uint64_t>(1), BytesOf<uint64_t>(256), 8,
       1},
      {"64-bit equal", types64, BytesOf<int64_t>(-7), BytesOf<int64_t>(-7), 8, 0},
      {"raw bytes unsigned", raw, Bytes{0x10, 0x80}, Bytes{0x10, 0x7F}, 2, 1},
      {"raw bytes: first difference decides", raw, Bytes{0x01, 0xFF}, Bytes{0x02, 0x00}, 2, -1},
      {"raw bytes: only length bytes", raw, Bytes{0x01, 0x02, 0x03}, Bytes{0x01, 0x02, 0x04}, 2, 0},
      {"raw bytes: length 0", raw, Bytes{0x01}, Bytes{0x02}, 0, 0},
  };
  // Running each case under every type of its class makes a type placed in the wrong class fail
  // under its own trace.
  for (const Case& c : cases) {
    for (uint32_t type : c.types) {
      SCOPED_TRACE(testing::Message() << c.what << ", type " << type);
      EXPECT_EQ(Compare(type, c.first, c.second, c.length), c.expected);
    }
  }
}

// Nulls are decided before the type is looked at, for strings and unknown types alike: two nulls
// are equal, and a non-null value is greater than a null one.
TEST(CompareFieldValuesTest, NullValues) {
  const uint32_t value = 5;
  for (uint32_t type : {FLDTYPE_STRING, FLDTYPE_INT32, FLDTYPE_FLOAT, FLDTYPE_BCD, kUnknownType}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CompareFieldValues(kEnglishUS, type, nullptr, nullptr, 4), 0);
    EXPECT_EQ(CompareFieldValues(kEnglishUS, type, &value, nullptr, 4), 1);
    EXPECT_EQ(CompareFieldValues(kEnglishUS, type, nullptr, &value, 4), -1);
  }
}

// Strings are compared up to their terminators: the length argument is 0 here, yet "a" and "b"
// still differ.
TEST(CompareFieldValuesTest, StringsCollateCaseSensitively) {
  struct {
    const char* first;
    const char* second;
    int expected;
  } const cases[] = {
      {"a", "b", -1},    {"b", "a", 1}, {"a", "A", -1},  // lower case before upper, unlike bytes
      {"B", "a", 1},  // the letter decides before the case, unlike bytes
      {"abc", "abc", 0}, {"", "a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.first << "\" vs \"" << c.second << '"');
    EXPECT_EQ(CompareFieldValues(kEnglishUS, FLDTYPE_STRING, c.first, c.second, 0), c.expected);
  }
}

// 0x1234 is expected to have no collation, so the comparison falls back to unsigned bytes: 'B'
// (0x42) is below 'a' (0x61), and 0xE9 is above 'z' (0x7A).
TEST(CompareFieldValuesTest, StringsInALocaleThatCannotCollateFallBackToBytes) {
  constexpr LCID kNotInstalled = 0x1234;
  EXPECT_EQ(CompareFieldValues(kNotInstalled, FLDTYPE_STRING, "B", "a", 0), -1);
  EXPECT_EQ(CompareFieldValues(kNotInstalled, FLDTYPE_STRING, "a", "B", 0), 1);
  EXPECT_EQ(CompareFieldValues(kNotInstalled, FLDTYPE_STRING, "\xE9", "z", 0), 1);  // unsigned
  EXPECT_EQ(CompareFieldValues(kNotInstalled, FLDTYPE_STRING, "ab", "ab", 0), 0);
}

}  // namespace
