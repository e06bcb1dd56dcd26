// The bulk build's sort over build keys leaves exactly the order the key handlers' comparison
// leaves with the same quicksort: every key kind, blanks, descending fields, case modes, many equal
// keys and the extremes of each type, over records whose stored bytes are written directly.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "index/buildkeys.h"
#include "index/dsidx.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

enum FieldNo : uint32_t {
  kI32 = 1, kI64, kFloat, kDate, kBcd, kBool, kStr, kUni, kI8, kI16, kU64, kVar, kBytes, kU32, kU16
};

// A value of raw stored bytes.
using Bytes = std::vector<unsigned char>;

template <typename T>
Bytes Raw(T value) {
  Bytes bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A counted value: the 16-bit count, then the data.
Bytes Counted(uint16_t count, const Bytes& data) {
  Bytes bytes(2 + data.size());
  bytes[0] = static_cast<unsigned char>(count);
  bytes[1] = static_cast<unsigned char>(count >> 8);
  for (size_t i = 0; i < data.size(); ++i)
    bytes[2 + i] = data[i];
  return bytes;
}

Bytes Utf16(const std::u16string& s) {
  Bytes data;
  for (char16_t c : s) {
    data.push_back(static_cast<unsigned char>(c));
    data.push_back(static_cast<unsigned char>(c >> 8));
  }
  return Counted(static_cast<uint16_t>(data.size()), data);
}

// Packed BCD of precision 8, scale 2 (6 bytes), with the given sign and four digit bytes.
Bytes Bcd(bool negative, uint32_t digits) {
  return {8, static_cast<unsigned char>(2 | (negative ? 0x80 : 0)),
          static_cast<unsigned char>(digits >> 24), static_cast<unsigned char>(digits >> 16),
          static_cast<unsigned char>(digits >> 8), static_cast<unsigned char>(digits)};
}

// Plain ASCII text only: the build orders it by keys made without ICU where the locale allows.
std::vector<Bytes> AsciiTextPool() {
  return {Text(""),   Text("a"),    Text("A"),     Text("b"),  Text("coop"), Text("co-op"),
          Text("co'op"), Text("Co-op"), Text("i"), Text("I"),  Text("10"),   Text("9"),
          Text("ch"), Text("Ch"),   Text("cz"),    Text("a b"), Text("a_b"), Text("aa"),
          Text("Aa"), Text("y"),    Text("z~"),    Text("-"),  Text("abcdefghijkl")};
}

// Small pools of values per field, extremes included, so that keys repeat often.
std::vector<Bytes> Pool(uint32_t field) {
  const double inf = HUGE_VAL;
  switch (field) {
    case kI32:
      return {Raw<int32_t>(INT32_MIN), Raw<int32_t>(-1), Raw<int32_t>(0), Raw<int32_t>(1),
              Raw<int32_t>(7), Raw<int32_t>(INT32_MAX)};
    case kI64:
      return {Raw<int64_t>(INT64_MIN), Raw<int64_t>(-1), Raw<int64_t>(0), Raw<int64_t>(0x100000000),
              Raw<int64_t>(0x100000005), Raw<int64_t>(INT64_MAX)};
    case kFloat:
      return {Raw(-inf), Raw(-1.5e300), Raw(-2.5), Raw(-0.0), Raw(0.0), Raw(4.9e-324), Raw(2.5),
              Raw(inf)};
    case kDate:
    case kU32:
      return {Raw<uint32_t>(0), Raw<uint32_t>(1), Raw<uint32_t>(730000), Raw<uint32_t>(0x80000000),
              Raw<uint32_t>(UINT32_MAX)};
    case kBcd:
      return {Bcd(true, 0x00000250), Bcd(true, 0x00000150), Bcd(false, 0), Bcd(false, 0x00000150),
              Bcd(false, 0x99999999), Bcd(true, 0x99999999), {7, 1, 0, 0, 0, 1}};
    case kBool:
    case kU16:
      return {Raw<uint16_t>(0), Raw<uint16_t>(1), Raw<uint16_t>(0x8000), Raw<uint16_t>(0xFFFF)};
    case kI16:
      return {Raw<int16_t>(INT16_MIN), Raw<int16_t>(-5), Raw<int16_t>(3), Raw<int16_t>(INT16_MAX)};
    case kStr:
      return {Text(""), Text("a"), Text("A"), Text("b"), Text("coop"), Text("co-op"), Text("co'op"),
              Text("Co-op"), Text("\xE9t\xE9"), Text("\xC9t\xE9"), Text("Stra\xDF" "e"),
              Text("Strasse"), Text("i"), Text("I"), Text("10"), Text("9"),
              Text("abcdefghijkl")};  // no terminating zero within the field
    case kUni:
      return {Utf16(u""), Utf16(u"a"), Utf16(u"A"), Utf16(u"co-op"), Utf16(u"coop"),
              Utf16(u"\u00E9t\u00E9"), Utf16(u"e\u0301t\u00E9"), Utf16(u"\u0131"), Utf16(u"I"),
              Counted(3, {'a', 0, 'b'}), Counted(2, {0, 0}), Counted(0xFFFF, Bytes(24, 'z'))};
    case kI8:
      return {{0}, {1}, {127}, {0x80}, {0xFF}};
    case kU64:
      return {Raw<uint64_t>(0), Raw<uint64_t>(0xFFFFFFFF), Raw<uint64_t>(0x100000000),
              Raw<uint64_t>(UINT64_MAX)};
    case kVar:
      return {Counted(0, {}), Counted(2, {'a', 'b'}), Counted(3, {'a', 'b', 'c'}),
              Counted(3, {'a', 'b', 0}), Counted(1, {'b'}), Counted(9, {'x', 'y', 'z', 'w', 'v', 'u'})};
    default:  // kBytes
      return {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0xFF, 0xFF, 0xFF}};
  }
}

