// Single field values in buffers and stored records, blanks, BCD normalisation and BLOBs.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;

// Field numbers count from 1 for declared fields, so here field 1 is the int32 and field 2 the
// BCD.
TEST(Values, StoredFieldsAndTheStatusByte) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BCD, 6, 1)});
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);

  const uint8_t status = RECSTAT_MODIFIED;
  ASSERT_EQ(ds->PutField(1, 0, &status), ERR_NONE);  // field 0 is the status byte
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_MODIFIED);

  int32_t value = 77;
  // Starts at 9 so that the read must overwrite it; a GetField that left the indicator alone would
  // show as a leftover 9.
  int blank = 9;
  ASSERT_EQ(ds->PutField(1, 1, &value), ERR_NONE);
  value = 0;
  ASSERT_EQ(ds->GetField(1, 1, &value, &blank), ERR_NONE);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(blank, 0);
  // A null source blanks the field. The later read reports BLANK_NULL and writes 0 into value
  // instead of leaving the earlier 77.
  ASSERT_EQ(ds->PutField(1, 1, nullptr), ERR_NONE);
  ASSERT_EQ(ds->GetField(1, 1, &value, &blank), ERR_NONE);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(blank, BLANK_NULL);

  // BCD 123.45 (precision 5, scale 2) stored as precision 6, scale 1: truncated to 123.4.
  const uint8_t source[] = {5, 2, 0x12, 0x34, 0x50};
  // Bytes 0 and 1 carry precision and scale, then two digits per byte. 123.45 (digits 1 2 3 4 5,
  // scale 2) is moved into a field of five integer digits and one decimal. The integer part is
  // padded to 00123, and only the first decimal, 4, survives.
  ASSERT_EQ(ds->PutField(1, 2, source), ERR_NONE);
  uint8_t stored[5] = {};
  ASSERT_EQ(ds->GetField(1, 2, stored, &blank), ERR_NONE);
  const uint8_t expected[] = {6, 1, 0x00, 0x12, 0x34};
  // Only five bytes are compared: two header bytes and three bytes for six digits.
  EXPECT_EQ(memcmp(stored, expected, 5), 0);
  // Too many integer digits: refused, the stored value and indicator stay.
  const uint8_t tooBig[] = {6, 0, 0x12, 0x34, 0x56};  // six integer digits, the field has five
  // With scale 0 all six digits 1 to 6 are integer digits, but the field holds only 6 - 1 = 5 of
  // them.
  EXPECT_EQ(ds->PutField(1, 2, tooBig), ERR_OUT_OF_RANGE);
  ASSERT_EQ(ds->GetField(1, 2, stored, &blank), ERR_NONE);
  EXPECT_EQ(memcmp(stored, expected, 5), 0);
  // A refused put must not blank the field either: the indicator still reads 0.
  EXPECT_EQ(blank, 0);
}

