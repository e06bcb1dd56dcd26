// Expressions where records are checked: record and field constraints with their messages,
// defaults in order, the required flag, expression filters and locate.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cursor/cursor_support.h"
#include "packet/format.h"
#include "store/block_alloc.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;

constexpr uint32_t kBlockType = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;

std::vector<uint8_t> Parse(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return parsed.block;
}

// Qty int32, Name string(10), Total int32.
class Constraints : public ::testing::Test {
 protected:
  DSStatus Add(const char* param, const std::vector<uint8_t>& block) {
    return ds->AddOptParameter(0, param, kBlockType, static_cast<uint32_t>(block.size()),
                               block.data());
  }
  DSStatus Insert(int32_t qty, const char* name = "x") {
    std::vector<unsigned char> record = ds.Buffer();
    ds->PutField(record.data(), 1, &qty);
    char text[11] = {};
    strncpy(text, name, 10);
    ds->PutField(record.data(), 2, text);
    return ds->InsertRecord(record.data(), nullptr);
  }
  std::string Message(DSStatus code) {
    char text[256] = {};
    ds->GetErrorString(code, text);
    return text;
  }
  Dataset ds{Field("Qty", FLDTYPE_INT32), Field("Name", FLDTYPE_STRING, 10),
             Field("Total", FLDTYPE_INT32)};
};

TEST_F(Constraints, RecordConstraintRefusesWithItsMessageOnce) {
  const std::string generic = Message(ERR_CONSTRAINT_FAILED);
  ASSERT_EQ(Add("KVQRECORD_X",
                tabcore::ExprBuilder::Envelope("Qty must be positive", 0, false, Parse("Qty > 0"))),
            ERR_NONE);
  EXPECT_EQ(Insert(5), ERR_NONE);
  EXPECT_EQ(Insert(0), ERR_CONSTRAINT_FAILED);
  EXPECT_EQ(ds->GetErrorString(ERR_CONSTRAINT_FAILED, nullptr), ERR_NONE);  // hands out nothing
  EXPECT_EQ(Message(ERR_CONSTRAINT_FAILED), "Qty must be positive");
  EXPECT_EQ(Message(ERR_CONSTRAINT_FAILED), generic);  // handed out once
  EXPECT_EQ(ds->liveRecordCount, 1u);
  ASSERT_EQ(ds->SetPropA(DSPROP_CONSTRAINTS_DISABLED, 1), ERR_NONE);
  EXPECT_EQ(Insert(0), ERR_NONE);
}

// A block that does not compile yet (it names fields the dataset does not have) is kept, out of
// force, and comes into force with its required flag once added fields let it compile.
TEST_F(Constraints, ABlockThatDoesNotCompileIsKeptOutOfForceUntilItsFieldsCome) {
  tabcore::ExprBuilder b;
  std::vector<uint8_t> five;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Binary(EXPR_OP_ASSIGN, b.Int32(5), b.Field("Extra")), &five, &error));
  ASSERT_EQ(Add("KVQRECORD_X",
                tabcore::ExprBuilder::Envelope("no note", 0, false, Parse("Note > 0"))),
            ERR_NONE);
  ASSERT_EQ(Add("KVQDOMAIN_X",
                tabcore::ExprBuilder::Envelope("", 5, true, Parse("Note < 100"))),
            ERR_NONE);
  ASSERT_EQ(Add("KVQDEFAULT_X", tabcore::ExprBuilder::Envelope("", 4, false, five)), ERR_NONE);
  char* name = nullptr;
  ASSERT_EQ(ds->GetOptParameter(3, 0, &name, nullptr, nullptr, nullptr), ERR_NONE);  // all kept
  EXPECT_STREQ(name, "KVQDEFAULT_X");
  EXPECT_EQ(Insert(1), ERR_NONE);  // nothing in force

  DSFLDDesc extra = Field("Extra", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  EXPECT_EQ(Insert(2), ERR_NONE);  // "Note" is still missing
  Cursor c(ds);
  std::vector<unsigned char> record(c->recordSize);
  ASSERT_EQ(c->InitRecord(record.data()), ERR_NONE);
  int32_t got = 0;
  int blank = 1;
  c->GetField(record.data(), 4, &got, &blank);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(got, 5);  // the default is in force

  DSFLDDesc note = Field("Note", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&note), ERR_NONE);
  EXPECT_NE(ds->fieldDescs[4].attributes & 0x04u, 0u);  // required, from the envelope
  EXPECT_EQ(Insert(3), ERR_CONSTRAINT_FAILED);           // Note is blank: not above 0
  EXPECT_EQ(Message(ERR_CONSTRAINT_FAILED), "no note");
  std::vector<unsigned char> noted = ds.Buffer();
  const int32_t three = 3, big = 200;
  ds->PutField(noted.data(), 1, &three);
  ds->PutField(noted.data(), 5, &big);
  EXPECT_EQ(ds->InsertRecord(noted.data(), nullptr), ERR_CONSTRAINT_FAILED);
  Cursor wider(ds);
  EXPECT_EQ(wider->VerifyField(5, &big), ERR_CONSTRAINT_FAILED);
  ds->PutField(noted.data(), 5, &three);
  EXPECT_EQ(ds->InsertRecord(noted.data(), nullptr), ERR_NONE);
}