// A dataset of every key kind with `records` records of pooled values, some blank (with any
// nonzero indicator), some deleted.
class BuildOrder : public ::testing::Test {
 protected:
  Dataset ds{Field("i32", FLDTYPE_INT32),      Field("i64", FLDTYPE_INT64),
             Field("f", FLDTYPE_FLOAT),        Field("d", FLDTYPE_DATE),
             Field("bcd", FLDTYPE_BCD, 8, 2),  Field("b", FLDTYPE_BOOL16),
             Field("s", FLDTYPE_STRING, 12),   Field("u", FLDTYPE_UNICODE, 24),
             Field("i8", FLDTYPE_INT8),        Field("i16", FLDTYPE_INT16),
             Field("u64", FLDTYPE_UINT64),     Field("vb", FLDTYPE_VARBYTES, 6),
             Field("by", FLDTYPE_BYTES, 3),    Field("u32", FLDTYPE_UINT32),
             Field("u16", FLDTYPE_UINT16)};

  void Fill(uint32_t records, int blankPercent, uint32_t seed, bool asciiText = false) {
    std::mt19937 random(seed);
    std::vector<unsigned char> buffer = ds.Buffer();
    const uint32_t first = ds->nextRecordNumber;
    for (uint32_t i = 0; i < records; ++i) {
      uint32_t rec = 0;
      ASSERT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
      for (uint32_t field = 1; field <= ds->fieldCount; ++field) {
        const DSFLDDesc& desc = ds->fieldDescs[field - 1];
        unsigned char* stored = ds->StoredValue(rec, field);
        memset(stored, 0, desc.length);
        if (static_cast<int>(random() % 100) < blankPercent) {
          ds->BlankRow(rec)[field - 1] = static_cast<uint8_t>(1 + random() % 3);
          continue;
        }
        const std::vector<Bytes> pool = asciiText && field == kStr ? AsciiTextPool() : Pool(field);
        const Bytes& value = pool[random() % pool.size()];
        if (!value.empty())
          memcpy(stored, value.data(), value.size() < desc.length ? value.size() : desc.length);
        ds->BlankRow(rec)[field - 1] = BLANK_NONE;
      }
    }
    for (uint32_t rec = first + 2; rec < first + records; rec += 17)
      ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
  }