// Record numbers count from 1 and are checked against the slots ever used. A deleted record still
// has its slot, but record 2 was never made.
TEST(Values, BadRecordAndFieldNumbers) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  int32_t value = 0;
  EXPECT_EQ(ds->GetField(1, 1, &value, nullptr), ERR_NONE);  // deleted slots stay readable
  EXPECT_EQ(ds->GetField(2, 1, &value, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->PutField(0, 1, &value), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->GetField(1, 2, &value, nullptr), ERR_OUT_OF_RANGE);  // beyond the fields
  std::vector<unsigned char> buffer = ds.Buffer();
  // Through a buffer, field 0 is refused for both reading and writing, so the status byte can only
  // be reached through a stored record number.
  EXPECT_EQ(ds->GetField(buffer.data(), 0, &value, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->PutField(buffer.data(), 0, &value), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->PutField(buffer.data(), 2, &value), ERR_OUT_OF_RANGE);
  // With a null buffer, PutBlank takes the record number instead, and record 5 does not exist.
  // With a buffer, the record number is 0 and field 3 is past the only field.
  EXPECT_EQ(ds->PutBlank(nullptr, 5, 1, 1), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->PutBlank(buffer.data(), 0, 3, 1), ERR_OUT_OF_RANGE);
}

// Every entry point that takes a record buffer answers ERR_INVALID_PARAMETER for null. The checks
// at the end confirm that none of them had a partial effect.
TEST(Values, MissingRecordBuffersAreRefused) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)});
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(1, &rec), ERR_NONE);
  int32_t value = 7;
  uint32_t length = 99;
  EXPECT_EQ(ds->InsertRecord(nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->ModifyRecord(rec, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->OverWriteRecord(rec, nullptr, 0), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->GetField(nullptr, 1, &value, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->PutField(nullptr, 1, &value), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->GetBlobLen(nullptr, 2, &length), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->GetBlob(nullptr, 2, 0, &value, &length), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->PutBlob(nullptr, 2, 0, &value, 4), ERR_INVALID_PARAMETER);
  // Nothing changed: one record, one log entry, its value as inserted.
  EXPECT_EQ(ds->liveRecordCount, 1u);
  // A refused insert must not use up a record number: after one real insert the next one is still
  // 2.
  EXPECT_EQ(ds->nextRecordNumber, 2u);
  EXPECT_EQ(ds.IntAt(rec), 1);
}

TEST(Values, PutBlankStoresAnyByteAndLeavesTheValue) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  ASSERT_EQ(ds.InsertInt(12), ERR_NONE);
  std::vector<unsigned char> buffer = ds.Buffer();
  // PutBlank takes an int but keeps one byte, so 0x1FF is stored as 0xFF. The test expects the
  // indicator at offset 4, right after the four bytes of the int32.
  ASSERT_EQ(ds->PutBlank(buffer.data(), 0, 1, 0x1FF), ERR_NONE);  // low byte only
  EXPECT_EQ(buffer[4], 0xFF);
  ASSERT_EQ(ds->PutBlank(nullptr, 1, 1, BLANK_UNCHANGED), ERR_NONE);
  int blank = 0;
  // A null value pointer reads only the indicator. The value 12 in the stored record is left
  // untouched by PutBlank.
  EXPECT_EQ(ds->GetField(1, 1, nullptr, &blank), ERR_NONE);
  EXPECT_EQ(blank, BLANK_UNCHANGED);
  EXPECT_EQ(ds.IntAt(1), 12);
}

// BLOB calls work on the handle held in field 2 of this zeroed buffer, so no stored record is
// needed.
class Blobs : public ::testing::Test {
 protected:
  Dataset ds{Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)};
  std::vector<unsigned char> buffer = ds.Buffer();

  std::vector<uint8_t> Read(uint32_t offset = 0) {
    uint32_t length = 0;
    EXPECT_EQ(ds->GetBlobLen(buffer.data(), 2, &length), ERR_NONE);
    // Room for one byte more than the BLOB, so the length GetBlob answers, not the room offered,
    // decides the result. For a 14-byte BLOB read at offset 9, 15 bytes are offered, 5 are copied
    // and the vector is cut to 5.
    std::vector<uint8_t> bytes(length + 1, 0xEE);
    length = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(ds->GetBlob(buffer.data(), 2, offset, bytes.data(), &length), ERR_NONE);
    bytes.resize(length);
    return bytes;
  }
};

// The length is 10 after the first write. Bytes 4 to 6 are overwritten, so it stays 10. A write at
// 8 ends at 11, which extends it. A write at 12 would leave a gap after the end at 11, so it is
// refused. A write at 11 appends, giving 14.
TEST_F(Blobs, WritesAtOffsetsKeepOrExtendTheLength) {
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, three[3] = {0xA, 0xB, 0xC};
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, ten, 10), ERR_NONE);
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 4, three, 3), ERR_NONE);
  EXPECT_EQ(Read(), (std::vector<uint8_t>{0, 1, 2, 3, 0xA, 0xB, 0xC, 7, 8, 9}));
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 8, three, 3), ERR_NONE);
  EXPECT_EQ(Read(), (std::vector<uint8_t>{0, 1, 2, 3, 0xA, 0xB, 0xC, 7, 0xA, 0xB, 0xC}));
  EXPECT_EQ(ds->PutBlob(buffer.data(), 2, 12, three, 3), ERR_OUT_OF_RANGE);
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 11, three, 3), ERR_NONE);  // appends at the end
  EXPECT_EQ(Read(9).size(), 5u);
  EXPECT_TRUE(Read(20).empty());  // beyond the end: nothing copied
  // A write whose end does not fit in 32 bits is refused, never wrapped.
  EXPECT_EQ(ds->PutBlob(buffer.data(), 2, 10, three, 0xFFFFFFFF), ERR_OUT_OF_RANGE);
}

// The caller's length caps the copy: from offset 3 only 4 and 5 are copied, and out[2] keeps its
// 0.
TEST_F(Blobs, ReadLimitedByTheCallersLength) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, data, 6), ERR_NONE);
  uint8_t out[6] = {};
  uint32_t length = 2;
  ASSERT_EQ(ds->GetBlob(buffer.data(), 2, 3, out, &length), ERR_NONE);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 0);
}

