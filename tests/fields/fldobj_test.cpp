// Field type handlers: the handler chosen per field type, the blank and descending rules, each
// class's order (exact 1/-1 or a difference), Copy's byte counts, and values that claim more bytes
// than their field holds.
#include "fields/fldobj.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/strings.h"
#include "platform/strings_w.h"
#include "store/block_alloc.h"

namespace {

// Tests the handlers that MakeFieldHandler builds from a DSFLDDesc, a descending flag and a
// locale. It checks the FLDObj subclass chosen per type, Compare on blanks, numbers, raw bytes,
// BCD, counted bytes and 8-bit and UTF-16 strings, what Copy writes, and how embedded lengths are
// held to the field length. Helpers build values as byte vectors, which reach handlers through
// Placed or ExactBlock. A positive Compare means the first argument sorts first, and
// ExpectAscending checks whole ordered lists in both directions. CompareStringUtf16 is also
// checked against CompareStringA.
constexpr LCID kEnUS = 0x0409;
// 0x0407 is the Windows identifier for German (Germany), used where a second collation is needed.
constexpr LCID kDeDE = 0x0407;
// Used as a locale the tests treat as not installed, so string handlers fall back to byte order
// and CompareStringUtf16 fails.
constexpr LCID kNotInstalled = 0x1234;

using Bytes = std::vector<unsigned char>;
using Handler = std::unique_ptr<FLDObj>;

DSFLDDesc Desc(uint32_t type, uint32_t length, uint32_t width = 0, uint32_t decimals = 0) {
  // The descriptor is zero-initialized, so fields not set here read as 0. Width and decimals reach
  // FLDBcd as precision and scale.
  DSFLDDesc desc{};
  desc.fieldType = type;
  desc.length = length;
  desc.width = width;
  desc.decimals = decimals;
  return desc;
}

Handler Make(uint32_t type, uint32_t length, uint32_t descending = 0, LCID locale = kEnUS) {
  // Passes zero width and decimals. The unique_ptr later deletes the handler through FLDObj*.
  return Handler(MakeFieldHandler(Desc(type, length), descending, locale));
}

template <typename T>
Bytes Of(T value) {
  // The bytes are the host's in-memory representation of value, so numbers appear in host byte
  // order.
  Bytes bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// A counted value (varbytes, unicode): the 16-bit count, then the data.
Bytes Counted(const Bytes& data, uint16_t count) {
  // The count is written low byte first, so 0x0102 becomes {0x02, 0x01}. It is passed separately
  // from data so tests can claim more or fewer bytes than data holds.
  Bytes bytes(2 + data.size());
  bytes[0] = static_cast<unsigned char>(count);
  bytes[1] = static_cast<unsigned char>(count >> 8);
  if (!data.empty()) memcpy(bytes.data() + 2, data.data(), data.size());
  return bytes;
}
Bytes Counted(const std::string& data) {
  return Counted(Bytes(data.begin(), data.end()), static_cast<uint16_t>(data.size()));
}

// UTF-16LE bytes of a UTF-16 string, counted.
Bytes Utf16(const std::u16string& text) {
  Bytes data;
  for (char16_t c : text) {
    data.push_back(static_cast<unsigned char>(c));
    data.push_back(static_cast<unsigned char>(c >> 8));
  }
  // The count is in bytes, not characters: u"ab" gives {4, 0, 'a', 0, 'b', 0}.
  return Counted(data, static_cast<uint16_t>(data.size()));
}

Bytes Text(const std::string& text, size_t length) {
  // Zero-filled, then text is copied and cut to length. A shorter text keeps a terminating zero,
  // while a text of exactly length has none.
  Bytes bytes(length, 0);
  memcpy(bytes.data(), text.data(), text.size() < length ? text.size() : length);
  return bytes;
}

// A value placed at an odd address (records pack fields without alignment), padded to length.
class Placed {
 public:
  // The spare leading byte shifts the value off the buffer start. Longer values are cut to length
  // and shorter ones padded with zeros, so get() always points at length readable bytes.
  Placed(const Bytes& value, size_t length) : storage_(length + 1, 0) {
    memcpy(storage_.data() + 1, value.data(), value.size() < length ? value.size() : length);
  }
  const void* get() const { return storage_.data() + 1; }

 private:
  Bytes storage_;
};

int Sign(int x) {
  // Reduces any answer to -1, 0 or 1, so handlers that answer a difference (bytes, BCD) are
  // checked by direction only.
  return (x > 0) - (x < 0);
}

// Checks that the values stand in strictly ascending order under the handler, in both directions
// and against themselves, and that the mirrored descending handler reverses every answer.
void ExpectAscending(uint32_t type, uint32_t length, const std::vector<Bytes>& values,
                     uint32_t caseInsensitive = 0, LCID locale = kEnUS) {
  // Each direction gets a fresh handler built from the same list.
  for (uint32_t descending : {0u, 1u}) {
    Handler h(MakeFieldHandler(Desc(type, length), descending, locale));
    ASSERT_NE(h, nullptr);
    // Case sensitivity is not a MakeFieldHandler argument, so it is set on the object afterwards,
    // and only for the two string classes.
    if (auto* s = dynamic_cast<FLDString*>(h.get())) s->caseInsensitive = caseInsensitive;
    if (auto* u = dynamic_cast<FLDUniCode*>(h.get())) u->caseInsensitive = caseInsensitive;
    // For i < j, ascending expects 1 and descending expects -1 for Compare(values[i], values[j]),
    // with the reverse call negated.
    int before = descending != 0 ? -1 : 1;
    for (size_t i = 0; i < values.size(); ++i) {
      Placed a(values[i], length);
      EXPECT_EQ(h->Compare(a.get(), a.get()), 0) << "value " << i;
      for (size_t j = i + 1; j < values.size(); ++j) {
        Placed b(values[j], length);
        EXPECT_EQ(Sign(h->Compare(a.get(), b.get())), before) << i << " vs " << j;
        EXPECT_EQ(Sign(h->Compare(b.get(), a.get())), -before) << j << " vs " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The class chosen per field type

TEST(FieldHandlerFactory, ChoosesTheClassOfEachFieldType) {
  struct Case {
    uint32_t type;
    std::type_index expected;
  };
  // Several types share one class. Date, time, bool32 and uint32 use FLDUInt32, timestamp uses
  // FLDFloat, and bytes, float10, 0, 16 and 4104 get the base FLDObj.
  const Case cases[] = {
      {FLDTYPE_STRING, typeid(FLDString)},
      {FLDTYPE_DATE, typeid(FLDUInt32)},
      {FLDTYPE_BLOB, typeid(FLDBlob)},
      {FLDTYPE_BOOL16, typeid(FLDUInt16)},
      {FLDTYPE_INT16, typeid(FLDInt16)},
      {FLDTYPE_INT32, typeid(FLDInt32)},
      {FLDTYPE_FLOAT, typeid(FLDFloat)},
      {FLDTYPE_BCD, typeid(FLDBcd)},
      {FLDTYPE_BYTES, typeid(FLDObj)},
      {FLDTYPE_TIME, typeid(FLDUInt32)},
      {FLDTYPE_TIMESTAMP, typeid(FLDFloat)},
      {FLDTYPE_UINT16, typeid(FLDUInt16)},
      {FLDTYPE_UINT32, typeid(FLDUInt32)},
      {FLDTYPE_FLOAT10, typeid(FLDObj)},
      {FLDTYPE_VARBYTES, typeid(FLDVarBytes)},
      {FLDTYPE_INT8, typeid(FLDInt8)},
      {FLDTYPE_UINT8, typeid(FLDUInt8)},
      {FLDTYPE_BOOL8, typeid(FLDUInt8)},
      {FLDTYPE_BOOL32, typeid(FLDUInt32)},
      {FLDTYPE_INT64, typeid(FLDInt64)},
      {FLDTYPE_UINT64, typeid(FLDUInt64)},
      {FLDTYPE_UNICODE, typeid(FLDUniCode)},
      {0, typeid(FLDObj)},
      {16, typeid(FLDObj)},
      {4104, typeid(FLDObj)},
  };
  for (const Case& c : cases) {
    DSFLDDesc desc = Desc(c.type, 12, 10, 3);
    // Descending 7 shows that a nonzero flag is stored as given, not reduced to 1.
    Handler h(MakeFieldHandler(desc, 7, 0x0407));
    ASSERT_NE(h, nullptr) << c.type;
    const FLDObj& handler = *h;
    // typeid on a reference to the polymorphic object yields its dynamic class, so a subclass of
    // the expected class would not match.
    EXPECT_EQ(std::type_index(typeid(handler)), c.expected) << c.type;
    EXPECT_EQ(h->fieldType, c.type);
    EXPECT_EQ(h->length, 12u);
    EXPECT_EQ(h->descending, 7u);
  }
}

TEST(FieldHandlerFactory, CarriesLocalePrecisionAndScale) {
  DSFLDDesc desc = Desc(FLDTYPE_BCD, 7, 10, 3);
  Handler bcd(MakeFieldHandler(desc, 0, kEnUS));
  EXPECT_EQ(static_cast<FLDBcd&>(*bcd).precision, 10u);
  EXPECT_EQ(static_cast<FLDBcd&>(*bcd).scale, 3u);

  Handler text = Make(FLDTYPE_STRING, 11, 0, kDeDE);
  EXPECT_EQ(static_cast<FLDString&>(*text).locale, kDeDE);
  // Both string classes start case-sensitive, and these tests turn caseInsensitive on only by
  // direct assignment.
  EXPECT_EQ(static_cast<FLDString&>(*text).caseInsensitive, 0u);
  Handler wide = Make(FLDTYPE_UNICODE, 12, 0, kDeDE);
  EXPECT_EQ(static_cast<FLDUniCode&>(*wide).locale, kDeDE);
  EXPECT_EQ(static_cast<FLDUniCode&>(*wide).caseInsensitive, 0u);
}

TEST(FieldHandlerFactory, AnswersNullWhenMemoryIsShortAndFreesThroughTheBase) {
  // Every iteration must leave the live block count where it began.
  int64_t live = BlockFaultInjector::LiveBlocks();
  for (uint32_t type : {FLDTYPE_STRING, FLDTYPE_INT64, FLDTYPE_UNICODE, FLDTYPE_BYTES}) {
    // With the injector armed, the factory call must answer null. Disarm comes before the later
    // Make, so that one succeeds.
    BlockFaultInjector::Arm(1);
    FLDObj* h = MakeFieldHandler(Desc(type, 8), 0, kEnUS);
    BlockFaultInjector::Disarm();
    EXPECT_EQ(h, nullptr) << type;
    Handler made = Make(type, 8);
    // The successful handler accounts for exactly one block, and its unique_ptr frees it at the
    // end of the iteration through the FLDObj base, which the final check confirms.
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live + 1);
  }
  EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live);
}

// ---------------------------------------------------------------------------------------------
// Blank values and descending keys

TEST(FieldHandlerCompare, BlankSortsFirstAscendingAndLastDescending) {
  const uint32_t types[] = {FLDTYPE_STRING, FLDTYPE_DATE,   FLDTYPE_BLOB,     FLDTYPE_INT16,
                            FLDTYPE_UINT16, FLDTYPE_INT32,  FLDTYPE_FLOAT,    FLDTYPE_BCD,
                            FLDTYPE_BYTES,  FLDTYPE_INT8,   FLDTYPE_VARBYTES, FLDTYPE_UINT8,
                            FLDTYPE_INT64,  FLDTYPE_UINT64, FLDTYPE_UNICODE};
  // Eight zero bytes fit the length 8 given to every listed type.
  Placed value(Bytes(8, 0), 8);
  for (uint32_t type : types) {
    Handler up = Make(type, 8, 0);
    Handler down = Make(type, 8, 1);
    // Null is a blank value. Two blanks are equal, and a blank sorts before any value ascending
    // (1) and after it descending (-1).
    EXPECT_EQ(up->Compare(nullptr, nullptr), 0) << type;
    EXPECT_EQ(up->Compare(nullptr, value.get()), 1) << type;
    EXPECT_EQ(up->Compare(value.get(), nullptr), -1) << type;
    EXPECT_EQ(down->Compare(nullptr, nullptr), 0) << type;
    EXPECT_EQ(down->Compare(nullptr, value.get()), -1) << type;
    EXPECT_EQ(down->Compare(value.get(), nullptr), 1) << type;
  }
}

// ---------------------------------------------------------------------------------------------
// Fixed-size values: exact 1, 0 or -1

TEST(FieldHandlerCompare, NumbersInTheirTypesOrder) {
  struct Case {
    const char* what;
    uint32_t type;
    Bytes a;
    Bytes b;
    int expected;
  };
  // Expected answers are for ascending order, and the loop below negates them for descending. The
  // uint16 row reuses the bytes of int16 -5, which read unsigned give 65531.
  const Case cases[] = {
      {"int16 -5 before 3", FLDTYPE_INT16, Of<int16_t>(-5), Of<int16_t>(3), 1},
      {"int16 3 after -5", FLDTYPE_INT16, Of<int16_t>(3), Of<int16_t>(-5), -1},
      {"uint16 65531 after 3", FLDTYPE_UINT16, Of<int16_t>(-5), Of<int16_t>(3), -1},
      {"bool16 0 before 1", FLDTYPE_BOOL16, Of<uint16_t>(0), Of<uint16_t>(1), 1},
      {"int32 min before max", FLDTYPE_INT32, Of<int32_t>(INT32_MIN), Of<int32_t>(INT32_MAX), 1},
      {"uint32 0x80000000 after 1", FLDTYPE_UINT32, Of<uint32_t>(0x80000000u), Of<uint32_t>(1), -1},
      {"date 0xFFFFFFFF after 1", FLDTYPE_DATE, Of<uint32_t>(0xFFFFFFFFu), Of<uint32_t>(1), -1},
      {"int8 -1 after 127", FLDTYPE_INT8, Of<int8_t>(-1), Of<int8_t>(127), -1},
      {"int8 only the first byte", FLDTYPE_INT8, Bytes{5, 1}, Bytes{5, 2}, 0},
      {"uint8 200 after 100", FLDTYPE_UINT8, Of<uint8_t>(200), Of<uint8_t>(100), -1},
      {"int64 low word decides", FLDTYPE_INT64, Of<int64_t>(0x100000000), Of<int64_t>(0x100000005),
       1},
      {"int64 low word unsigned", FLDTYPE_INT64, Of<int64_t>(0x80000000), Of<int64_t>(1), -1},
      {"int64 high word first", FLDTYPE_INT64, Of<int64_t>(0x200000000), Of<int64_t>(0x1FFFFFFFF),
       -1},
      {"int64 -1 before 0", FLDTYPE_INT64, Of<int64_t>(-1), Of<int64_t>(0), 1},
      {"int64 min before -1", FLDTYPE_INT64, Of<int64_t>(INT64_MIN), Of<int64_t>(-1), 1},
      {"uint64 max after 0", FLDTYPE_UINT64, Of<int64_t>(-1), Of<int64_t>(0), -1},
      {"uint64 low word decides", FLDTYPE_UINT64, Of<uint64_t>(0x1FFFFFFFF),
       Of<uint64_t>(0x100000000), -1},
      {"float 1 before 2", FLDTYPE_FLOAT, Of(1.0), Of(2.0), 1},
      {"float -0 equals 0", FLDTYPE_FLOAT, Of(-0.0), Of(0.0), 0},
      {"float NaN on the left", FLDTYPE_FLOAT, Of<double>(NAN), Of(1.0), 0},
      {"float NaN on the right", FLDTYPE_FLOAT, Of(1.0), Of<double>(NAN), 0},
      {"timestamp later after", FLDTYPE_TIMESTAMP, Of(63000.5), Of(63000.25), -1},
      {"blob handles are equal", FLDTYPE_BLOB, Of<uint32_t>(1), Of<uint32_t>(2), 0},
  };
  for (const Case& c : cases) {
    for (uint32_t descending : {0u, 1u}) {
      // The field length is the value's own size, so the 2-byte int8 row shows that only the first
      // byte is compared.
      Handler h = Make(c.type, static_cast<uint32_t>(c.a.size()), descending);
      Placed a(c.a, c.a.size());
      Placed b(c.b, c.b.size());
      EXPECT_EQ(h->Compare(a.get(), b.get()), descending != 0 ? -c.expected : c.expected)
          << c.what << (descending != 0 ? ", descending" : "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Raw bytes, BCD, varbytes: differences

TEST(FieldHandlerCompare, RawBytesAnswerTheFirstByteDifference) {
  Handler h = Make(FLDTYPE_BYTES, 4);
  Placed a(Bytes{1, 2, 3, 9}, 4);
  Placed b(Bytes{1, 5, 0, 0}, 4);
  EXPECT_EQ(h->Compare(a.get(), b.get()), 3);  // b's 5 less a's 2: a sorts first
  EXPECT_EQ(h->Compare(b.get(), a.get()), -3);
  Handler down = Make(FLDTYPE_BYTES, 4, 1);
  EXPECT_EQ(down->Compare(a.get(), b.get()), -3);

  // Unsigned bytes, and a difference past the first 8-byte word.
  ExpectAscending(FLDTYPE_FLOAT10, 10,
                  {Bytes(10, 0x00), Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F},
                   Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                   Bytes(10, 0xFF)});
}

// Packed BCD of precision 4, scale 1: "0015" with negative true is -1.5.
Bytes Bcd(const char* digits, bool negative) {
  // The first byte is precision 4 and the second holds scale 1, with 0x80 added for a negative
  // value. Digits pack two per byte, high nibble first, so "0125" gives 0x01 and 0x25, four bytes
  // in all.
  Bytes bytes{4, static_cast<unsigned char>(1 | (negative ? 0x80 : 0))};
  for (int i = 0; i < 4; i += 2) {
    bytes.push_back(static_cast<unsigned char>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
  }
  return bytes;
}

TEST(FieldHandlerCompare, BcdNegativesFirstLargerMagnitudesFirstAmongThem) {
  // Negatives come first, and larger magnitudes come first among them.
  ExpectAscending(FLDTYPE_BCD, 4,
                  {Bcd("9999", true), Bcd("0200", true), Bcd("0025", true), Bcd("0015", true),
                   Bcd("0000", false), Bcd("0015", false), Bcd("0025", false), Bcd("0200", false),
                   Bcd("9999", false)});

  // A sign difference answers exactly 1 or -1; equal headers answer the digit difference.
  Handler h = Make(FLDTYPE_BCD, 4);
  Placed minus(Bcd("0015", true), 4);
  Placed plus(Bcd("0015", false), 4);
  Placed more(Bcd("0025", false), 4);
  // Differing signs answer exactly ±1. With equal headers the answer is the later digit byte minus
  // the earlier one, here 0x25 - 0x15 = 16.
  EXPECT_EQ(h->Compare(minus.get(), plus.get()), 1);
  EXPECT_EQ(h->Compare(plus.get(), minus.get()), -1);
  EXPECT_EQ(h->Compare(plus.get(), more.get()), 0x25 - 0x15);
}

TEST(FieldHandlerCompare, VarBytesByDataThenShorterFirst) {
  // Data bytes decide first and a strict prefix sorts before its extension, so "ab" < "abc" <
  // "abd" < "b". The final 0xFF sorts last, which shows bytes compare unsigned.
  ExpectAscending(FLDTYPE_VARBYTES, 6,
                  {Counted(""), Counted("a"), Counted("ab"), Counted("abc"), Counted("abd"),
                   Counted("b"), Counted(Bytes{0xFF}, 1)});
  Handler h = Make(FLDTYPE_VARBYTES, 6);
  Placed ab(Counted("ab"), 6);
  Placed abc(Counted("abc"), 6);
  Placed b(Counted("b"), 6);
  // A prefix answers exactly 1, while a data difference may answer any negative value, hence the
  // looser check.
  EXPECT_EQ(h->Compare(ab.get(), abc.get()), 1);
  EXPECT_LT(h->Compare(b.get(), abc.get()), 0);
  // Bytes past the count are not part of the value.
  Placed abGarbage(Counted(Bytes{'a', 'b', 'z'}, 2), 6);
  EXPECT_EQ(h->Compare(ab.get(), abGarbage.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// 8-bit strings

TEST(FieldHandlerCompare, StringsInTheLocalesCollation) {
  // en-US (cp1252): "a" before "B" in both case modes, where bytes would put "B" first; "ä" (E4)
  // collates with "a", where bytes would put it after "z".
  for (uint32_t caseInsensitive : {0u, 1u}) {
    ExpectAscending(
        FLDTYPE_STRING, 8,
        {Text("", 8), Text("a", 8), Text("B", 8), Text("b\xE4", 8), Text("bz", 8), Text("c", 8)},
        caseInsensitive);
  }
  // The hyphen does not sort by its byte. In byte order "co-op" would come first, yet it falls
  // between "coop" and "cop".
  ExpectAscending(FLDTYPE_STRING, 8, {Text("coop", 8), Text("co-op", 8), Text("cop", 8)});
  // Under German collation "a\xE4" comes before "ab", although byte order (0xE4 after 'b') would
  // reverse them.
  ExpectAscending(FLDTYPE_STRING, 8, {Text("a\xE4", 8), Text("ab", 8)}, 0, kDeDE);
}

TEST(FieldHandlerCompare, StringCaseSwitch) {
  Handler h = Make(FLDTYPE_STRING, 4);
  FLDString& s = static_cast<FLDString&>(*h);
  Placed lower(Text("abc", 4), 4);
  Placed upper(Text("ABC", 4), 4);
  EXPECT_EQ(h->Compare(lower.get(), upper.get()), 1);  // lower case first
  EXPECT_EQ(h->Compare(upper.get(), lower.get()), -1);
  // caseInsensitive is read at each Compare, so changing it on an existing handler takes effect at
  // once.
  s.caseInsensitive = 1;
  EXPECT_EQ(h->Compare(lower.get(), upper.get()), 0);
  EXPECT_EQ(h->Compare(upper.get(), lower.get()), 0);
}

TEST(FieldHandlerCompare, StringsOfALocaleNotInstalledOrderByBytes) {
  // Bytes decide, so "B" (0x42) precedes "a" (0x61), the reverse of the en-US order.
  ExpectAscending(FLDTYPE_STRING, 6, {Text("", 6), Text("B", 6), Text("a", 6), Text("ab", 6)}, 0,
                  kNotInstalled);
}

// ---------------------------------------------------------------------------------------------
// UTF-16 strings

TEST(FieldHandlerCompare, UniCodeCollatesLikeTheLocaleThenByBytes) {
  const std::u16string decomposed = u"e\u0301";  // e + combining acute: canonically é
  // Case-sensitive: lower case first; "é" in either form sorts with "e"; collation ties are
  // broken by the bytes (0x65 of the decomposed form before 0xE9).
  ExpectAscending(
      FLDTYPE_UNICODE, 14,
      {Utf16(u""), Utf16(u"a"), Utf16(u"abc"), Utf16(u"ABC"), Utf16(u"B"), Utf16(u"coop"),
       Utf16(u"co-op"), Utf16(decomposed), Utf16(u"\u00E9"), Utf16(u"f")});
  // Ignoring case, "abc" and "ABC" are equal, as for 8-bit strings.
  ExpectAscending(FLDTYPE_UNICODE, 14, {Utf16(u"a"), Utf16(u"abc"), Utf16(u"B")}, 1);
  {
    Handler h(MakeFieldHandler(Desc(FLDTYPE_UNICODE, 14), 0, kEnUS));
    static_cast<FLDUniCode*>(h.get())->caseInsensitive = 1;
    Placed lower(Utf16(u"abc"), 14), upper(Utf16(u"ABC"), 14);
    EXPECT_EQ(h->Compare(lower.get(), upper.get()), 0);
  }
  // An odd trailing byte takes no part in collation ("ab" + 0x00 collates as "ab", then sorts
  // after it by length) but does in the tie-break.
  Bytes odd = Utf16(u"ab");
  odd.push_back(0x00);
  // The count goes from 4 to 5 to take in the extra zero, leaving half a code unit at the end.
  odd[0] = 5;
  ExpectAscending(FLDTYPE_UNICODE, 14, {Utf16(u"ab"), odd, Utf16(u"abc")});
  // A locale that is not installed leaves the bytes alone to decide.
  ExpectAscending(FLDTYPE_UNICODE, 14, {Utf16(u"B"), Utf16(u"a"), Utf16(u"\u00E9")}, 0,
                  kNotInstalled);
}

TEST(FieldHandlerCompare, UniCodeAnswersExactlyOne) {
  Handler h = Make(FLDTYPE_UNICODE, 14);
  Placed a(Utf16(u"a"), 14);
  Placed z(Utf16(u"z"), 14);
  Placed upperA(Utf16(u"A"), 14);
  static_cast<FLDUniCode&>(*h).caseInsensitive = 1;
  // Even for different letters the answer is exactly 1, not a difference as for bytes or BCD.
  EXPECT_EQ(h->Compare(a.get(), z.get()), 1);
  EXPECT_EQ(h->Compare(a.get(), upperA.get()), 0);  // equal ignoring case
  static_cast<FLDUniCode&>(*h).caseInsensitive = 0;
  EXPECT_EQ(h->Compare(a.get(), upperA.get()), 1);  // lower case first
}

// The platform's UTF-16 comparison agrees with the 8-bit one on the same text, and fails as it
// does.
TEST(CompareStringUtf16, AgreesWithCompareStringA) {
  struct Case {
    LCID locale;
    const char* narrow;  // cp1252
    std::u16string wide;
  };
  // Each narrow string is the cp1252 form of its wide text. Every ordered pair is compared under
  // both locales and both case modes.
  const Case words[] = {
      {kEnUS, "a", u"a"},
      {kEnUS, "A", u"A"},
      {kEnUS, "b", u"b"},
      {kEnUS, "co-op", u"co-op"},
      {kEnUS, "coop", u"coop"},
      {kEnUS, "co'op", u"co'op"},
      {kDeDE, "\xE4", u"\u00E4"},
      {kDeDE,
       "Stra\xDF"
       "e",
       u"Stra\u00DFe"},
      {kDeDE, "strasse", u"strasse"},
      {kDeDE, "\xC9t\xE9", u"\u00C9t\u00E9"},
      {kDeDE, "ete", u"ete"},
  };
  for (LCID locale : {kEnUS, kDeDE}) {
    for (DWORD flags : {DWORD{0}, DWORD{NORM_IGNORECASE}}) {
      for (const Case& x : words) {
        for (const Case& y : words) {
          int narrow = CompareStringA(locale, flags, x.narrow, -1, y.narrow, -1);
          // The second wide string passes its explicit length rather than -1, so the terminated
          // and counted forms both get used.
          int wide = CompareStringUtf16(locale, flags, x.wide.c_str(), -1, y.wide.c_str(),
                                        static_cast<int>(y.wide.size()));
          // 0 is the failure answer, and a wide failure stops the test before it is compared with
          // the narrow result.
          ASSERT_NE(wide, 0);
          EXPECT_EQ(wide, narrow) << x.narrow << " vs " << y.narrow << " in " << locale << "/"
                                  << flags;
        }
      }
    }
  }
}

TEST(CompareStringUtf16, CountsAndFailures) {
  const char16_t text[] = u"ab\0c";
  // text holds an embedded zero. A count of 2 covers "ab" only, while 4 includes the zero and 'c',
  // so it sorts greater.
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0, text, 2, u"ab", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0, text, 4, u"ab", -1), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0, text, 0, u"", 0), CSTR_EQUAL);
  EXPECT_EQ(CompareStringUtf16(0, 0, u"a", -1, u"b", -1), CSTR_LESS_THAN);  // process default
  // These calls answer the failure value 0: the uninstalled locale, the flag 0x00001000, and a
  // null string on either side.
  EXPECT_EQ(CompareStringUtf16(kNotInstalled, 0, u"a", -1, u"b", -1), 0);
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0x00001000, u"a", -1, u"b", -1), 0);
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0, nullptr, -1, u"b", -1), 0);
  EXPECT_EQ(CompareStringUtf16(kEnUS, 0, u"a", -1, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Copy

TEST(FieldHandlerCopy, CopiesTheBytesOfItsClass) {
  struct Case {
    uint32_t type;
    uint32_t length;
    Bytes source;
    size_t copied;
  };
  // copied is how many leading source bytes Copy writes. Strings stop after their zero ("abc"
  // gives 4, empty gives 1). Counted values copy the 2-byte count plus its data (3 gives 5, 0
  // gives 2, UTF-16 count 4 gives 6). int8 and bool8 copy 1 byte of a 2-byte field.
  const Case cases[] = {
      {FLDTYPE_BYTES, 5, Bytes{1, 2, 3, 4, 5}, 5},
      {FLDTYPE_FLOAT10, 10, Bytes(10, 7), 10},
      {FLDTYPE_BCD, 4, Bcd("0125", true), 4},
      {FLDTYPE_INT8, 2, Bytes{0x81, 9}, 1},
      {FLDTYPE_BOOL8, 2, Bytes{1, 9}, 1},
      {FLDTYPE_INT16, 2, Of<int16_t>(-2), 2},
      {FLDTYPE_UINT16, 2, Of<uint16_t>(65000), 2},
      {FLDTYPE_INT32, 4, Of<int32_t>(-70000), 4},
      {FLDTYPE_DATE, 4, Of<uint32_t>(730000), 4},
      {FLDTYPE_BLOB, 4, Of<uint32_t>(3), 4},
      {FLDTYPE_INT64, 8, Of<int64_t>(-5), 8},
      {FLDTYPE_UINT64, 8, Of<uint64_t>(~0ull), 8},
      {FLDTYPE_FLOAT, 8, Of(2.5), 8},
      {FLDTYPE_STRING, 8, Bytes{'a', 'b', 'c', 0, 'x', 'y', 'z', 0}, 4},
      {FLDTYPE_STRING, 8, Bytes(8, 0), 1},
      {FLDTYPE_VARBYTES, 10, Bytes{3, 0, 'a', 'b', 'c', 'x', 'y', 'z', 0, 0}, 5},
      {FLDTYPE_VARBYTES, 10, Bytes{0, 0, 'x', 'y', 'z', 0, 0, 0, 0, 0}, 2},
      {FLDTYPE_UNICODE, 10, Bytes{4, 0, 'a', 0, 'b', 0, 'x', 0, 'y', 0}, 6},
  };
  for (const Case& c : cases) {
    Handler h = Make(c.type, c.length);
    Placed source(c.source, c.length);
    // Four spare bytes filled with 0xEE expose any write beyond the expected count.
    Bytes destination(c.length + 4, 0xEE);
    EXPECT_EQ(h->Copy(source.get(), destination.data()), ERR_NONE);
    Bytes expected = c.source;
    expected.resize(c.copied);
    expected.resize(c.length + 4, 0xEE);
    EXPECT_EQ(destination, expected) << "type " << c.type;
  }
}

// ---------------------------------------------------------------------------------------------
// Values that claim more than their field holds. Each value is in a heap block of exactly the
// field's length, so that a read past it is caught by AddressSanitizer.

class ExactBlock {
 public:
  // Allocated with no extra room, so each test value's size must equal the handler's field length.
  explicit ExactBlock(const Bytes& bytes) : block_(new unsigned char[bytes.size()]) {
    memcpy(block_.get(), bytes.data(), bytes.size());
  }
  unsigned char* get() const { return block_.get(); }

 private:
  std::unique_ptr<unsigned char[]> block_;
};

TEST(FieldHandlerHostile, StringWithoutItsZeroIsCutToTheField) {
  Handler h = Make(FLDTYPE_STRING, 4);
  ExactBlock abcd(Bytes{'a', 'b', 'c', 'd'});
  ExactBlock abce(Bytes{'a', 'b', 'c', 'e'});
  ExactBlock abc(Bytes{'a', 'b', 'c', 0});
  // With no zero inside its 4 bytes, "abcd" is read as exactly the field. It differs from "abce"
  // by its last letter and sorts after its prefix "abc".
  EXPECT_EQ(h->Compare(abcd.get(), abce.get()), 1);
  EXPECT_EQ(h->Compare(abcd.get(), abcd.get()), 0);
  EXPECT_EQ(h->Compare(abcd.get(), abc.get()), -1);

  ExactBlock destination(Bytes(4, 0xEE));
  EXPECT_EQ(h->Copy(abcd.get(), destination.get()), ERR_NONE);
  // Copy writes three letters and a zero, so the result is a terminated string within the 4 bytes.
  EXPECT_EQ(Bytes(destination.get(), destination.get() + 4), (Bytes{'a', 'b', 'c', 0}));

  Handler locale = Make(FLDTYPE_STRING, 4, 0, kNotInstalled);
  // Byte-order comparison under the uninstalled locale is held to the field as well.
  EXPECT_EQ(locale->Compare(abcd.get(), abce.get()), 1);
}

TEST(FieldHandlerHostile, CountsBeyondTheFieldAreCutToIt) {
  for (uint32_t type : {FLDTYPE_VARBYTES, FLDTYPE_UNICODE}) {
    // A field of length 6 holds 4 data bytes; the count claims 65535.
    Handler h = Make(type, 6);
    ExactBlock claims(Counted(Bytes{'a', 0, 'b', 0}, 0xFFFF));
    ExactBlock honest(Counted(Bytes{'a', 0, 'b', 0}, 4));
    ExactBlock shorter(Counted(Bytes{'a', 0, 0, 0}, 2));
    // Cut to the field's 4 data bytes, the claiming value equals the honest one and sorts after
    // the 2-byte prefix.
    EXPECT_EQ(h->Compare(claims.get(), honest.get()), 0) << type;
    EXPECT_LT(h->Compare(claims.get(), shorter.get()), 0) << type;
    EXPECT_GT(h->Compare(shorter.get(), claims.get()), 0) << type;

    ExactBlock destination(Bytes(6, 0xEE));
    EXPECT_EQ(h->Copy(claims.get(), destination.get()), ERR_NONE);
    // The copied count is 4, not 0xFFFF, followed by the 4 bytes that fit.
    EXPECT_EQ(Bytes(destination.get(), destination.get() + 6), (Bytes{4, 0, 'a', 0, 'b', 0}))
        << type;
  }
}

}  // namespace
