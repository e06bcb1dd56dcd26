// RecsEqual, the comparison of two stored records, and the change count built on it.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "changelog/changelog_support.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::Load;
using testsupport::ModifyInt;
using Buffer = std::vector<unsigned char>;

// The "calculated" case shows that a difference in this field is not flagged, and the records
// still compare equal.
DSFLDDesc Calculated() {
  DSFLDDesc desc = Field("calc", FLDTYPE_INT32);
  desc.calculated = 1;
  return desc;
}

// A text value padded to the field's 9 bytes: PutField copies the field's whole length.
std::string Text(const char* text) {
  std::string padded(text);
  // Resizing pads with zero bytes. A text longer than nine characters would be cut to nine.
  padded.resize(9, '\0');
  return padded;
}

// Field numbers start at 1 and follow the order of the fields in ds. kFields equals kCalc, which
// is 7, the field count, and sizes the flag arrays.
enum : uint32_t { kInt = 1, kText, kBlob, kVarBytes, kFloat10, kBcd, kCalc, kFields = kCalc };

class RecsEqual : public ::testing::Test {
 protected:
  // One field of each kind that the comparison handles, plus a calculated one.
  Dataset ds{Field("i", FLDTYPE_INT32),
             Field("t", FLDTYPE_STRING, 8),
             Field("b", FLDTYPE_BLOB),
             Field("v", FLDTYPE_VARBYTES, 6),
             Field("f", FLDTYPE_FLOAT10),
             Field("d", FLDTYPE_BCD, 10, 2),
             Calculated()};