TEST_F(Blobs, EmptyBlankAndForeignHandles) {
  const uint8_t data[2] = {1, 2};
  // Length 0 makes an empty BLOB: no length, read as blank, no write at an offset.
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, data, 0), ERR_NONE);
  uint32_t length = 99;
  EXPECT_EQ(ds->GetBlobLen(buffer.data(), 2, &length), ERR_NONE);
  EXPECT_EQ(length, 0u);
  // The empty BLOB leaves the indicator at BLANK_NONE, yet GetBlob still answers ERR_FIELD_BLANK.
  EXPECT_EQ(buffer[ds->fieldDescs[1].nullOffset], BLANK_NONE);
  EXPECT_EQ(ds->GetBlob(buffer.data(), 2, 0, nullptr, nullptr), ERR_FIELD_BLANK);
  EXPECT_EQ(ds->PutBlob(buffer.data(), 2, 1, data, 2), ERR_INVALID_PARAMETER);

  // A null source clears the handle. The status is not checked here.
  ds->PutField(buffer.data(), 2, nullptr);  // blank
  EXPECT_EQ(ds->GetBlob(buffer.data(), 2, 0, nullptr, nullptr), ERR_FIELD_BLANK);

  const uint32_t foreign = 57;  // a handle the store never gave
  // Writes the raw number into the handle field; PutField does not check it. GetBlobLen then
  // refuses the handle and also sets the length back to 0 from 99.
  ds->PutField(buffer.data(), 2, &foreign);
  length = 99;
  EXPECT_EQ(ds->GetBlobLen(buffer.data(), 2, &length), ERR_INVALID_BLOB_HANDLE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ds->GetBlob(buffer.data(), 2, 0, nullptr, nullptr), ERR_INVALID_BLOB_HANDLE);
  EXPECT_EQ(ds->PutBlob(buffer.data(), 2, 1, data, 2), ERR_INVALID_BLOB_HANDLE);

  // Only BLOB fields hold handles.
  EXPECT_EQ(ds->GetBlobLen(buffer.data(), 1, &length), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(ds->PutBlob(buffer.data(), 1, 0, data, 2), ERR_INVALID_FIELD_TYPE);
  // Field 3 does not exist, and that is reported as ERR_OUT_OF_RANGE.
  EXPECT_EQ(ds->GetBlob(buffer.data(), 3, 0, nullptr, nullptr), ERR_OUT_OF_RANGE);
}

// InsertRecord and ModifyRecord both copy the same buffer, so the old and the new version of the
// record hold the same handle.
TEST_F(Blobs, VersionsShareAHandleAndResetClearsTheStore) {
  const uint8_t data[4] = {1, 2, 3, 4}, patch[1] = {9};
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, data, 4), ERR_NONE);
  uint32_t rec = 0, newRec = 0;
  ASSERT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
  ASSERT_EQ(ds->ModifyRecord(rec, buffer.data(), &newRec), ERR_NONE);
  // Writing at an offset changes the BLOB for every version holding the handle.
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 1, patch, 1), ERR_NONE);
  std::vector<unsigned char> old = ds.Buffer();
  // Copies record rec, including its handle, into old. The result is not checked.
  ds->GetRecord(rec, old.data());
  uint8_t out[4];
  uint32_t length = 4;
  ASSERT_EQ(ds->GetBlob(old.data(), 2, 0, out, &length), ERR_NONE);
  EXPECT_EQ(out[1], 9);

  ASSERT_EQ(ds->Reset(), ERR_NONE);
  // Reset forgets every handle, so the copy still held in old no longer resolves.
  EXPECT_EQ(ds->GetBlob(old.data(), 2, 0, out, &length), ERR_INVALID_BLOB_HANDLE);
  uint32_t handle = 0;
  ASSERT_EQ(ds->PutBlob(buffer.data(), 2, 0, data, 4), ERR_NONE);
  ds->GetField(buffer.data(), 2, &handle, nullptr);
  EXPECT_EQ(handle, 1u);  // handles start again after the store is cleared
}

TEST(Values, FldCmpUsesTheDatasetsLocale) {
  Dataset ds({Field("s", FLDTYPE_STRING, 5)});
  // Strings are ordered by letter first and case second: "a" comes before "B", yet also before
  // "A".
  EXPECT_LT(ds->FldCmp(FLDTYPE_STRING, "a", "B", 0, 0), 0);
  EXPECT_LT(ds->FldCmp(FLDTYPE_STRING, "a", "A", 0, 0), 0);  // lower case first
  EXPECT_EQ(ds->FldCmp(FLDTYPE_STRING, "abc", "abc", 0, 0), 0);
  uint32_t one = 1, max = 0xFFFFFFFF;
  // The test pins exact results, not just their signs: 2 for 1 against 0xFFFFFFFF, and -1 when the
  // first pointer is null.
  EXPECT_EQ(ds->FldCmp(FLDTYPE_UINT32, &one, &max, 4, 0), 2);
  EXPECT_EQ(ds->FldCmp(FLDTYPE_INT32, nullptr, &one, 4, 0), -1);
}

}  // namespace