TEST_F(Constraints, FieldConstraintsVerifyFieldAndRequired) {
  ASSERT_EQ(Add("KVQDOMAIN_X",
                tabcore::ExprBuilder::Envelope("no quantity", 1, true, Parse("Qty > 0"))),
            ERR_NONE);
  EXPECT_NE(ds->fieldDescs[0].attributes & 0x04u, 0u);  // required from the envelope
  Cursor c(ds);
  int32_t good = 3, bad = -1;
  EXPECT_EQ(c->VerifyField(1, &good), ERR_NONE);
  EXPECT_EQ(c->VerifyField(1, &bad), ERR_CONSTRAINT_FAILED);
  EXPECT_EQ(Message(ERR_CONSTRAINT_FAILED), "no quantity");
  EXPECT_EQ(c->VerifyField(1, nullptr), ERR_CONSTRAINT_FAILED);  // a blank is not above 0
  EXPECT_EQ(c->VerifyField(2, nullptr), ERR_NONE);                // no constraint of its own
  EXPECT_EQ(c->VerifyField(4, &good), ERR_INVALID_PARAMETER);
  std::vector<unsigned char> record(c->recordSize);
  c->InitRecord(record.data());
  EXPECT_EQ(c->InsertRecord(record.data()), ERR_FIELD_REQUIRED);
  ASSERT_EQ(ds->SetPropA(DSPROP_CONSTRAINTS_DISABLED, 1), ERR_NONE);
  EXPECT_EQ(c->VerifyField(1, &bad), ERR_NONE);
}

