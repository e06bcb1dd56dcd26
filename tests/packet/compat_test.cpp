// Packets written as the format lays them out, byte by byte and not through this engine's writer,
// the way another writer of the format or an older release of this engine writes them: every
// field type class at every width the format gives it, BCD fields of every precision with values
// of other sizes than their fields', every reserved parameter at each width it may take, and
// dataset-level parameters without bytes. Each must load, read back its values in their fields'
// record form and its parameters' effects, and save back what the writer writes for the dataset
// it loaded.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet/optparam.h"
#include "packet_support.h"
#include "tabcore/expression.h"
#include "store/blobs.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::ByteWriter;
using testsupport::Dataset;
using testsupport::Hex;
using testsupport::Save;

// ---- a packet as the format lays it out

// A parameter: its name, type word and value bytes as they stand in the packet (a variable value
// with its prefix, an array with its count).
struct Param {
  std::string name;
  uint32_t typeWord;
  Bytes value;
};

Bytes Le(uint64_t v, uint32_t width) {
  Bytes bytes;
  for (uint32_t i = 0; i < width; ++i)
    bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return bytes;
}
// A variable value: its prefix of width bytes, then the bytes.
Bytes Var(uint32_t width, const Bytes& data) {
  Bytes bytes = Le(data.size(), width);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}
Bytes Var(uint32_t width, const std::string& text) {
  return Var(width, Bytes(text.begin(), text.end()));
}
// An array value: its 32-bit count, then the elements of width bytes.
Bytes Array(uint32_t width, const std::vector<uint32_t>& elements) {
  Bytes bytes = Le(elements.size(), 4);
  for (uint32_t e : elements) {
    const Bytes element = Le(e, width);
    bytes.insert(bytes.end(), element.begin(), element.end());
  }
  return bytes;
}
// A subtype name as the parameter carries it: the name and its zero.
std::string Subtype(const std::string& name) {
  return name + std::string(1, '\0');
}

struct Field {
  std::string name;
  uint32_t typeWord;
  uint32_t attributes;
  std::vector<Param> params;
};

// One value of a row: bytes as they stand in the packet, a blank, or an unchanged field.
struct Item {
  uint32_t mark;  // 0 value, 1 blank, 2 unchanged
  Bytes bytes;
};
Item Value(const Bytes& bytes) {
  return {0, bytes};
}
const Item kBlank{1, {}};
const Item kUnchanged{2, {}};

struct Row {
  uint8_t status;
  std::vector<Item> items;
};

struct Packet {
  std::vector<Field> fields;
  std::vector<Param> params;
  std::vector<Row> rows;

  Bytes Encode() const {
    ByteWriter w;
    w.Header(static_cast<uint32_t>(fields.size()), static_cast<uint32_t>(rows.size()), true);
    auto put = [&w](const Param& p) {
      w.Param(p.name, p.typeWord);
      w.bytes.insert(w.bytes.end(), p.value.begin(), p.value.end());
    };
    for (const Field& f : fields) {
      w.FieldDesc(f.name, f.typeWord, f.attributes, static_cast<uint32_t>(f.params.size()));
      for (const Param& p : f.params)
        put(p);
    }
    w.U16(static_cast<uint32_t>(params.size()));
    for (const Param& p : params)
      put(p);
    for (const Row& row : rows) {
      w.U8(row.status);
      Bytes bitmap((fields.size() + 3) / 4, 0);
      for (size_t k = 0; k < row.items.size(); ++k)
        bitmap[k / 4] = static_cast<uint8_t>(bitmap[k / 4] | row.items[k].mark << (2 * (k % 4)));
      w.bytes.insert(w.bytes.end(), bitmap.begin(), bitmap.end());
      for (const Item& item : row.items)
        w.bytes.insert(w.bytes.end(), item.bytes.begin(), item.bytes.end());
    }
    return w.bytes;
  }
};

Param U16Param(const std::string& name, uint32_t v) {
  return {name, 0x00020002, Le(v, 2)};
}

// What the loaded dataset holds in one field of one record: its blank indicator, and its value
// in the record form (a BLOB's contents rather than its handle).
struct Stored {
  uint8_t blank;
  Bytes bytes;
};
Stored Held(const Bytes& bytes) {
  return {BLANK_NONE, bytes};
}
const Stored kHeldBlank{BLANK_NULL, {}};
const Stored kHeldUnchanged{BLANK_UNCHANGED, {}};