  // The records the bulk fill visits, in that order.
  std::vector<uint32_t> FillOrder() {
    std::vector<uint32_t> recs;
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec)
      if ((ds->recordStatus[rec - 1] & (RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED)) == 0)
        recs.push_back(rec);
    return recs;
  }

  // The order the handlers' comparison gives with the same procedure.
  std::vector<uint32_t> Reference(const DSIDX* index) {
    std::vector<uint32_t> slot{0};
    for (uint32_t rec : FillOrder())
      slot.push_back(rec);
    slot.push_back(0xFFFFFFFF);
    const uint32_t count = static_cast<uint32_t>(slot.size() - 2);
    buildkeys::SortSlots(slot.data(), count,
                         [index](uint32_t a, uint32_t b) { return index->SortCompare(a, b) > 0; });
    return std::vector<uint32_t>(slot.begin() + 1, slot.end() - 1);
  }

  static std::vector<uint32_t> Entries(const DSIDX* index) {
    std::vector<uint32_t> recs;
    for (uint32_t p = 1; p <= index->entries.Count(); ++p)
      recs.push_back(index->entries.At(p));
    return recs;
  }

  // Builds the index, checks its order against the reference, then sorts the fill order again
  // over build keys alone and checks that they served. Removes the index.
  void Check(DSIDXDesc desc, bool keysServe = true) {
    SCOPED_TRACE(desc.name);
#ifdef _WIN32
    // The system's CompareString stays the string comparison there: no sort keys.
    for (uint32_t i = 0; i < desc.fieldCount; ++i)
      if (desc.fields[i] == kStr || desc.fields[i] == kUni) keysServe = false;
#endif
    ASSERT_EQ(ds->CreateIndex(&desc), ERR_NONE);
    DSIDX* index = nullptr;
    ASSERT_EQ(ds->FindIndex(desc.name, &index), ERR_NONE);
    const std::vector<uint32_t> expected = Reference(index);
    EXPECT_EQ(Entries(index), expected);
    const std::vector<uint32_t> fill = FillOrder();
    for (uint32_t p = 1; p <= fill.size(); ++p)
      index->entries.Set(p, fill[p - 1]);
    EXPECT_EQ(SortByBuildKeys(index), keysServe);
    EXPECT_EQ(Entries(index), keysServe ? expected : fill);
    ASSERT_EQ(ds->RemoveIndex(desc.name), ERR_NONE);
  }
};

struct KeyCase {
  const char* name;
  std::vector<uint32_t> fields;
  std::vector<uint32_t> descending;       // field positions (0-based) that sort descending
  std::vector<uint32_t> caseInsensitive;  // field positions that ignore case
};

