// Field descriptors and the record layout: Create, AddField, GetFieldDescs, GetProps.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;

// Three fields lay out as 2 + 11 + 8 = 21 value bytes at offsets 0, 2 and 13, a width-10 string
// taking one byte more than its width. The three one-byte indicators follow at 21, 22 and 23, so a
// record is 24 bytes.
TEST(Layout, ValuesPackedThenOneIndicatorPerField) {
  Dataset ds(
      {Field("a", FLDTYPE_INT16), Field("s", FLDTYPE_STRING, 10), Field("f", FLDTYPE_FLOAT)});
  DSFLDDesc descs[3];
  ASSERT_EQ(ds->GetFieldDescs(descs), ERR_NONE);
  const uint32_t lengths[] = {2, 11, 8}, offsets[] = {0, 2, 13}, nulls[] = {21, 22, 23};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(descs[k].length, lengths[k]);
    EXPECT_EQ(descs[k].offset, offsets[k]);
    EXPECT_EQ(descs[k].nullOffset, nulls[k]);
  }
  EXPECT_EQ(ds->valuesSize, 21u);
  EXPECT_EQ(ds->recordSize, 24u);
}

// One layout case: the declared type, width and length, the status Create must answer, and on
// success the length and width the laid-out descriptor must carry.
struct LengthCase {
  uint32_t type, width, length;  // as declared
  DSStatus status;
  uint32_t wantLength, wantWidth;
};

TEST(Layout, LengthAndWidthByType) {
  // A string takes width + 1 bytes, and given a length it reports width length - 1. VARBYTES and
  // UNICODE with a width take width + 2. VARBYTES and BCD declared with no width still lay out, in
  // 2 and 34 bytes, and report width 1. The BCD lengths fit (width + 1) / 2 + 2: 32 gives 18, 5
  // gives 5 and 64 gives 34. Type 77 is accepted only with a length, and its length 259 is refused
  // just as VARBYTES width 257 is.
  const LengthCase cases[] = {
      {FLDTYPE_STRING, 5, 21, ERR_NONE, 21, 20},  // a given length wins
      {FLDTYPE_STRING, 10, 0, ERR_NONE, 11, 10},
      {FLDTYPE_STRING, 0, 0, ERR_INVALID_PARAMETER, 0, 0},
      {FLDTYPE_BYTES, 0, 7, ERR_NONE, 7, 7},
      {FLDTYPE_BYTES, 0, 0, ERR_INVALID_PARAMETER, 0, 0},
      {FLDTYPE_BCD, 32, 0, ERR_NONE, 18, 32},
      {FLDTYPE_BCD, 0, 0, ERR_NONE, 34, 1},
      {FLDTYPE_BCD, 5, 0, ERR_NONE, 5, 5},
      {FLDTYPE_VARBYTES, 256, 0, ERR_NONE, 258, 256},
      {FLDTYPE_VARBYTES, 257, 0, ERR_INVALID_FIELD_TYPE, 0, 0},
      {FLDTYPE_VARBYTES, 0, 0, ERR_NONE, 2, 1},
      {FLDTYPE_UNICODE, 40, 0, ERR_NONE, 42, 40},
      {FLDTYPE_INT8, 0, 0, ERR_NONE, 2, 1},
      {FLDTYPE_BOOL8, 0, 0, ERR_NONE, 2, 1},
      {FLDTYPE_FLOAT10, 0, 0, ERR_NONE, 10, 1},
      {FLDTYPE_INT64, 0, 99, ERR_NONE, 8, 1},  // fixed types ignore the caller's length
      {FLDTYPE_BLOB, 0, 0, ERR_NONE, 4, 0},    // a BLOB keeps width 0
      {77, 0, 0, ERR_INVALID_FIELD_TYPE, 0, 0},
      {77, 0, 6, ERR_NONE, 6, 1},
      {77, 0, 259, ERR_INVALID_FIELD_TYPE, 0, 0},
      {FLDTYPE_STRING, 0xFFFFFFFF, 0, ERR_INVALID_FIELD_TYPE, 0, 0},
      {FLDTYPE_BCD, 64, 0, ERR_NONE, 34, 64},  // the precision a BCD value's first byte holds
      {FLDTYPE_BCD, 65, 0, ERR_INVALID_PARAMETER, 0, 0},
      {FLDTYPE_BCD, 512, 0, ERR_INVALID_PARAMETER, 0, 0},  // would be stored cut to 8 bits
      {FLDTYPE_BCD, 0xFFFFFFFF, 0, ERR_INVALID_PARAMETER, 0, 0},
  };
  // Each case starts from a new dataset, so a refused Create leaves nothing behind for the next
  // case.
  for (const LengthCase& c : cases) {
    Dataset ds;
    DSFLDDesc desc = Field("x", c.type, c.width);
    // Whatever length Field gave is replaced by the case's own. A zero length lets the layout
    // derive one from the type and width.
    desc.length = c.length;
    // Type and width are streamed with each failure so the failing row of the table can be found.
    EXPECT_EQ(ds->Create(1, &desc, nullptr), c.status) << c.type << "/" << c.width;
    if (c.status != ERR_NONE) {
      EXPECT_EQ(ds->creationState, -1);  // failed creation leaves the dataset not created
      EXPECT_EQ(ds->fieldCount, 0u);
      continue;
    }
    DSFLDDesc got;
    ds->GetFieldDescs(&got);
    EXPECT_EQ(got.length, c.wantLength) << c.type << "/" << c.width;
    EXPECT_EQ(got.width, c.wantWidth) << c.type << "/" << c.width;
    // The descriptor the layout gave lays out alike again (as another dataset copying this one's
    // fields, a delta for one, does).
    Dataset again;
    ASSERT_EQ(again->Create(1, &got, nullptr), ERR_NONE) << c.type << "/" << c.width;
    EXPECT_EQ(again->fieldDescs[0].length, c.wantLength) << c.type << "/" << c.width;
    EXPECT_EQ(again->fieldDescs[0].width, c.wantWidth) << c.type << "/" << c.width;
  }
}

