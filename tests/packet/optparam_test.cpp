// Optional parameters: AddOptParameter's reserved names and their effects, the subtype table,
// GetOptParameter by name and by index, and the refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "packet/format.h"
#include "packet/optparam.h"
#include "packet_support.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;

constexpr uint32_t kU16 = 0x00020002;
constexpr uint32_t kU32 = 0x00020004;
constexpr uint32_t kName = 0x00490002;  // a string, as "SUBTYPE" carries it
constexpr uint32_t kArray16 = 0x00820002;
constexpr uint32_t kArray32 = 0x00820004;

std::vector<uint8_t> U16(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
std::vector<uint8_t> U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// An array value: its 32-bit count, then the elements of width bytes.
std::vector<uint8_t> Array(uint32_t width, std::initializer_list<uint32_t> elements) {
  std::vector<uint8_t> value = U32(static_cast<uint32_t>(elements.size()));
  for (uint32_t e : elements) {
    std::vector<uint8_t> bytes = width == 2 ? U16(e) : U32(e);
    value.insert(value.end(), bytes.begin(), bytes.end());
  }
  return value;
}
std::vector<uint8_t> Str(const char* s) {
  return std::vector<uint8_t>(s, s + strlen(s) + 1);
}

class OptParams : public ::testing::Test {
 protected:
  Dataset ds{Field("id", FLDTYPE_INT32), Field("name", FLDTYPE_STRING, 10),
             Field("amount", FLDTYPE_BCD, 8, 2)};

  DSStatus Add(uint32_t field, const char* name, uint32_t typeWord, std::vector<uint8_t> value) {
    return ds->AddOptParameter(field, name, typeWord, static_cast<uint32_t>(value.size()),
                               value.data());
  }
  DSStatus Find(uint32_t field, const char* name) {
    char* found = const_cast<char*>(name);
    return ds->GetOptParameter(0, field, &found, nullptr, nullptr, nullptr);
  }
  uint32_t Count() {
    DSProps props;
    ds->GetProps(&props);
    return props.optParamCount;
  }
};

TEST_F(OptParams, WidthAndDecimalsShapeTheFieldAndAreNotKept) {
  ASSERT_EQ(Add(2, "width", kU16, U16(40)), ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[1].width, 40u);
  ASSERT_EQ(Add(3, "Decimals", kU32, U32(3)), ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[2].decimals, 3u);
  ASSERT_EQ(Add(9, "WIDTH", kU16, U16(5)), ERR_NONE);  // out of range: nothing, not kept
  EXPECT_EQ(Find(2, "WIDTH"), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(Count(), 0u);
}

// The fields are laid out and may hold records: a width that would change the length those are
// stored in is refused, one that keeps it is taken.
TEST_F(OptParams, AWidthKeepsTheLengthOfALaidOutField) {
  ASSERT_EQ(Add(3, "WIDTH", kU16, U16(7)), ERR_NONE);  // 7 digits fit the 6 bytes of 8
  EXPECT_EQ(ds->fieldDescs[2].width, 7u);
  EXPECT_EQ(Add(3, "WIDTH", kU16, U16(64)), ERR_INVALID_PARAMETER);  // would take 34 bytes
  EXPECT_EQ(ds->fieldDescs[2].width, 7u);
  EXPECT_EQ(ds->fieldDescs[2].length, 6u);
  // A value is written at the field's precision, within its length.
  std::vector<unsigned char> record = ds.Buffer();
  const uint8_t amount[6] = {8, 2, 0x01, 0x23, 0x45, 0x60};
  ASSERT_EQ(ds->PutField(record.data(), 3, amount), ERR_NONE);
  EXPECT_EQ(record[ds->fieldDescs[2].offset], 7u);  // the precision byte
}

TEST_F(OptParams, Subtypes) {
  ASSERT_EQ(Add(3, "SUBTYPE", kName, Str("money")), ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[2].subType, 21u);
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(Add(2, "SUBTYPE", kName, Str("Sparkly")), ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[1].subType, 255u);
  EXPECT_EQ(Find(2, "subtype"), ERR_NONE);  // an unknown name is kept, to be written back
  ASSERT_EQ(Add(0, "SUBTYPE", kName, Str("Text")), ERR_NONE);  // no field: kept, applied to none
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Add(1, "SUBTYPE", kU16, U16(1)), ERR_INVALID_PARAMETER);  // not a string

  // The autoincrement candidate is read only and takes the counter.
  ASSERT_EQ(Add(1, "SUBTYPE", kName, Str("Autoinc")), ERR_NONE);
  EXPECT_EQ(ds->fieldDescs[0].attributes & FLDATTR_READONLY, FLDATTR_READONLY);
  ASSERT_EQ(Add(0, "AUTOINCVALUE", 0x00010004, U32(100)), ERR_NONE);
  EXPECT_EQ(ds->autoincField, 1u);
  EXPECT_EQ(ds->autoincNext, 100u);
}

TEST_F(OptParams, UniqueKeyMatchesTheDefaultOrderFieldByField) {
  ASSERT_EQ(Add(0, "DEFAULT_ORDER", kArray16, Array(2, {1, 0x8000 | 2})), ERR_NONE);
  const DSIDXDesc& order = ds->defaultOrder->desc;
  ASSERT_EQ(order.fieldCount, 2u);
  EXPECT_EQ(order.fields[1], 2u);
  EXPECT_NE(order.descending[1], 0);
  EXPECT_EQ(ds->defaultOrderKeyed, 0u);  // the packet writes it back from the kept parameter
  ASSERT_EQ(Add(0, "UNIQUE_KEY", kArray16, Array(2, {2, 1})), ERR_NONE);
  EXPECT_EQ(order.unique, 0u);
  ASSERT_EQ(Add(0, "UNIQUE_KEY", kArray32, Array(4, {1, 2})), ERR_NONE);
  EXPECT_EQ(order.unique, 1u);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(Add(0, "UNIQUE_KEY", kU16, U16(1)), ERR_INVALID_PARAMETER);
  EXPECT_EQ(Add(0, "DEFAULT_ORDER", kU16, U16(1)), ERR_INVALID_PARAMETER);
  // A key the index cannot take changes nothing and is not kept.
  EXPECT_NE(Add(0, "DEFAULT_ORDER", kArray16, Array(2, {7})), ERR_NONE);
  EXPECT_EQ(order.fieldCount, 2u);
  EXPECT_EQ(Count(), 3u);
}

TEST_F(OptParams, ChangeLog) {
  ASSERT_EQ(Add(0, "CHANGE_LOG", kArray32, Array(4, {1, 0, 4, 2, 0, 4, 3, 1, 8})), ERR_NONE);
  ASSERT_EQ(ds->changeLog->logCount, 3u);
  EXPECT_EQ(ds->changeLog->logEntries[2].previous, 1u);
  EXPECT_EQ(ds->changeLog->logEntries[2].kind, LOG_MODIFY);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Add(0, "CHANGE_LOG", kArray32, Array(4, {})), ERR_INVALID_PARAMETER);
  EXPECT_EQ(Add(0, "CHANGE_LOG", kArray16, Array(2, {1, 0, 4})), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->changeLog->logCount, 3u);
}