void ExpectStored(DSBASE* ds, uint32_t rec, uint32_t k, const Stored& expected) {
  SCOPED_TRACE("record " + std::to_string(rec) + " field " + std::to_string(k));
  const DSFLDDesc& desc = ds->fieldDescs[k - 1];
  Bytes value(desc.length);
  int blank = -1;
  ASSERT_EQ(ds->GetField(rec, k, value.data(), &blank), ERR_NONE);
  ASSERT_EQ(blank, expected.blank);
  if (blank != BLANK_NONE) return;
  if (desc.fieldType == FLDTYPE_BLOB) {
    uint32_t handle = 0, length = 0;
    const uint8_t* data = nullptr;
    memcpy(&handle, value.data(), 4);
    ASSERT_EQ(ds->blobStore->Get(handle, &data, &length), ERR_NONE);
    EXPECT_EQ(Hex(Bytes(data, data + length)), Hex(expected.bytes));
    return;
  }
  Bytes padded = expected.bytes;
  padded.resize(desc.length, 0);
  EXPECT_EQ(Hex(value), Hex(padded));
}

// ---- every field type class at every width

struct TypeCase {
  const char* what;
  Field field;             // as the packet describes it
  std::vector<Item> values;  // one row each
  uint32_t fieldType, width, length;
  std::vector<Stored> stored;  // the loaded record of each row
  Field savedField;
  std::vector<Item> savedValues;
};

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// A record's counted value (varbytes, unicode): its 16-bit count, then the bytes.
Bytes Counted(const Bytes& data) {
  return Var(2, data);
}