// The subtype alone does not choose the field. The INT64 is passed over, the first INT32 (field
// number 2, counting from 1) is taken, and the second INT32 stays an ordinary field.
TEST(Layout, AutoincrementIsTheFirstFourByteFieldOfSubtype29) {
  DSFLDDesc wide = Field("wide", FLDTYPE_INT64), first = Field("first", FLDTYPE_INT32),
            second = Field("second", FLDTYPE_INT32);
  wide.subType = first.subType = second.subType = FLDSUBTYPE_AUTOINC;
  Dataset ds({wide, first, second});
  EXPECT_EQ(ds->autoincField, 2u);
  // Starting at 7 shows that GetPropA wrote the 0. With an autoincrement field the flag reads as
  // not disabled.
  uint32_t disabled = 7;
  ASSERT_EQ(ds->GetPropA(DSPROP_AUTOINC_DISABLED, &disabled), ERR_NONE);
  EXPECT_EQ(disabled, 0u);
}

// Forcing creationState to 1 makes the dataset look created. A second Create then answers ERR_NONE
// and only sets the state to 0, keeping the one field and the name the helper created it with
// instead of the two fields and the name passed here.
TEST(Layout, CreateTwiceChangesNothingButTheState) {
  Dataset ds({Field("a", FLDTYPE_INT32)});
  ds->creationState = 1;
  DSFLDDesc other[2] = {Field("x", FLDTYPE_INT16), Field("y", FLDTYPE_INT16)};
  EXPECT_EQ(ds->Create(2, other, "other"), ERR_NONE);
  EXPECT_EQ(ds->creationState, 0);
  EXPECT_EQ(ds->fieldCount, 1u);
  DSProps props;
  ds->GetProps(&props);
  EXPECT_STREQ(props.name, "test");
}