TEST_F(Constraints, DefaultsInOrderEachSeeingTheOnesBefore) {
  tabcore::ExprBuilder first, second, name;
  std::vector<uint8_t> qty, total, text;
  std::string error;
  ASSERT_TRUE(first.Finish(first.Binary(EXPR_OP_ASSIGN, first.Int32(7), first.Field("Qty")), &qty,
                           &error));
  ASSERT_TRUE(second.Finish(second.Binary(EXPR_OP_ASSIGN,
                                          second.Binary(EXPR_OP_MUL, second.Field("Qty"),
                                                        second.Int32(10)),
                                          second.Field("Total")),
                            &total, &error));
  // A string shorter than the field: taken as far as it goes.
  ASSERT_TRUE(name.Finish(name.Binary(EXPR_OP_ASSIGN, name.String("ab"), name.Field("Name")),
                          &text, &error));
  ASSERT_EQ(Add("KVQDEFAULT_X", tabcore::ExprBuilder::Envelope("", 1, false, qty)), ERR_NONE);
  ASSERT_EQ(Add("KVQDEFAULT_X", tabcore::ExprBuilder::Envelope("", 3, false, total)), ERR_NONE);
  ASSERT_EQ(Add("KVQDEFAULT_X", tabcore::ExprBuilder::Envelope("", 2, false, text)), ERR_NONE);
  Cursor c(ds);
  std::vector<unsigned char> record(c->recordSize, 0xEE);
  ASSERT_EQ(c->InitRecord(record.data()), ERR_NONE);
  int32_t got = 0;
  int blank = 1;
  c->GetField(record.data(), 1, &got, &blank);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(blank, 0);
  c->GetField(record.data(), 3, &got, &blank);
  EXPECT_EQ(got, 70);
  char stored[11] = {};
  c->GetField(record.data(), 2, stored, &blank);
  EXPECT_EQ(std::string(stored, 11), std::string("ab") + std::string(9, '\0'));
  // Adding a field compiles them again, against the new layout.
  DSFLDDesc extra = Field("Extra", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  Cursor wider(ds);
  std::vector<unsigned char> longer(wider->recordSize);
  ASSERT_EQ(wider->InitRecord(longer.data()), ERR_NONE);
  wider->GetField(longer.data(), 3, &got, &blank);
  EXPECT_EQ(got, 70);
}

// A default that is a bare constant fills its field with the constant's value in the field's
// own type; a constant the field's type cannot hold exactly is refused and fills nothing.
TEST(ConstantDefaults, FillInTheFieldsOwnTypeOrAreRefused) {
  using Make = tabcore::ExprBuilder::Node (*)(tabcore::ExprBuilder&);
  struct Case {
    const char* name;
    uint32_t field;
    Make constant;
    DSStatus status;
    const char* filled;  // the field's value after InitRecord as text; "-" for a blank
  } cases[] = {
      {"int32 into float", 1, [](tabcore::ExprBuilder& b) { return b.Int32(7); }, ERR_NONE, "7"},
      {"int16 into float", 1, [](tabcore::ExprBuilder& b) { return b.Int16(-3); }, ERR_NONE, "-3"},
      {"float into float", 1, [](tabcore::ExprBuilder& b) { return b.Float(0.5); }, ERR_NONE, "0.5"},
      {"int32 into bcd", 2, [](tabcore::ExprBuilder& b) { return b.Int32(7); }, ERR_NONE, "7.00"},
      {"negative int32 into bcd", 2, [](tabcore::ExprBuilder& b) { return b.Int32(-123456); },
       ERR_NONE, "-123456.00"},
      {"int32 with more digits than bcd(8,2) holds", 2,
       [](tabcore::ExprBuilder& b) { return b.Int32(1234567); }, ERR_INVALID_PARAMETER, "-"},
      {"float into bcd", 2, [](tabcore::ExprBuilder& b) { return b.Float(2.5); }, ERR_NONE, "2.50"},
      {"float 0.1 into bcd", 2, [](tabcore::ExprBuilder& b) { return b.Float(0.1); }, ERR_NONE,
       "0.10"},
      {"float with more decimals than bcd(8,2)", 2,
       [](tabcore::ExprBuilder& b) { return b.Float(0.125); }, ERR_INVALID_PARAMETER, "-"},
      {"int32 into int32", 3, [](tabcore::ExprBuilder& b) { return b.Int32(7); }, ERR_NONE, "7"},
      {"float into int32", 3, [](tabcore::ExprBuilder& b) { return b.Float(2.0); },
       ERR_INVALID_PARAMETER, "-"},
      {"string into int32", 3, [](tabcore::ExprBuilder& b) { return b.String("abc"); },
       ERR_INVALID_PARAMETER, "-"},
      {"int32 into int16", 5, [](tabcore::ExprBuilder& b) { return b.Int32(7); },
       ERR_INVALID_PARAMETER, "-"},
      {"string into string", 4, [](tabcore::ExprBuilder& b) { return b.String("ab"); }, ERR_NONE,
       "ab"},
      {"string into float", 1, [](tabcore::ExprBuilder& b) { return b.String("7"); },
       ERR_INVALID_PARAMETER, "-"},
  };
  // A field of a record buffer as text.
  auto show = [](DSBASE* ds, const unsigned char* record, uint32_t field) -> std::string {
    const DSFLDDesc& desc = ds->fieldDescs[field - 1];
    if (record[desc.nullOffset] != BLANK_NONE) return "-";
    const unsigned char* value = record + desc.offset;
    char text[64] = {};
    switch (desc.fieldType) {
      case FLDTYPE_FLOAT: {
        double d;
        memcpy(&d, value, sizeof d);
        snprintf(text, sizeof text, "%.17g", d);
        return text;
      }
      case FLDTYPE_BCD: {  // precision 8, scale 2: six integer digits, two decimals
        std::string digits;
        for (uint32_t i = 0; i < 8; ++i)
          digits += static_cast<char>('0' + ((value[2 + i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F));
        EXPECT_EQ(value[0], 8);
        EXPECT_EQ(value[1] & 0x3F, 2);
        std::string whole = digits.substr(0, 6);
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        return ((value[1] & 0x80) != 0 ? "-" : "") + whole + "." + digits.substr(6);
      }
      case FLDTYPE_INT32: {
        int32_t i;
        memcpy(&i, value, sizeof i);
        return std::to_string(i);
      }
      case FLDTYPE_INT16: {
        int16_t i;
        memcpy(&i, value, sizeof i);
        return std::to_string(i);
      }
      default:
        return reinterpret_cast<const char*>(value);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset one{Field("F", FLDTYPE_FLOAT), Field("B", FLDTYPE_BCD, 8, 2),
                Field("I", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 10),
                Field("H", FLDTYPE_INT16)};
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    ASSERT_TRUE(b.Finish(c.constant(b), &block, &error));
    const std::vector<uint8_t> envelope = tabcore::ExprBuilder::Envelope("", c.field, false, block);
    EXPECT_EQ(one->AddOptParameter(0, "KVQDEFAULT_X", kBlockType,
                                   static_cast<uint32_t>(envelope.size()), envelope.data()),
              c.status);
    DSProps props;
    one->GetProps(&props);
    const uint32_t kept = props.optParamCount;  // the record is packed
    EXPECT_EQ(kept, c.status == ERR_NONE ? 1u : 0u);  // a refused one is not kept
    Cursor cursor(one);
    std::vector<unsigned char> record(cursor->recordSize, 0xEE);
    ASSERT_EQ(cursor->InitRecord(record.data()), ERR_NONE);
    EXPECT_EQ(show(one.get(), record.data(), c.field), c.filled);
  }
}

TEST_F(Constraints, ExpressionFiltersAndLocate) {
  for (int32_t q : {1, 5, 9, 12, 3, 20})
    ASSERT_EQ(Insert(q), ERR_NONE);
  Cursor c(ds);
  const std::vector<uint8_t> big = Parse("Qty > 4");
  uint32_t id = 0;
  ASSERT_EQ(c->AddFilter(big.data(), static_cast<uint32_t>(big.size()), &id), ERR_NONE);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{5, 9, 12, 20}));
  ASSERT_EQ(Insert(7), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{5, 9, 12, 20, 7}));
  const std::vector<uint8_t> bad = Parse("Missing > 4");
  EXPECT_NE(c->AddFilter(bad.data(), static_cast<uint32_t>(bad.size()), nullptr), ERR_NONE);
  EXPECT_EQ(c->filterCount, 1u);
  // A null expression adds no filter and writes no id, yet succeeds and counts.
  uint32_t none = 99;
  EXPECT_EQ(c->AddFilter(nullptr, 0, &none), ERR_NONE);
  EXPECT_EQ(none, 99u);
  EXPECT_EQ(c->filterCount, 2u);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{5, 9, 12, 20, 7}));

  // Locate: successive matches in the cursor's order, then not found at EOF.
  const std::vector<uint8_t> even = Parse("Qty > 8 AND Qty < 13");
  c->MoveToBOF();
  ASSERT_EQ(c->LocateWithFilter(even.data(), static_cast<uint32_t>(even.size())), ERR_NONE);
  EXPECT_EQ(c.Current(), 9);
  ASSERT_EQ(c->LocateWithFilter(nullptr, 0), ERR_NONE);
  EXPECT_EQ(c.Current(), 12);
  EXPECT_EQ(c->LocateWithFilter(nullptr, 0), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(c->MoveRelative(0), ERR_AT_EOF);

  // A clone compiles the expression filter anew.
  Cursor clone(ds);
  ASSERT_EQ(clone->CloneCursor(c.get()), ERR_NONE);
  EXPECT_EQ(clone.Walk(), (std::vector<int32_t>{5, 9, 12, 20, 7}));
}