std::vector<TypeCase> TypeCases() {
  const Bytes f8 = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};  // 1.5
  const Bytes f10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::string long254(254, 'q');
  const Bytes blob(300, 0xB1);
  const Bytes uni256(256, 0x41);
  std::vector<TypeCase> cases = {
      {"int8", {"v", 0x00010001, 0, {}}, {Value({0xFE}), kBlank}, FLDTYPE_INT8, 1, 2,
       {Held({0xFE}), kHeldBlank}, {"v", 0x00010001, 0, {}}, {Value({0xFE}), kBlank}},
      {"int16", {"v", 0x00010002, 0, {}}, {Value({0x34, 0x92})}, FLDTYPE_INT16, 1, 2,
       {Held({0x34, 0x92})}, {"v", 0x00010002, 0, {}}, {Value({0x34, 0x92})}},
      {"int32", {"v", 0x00010004, 0, {}}, {Value({1, 2, 3, 0x84}), kUnchanged}, FLDTYPE_INT32, 1, 4,
       {Held({1, 2, 3, 0x84}), kHeldUnchanged}, {"v", 0x00010004, 0, {}},
       {Value({1, 2, 3, 0x84}), kUnchanged}},
      {"int64", {"v", 0x00010008, 0, {}}, {Value({1, 2, 3, 4, 5, 6, 7, 0x88})}, FLDTYPE_INT64, 1, 8,
       {Held({1, 2, 3, 4, 5, 6, 7, 0x88})}, {"v", 0x00010008, 0, {}},
       {Value({1, 2, 3, 4, 5, 6, 7, 0x88})}},
      {"uint8", {"v", 0x00020001, 0, {}}, {Value({0xFF})}, FLDTYPE_UINT8, 1, 2, {Held({0xFF})},
       {"v", 0x00020001, 0, {}}, {Value({0xFF})}},
      {"uint16", {"v", 0x00020002, 0, {}}, {Value({0xFF, 0xFF})}, FLDTYPE_UINT16, 1, 2,
       {Held({0xFF, 0xFF})}, {"v", 0x00020002, 0, {}}, {Value({0xFF, 0xFF})}},
      {"uint32", {"v", 0x00020004, 0, {}}, {Value({9, 0, 0, 0x80})}, FLDTYPE_UINT32, 1, 4,
       {Held({9, 0, 0, 0x80})}, {"v", 0x00020004, 0, {}}, {Value({9, 0, 0, 0x80})}},
      {"uint64", {"v", 0x00020008, 0, {}}, {Value({9, 8, 7, 6, 5, 4, 3, 0xF2})}, FLDTYPE_UINT64, 1,
       8, {Held({9, 8, 7, 6, 5, 4, 3, 0xF2})}, {"v", 0x00020008, 0, {}},
       {Value({9, 8, 7, 6, 5, 4, 3, 0xF2})}},
      {"bool8", {"v", 0x00030001, 0, {}}, {Value({1})}, FLDTYPE_BOOL8, 1, 2, {Held({1})},
       {"v", 0x00030001, 0, {}}, {Value({1})}},
      {"bool16", {"v", 0x00030002, 0, {}}, {Value({1, 0})}, FLDTYPE_BOOL16, 1, 2, {Held({1, 0})},
       {"v", 0x00030002, 0, {}}, {Value({1, 0})}},
      {"bool32", {"v", 0x00030004, 0, {}}, {Value({1, 0, 0, 0})}, FLDTYPE_BOOL32, 1, 4,
       {Held({1, 0, 0, 0})}, {"v", 0x00030004, 0, {}}, {Value({1, 0, 0, 0})}},
      {"float", {"v", 0x00040008, 0, {}}, {Value(f8)}, FLDTYPE_FLOAT, 1, 8, {Held(f8)},
       {"v", 0x00040008, 0, {}}, {Value(f8)}},
      {"float10", {"v", 0x0004000A, 0, {}}, {Value(f10)}, FLDTYPE_FLOAT10, 1, 10, {Held(f10)},
       {"v", 0x0004000A, 0, {}}, {Value(f10)}},
      {"date", {"v", 0x00060004, 0, {}}, {Value({0x10, 0x27, 0, 0})}, FLDTYPE_DATE, 1, 4,
       {Held({0x10, 0x27, 0, 0})}, {"v", 0x00060004, 0, {}}, {Value({0x10, 0x27, 0, 0})}},
      {"time", {"v", 0x00070004, 0, {}}, {Value({0x40, 0x42, 0x0F, 0})}, FLDTYPE_TIME, 1, 4,
       {Held({0x40, 0x42, 0x0F, 0})}, {"v", 0x00070004, 0, {}}, {Value({0x40, 0x42, 0x0F, 0})}},
      {"timestamp", {"v", 0x00080008, 0, {}}, {Value(f8)}, FLDTYPE_TIMESTAMP, 1, 8, {Held(f8)},
       {"v", 0x00080008, 0, {}}, {Value(f8)}},
      // Strings: an empty one travels as its zero and loads as empty, not blank. A prefix wider
      // than the writer's loads, and is saved back as the writer's.
      {"string, 1-byte prefix", {"v", 0x00490001, 0, {U16Param("WIDTH", 10)}},
       {Value(Var(1, "Ab")), Value(Var(1, Bytes{0})), kBlank}, FLDTYPE_STRING, 10, 11,
       {Held(Text("Ab")), Held({}), kHeldBlank}, {"v", 0x00490001, 0, {U16Param("WIDTH", 10)}},
       {Value(Var(1, "Ab")), Value(Var(1, Bytes{0})), kBlank}},
      {"string, 2-byte prefix", {"v", 0x00490002, 0, {U16Param("WIDTH", 254)}},
       {Value(Var(2, long254))}, FLDTYPE_STRING, 254, 255, {Held(Text(long254))},
       {"v", 0x00490002, 0, {U16Param("WIDTH", 254)}}, {Value(Var(2, long254))}},
      {"string, 4-byte prefix", {"v", 0x00490004, 0, {U16Param("WIDTH", 10)}},
       {Value(Var(4, "xyz"))}, FLDTYPE_STRING, 10, 11, {Held(Text("xyz"))},
       {"v", 0x00490001, 0, {U16Param("WIDTH", 10)}}, {Value(Var(1, "xyz"))}},
      {"short string, 2-byte prefix", {"v", 0x00490002, 0, {U16Param("WIDTH", 10)}},
       {Value(Var(2, "xyz"))}, FLDTYPE_STRING, 10, 11, {Held(Text("xyz"))},
       {"v", 0x00490001, 0, {U16Param("WIDTH", 10)}}, {Value(Var(1, "xyz"))}},
      {"unicode, 1-byte prefix", {"v", 0x004A0001, 0, {U16Param("WIDTH", 8)}},
       {Value(Var(1, Bytes{0x41, 0, 0x42, 0}))}, FLDTYPE_UNICODE, 8, 10,
       {Held(Counted({0x41, 0, 0x42, 0}))}, {"v", 0x004A0001, 0, {U16Param("WIDTH", 8)}},
       {Value(Var(1, Bytes{0x41, 0, 0x42, 0}))}},
      {"unicode, 2-byte prefix", {"v", 0x004A0002, 0, {U16Param("WIDTH", 256)}},
       {Value(Var(2, uni256))}, FLDTYPE_UNICODE, 256, 258, {Held(Counted(uni256))},
       {"v", 0x004A0002, 0, {U16Param("WIDTH", 256)}}, {Value(Var(2, uni256))}},
      {"fixed bytes", {"v", 0x000B0005, 0, {}}, {Value({1, 2, 3, 4, 5})}, FLDTYPE_BYTES, 5, 5,
       {Held({1, 2, 3, 4, 5})}, {"v", 0x000B0005, 0, {}}, {Value({1, 2, 3, 4, 5})}},
      // An empty varbytes value loads as one, and the writer sends it as a blank.
      {"varbytes, 1-byte prefix", {"v", 0x004B0001, 0, {U16Param("WIDTH", 7)}},
       {Value(Var(1, Bytes{7, 8})), Value(Var(1, Bytes{}))}, FLDTYPE_VARBYTES, 7, 9,
       {Held(Counted({7, 8})), Held(Counted({}))}, {"v", 0x004B0001, 0, {U16Param("WIDTH", 7)}},
       {Value(Var(1, Bytes{7, 8})), kBlank}},
      {"varbytes, 2-byte prefix", {"v", 0x004B0002, 0, {U16Param("WIDTH", 253)}},
       {Value(Var(2, Bytes{7}))}, FLDTYPE_VARBYTES, 253, 255, {Held(Counted({7}))},
       {"v", 0x004B0002, 0, {U16Param("WIDTH", 253)}}, {Value(Var(2, Bytes{7}))}},
      // A BLOB of no bytes is blank.
      {"blob", {"v", 0x004B0004, 0, {}}, {Value(Var(4, blob)), Value(Var(4, Bytes{}))},
       FLDTYPE_BLOB, 0, 4, {Held(blob), kHeldBlank}, {"v", 0x004B0004, 0, {}},
       {Value(Var(4, blob)), kBlank}},
      {"blob with a width", {"v", 0x004B0004, 0, {U16Param("WIDTH", 20)}},
       {Value(Var(4, Bytes{1}))}, FLDTYPE_BLOB, 20, 4, {Held({1})},
       {"v", 0x004B0004, 0, {U16Param("WIDTH", 20)}}, {Value(Var(4, Bytes{1}))}},
      // Attributes travel in their low 16 bits.
      {"attributes", {"v", 0x00010004, FLDATTR_READONLY | FLDATTR_REQUIRED | 0x100, {}},
       {Value({5, 0, 0, 0})}, FLDTYPE_INT32, 1, 4, {Held({5, 0, 0, 0})},
       {"v", 0x00010004, FLDATTR_READONLY | FLDATTR_REQUIRED | 0x100, {}}, {Value({5, 0, 0, 0})}},
  };
  return cases;
}