TEST_F(OptParams, DatasetSwitches) {
  ASSERT_EQ(Add(0, "read only", kU32, U32(1)), ERR_NONE);
  EXPECT_EQ(ds->readOnly, 1u);
  ASSERT_EQ(Add(0, "LCID", kU32, U32(0x7FFF1234)), ERR_NONE);  // not installed
  EXPECT_EQ(ds->locale, 0u);
  uint32_t typeWord = 0, length = 0;
  char* value = nullptr;
  char* name = const_cast<char*>("lcid");
  ASSERT_EQ(ds->GetOptParameter(0, 0, &name, &typeWord, &length, &value), ERR_NONE);
  EXPECT_STREQ(name, "LCID");
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(static_cast<uint8_t>(value[3]), 0x7Fu);  // the value given is kept
  ASSERT_EQ(Add(0, "DATASET_DELTA", kU32, U32(1)), ERR_NONE);
  EXPECT_EQ(ds->deltaMode, 1u);
  EXPECT_EQ(ds->logOff, 1u);
  EXPECT_EQ(ds->optParams->paramEntries[ds->optParams->paramCount - 1].copyToDelta, 1u);
}

TEST_F(OptParams, RepeatedNamesByNameAndByIndex) {
  ASSERT_EQ(Add(0, "NOTE", kU16, U16(1)), ERR_NONE);
  ASSERT_EQ(Add(2, "NOTE", kU16, U16(9)), ERR_NONE);
  ASSERT_EQ(Add(0, "note", kU16, U16(2)), ERR_NONE);
  char* value = nullptr;
  char* name = const_cast<char*>("Note");
  ASSERT_EQ(ds->GetOptParameter(0, 0, &name, nullptr, nullptr, &value), ERR_NONE);
  EXPECT_EQ(value[0], 1);
  name = nullptr;
  ASSERT_EQ(ds->GetOptParameter(2, 0, &name, nullptr, nullptr, &value), ERR_NONE);
  EXPECT_STREQ(name, "note");
  EXPECT_EQ(value[0], 2);
  ASSERT_EQ(ds->GetOptParameter(1, 2, &name, nullptr, nullptr, &value), ERR_NONE);
  EXPECT_EQ(value[0], 9);
  EXPECT_EQ(ds->GetOptParameter(3, 0, &name, nullptr, nullptr, &value), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(ds->GetOptParameter(0, 0, nullptr, nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER);
}

TEST(OptParamsEmpty, NoListAndUnframedValues) {
  Dataset ds{Field("id", FLDTYPE_INT32)};
  char* name = const_cast<char*>("X");
  EXPECT_EQ(ds->GetOptParameter(0, 0, &name, nullptr, nullptr, nullptr), ERR_OBJECT_NOT_FOUND);
  const uint8_t bytes[300] = {};
  // Values a packet could not carry under their type words are refused.
  EXPECT_EQ(ds->AddOptParameter(0, "X", 0x00020004, 2, bytes), ERR_INVALID_PARAMETER);  // short
  EXPECT_EQ(ds->AddOptParameter(0, "X", 0x00490001, 300, bytes), ERR_INVALID_PARAMETER);  // prefix
  EXPECT_EQ(ds->AddOptParameter(0, "X", 0x00490003, 3, bytes), ERR_INVALID_PARAMETER);  // width 3
  EXPECT_EQ(ds->AddOptParameter(0, "X", 0x00820002, 6, bytes), ERR_INVALID_PARAMETER);  // count
  EXPECT_EQ(ds->AddOptParameter(0, "", 0x00020001, 1, bytes), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->AddOptParameter(0, "X", 0x00490001, 255, bytes), ERR_NONE);
}

}  // namespace

namespace {

std::vector<uint8_t> Parsed(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return parsed.block;
}

// Constraints and defaults travel as parameters: a dataset loaded from the packet enforces the
// record and field constraints with their messages and the required flag and fills the
// default, and saves the same packet again (each parameter once).
TEST_F(OptParams, ConstraintsAndDefaultsTravelInThePacket) {
  constexpr uint32_t kBlock = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;
  tabcore::ExprBuilder b;
  std::vector<uint8_t> seven;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Binary(EXPR_OP_ASSIGN, b.Int32(7), b.Field("id")), &seven, &error));
  ASSERT_EQ(Add(0, "KVQRECORD_X", kBlock,
                tabcore::ExprBuilder::Envelope("id below 100", 0, false, Parsed("id < 100"))),
            ERR_NONE);
  ASSERT_EQ(Add(0, "KVQDOMAIN_X", kBlock,
                tabcore::ExprBuilder::Envelope("no name", 2, true, Parsed("name <> 'x'"))),
            ERR_NONE);
  ASSERT_EQ(Add(0, "KVQDEFAULT_X", kBlock, tabcore::ExprBuilder::Envelope("", 1, false, seven)),
            ERR_NONE);
  const testsupport::Bytes packet = testsupport::Save(ds.get());

  Dataset loaded;
  ASSERT_EQ(testsupport::Append(loaded.get(), packet), ERR_NONE);
  EXPECT_EQ(testsupport::Save(loaded.get()), packet);
  ASSERT_NE(loaded->constraints, nullptr);
  EXPECT_NE(loaded->fieldDescs[1].attributes & 0x04u, 0u);  // required, from the envelope
  std::vector<unsigned char> record = loaded.Buffer();
  const char name[11] = "a";
  loaded->PutField(record.data(), 2, name);
  ASSERT_EQ(loaded->constraints->ApplyDefaults(record.data()), ERR_NONE);
  int32_t id = 0;
  int blank = 1;
  loaded->GetField(record.data(), 1, &id, &blank);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(loaded->InsertRecord(record.data(), nullptr), ERR_NONE);
  auto refused = [&](int32_t value, const char* name, const char* message) {
    std::vector<unsigned char> bad = loaded.Buffer();
    loaded->PutField(bad.data(), 1, &value);
    char text[11] = {};
    strncpy(text, name, 10);
    loaded->PutField(bad.data(), 2, text);
    EXPECT_EQ(loaded->InsertRecord(bad.data(), nullptr), ERR_CONSTRAINT_FAILED) << message;
    char got[256] = {};
    loaded->GetErrorString(ERR_CONSTRAINT_FAILED, got);
    EXPECT_STREQ(got, message);
  };
  refused(100, "a", "id below 100");
  refused(5, "x", "no name");
}