// A field added to the dataset changes the record layout under a filtered cursor: the records
// that change afterwards are tested in the new layout, before any rebuild.
TEST_F(Constraints, AnExpressionFilterFollowsChangesAfterAFieldIsAdded) {
  for (int32_t q : {1, 5, 9})
    ASSERT_EQ(Insert(q), ERR_NONE);
  Cursor c(ds);
  const std::vector<uint8_t> big = Parse("Qty > 4 AND Name = 'x'");
  ASSERT_EQ(c->AddFilter(big.data(), static_cast<uint32_t>(big.size()), nullptr), ERR_NONE);
  DSFLDDesc extra = Field("Extra", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  ASSERT_EQ(Insert(7), ERR_NONE);
  ASSERT_EQ(Insert(2), ERR_NONE);
  ASSERT_EQ(Insert(8, "y"), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{5, 9, 7}));
  std::vector<unsigned char> record = ds.Buffer();
  ASSERT_EQ(ds->GetRecord(1, record.data()), ERR_NONE);
  const int32_t six = 6;
  ds->PutField(record.data(), 1, &six);
  ASSERT_EQ(ds->ModifyRecord(1, record.data(), nullptr), ERR_NONE);
  EXPECT_EQ(c.Walk(), (std::vector<int32_t>{6, 5, 9, 7}));
}