Packet OneField(const Field& field, const std::vector<Item>& values) {
  Packet p;
  p.fields = {field};
  for (const Item& item : values)
    p.rows.push_back({0, {item}});
  return p;
}

TEST(Compat, EveryFieldTypeClassAtEveryWidth) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.what);
    Dataset ds;
    ASSERT_EQ(Append(ds.get(), OneField(c.field, c.values).Encode()), ERR_NONE);
    ASSERT_EQ(ds->fieldCount, 1u);
    const DSFLDDesc& desc = ds->fieldDescs[0];
    EXPECT_EQ(desc.fieldType, c.fieldType);
    EXPECT_EQ(desc.width, c.width);
    EXPECT_EQ(desc.length, c.length);
    EXPECT_EQ(desc.attributes, c.field.attributes);
    ASSERT_EQ(ds->nextRecordNumber, c.values.size() + 1);
    for (uint32_t r = 1; r <= c.stored.size(); ++r)
      ExpectStored(ds.get(), r, 1, c.stored[r - 1]);
    EXPECT_EQ(Hex(Save(ds.get())), Hex(OneField(c.savedField, c.savedValues).Encode()));
  }
}

// ---- BCD of every precision

// A packed BCD value of this precision and scale holding the digits of integer and fraction,
// the integer part widened with leading zeros: the precision, the scale with the sign bit, then
// the digits two to a byte, an odd precision's pad nibble 0.
Bytes Bcd(uint32_t precision, uint32_t scale, const std::string& integer,
          const std::string& fraction, bool negative) {
  std::string digits = std::string(precision - scale - integer.size(), '0') + integer + fraction +
                       std::string(scale - fraction.size(), '0');
  if (digits.size() % 2 != 0) digits += '0';
  Bytes bytes = {static_cast<uint8_t>(precision),
                 static_cast<uint8_t>(scale | (negative ? 0x80 : 0))};
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
  return bytes;
}

// n digits, none of them zero.
std::string Digits(uint32_t n) {
  std::string digits;
  for (uint32_t i = 0; i < n; ++i)
    digits += static_cast<char>('1' + (i * 7) % 9);
  return digits;
}

uint32_t BcdTypeWord(uint32_t width) {
  return 0x00050000 | width;
}