// A packet whose constraints or defaults this dataset cannot compile loads all the same: they are
// kept out of force, travel on in the packets it saves, and come into force once added fields
// let them compile. A default whose bare constant cannot fill its field stays out of force.
TEST_F(OptParams, BlocksThatDoNotCompileTravelOutOfForce) {
  constexpr uint32_t kBlock = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;
  tabcore::ExprBuilder b;
  std::vector<uint8_t> text;
  std::string error;
  ASSERT_TRUE(b.Finish(b.String("abc"), &text, &error));
  ASSERT_EQ(Add(0, "KVQRECORD_X", kBlock,
                tabcore::ExprBuilder::Envelope("need a note", 0, false, Parsed("note > 0"))),
            ERR_NONE);
  // For a field still to come: its type is not known yet, and it will be a FLOAT.
  ASSERT_EQ(Add(0, "KVQDEFAULT_X", kBlock, tabcore::ExprBuilder::Envelope("", 4, false, text)),
            ERR_NONE);
  DSFLDDesc ratio = Field("ratio", FLDTYPE_FLOAT);
  ASSERT_EQ(ds->AddField(&ratio), ERR_NONE);
  const testsupport::Bytes packet = testsupport::Save(ds.get());

  Dataset loaded;
  ASSERT_EQ(testsupport::Append(loaded.get(), packet), ERR_NONE);
  EXPECT_EQ(testsupport::Save(loaded.get()), packet);
  EXPECT_EQ(loaded->optParams->paramCount, 2u);
  auto insert = [&](const int32_t* note) {
    std::vector<unsigned char> record = loaded.Buffer();
    const int32_t id = 1;
    loaded->PutField(record.data(), 1, &id);
    if (note != nullptr) loaded->PutField(record.data(), 5, note);
    return loaded->InsertRecord(record.data(), nullptr);
  };
  EXPECT_EQ(insert(nullptr), ERR_NONE);
  // The default writes nothing: no text into a float.
  auto defaulted = [&]() {
    std::vector<unsigned char> record(loaded->recordSize, 0xEE);
    EXPECT_EQ(loaded->constraints->ApplyDefaults(record.data()), ERR_NONE);
    return record == std::vector<unsigned char>(loaded->recordSize, 0xEE);
  };
  EXPECT_TRUE(defaulted());

  DSFLDDesc note = Field("note", FLDTYPE_INT32);
  ASSERT_EQ(loaded->AddField(&note), ERR_NONE);
  EXPECT_EQ(insert(nullptr), ERR_CONSTRAINT_FAILED);
  const int32_t one = 1;
  EXPECT_EQ(insert(&one), ERR_NONE);
  EXPECT_TRUE(defaulted());
}