const KeyCase kCases[] = {
    {"i32", {kI32}, {}, {}},
    {"i32 desc", {kI32}, {0}, {}},
    {"i64", {kI64}, {}, {}},
    {"float", {kFloat}, {}, {}},
    {"float desc", {kFloat}, {0}, {}},
    {"date", {kDate}, {}, {}},
    {"bcd", {kBcd}, {}, {}},
    {"bcd desc", {kBcd}, {0}, {}},
    {"bool", {kBool}, {}, {}},
    {"string", {kStr}, {}, {}},
    {"string nocase", {kStr}, {}, {0}},
    {"string desc", {kStr}, {0}, {}},
    {"unicode", {kUni}, {}, {}},
    {"unicode nocase desc", {kUni}, {0}, {0}},
    {"unicode desc", {kUni}, {0}, {}},
    {"int8", {kI8}, {}, {}},
    {"int16 desc", {kI16}, {0}, {}},
    {"uint64", {kU64}, {}, {}},
    {"varbytes", {kVar}, {}, {}},
    {"varbytes desc", {kVar}, {0}, {}},
    {"bytes", {kBytes}, {}, {}},
    {"uint32 uint16", {kU32, kU16}, {}, {}},
    {"i32 string", {kI32, kStr}, {}, {}},
    {"string desc i64", {kStr, kI64}, {0}, {}},
    {"bool float desc", {kBool, kFloat}, {1}, {}},
    {"unicode nocase date", {kUni, kDate}, {}, {0}},
    {"int8 varbytes bytes", {kI8, kVar, kBytes}, {1}, {}},
    {"i64 u64 desc", {kI64, kU64}, {1}, {}},
    {"bcd string nocase desc unicode", {kBcd, kStr, kUni}, {1, 2}, {1}},
};

DSIDXDesc DescOf(const KeyCase& key) {
  DSIDXDesc desc = IndexDesc(key.name, key.fields);
  for (uint32_t i : key.descending)
    desc.descending[i] = 1;
  for (uint32_t i : key.caseInsensitive)
    desc.caseInsensitive[i] = 1;
  return desc;
}

TEST_F(BuildOrder, EveryKeyKindWithAndWithoutBlanksInEveryLocale) {
  Fill(700, 0, 1);
  for (const KeyCase& key : kCases)
    Check(DescOf(key));
  // The same records with blanks among them.
  Fill(700, 15, 2);
  for (LCID locale : {0x0409u, 0x0407u, 0x041Fu}) {
    ds->locale = locale;
    for (const KeyCase& key : kCases)
      Check(DescOf(key));
  }
}

TEST_F(BuildOrder, PlainAsciiStringsInLocalesThatTailorAsciiLetters) {
  Fill(700, 10, 3, true);
  const KeyCase strings[] = {{"string", {kStr}, {}, {}},
                             {"string nocase", {kStr}, {}, {0}},
                             {"string desc", {kStr}, {0}, {}},
                             {"i32 string", {kI32, kStr}, {}, {}},
                             {"string nocase desc i64", {kStr, kI64}, {0}, {0}}};
  // English, Turkish (dotless i), Czech ("ch"), Danish ("aa"), Japanese (no ASCII table), invariant.
  for (LCID locale : {0x0409u, 0x041Fu, 0x0405u, 0x0406u, 0x0411u, 0x007Fu}) {
    SCOPED_TRACE(locale);
    ds->locale = locale;
    for (const KeyCase& key : strings)
      Check(DescOf(key));
  }
}

TEST_F(BuildOrder, FewRecordsAndAllEqualKeys) {
  // Up to ten records go through the insertion sort alone; equal keys keep their fill order.
  for (uint32_t records : {2u, 10u, 11u, 40u}) {
    SCOPED_TRACE(records);
    Fill(records, 0, records);
    Check(IndexDesc("s", {kStr}));
    Check(IndexDesc("bcd i32", {kBcd, kI32}));
  }
  std::vector<unsigned char> buffer = ds.Buffer();
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);  // all blank
  Check(IndexDesc("blank i32", {kI32}));
  Check(IndexDesc("blank string", {kStr}));
}

// Each with the pooled strings, and with plain ASCII strings alone (whose sort puts the first 64
// bits of the whole key in the slots, the leads and the strings' first characters).
class BuildOrderText : public BuildOrder, public ::testing::WithParamInterface<bool> {};