// A BCD field of precision p (0: declared without one, stored in 34 bytes with precision 1) and
// scale p / 3 is read from packets whose values have the field's size, the largest size (a
// 64-digit value), a smaller one (a 1-digit value) and the smallest (a value of no digits); each
// value is converted to the field's precision and scale, and the field saves its values in its
// own size. A value whose integer digits the field cannot hold refuses the packet.
TEST(Compat, BcdOfEveryPrecisionFromValuesOfEverySize) {
  for (uint32_t p = 0; p <= 64; ++p) {
    SCOPED_TRACE("precision " + std::to_string(p));
    const uint32_t precision = p == 0 ? 1 : p, scale = p / 3;
    const uint32_t length = p == 0 ? 34 : (p + 1) / 2 + 2;
    const std::string integer = Digits(precision - scale), fraction = Digits(scale);
    const bool negative = p % 2 != 0;
    std::vector<Param> params;
    if (scale != 0) params.push_back(U16Param("DECIMALS", scale));
    if (p != 0) params.push_back(U16Param("WIDTH", p));
    auto fieldOf = [&](const char* name, uint32_t width) {
      return Field{name, BcdTypeWord(width), 0, params};
    };
    Packet given;
    given.fields = {fieldOf("own", length), fieldOf("wide", 34), fieldOf("narrow", 3),
                    fieldOf("none", 2)};
    Bytes own = Bcd(precision, scale, integer, fraction, negative);
    own.resize(length, 0);
    given.rows = {{0,
                   {Value(own),
                    Value(Bcd(64, scale, integer, fraction, negative)),
                    Value(Bcd(1, 0, "7", "", true)), Value({0, 0x40})}}};
    Dataset ds;
    ASSERT_EQ(Append(ds.get(), given.Encode()), ERR_NONE);
    const std::vector<Bytes> values = {Bcd(precision, scale, integer, fraction, negative),
                                       Bcd(precision, scale, integer, fraction, negative),
                                       Bcd(precision, scale, "7", "", true),
                                       Bytes{static_cast<uint8_t>(precision),
                                             static_cast<uint8_t>(scale | 0x40)}};
    Packet saved;
    for (uint32_t k = 1; k <= 4; ++k) {
      const DSFLDDesc& desc = ds->fieldDescs[k - 1];
      EXPECT_EQ(desc.width, precision);
      EXPECT_EQ(desc.decimals, scale);
      EXPECT_EQ(desc.length, length);
      ExpectStored(ds.get(), 1, k, Held(values[k - 1]));
      saved.fields.push_back(fieldOf(desc.name, length));
      Bytes value = values[k - 1];
      value.resize(length, 0);
      saved.rows.resize(1);
      saved.rows[0].items.push_back(Value(value));
    }
    EXPECT_EQ(Hex(Save(ds.get())), Hex(saved.Encode()));

    if (precision < 64) {
      const Bytes value = Bcd(64, scale, Digits(64 - scale), "", false);
      const Packet tooLong = OneField(fieldOf("v", 34), {Value(value)});
      Dataset refused;
      EXPECT_EQ(Append(refused.get(), tooLong.Encode()), ERR_PACKET_MISMATCH);
      EXPECT_EQ(refused->creationState, -1);
      EXPECT_EQ(refused->fieldCount, 0u);
    }
  }
}

// The precision comes from "WIDTH" alone, whatever size the values take: values of a field of
// precision 1 in 34 bytes (as this engine once wrote a field declared without a precision) load
// into a field of 3 bytes, and without "WIDTH" a field of 34 bytes holds values of 3.
TEST(Compat, BcdFieldSizeFromItsPrecisionNotItsValues) {
  Bytes one = Bcd(1, 0, "4", "", false);
  Bytes wide = one;
  wide.resize(34, 0);
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), OneField({"v", BcdTypeWord(34), 0, {U16Param("WIDTH", 1)}},
                                      {Value(wide)}).Encode()),
            ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[0].length, 3u);
  ExpectStored(ds.get(), 1, 1, Held(one));
  EXPECT_EQ(Hex(Save(ds.get())),
            Hex(OneField({"v", BcdTypeWord(3), 0, {U16Param("WIDTH", 1)}}, {Value(one)}).Encode()));

  Dataset without;
  ASSERT_EQ(Append(without.get(), OneField({"v", BcdTypeWord(3), 0, {}}, {Value(one)}).Encode()),
            ERR_NONE);
  EXPECT_EQ(without->fieldDescs[0].length, 34u);
  EXPECT_EQ(without->fieldDescs[0].width, 1u);
  ExpectStored(without.get(), 1, 1, Held(one));
  EXPECT_EQ(Hex(Save(without.get())),
            Hex(OneField({"v", BcdTypeWord(34), 0, {}}, {Value(wide)}).Encode()));

  // A value whose precision claims more digits than its bytes hold reads the missing ones as
  // zeros.
  Dataset claims;
  ASSERT_EQ(Append(claims.get(), OneField({"v", BcdTypeWord(3), 0, {U16Param("WIDTH", 5)}},
                                          {Value({5, 0, 0x12})}).Encode()),
            ERR_NONE);
  ExpectStored(claims.get(), 1, 1, Held(Bcd(5, 0, "12000", "", false)));

  // A value needs its two header bytes, and no value is larger than 258 bytes.
  for (uint32_t width : {0u, 1u, 259u}) {
    Dataset refused;
    EXPECT_EQ(Append(refused.get(),
                     OneField({"v", BcdTypeWord(width), 0, {U16Param("WIDTH", 4)}}, {}).Encode()),
              ERR_INVALID_FIELD_TYPE)
        << "width " << width;
  }
}