// Reserved numbers carried in fewer bytes than 16 or 32 bits are read at their own width: a
// packet with a 1-byte "READ ONLY" boolean, a 3-byte "LCID", 1- and 3-byte "WIDTH" and "DECIMALS"
// and a 2-byte "AUTOINCVALUE" loads with each of them in effect.
TEST(OptParamsPacket, ReservedNumbersOfFewerBytes) {
  testsupport::ByteWriter w;
  w.Header(2, 1, true);
  w.FieldDesc("id", 0x00010004, 0, 1).Param("SUBTYPE", 0x00490001).U8(7).Raw("Autoinc");
  w.FieldDesc("s", 0x00490001, 0, 2);
  w.Param("WIDTH", 0x00020001).U8(10);
  w.Param("DECIMALS", 0x00020003).U8(3).U8(0).U8(0);
  w.U16(3);
  w.Param("READ ONLY", 0x00030001).U8(1);
  w.Param("LCID", 0x00020003).U8(0x09).U8(0x04).U8(0x00);
  w.Param("AUTOINCVALUE", 0x00020002).U16(300);
  w.U8(0).U8(0).U32(1).U8(2).Raw("ab");  // one row: id 1, s "ab"
  Dataset ds;
  ASSERT_EQ(testsupport::Append(ds.get(), w.bytes), ERR_NONE);
  EXPECT_EQ(ds->readOnly, 1u);
  EXPECT_EQ(ds->locale, 0x0409u);
  EXPECT_EQ(ds->fieldDescs[1].width, 10u);
  EXPECT_EQ(ds->fieldDescs[1].length, 11u);
  EXPECT_EQ(ds->fieldDescs[1].decimals, 3u);
  EXPECT_EQ(ds->autoincField, 1u);
  EXPECT_EQ(ds->autoincNext, 300u);
  EXPECT_STREQ(reinterpret_cast<const char*>(ds->StoredValue(1, 2)), "ab");
}

}  // namespace