  // A record buffer with every field set to its base value.
  Buffer Base() {
    Buffer buffer = ds.Buffer();
    const int32_t i = 5, calc = 1;
    ds->PutField(buffer.data(), kInt, &i);
    ds->PutField(buffer.data(), kText, Text("abc").data());
    ds->PutBlob(buffer.data(), kBlob, 0, "blob", 4);
    // The first two bytes hold the count, 6 here, and the six data bytes follow. The "shorter"
    // case changes only the count to 5.
    const unsigned char v[8] = {6, 0, 1, 2, 3, 4, 5, 6};
    ds->PutField(buffer.data(), kVarBytes, v);
    const unsigned char f[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ds->PutField(buffer.data(), kFloat10, f);
    const unsigned char d[7] = {10, 2, 0x01, 0x23, 0x45, 0x67, 0x89};
    ds->PutField(buffer.data(), kBcd, d);
    ds->PutField(buffer.data(), kCalc, &calc);
    return buffer;
  }
  // Logging is off while storing, so the stored records add nothing to the change log. Logging is
  // switched back on afterwards. Answers the new record number.
  uint32_t Store(Buffer buffer) {
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    uint32_t rec = 0;
    EXPECT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
    ds->SetPropA(DSPROP_LOG_CHANGES, 1);
    return rec;
  }
  // The outcome and the flags of comparing the base record with a changed one.
  std::string Compare(const std::function<void(Buffer&)>& change, int compareBlobs = 1) {
    // Each call stores a new pair of records, so cases do not share records.
    const uint32_t a = Store(Base());
    Buffer changed = Base();
    change(changed);
    const uint32_t b = Store(changed);
    // Prefilled with -1, so any field whose flag RecsEqual does not write shows as '?'.
    std::vector<int> flags(kFields, -1);
    const int equal = ds->RecsEqual(a, b, compareBlobs, flags.data());
    // The answer is the verdict followed by one character per field: '=' for flag 1 and 'x' for
    // flag 0. For example, "differ x======" means only the int field differs.
    std::string answer = equal != 0 ? "equal " : "differ ";
    for (int flag : flags)
      answer += flag == 1 ? '=' : flag == 0 ? 'x' : '?';
    return answer;
  }
};

TEST_F(RecsEqual, FlagsTheFieldsThatDiffer) {
  struct Case {
    const char* name;
    std::function<void(Buffer&)> change;
    const char* expected;
  } cases[] = {
      {"nothing", [](Buffer&) {}, "equal ======="},
      {"int", [&](Buffer& r) { ds->PutField(r.data(), kInt, std::vector<int32_t>{6}.data()); },
       "differ x======"},
      {"text", [&](Buffer& r) { ds->PutField(r.data(), kText, Text("abd").data()); },
       "differ =x====="},
      {"text blank", [&](Buffer& r) { ds->PutField(r.data(), kText, nullptr); }, "differ =x====="},
      {"blob, other bytes", [&](Buffer& r) { ds->PutBlob(r.data(), kBlob, 0, "blub", 4); },
       "differ ==x===="},
      {"blob, empty", [&](Buffer& r) { ds->PutBlob(r.data(), kBlob, 0, nullptr, 0); },
       "differ ==x===="},
      // A new handle whose BLOB holds the same bytes is the same value.
      {"blob, same bytes", [&](Buffer& r) { ds->PutBlob(r.data(), kBlob, 0, "blob", 4); },
       "equal ======="},
      // Every data byte of a counted value counts, the last ones too; bytes past the count not.
      {"varbytes, last byte",
       [&](Buffer& r) {
         // Only the last of the six data bytes changes, from 6 to 7.
         const unsigned char v[8] = {6, 0, 1, 2, 3, 4, 5, 7};
         ds->PutField(r.data(), kVarBytes, v);
       },
       "differ ===x==="},
      {"varbytes, shorter",
       [&](Buffer& r) {
         // The data bytes are the same, but the count drops from 6 to 5, so the value loses its
         // last byte.
         const unsigned char v[8] = {5, 0, 1, 2, 3, 4, 5, 6};
         ds->PutField(r.data(), kVarBytes, v);
       },
       "differ ===x==="},
      {"float10, last byte",
       [&](Buffer& r) {
         const unsigned char f[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
         ds->PutField(r.data(), kFloat10, f);
       },
       "differ ====x=="},
      {"bcd",
       [&](Buffer& r) {
         const unsigned char d[7] = {10, 2, 0x01, 0x23, 0x45, 0x67, 0x88};
         ds->PutField(r.data(), kBcd, d);
       },
       "differ =====x="},
      {"calculated",
       [&](Buffer& r) { ds->PutField(r.data(), kCalc, std::vector<int32_t>{2}.data()); },
       "equal ======="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Compare(c.change), c.expected) << c.name;
}

// Both counts are 3, so only the first three data bytes count, and the trailing 4, 5, 6 against 9,
// 9, 9 is ignored. A null flag array is accepted.
TEST_F(RecsEqual, BytesPastTheCountOfACountedValueDoNotCount) {
  Buffer a = Base(), b = Base();
  const unsigned char va[8] = {3, 0, 1, 2, 3, 4, 5, 6}, vb[8] = {3, 0, 1, 2, 3, 9, 9, 9};
  ds->PutField(a.data(), kVarBytes, va);
  ds->PutField(b.data(), kVarBytes, vb);
  EXPECT_EQ(ds->RecsEqual(Store(a), Store(b), 1, nullptr), 1);
}

TEST_F(RecsEqual, TextThatFillsItsFieldIsComparedWithinIt) {
  Buffer a = Base(), b = Base(), c = Base();
  // fieldDescs starts at 0, hence kText - 1. offset is where the field starts in a record buffer.
  const DSFLDDesc& text = ds->fieldDescs[kText - 1];
  memcpy(a.data() + text.offset, "abcdefghi", 9);  // no terminating zero within the field
  memcpy(b.data() + text.offset, "abcdefghi", 9);
  memcpy(c.data() + text.offset, "abcdefghj", 9);
  const uint32_t ra = Store(a), rb = Store(b), rc = Store(c);
  EXPECT_EQ(ds->RecsEqual(ra, rb, 1, nullptr), 1);
  // The two texts differ only in their ninth byte, so the comparison reaches the end of the field.
  EXPECT_EQ(ds->RecsEqual(ra, rc, 1, nullptr), 0);
}

TEST_F(RecsEqual, BlobsCountAsEqualUnlessCompared) {
  // With compareBlobs 0, different BLOB bytes still give equal, and the BLOB field is flagged
  // equal.
  EXPECT_EQ(Compare([&](Buffer& r) { ds->PutBlob(r.data(), kBlob, 0, "blub", 4); }, 0),
            "equal =======");
}

TEST_F(RecsEqual, UnchangedFieldsOfTheSecondRecordCountAsEqual) {
  const uint32_t a = Store(Base());
  Buffer changed = Base();
  ds->PutField(changed.data(), kInt, std::vector<int32_t>{9}.data());
  ds->PutField(changed.data(), kText, Text("zzz").data());
  const uint32_t b = Store(changed);
  // Marks field kInt of stored record b as unchanged. Its stored value differs (5 against 9), yet
  // its flag below is 1.
  ds->PutBlank(nullptr, b, kInt, BLANK_UNCHANGED);
  std::vector<int> flags(kFields);
  // The result is 0 because the text field still differs.
  EXPECT_EQ(ds->RecsEqual(a, b, 1, flags.data()), 0);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(ds->RecsEqual(b, a, 1, nullptr), 0);  // only the second record's marks count
  // 99 is not a record this test stored. The answer is 0, and every flag is cleared to 0.
  EXPECT_EQ(ds->RecsEqual(a, 99, 1, flags.data()), 0);
  EXPECT_EQ(flags, std::vector<int>(kFields, 0));
}

uint32_t ChangeCount(Dataset& ds) {
  // Starts at 99, so a count that GetPropA leaves unwritten shows up in the result.
  uint32_t count = 99;
  EXPECT_EQ(ds->GetPropA(DSPROP_CHANGE_COUNT, &count), ERR_NONE);
  return count;
}

TEST(ChangeCount, CountsEffectiveChangesOnly) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  EXPECT_EQ(ChangeCount(ds), 0u);
  Load(ds, {1, 2, 3});
  EXPECT_EQ(ChangeCount(ds), 0u);

  uint32_t rec = 0;
  ASSERT_EQ(ModifyInt(ds, 1, 10, &rec), ERR_NONE);
  EXPECT_EQ(ChangeCount(ds), 1u);
  // The value goes back to 1, which is the original, so the modification chain no longer counts as
  // a change.
  ASSERT_EQ(ModifyInt(ds, rec, 1, &rec), ERR_NONE);  // changed back: no change
  EXPECT_EQ(ChangeCount(ds), 0u);

  ASSERT_EQ(ds.InsertInt(4, &rec), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, rec, 40, &rec), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, rec, 4, &rec), ERR_NONE);
  EXPECT_EQ(ChangeCount(ds), 1u);  // the insert; its modifications fold into it
  ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
  EXPECT_EQ(ChangeCount(ds), 0u);  // inserted and deleted again
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  // Deleting a loaded record is one effective change.
  EXPECT_EQ(ChangeCount(ds), 1u);
}

TEST(ChangeCount, ABlobRewrittenWithTheSameBytesIsNoChange) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)});
  std::vector<unsigned char> buffer = ds.Buffer();
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, "y", 1), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  // Inserted with logging off, so the stored BLOB holding "y" is not itself a change.
  ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);

  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, "y", 1), ERR_NONE);  // a new handle, the same byte
  ASSERT_EQ(ds->ModifyRecord(1, buffer.data(), nullptr), ERR_NONE);
  // The new BLOB handle holds the same byte, so the modification is not counted.
  EXPECT_EQ(ChangeCount(ds), 0u);
  // The undo removes that modification before the modification to "z" is made.
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, "z", 1), ERR_NONE);
  ASSERT_EQ(ds->ModifyRecord(1, buffer.data(), nullptr), ERR_NONE);
  EXPECT_EQ(ChangeCount(ds), 1u);
  // A null count pointer is accepted and still answers ERR_NONE.
  EXPECT_EQ(ds->GetPropA(DSPROP_CHANGE_COUNT, nullptr), ERR_NONE);
}

}  // namespace