// A locate filter given before a field was added reads the records in the layout they have
// since: the new field's first byte stands where Qty's blank indicator stood, and a blank Qty
// makes the comparison blank.
TEST_F(Constraints, ALocateFilterFollowsTheLayoutAfterAFieldIsAdded) {
  ASSERT_EQ(Insert(9), ERR_NONE);
  Cursor c(ds);
  const std::vector<uint8_t> small = Parse("Qty < 13");
  ASSERT_EQ(c->LocateWithFilter(small.data(), static_cast<uint32_t>(small.size())), ERR_NONE);
  EXPECT_EQ(c.Current(), 9);
  DSFLDDesc extra = Field("Extra", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&extra), ERR_NONE);
  for (const int32_t qty : {20, 10}) {
    std::vector<unsigned char> record = ds.Buffer();
    const int32_t one = 1;
    ds->PutField(record.data(), 1, &qty);
    ds->PutField(record.data(), 4, &one);
    ASSERT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_NONE);
  }
  ASSERT_EQ(c->LocateWithFilter(nullptr, 0), ERR_NONE);
  EXPECT_EQ(c.Current(), 10);
}

// A shortage while AddField compiles the constraints again never switches one off: whichever
// allocation fails, the constraints judge the next records in the layout they then have. A record
// they pass is never refused for a shortage while they compile again: that is ERR_NO_MEMORY.
TEST(ConstraintsShortOfMemory, AddFieldLeavesEveryConstraintInForce) {
  const std::vector<uint8_t> record =
      tabcore::ExprBuilder::Envelope("too small", 0, false, Parse("Qty > 0"));
  const std::vector<uint8_t> field =
      tabcore::ExprBuilder::Envelope("no name", 2, false, Parse("Name <> 'x'"));
  // The two constraints, then AddField with allocation k failing; whether it failed.
  auto build = [&](Dataset& ds, uint64_t k) {
    for (const std::vector<uint8_t>* block : {&record, &field})
      EXPECT_EQ(ds->AddOptParameter(0, "KVQRECORD_X", kBlockType,
                                    static_cast<uint32_t>(block->size()), block->data()),
                ERR_NONE);
    DSFLDDesc extra = Field("Extra", FLDTYPE_INT32);
    BlockFaultInjector::Arm(k);
    const DSStatus added = ds->AddField(&extra);
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    EXPECT_TRUE(added == ERR_NONE || added == ERR_NO_MEMORY) << added;
    return fired;
  };
  auto insert = [](Dataset& ds, int32_t qty, const char* name) {
    std::vector<unsigned char> buffer = ds.Buffer();
    const int32_t one = 1;
    ds->PutField(buffer.data(), 1, &qty);
    char text[11] = {};
    strncpy(text, name, 10);
    ds->PutField(buffer.data(), 2, text);
    if (ds->fieldCount == 3) ds->PutField(buffer.data(), 3, &one);
    return ds->InsertRecord(buffer.data(), nullptr);
  };
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    Dataset ds{Field("Qty", FLDTYPE_INT32), Field("Name", FLDTYPE_STRING, 10)};
    const bool fired = build(ds, k);
    EXPECT_EQ(insert(ds, 0, "a"), ERR_CONSTRAINT_FAILED);
    EXPECT_EQ(insert(ds, 1, "x"), ERR_CONSTRAINT_FAILED);
    EXPECT_EQ(insert(ds, 1, "a"), ERR_NONE);
    Cursor c(ds);
    const char x[11] = "x";
    EXPECT_EQ(c->VerifyField(2, x), ERR_CONSTRAINT_FAILED);
    for (uint64_t j = 1;; ++j) {
      Dataset again{Field("Qty", FLDTYPE_INT32), Field("Name", FLDTYPE_STRING, 10)};
      build(again, k);
      BlockFaultInjector::Arm(j);
      const DSStatus status = insert(again, 1, "a");
      const bool ranShort = BlockFaultInjector::Fired();
      BlockFaultInjector::Disarm();
      EXPECT_EQ(status, ranShort ? ERR_NO_MEMORY : ERR_NONE) << "insert allocation " << j;
      if (!ranShort || ::testing::Test::HasFailure()) break;
    }
    if (!fired || ::testing::Test::HasFailure()) break;
  }
}

}  // namespace