TEST_P(BuildOrderText, LeadingFieldsSharedByFewRecords) {
  // Strings after an integer: only the records that share the integer need their strings
  // compared. Small groups of sharers, then large groups beside records that hold theirs alone.
  Fill(300, 10, 5, GetParam());
  for (uint32_t groups : {150u, 40u}) {
    SCOPED_TRACE(groups);
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
      const uint32_t n = groups == 150 ? rec % 150 : rec % 10 == 0 ? 1000 + rec : rec % 40;
      memcpy(ds->StoredValue(rec, kI32), &n, sizeof n);
      ds->BlankRow(rec)[kI32 - 1] = BLANK_NONE;
    }
    for (const KeyCase& key :
         {KeyCase{"i32 string", {kI32, kStr}, {}, {}},
          KeyCase{"i32 desc unicode desc", {kI32, kUni}, {0, 1}, {}},
          KeyCase{"i32 i16 string nocase i8", {kI32, kI16, kStr, kI8}, {}, {2}}})
      Check(DescOf(key));
  }
}

TEST_P(BuildOrderText, LargeGroupOfEqualLeadsBetweenSampledRecords) {
  // Over eight thousand records, every other one in fill order shares one integer and the rest
  // hold theirs alone: a sample of every other record sees no shared integer at all.
  Fill(8800, 5, 6, GetParam());
  const std::vector<uint32_t> fill = FillOrder();
  ASSERT_GE(fill.size(), 8192u);
  for (size_t k = 0; k < fill.size(); ++k) {
    const int32_t n = k % 2 == 1 ? 7 : static_cast<int32_t>(100 + k);
    memcpy(ds->StoredValue(fill[k], kI32), &n, sizeof n);
    ds->BlankRow(fill[k])[kI32 - 1] = BLANK_NONE;
  }
  Check(IndexDesc("i32 string", {kI32, kStr}));
  Check(DescOf(KeyCase{"i32 desc unicode", {kI32, kUni}, {0}, {}}));
}

INSTANTIATE_TEST_SUITE_P(PooledOrPlain, BuildOrderText, ::testing::Bool());

TEST_F(BuildOrder, NaNLeavesTheSortToTheHandlers) {
  Fill(200, 10, 3);
  const double nan = NAN;
  memcpy(ds->StoredValue(5, kFloat), &nan, sizeof nan);
  ds->BlankRow(5)[kFloat - 1] = BLANK_NONE;
  Check(IndexDesc("float", {kFloat}), false);
  Check(IndexDesc("i32 float", {kI32, kFloat}), false);
}

TEST_F(BuildOrder, ShortageOfMemoryFallsBackOrFails) {
  Fill(120, 10, 4);
  for (const char* name : {"i32", "string desc i64", "bcd string nocase desc unicode"}) {
    DSIDXDesc desc{};
    for (const KeyCase& key : kCases)
      if (strcmp(key.name, name) == 0) desc = DescOf(key);
    SCOPED_TRACE(name);
    ASSERT_EQ(ds->CreateIndex(&desc), ERR_NONE);
    DSIDX* index = nullptr;
    ASSERT_EQ(ds->FindIndex(desc.name, &index), ERR_NONE);
    const std::vector<uint32_t> expected = Reference(index);
    ASSERT_EQ(ds->RemoveIndex(desc.name), ERR_NONE);
    const int64_t live = BlockFaultInjector::LiveBlocks();
    for (uint64_t k = 1;; ++k) {
      BlockFaultInjector::Arm(k);
      const DSStatus status = ds->CreateIndex(&desc);
      const bool fired = BlockFaultInjector::Fired();
      BlockFaultInjector::Disarm();
      if (status == ERR_NONE) {
        ASSERT_EQ(ds->FindIndex(desc.name, &index), ERR_NONE);
        EXPECT_EQ(Entries(index), expected) << k;
        ASSERT_EQ(ds->RemoveIndex(desc.name), ERR_NONE);
      } else {
        ASSERT_EQ(status, ERR_NO_MEMORY) << k;
        ASSERT_NE(ds->FindIndex(desc.name, &index), ERR_NONE) << k;
      }
      EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << k;
      if (!fired) break;
    }
  }
}

}  // namespace