// ---- reserved parameters at each width

// Two fields, id (int32) and s (a string with these parameters), and two rows, the first
// inserted.
Packet Base(const std::vector<Param>& stringParams = {U16Param("WIDTH", 4)}) {
  Packet p;
  p.fields = {{"id", 0x00010004, 0, {}}, {"s", 0x00490001, 0, stringParams}};
  p.rows = {{RECSTAT_INSERTED, {Value({2, 0, 0, 0}), Value(Var(1, "b"))}},
            {0, {Value({1, 0, 0, 0}), Value(Var(1, "a"))}}};
  return p;
}

Packet WithParams(uint32_t field, const std::vector<Param>& params, Packet p = Base()) {
  std::vector<Param>& list = field == 0 ? p.params : p.fields[field - 1].params;
  list.insert(list.end(), params.begin(), params.end());
  return p;
}

struct ParamCase {
  const char* what;
  Packet given;
  Packet saved;
  std::function<void(DSBASE&)> check;
};

std::vector<ParamCase> ParamCases() {
  const Param autoinc{"SUBTYPE", 0x00490002, Var(2, Subtype("Autoinc"))};
  Packet autoincBase = WithParams(1, {autoinc});
  autoincBase.fields[0].attributes = FLDATTR_READONLY;
  const Param note{"NOTE", 0x00490001, Var(1, "n")};
  const Param log{"CHANGE_LOG", 0x00820004, Array(4, {1, 0, LOG_INSERT})};
  const Param counter{"AUTOINCVALUE", 0x00010004, Le(40, 4)};
  const Param order16{"DEFAULT_ORDER", 0x00820002, Array(2, {0x8001})};
  const Param order32{"DEFAULT_ORDER", 0x00820004, Array(4, {0x4002})};
  const Param unique32{"UNIQUE_KEY", 0x00820004, Array(4, {2})};
  const std::vector<Param> uniqueFirst = {{"UNIQUE_KEY", 0x00820002, Array(2, {2})},
                                          {"DEFAULT_ORDER", 0x00820002, Array(2, {2})}};
  Packet repeatedKey = WithParams(0, uniqueFirst);
  repeatedKey.rows[1].items[1] = Value(Var(1, "b"));
  const std::vector<Param> hostNames = {{"SERVER_COL", 0x00490001, Var(1, "c")},
                                        {"CONSTRAINTS", 0x000B0002, {1, 2}},
                                        {"DATASET_CONTEXT", 0x00820002, Array(2, {5})}};
  auto same = [](const char* what, const Packet& p, std::function<void(DSBASE&)> check) {
    return ParamCase{what, p, p, std::move(check)};
  };
  // Constraints and defaults: the envelope of a block as a variable value with a 4-byte prefix.
  auto kvq = [](const char* name, uint32_t field, tabcore::ExprBuilder& b, tabcore::ExprBuilder::Node root) {
    std::vector<uint8_t> block;
    std::string error;
    EXPECT_TRUE(b.Finish(root, &block, &error)) << error;
    const std::vector<uint8_t> envelope = tabcore::ExprBuilder::Envelope("", field, false, block);
    return Param{name, 0x004B0004, Var(4, Bytes(envelope.begin(), envelope.end()))};  // bytes, variable
  };
  tabcore::ExprBuilder positive, missing, text;
  const Param inForce = kvq("KVQRECORD_X", 0, positive, positive.Compare(EXPR_OP_GT, positive.Field("id"), positive.Int32(0)));
  const Param unknownField = kvq("KVQRECORD_X", 0, missing, missing.Compare(EXPR_OP_GT, missing.Field("qty"), missing.Int32(0)));
  const Param textDefault = kvq("KVQDEFAULT_X", 1, text, text.String("abc"));
  // Whether a record of id -1 goes in: only a constraint in force refuses it.
  auto takesNegative = [](DSBASE& ds) {
    std::vector<unsigned char> record(ds.recordSize, 0);
    const int32_t id = -1;
    EXPECT_EQ(ds.PutField(record.data(), 1, &id), ERR_NONE);
    const char s[8] = "c";  // the field's whole length is read
    EXPECT_EQ(ds.PutField(record.data(), 2, s), ERR_NONE);
    return ds.InsertRecord(record.data(), nullptr) == ERR_NONE;
  };
  return {
      // Field level: "SUBTYPE" with each prefix, a name of the table applied and written back
      // as the writer writes it (first of the field's built-in parameters), another kept and
      // written back as given, after them.
      {"SUBTYPE, 1-byte prefix", WithParams(2, {{"SUBTYPE", 0x00490001, Var(1, Subtype("money"))}}),
       Base({{"SUBTYPE", 0x00490002, Var(2, Subtype("Money"))}, U16Param("WIDTH", 4)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].subType, 21u); }},
      {"SUBTYPE, 4-byte prefix", WithParams(2, {{"SUBTYPE", 0x00490004, Var(4, Subtype("TEXT"))}}),
       Base({{"SUBTYPE", 0x00490002, Var(2, Subtype("Text"))}, U16Param("WIDTH", 4)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].subType, 22u); }},
      same("SUBTYPE not in the table",
           WithParams(2, {{"SUBTYPE", 0x00490001, Var(1, Subtype("Zip"))}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].subType, 255u); }),
      {"SUBTYPE Autoinc makes the field read only", WithParams(1, {autoinc}), autoincBase,
       [](DSBASE& ds) {
         EXPECT_EQ(ds.fieldDescs[0].subType, 29u);
         EXPECT_EQ(ds.fieldDescs[0].attributes, FLDATTR_READONLY);
       }},
      // Numbers: a width of 2 is a 16-bit value, 4 a 32-bit one, and a value of fewer bytes is
      // read at its own width; the writer writes 16 bits, "DECIMALS" before "WIDTH".
      {"WIDTH of 32 bits", Base({{"WIDTH", 0x00020004, Le(6, 4)}}), Base({U16Param("WIDTH", 6)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].length, 7u); }},
      {"WIDTH of 8 bits", Base({{"WIDTH", 0x00020001, Le(6, 1)}}), Base({U16Param("WIDTH", 6)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].length, 7u); }},
      {"DECIMALS of 16 bits", Base({U16Param("WIDTH", 4), U16Param("DECIMALS", 3)}),
       Base({U16Param("DECIMALS", 3), U16Param("WIDTH", 4)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].decimals, 3u); }},
      {"DECIMALS of 32 bits", Base({{"DECIMALS", 0x00020004, Le(3, 4)}, U16Param("WIDTH", 4)}),
       Base({U16Param("DECIMALS", 3), U16Param("WIDTH", 4)}),
       [](DSBASE& ds) { EXPECT_EQ(ds.fieldDescs[1].decimals, 3u); }},
      // A field-level parameter without bytes is the host's like any other.
      same("field parameter without bytes", WithParams(1, {{"NOTE", 0x00490001, Var(1, "")}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.optParams->paramCount, 1u); }),

      // Dataset level: the default order and its uniqueness, of 16- and 32-bit elements, are the
      // host's: they keep their order, after the built-in parameters.
      same("DEFAULT_ORDER of 16 bits", WithParams(0, {order16}),
           [](DSBASE& ds) {
             ASSERT_EQ(ds.defaultOrder->desc.fieldCount, 1u);
             EXPECT_EQ(ds.defaultOrder->desc.fields[0], 1u);
             EXPECT_NE(ds.defaultOrder->desc.descending[0], 0);
             EXPECT_EQ(ds.defaultOrder->entries.At(1), 1u);  // id 2 before id 1
           }),
      same("DEFAULT_ORDER and UNIQUE_KEY of 32 bits", WithParams(0, {order32, unique32}),
           [](DSBASE& ds) {
             EXPECT_NE(ds.defaultOrder->desc.caseInsensitive[0], 0);
             EXPECT_EQ(ds.defaultOrder->desc.unique, 1u);
             EXPECT_EQ(ds.defaultOrder->entries.At(1), 2u);  // a before b
           }),
      same("UNIQUE_KEY before DEFAULT_ORDER marks nothing unique", repeatedKey,
           [](DSBASE& ds) {
             EXPECT_EQ(ds.defaultOrder->desc.fields[0], 2u);
             EXPECT_EQ(ds.defaultOrder->desc.unique, 0u);
             EXPECT_EQ(ds.liveRecordCount, 2u);
           }),
      // The change log and the autoincrement counter are built in: written before the host's.
      {"CHANGE_LOG after a host parameter", WithParams(0, {note, log}),
       WithParams(0, {log, note}),
       [](DSBASE& ds) {
         ASSERT_EQ(ds.changeLog->logCount, 1u);
         EXPECT_EQ(ds.changeLog->logEntries[0].record, 1u);
         EXPECT_EQ(ds.changeIndex->entries.Count(), 1u);
       }},
      {"AUTOINCVALUE", WithParams(0, {note, counter}, autoincBase),
       WithParams(0, {counter, note}, autoincBase),
       [](DSBASE& ds) {
         EXPECT_EQ(ds.autoincField, 1u);
         EXPECT_EQ(ds.autoincNext, 40u);
       }},
      {"AUTOINCVALUE without an autoincrement field", WithParams(0, {counter}), Base(),
       [](DSBASE& ds) { EXPECT_EQ(ds.autoincField, 0u); }},
      // Switches take effect, and are kept and written back as given.
      same("READ ONLY of 16 bits", WithParams(0, {{"READ ONLY", 0x00020002, Le(1, 2)}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.readOnly, 1u); }),
      same("READ ONLY of 32 bits", WithParams(0, {{"READ ONLY", 0x00020004, Le(1, 4)}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.readOnly, 1u); }),
      same("READ ONLY, a 1-byte boolean", WithParams(0, {{"READ ONLY", 0x00030001, Le(1, 1)}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.readOnly, 1u); }),
      same("LCID of 16 bits", WithParams(0, {{"LCID", 0x00020002, Le(0x0409, 2)}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.locale, 0x0409u); }),
      same("LCID of 32 bits, not installed",
           WithParams(0, {{"LCID", 0x00020004, Le(0x7FFF1234, 4)}}),
           [](DSBASE& ds) { EXPECT_EQ(ds.locale, 0u); }),
      same("DATASET_DELTA of 16 bits", WithParams(0, {{"DATASET_DELTA", 0x00020002, Le(1, 2)}}),
           [](DSBASE& ds) {
             EXPECT_EQ(ds.deltaMode, 1u);
             EXPECT_EQ(ds.changeLog, nullptr);
           }),
      // A constraint or default the compiler takes is in force; one it refuses (a field the
      // packet lacks, a constant the field cannot hold) is stored and written back, out of force,
      // and the packet loads.
      same("a record constraint in force", WithParams(0, {inForce}),
           [takesNegative](DSBASE& ds) { EXPECT_FALSE(takesNegative(ds)); }),
      same("a record constraint naming a field the packet lacks", WithParams(0, {unknownField}),
           [takesNegative](DSBASE& ds) {
             EXPECT_EQ(ds.liveRecordCount, 2u);
             EXPECT_TRUE(takesNegative(ds));
           }),
      same("a default of a string constant on an int32 field", WithParams(0, {textDefault}),
           [](DSBASE& ds) {
             EXPECT_EQ(ds.liveRecordCount, 2u);
             EXPECT_EQ(ds.optParams->paramCount, 1u);
           }),
      same("names the engine keeps for the host", WithParams(0, hostNames),
           [](DSBASE& ds) { EXPECT_EQ(ds.optParams->paramCount, 3u); }),
      // A dataset-level parameter without bytes is passed over.
      {"dataset parameters without bytes",
       WithParams(0,
                  {{"READ ONLY", 0x00020000, {}}, {"LCID", 0x00420001, Var(1, "")},
                   {"AUTOINCVALUE", 0x00010000, {}}, {"DATASET_DELTA", 0x00020000, {}},
                   {"NOTE", 0x00490002, Var(2, "")}, note},
                  autoincBase),
       WithParams(0, {note}, autoincBase),
       [](DSBASE& ds) {
         EXPECT_EQ(ds.readOnly, 0u);
         EXPECT_EQ(ds.deltaMode, 0u);
         EXPECT_EQ(ds.autoincField, 0u);
         EXPECT_EQ(ds.optParams->paramCount, 1u);
       }},
  };
}

TEST(Compat, ReservedParametersAtEachWidth) {
  for (const ParamCase& c : ParamCases()) {
    SCOPED_TRACE(c.what);
    Dataset ds;
    ASSERT_EQ(Append(ds.get(), c.given.Encode()), ERR_NONE);
    EXPECT_EQ(Hex(Save(ds.get())), Hex(c.saved.Encode()));
    c.check(*ds.get());  // last: a check may add a record
  }
}

}  // namespace