// Filling props with 0xAB first means any byte GetProps leaves alone would break the memcmp. On a
// fresh dataset every byte, padding included, must read zero except bookmarkSize, which is 20 even
// before Create.
TEST(Layout, PropsOfAFreshAndACreatedDataset) {
  Dataset fresh;
  DSProps props;
  memset(&props, 0xAB, sizeof props);
  ASSERT_EQ(fresh->GetProps(&props), ERR_NONE);
  DSProps expected;
  memset(&expected, 0, sizeof expected);
  expected.bookmarkSize = 20;
  EXPECT_EQ(memcmp(&props, &expected, sizeof props), 0);

  std::string longName(300, 'n');
  DSFLDDesc desc = Field("a", FLDTYPE_INT32);
  ASSERT_EQ(fresh->Create(1, &desc, longName.c_str()), ERR_NONE);
  fresh->GetProps(&props);
  EXPECT_EQ(strlen(props.name), 260u);  // cut to 260 characters
  EXPECT_EQ(uint32_t{props.fieldCount}, 1u);  // packed: read by value
  // Five bytes: four for the INT32 value and one for its indicator.
  EXPECT_EQ(uint32_t{props.recordSize}, 5u);
  EXPECT_EQ(uint32_t{props.bookmarkSize}, 20u);
}

// AddField grows a dataset created with no fields one field at a time. Each field adds its value
// length plus one indicator byte.
TEST(Layout, AddFieldBuildsAShapeAndRefusesBadOnes) {
  Dataset ds;
  ASSERT_EQ(ds->Create(0, nullptr, nullptr), ERR_NONE);
  DSFLDDesc a = Field("a", FLDTYPE_INT32), s = Field("s", FLDTYPE_STRING, 10);
  EXPECT_EQ(ds->AddField(nullptr), ERR_INVALID_PARAMETER);
  ASSERT_EQ(ds->AddField(&a), ERR_NONE);
  ASSERT_EQ(ds->AddField(&s), ERR_NONE);
  // 4 + 11 value bytes for the INT32 and the width-10 string, then one indicator for each field.
  EXPECT_EQ(ds->recordSize, 4u + 11u + 2u);

  // Each refused descriptor breaks one rule: an empty name, a name already used, a string with no
  // width, VARBYTES wider than 256, or BCD wider than 64.
  DSFLDDesc unnamed = Field("", FLDTYPE_INT32), twin = Field("a", FLDTYPE_INT16),
            bad = Field("bad", FLDTYPE_STRING), big = Field("big", FLDTYPE_VARBYTES, 257),
            wide = Field("wide", FLDTYPE_BCD, 65);
  EXPECT_EQ(ds->AddField(&unnamed), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->AddField(&twin), ERR_NAME_NOT_UNIQUE);
  EXPECT_EQ(ds->AddField(&bad), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->AddField(&big), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(ds->AddField(&wide), ERR_INVALID_PARAMETER);
  // Refused fields leave the shape as it was.
  EXPECT_EQ(ds->fieldCount, 2u);
  EXPECT_EQ(ds->recordSize, 17u);
  DSFLDDesc descs[2];
  ds->GetFieldDescs(descs);
  // The string still starts right after the INT32. Its indicator is the second one after the 15
  // value bytes, so it sits at 16.
  EXPECT_EQ(descs[1].offset, 4u);
  EXPECT_EQ(descs[1].nullOffset, 16u);

  // Names compare case-sensitively.
  DSFLDDesc upper = Field("A", FLDTYPE_INT16);
  EXPECT_EQ(ds->AddField(&upper), ERR_NONE);
}

// A name that fills desc.name with no zero byte is still accepted. The stored copy reads back as
// 31 characters, so it is terminated instead of running past its array.
TEST(Layout, NameWithoutTerminatorIsReadWithinItsArray) {
  Dataset ds;
  DSFLDDesc desc = Field("", FLDTYPE_INT32);
  memset(desc.name, 'q', sizeof desc.name);  // no terminating zero
  ASSERT_EQ(ds->AddField(&desc), ERR_NONE);
  EXPECT_EQ(strlen(ds->fieldDescs[0].name), 31u);
}

// Records stored before AddField keep their first field's value and show the new field as a null
// blank.
TEST(Layout, AddFieldToADatasetWithRecordsReadsBlank) {
  Dataset ds({Field("a", FLDTYPE_INT32)});
  for (int32_t v = 1; v <= 3; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  const uint32_t before = ds->recordSize;
  DSFLDDesc s = Field("s", FLDTYPE_STRING, 7);
  ASSERT_EQ(ds->AddField(&s), ERR_NONE);
  // 7 + 1 value bytes for a width-7 string, plus its indicator byte.
  EXPECT_EQ(ds->recordSize, before + 8 + 1);
  for (uint32_t rec = 1; rec <= 3; ++rec) {
    int blank = 0;
    char value[8];
    ASSERT_EQ(ds->GetField(rec, 2, value, &blank), ERR_NONE);
    EXPECT_EQ(blank, BLANK_NULL);
    EXPECT_EQ(ds.IntAt(rec), static_cast<int32_t>(rec));
  }
  // And the store keeps working with the new shape.
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t v = 9;
  ds->PutField(buffer.data(), 1, &v);
  // Five letters, two written zeros and the literal's terminator make exactly the 8 bytes the
  // field holds.
  ds->PutField(buffer.data(), 2, "hello\0\0");
  uint32_t rec = 0;
  ASSERT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
  char value[8] = {};
  int blank = 1;
  ds->GetField(rec, 2, value, &blank);
  EXPECT_STREQ(value, "hello");
  EXPECT_EQ(blank, 0);
}

// Adding a field lays the list out again: the fields already there keep their lengths, those
// declared without a width (laid out in 2 or 34 bytes, width then 1) too, and so their records.
TEST(Layout, AddFieldKeepsTheLengthsOfTheFieldsThere) {
  // Counting from 1, the fields are numbered a, v, b, u, s, which are the numbers the puts below
  // use.
  Dataset ds({Field("a", FLDTYPE_INT32), Field("v", FLDTYPE_VARBYTES), Field("b", FLDTYPE_BCD),
              Field("u", FLDTYPE_UNICODE), Field("s", FLDTYPE_STRING, 3)});
  const uint8_t digit[3] = {1, 0, 0x70};  // a 1-digit BCD 7
  std::vector<std::vector<unsigned char>> records;
  for (int32_t v = 1; v <= 3; ++v) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &v);
    // Two zero bytes fill the two-byte VARBYTES field declared with no width.
    ds->PutField(buffer.data(), 2, "\0\0");
    ASSERT_EQ(ds->PutField(buffer.data(), 3, digit), ERR_NONE);
    // Field 4, the UNICODE field, is stored as a null blank instead of a value.
    ds->PutBlank(buffer.data(), 0, 4, BLANK_NULL);
    // With its terminator the literal is four bytes, the length of a width-3 string.
    ds->PutField(buffer.data(), 5, "ab\0");
    ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);
    // A copy of each record as written is kept to compare with what the store holds after
    // AddField.
    records.push_back(buffer);
  }
  std::vector<DSFLDDesc> before(ds->fieldDescs, ds->fieldDescs + 5);
  DSFLDDesc n = Field("n", FLDTYPE_INT32);
  ASSERT_EQ(ds->AddField(&n), ERR_NONE);
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(ds->fieldDescs[k].length, before[k].length) << k;
    EXPECT_EQ(ds->fieldDescs[k].offset, before[k].offset) << k;
  }
  std::vector<unsigned char> read = ds.Buffer();
  for (uint32_t rec = 1; rec <= 3; ++rec) {
    ASSERT_EQ(ds->GetRecord(rec, read.data()), ERR_NONE);
    const std::vector<unsigned char>& stored = records[rec - 1];
    // The value bytes end at before[4].offset + before[4].length, which is the old values size.
    // The indicators after them have moved, because the new INT32's value bytes now come first.
    EXPECT_EQ(memcmp(read.data(), stored.data(), before[4].offset + before[4].length), 0) << rec;
    for (uint32_t k = 0; k < 5; ++k)
      EXPECT_EQ(read[ds->fieldDescs[k].nullOffset], stored[before[k].nullOffset]) << rec;
  }
}

}  // namespace
