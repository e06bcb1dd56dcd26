// The packet writer: the worked example byte for byte, type words, prefixes, bitmaps, the rules
// for empty values, the built-in parameters, the slot-skipping rule and DSDATAPACKET's order
// checks and growth.
#include <gtest/gtest.h>

#include "changelog/dslog.h"
#include "packet/format.h"
#include "packet/le.h"
#include "packet/writer.h"
#include "packet_support.h"

namespace {

using testsupport::Blank;
using testsupport::Bytes;
using testsupport::ByteWriter;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::Hex;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::Save;
using testsupport::Text;

// Logging off: records get status 0 and no log entry.
void NoLog(Dataset& ds) {
  // Each byte-exact test calls this before inserting, so rows carry status 0 and no change log
  // entries exist; in the worked example this leaves the dataset-level parameter count at 0x00
  // 0x00.
  ASSERT_EQ(ds->SetPropA(DSPROP_LOG_CHANGES, 0), ERR_NONE);
}

TEST(Writer, WorkedExample) {
  Dataset ds{Field("ID", FLDTYPE_INT32), Field("NAME", FLDTYPE_STRING, 10)};
  NoLog(ds);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(7), Text("Ab")}), ERR_NONE);
  // Layout: a 24-byte header; then each field as a one-byte name length, the name, a four-byte
  // type word, two zero bytes and a two-byte count of the field's parameters; then NAME's WIDTH
  // parameter, the dataset-level count, and the row (status, bitmap, four-byte ID, then "Ab" after
  // a one-byte length prefix).
  const Bytes expected = {
      0xF1, 0xE2, 0xC3, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,  // magic .. size
      0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // counts, flags
      0x02, 'I',  'D',  0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,        // ID
      0x04, 'N',  'A',  'M',  'E',  0x01, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00,  // NAME
      0x05, 'W',  'I',  'D',  'T',  'H',  0x02, 0x00, 0x02, 0x00, 0x0A, 0x00,  // WIDTH 10
      0x00, 0x00,                                                              // no dataset params
      0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 'A',  'b'};                    // the row
  // 12 + 12 header bytes, 11 for ID, 13 for NAME, 12 for WIDTH, 2 for the empty dataset count and
  // 9 for the row add up to 71.
  ASSERT_EQ(expected.size(), 71u);
  EXPECT_EQ(Save(ds.get()), expected);

  Dataset blankName{Field("ID", FLDTYPE_INT32), Field("NAME", FLDTYPE_STRING, 10)};
  NoLog(blankName);
  ASSERT_EQ(InsertValues(blankName.get(), {Int32(7), Blank()}), ERR_NONE);
  // A blank NAME writes no value bytes, so the row loses its prefix byte and 'A' and 'b'.
  Bytes shorter(expected.begin(), expected.end() - 3);
  // Offset 0x3F (63) is the bitmap byte right after the status byte at 62; each field owns two
  // bits, and 0x04 sets the low bit of field 2's pair.
  shorter[0x3F] = 0x04;
  EXPECT_EQ(Save(blankName.get()), shorter);
}

struct TypeCase {
  DSFLDDesc field;
  uint32_t typeWord;
};

TEST(Writer, TypeWordOfEveryFieldType) {
  const TypeCase cases[] = {
      {Field("a", FLDTYPE_STRING, 10), 0x00490001},   {Field("a", FLDTYPE_STRING, 253), 0x00490001},
      {Field("a", FLDTYPE_STRING, 254), 0x00490002},  {Field("a", FLDTYPE_DATE), 0x00060004},
      {Field("a", FLDTYPE_BLOB), 0x004B0004},         {Field("a", FLDTYPE_BOOL16), 0x00030002},
      {Field("a", FLDTYPE_INT16), 0x00010002},        {Field("a", FLDTYPE_INT32), 0x00010004},
      {Field("a", FLDTYPE_FLOAT), 0x00040008},        {Field("a", FLDTYPE_BCD, 10, 2), 0x00050007},
      {Field("a", FLDTYPE_BYTES, 12), 0x000B000C},    {Field("a", FLDTYPE_TIME), 0x00070004},
      {Field("a", FLDTYPE_TIMESTAMP), 0x00080008},    {Field("a", FLDTYPE_UINT16), 0x00020002},
      {Field("a", FLDTYPE_UINT32), 0x00020004},       {Field("a", FLDTYPE_FLOAT10), 0x0004000A},
      {Field("a", FLDTYPE_VARBYTES, 20), 0x004B0001}, {Field("a", FLDTYPE_VARBYTES, 253), 0x004B0002},
      {Field("a", FLDTYPE_INT8), 0x00010001},         {Field("a", FLDTYPE_UINT8), 0x00020001},
      {Field("a", FLDTYPE_BOOL8), 0x00030001},        {Field("a", FLDTYPE_BOOL32), 0x00030004},
      {Field("a", FLDTYPE_INT64), 0x00010008},        {Field("a", FLDTYPE_UINT64), 0x00020008},
      {Field("a", FLDTYPE_UNICODE, 10), 0x004A0001},  {Field("a", FLDTYPE_UNICODE, 253), 0x004A0002},
  };
  for (const TypeCase& c : cases) {
    DSFLDDesc field = c.field;
    Dataset ds;
    ASSERT_EQ(ds->Create(1, &field, "t"), ERR_NONE);
    const Bytes packet = Save(ds.get());
    // The name "a" takes offsets 24 (length) and 25, so the type word starts at 26.
    ASSERT_GE(packet.size(), 24u + 2 + 4);
    // The low half is the byte length, or the prefix size for variable types: STRING switches to a
    // 2-byte prefix at width 254, VARBYTES and UNICODE already at 253; BCD 10,2 gives length 7.
    EXPECT_EQ(le::Get32(packet.data() + 26), c.typeWord)
        << "type " << c.field.fieldType << " width " << c.field.width;
    // And the reader maps it back to the type.
    uint32_t length = 0;
    EXPECT_EQ(FieldTypeOf(c.typeWord, &length), c.field.fieldType);
  }
}

// The row of a one-row dataset: the bytes after the metadata (found by saving with no rows).
Bytes RowOf(Dataset& ds) {
  Dataset empty;
  std::vector<DSFLDDesc> fields(ds->fieldDescs, ds->fieldDescs + ds->fieldCount);
  EXPECT_EQ(empty->Create(ds->fieldCount, fields.data(), "e"), ERR_NONE);
  // The slice after head.size() is only the row when both saves write identical metadata, so ds
  // may differ from this fresh copy only in its rows.
  const Bytes head = Save(empty.get());
  const Bytes all = Save(ds.get());
  return Bytes(all.begin() + static_cast<long>(head.size()), all.end());
}

TEST(Writer, StringPrefixBoundaryAndEmptyValues) {
  Dataset ds{Field("s1", FLDTYPE_STRING, 253), Field("s2", FLDTYPE_STRING, 254),
             Field("e", FLDTYPE_STRING, 5), Field("v", FLDTYPE_VARBYTES, 4),
             Field("b", FLDTYPE_BLOB)};
  NoLog(ds);
  // A zero count in the value's two length bytes makes VARBYTES empty, and the BLOB value gets no
  // bytes at all; the writer sends both as blanks.
  testsupport::Value emptyVarbytes{false, {0, 0}};
  testsupport::Value emptyBlob{false, {}};
  ASSERT_EQ(InsertValues(ds.get(), {Text("x"), Text("y"), Text(""), emptyVarbytes, emptyBlob}),
            ERR_NONE);
  // Status, bitmap (v and b blank: field 4 bit 6, field 5 bit 0 of byte 2), then s1 with a
  // 1-byte prefix, s2 with a 2-byte one, and the empty string as prefix 1 and a zero byte.
  EXPECT_EQ(RowOf(ds), (Bytes{0x00, 0x40, 0x01, 0x01, 'x', 0x01, 0x00, 'y', 0x01, 0x00}));
}

TEST(Writer, NineFieldBitmapAndUnchangedBits) {
  Dataset ds{Field("f1", FLDTYPE_INT8), Field("f2", FLDTYPE_INT8), Field("f3", FLDTYPE_INT8),
             Field("f4", FLDTYPE_INT8), Field("f5", FLDTYPE_INT8), Field("f6", FLDTYPE_INT8),
             Field("f7", FLDTYPE_INT8), Field("f8", FLDTYPE_INT8), Field("f9", FLDTYPE_INT8)};
  NoLog(ds);
  std::vector<testsupport::Value> values;
  for (int k = 1; k <= 8; ++k)
    values.push_back(testsupport::Value{false, {static_cast<uint8_t>(k), 0}});
  values.push_back(Blank());
  ASSERT_EQ(InsertValues(ds.get(), values), ERR_NONE);
  // Marks field 2 of record 1 as unchanged after the insert; the writer then sends no bytes for
  // it.
  ASSERT_EQ(ds->PutBlank(nullptr, 1, 2, BLANK_UNCHANGED), ERR_NONE);
  // Nine fields take 18 bits, so 3 bitmap bytes: 0x08 is the high bit of field 2's pair
  // (unchanged), and 0x01 is field 9's low bit (blank). Only the seven remaining one-byte values
  // follow.
  EXPECT_EQ(RowOf(ds), (Bytes{0x00, 0x08, 0x00, 0x01, 1, 3, 4, 5, 6, 7, 8}));
}

TEST(Writer, VarbytesCutToWidth) {
  Dataset ds{Field("v", FLDTYPE_VARBYTES, 3)};
  NoLog(ds);
  // A stored count above the width (possible through the record buffer) is cut to the width.
  testsupport::Value v{false, {9, 0, 'a', 'b', 'c'}};
  ASSERT_EQ(InsertValues(ds.get(), {v}), ERR_NONE);
  // Width 3 keeps a one-byte prefix, so the count 9 is written as 0x03, and only the three bytes
  // follow.
  EXPECT_EQ(RowOf(ds), (Bytes{0x00, 0x00, 0x03, 'a', 'b', 'c'}));
}

TEST(Writer, FieldParametersInOrder) {
  DSFLDDesc amount = Field("amount", FLDTYPE_BCD, 8, 2);
  amount.subType = 21;  // Money
  Dataset ds;
  ASSERT_EQ(ds->Create(1, &amount, "t"), ERR_NONE);
  const uint8_t host[] = {'h', 'i'};
  ASSERT_EQ(ds->AddOptParameter(1, "NOTE", 0x00490001, 2, host), ERR_NONE);
  ByteWriter w;
  // The descriptor announces four parameters: the built-in SUBTYPE, DECIMALS and WIDTH come first,
  // then the host's NOTE added on field 1.
  w.Header(1, 0, true).FieldDesc("amount", 0x00050006, 0, 4);
  // The subtype name goes with its terminating zero, so "Money" is six bytes after a two-byte
  // prefix.
  w.Param("SUBTYPE", 0x00490002).U16(6).Raw(std::string("Money", 6));
  w.Param("DECIMALS", 0x00020002).U16(2);
  w.Param("WIDTH", 0x00020002).U16(8);
  w.Param("NOTE", 0x00490001).U8(2).Raw("hi");
  w.U16(0);
  EXPECT_EQ(Hex(Save(ds.get())), Hex(w.bytes));
}

TEST(Writer, DatasetParametersAndSlotSkipping) {
  DSFLDDesc fields[] = {Field("id", FLDTYPE_INT32), Field("n", FLDTYPE_STRING, 4)};
  fields[0].subType = FLDSUBTYPE_AUTOINC;
  Dataset ds;
  ASSERT_EQ(ds->Create(2, fields, "t"), ERR_NONE);
  // Key fields 2 then 1, with the third argument asking for a unique key, so the packet gains
  // UNIQUE_KEY alongside DEFAULT_ORDER.
  DSIDXDesc order = testsupport::IndexDesc("DEFAULT_ORDER", {2, 1}, true);
  order.descending[0] = 1;
  order.caseInsensitive[1] = 1;
  ASSERT_EQ(ds->CreateIndex(&order), ERR_NONE);
  const uint8_t context[] = {1, 2, 3};
  ASSERT_EQ(ds->AddOptParameter(0, "DATASET_CONTEXT", 0x000B0003, 3, context), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(1), Text("a")}), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(2), Text("b")}), ERR_NONE);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);  // gives slot 2 back
  // This insert reuses slot 2; the packet below holds it with id 3 and "c".
  ASSERT_EQ(InsertValues(ds.get(), {Int32(3), Text("c")}), ERR_NONE);
  ASSERT_EQ(ds->UndoRecord(1, 0, LOG_INSERT, 0), ERR_NONE);
  // Slot 1 ends unused while the log still has an entry for it, which the next line removes.
  ASSERT_EQ(ds->MakeUnused(1), ERR_NONE);
  ds->changeLog->RemoveAt(0);  // the log now names slot 2 only

  ByteWriter w;
  // Two columns and two rows; the descriptor's parameter count of 1 is the "Autoinc" SUBTYPE that
  // follows.
  w.Header(2, 2, true).FieldDesc("id", 0x00010004, 0, 1);
  w.Param("SUBTYPE", 0x00490002).U16(8).Raw(std::string("Autoinc", 8));
  w.FieldDesc("n", 0x00490001, 0, 1);
  w.Param("WIDTH", 0x00020002).U16(4);
  w.U16(5);
  // A key field is written as its number, with 0x8000 added for descending and 0x4000 for
  // case-insensitive: the descending first key field 2 gives 0x8002, the case-insensitive second
  // key field 1 gives 0x4001.
  w.Param("DEFAULT_ORDER", 0x00820002).U32(2).U16(0x8002).U16(0x4001);
  w.Param("UNIQUE_KEY", 0x00820002).U32(2).U16(2).U16(1);
  // The leading count is the number of 32-bit words, three per log entry: slot 2, zero and
  // LOG_INSERT.
  w.Param("CHANGE_LOG", 0x00820004).U32(3).U32(2).U32(0).U32(LOG_INSERT);
  w.Param("AUTOINCVALUE", 0x00010004).U32(ds->autoincNext);
  w.Param("DATASET_CONTEXT", 0x000B0003).U8(1).U8(2).U8(3);
  // With a change log every slot is written, the unused one included.
  w.U8(RECSTAT_UNUSED).U8(0x05);
  // The unused slot has both fields blank (pairs 01 01, bitmap 0x05); slot 2 follows with its
  // values.
  w.U8(RECSTAT_INSERTED).U8(0).U32(3).U8(1).Raw("c");
  EXPECT_EQ(Hex(Save(ds.get())), Hex(w.bytes));

  // Without one the unused slot is left out.
  ds->changeLog->RemoveAt(0);
  const Bytes packet = Save(ds.get());
  // With the log now empty, the header counts only the live row.
  EXPECT_EQ(le::Get32(packet.data() + kHdrRowCount), 1u);
  EXPECT_EQ(packet.back(), 'c');
}

// The host's "UNIQUE_KEY" and "DEFAULT_ORDER" go after the built-in parameters in the order they
// were added: a unique key given before the default order marked nothing unique, and the packet
// of a dataset holding a repeated key loads.
TEST(Writer, HostOrderParametersKeepTheirOrder) {
  Dataset ds{Field("K", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 4)};
  const uint8_t key[] = {1, 0, 0, 0, 1, 0};
  // The six bytes are a 32-bit count of 1 followed by field number 1.
  ASSERT_EQ(ds->AddOptParameter(0, "UNIQUE_KEY", 0x00820002, sizeof key, key), ERR_NONE);
  ASSERT_EQ(ds->AddOptParameter(0, "DEFAULT_ORDER", 0x00820002, sizeof key, key), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(1), Text("a")}), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(1), Text("b")}), ERR_NONE);

  ByteWriter w;
  w.Header(2, 2, true).FieldDesc("K", 0x00010004, 0, 0).FieldDesc("S", 0x00490001, 0, 1);
  w.Param("WIDTH", 0x00020002).U16(4);
  // Logging is on by default here, so three dataset parameters follow: CHANGE_LOG with two entries
  // (six words), then the host's two in the order they were added.
  w.U16(3).Param("CHANGE_LOG", 0x00820004).U32(6).U32(1).U32(0).U32(LOG_INSERT);
  w.U32(2).U32(0).U32(LOG_INSERT);
  w.Param("UNIQUE_KEY", 0x00820002).U32(1).U16(1);
  w.Param("DEFAULT_ORDER", 0x00820002).U32(1).U16(1);
  w.U8(RECSTAT_INSERTED).U8(0).U32(1).U8(1).Raw("a");
  w.U8(RECSTAT_INSERTED).U8(0).U32(1).U8(1).Raw("b");
  const Bytes packet = Save(ds.get());
  EXPECT_EQ(Hex(packet), Hex(w.bytes));

  Dataset loaded;
  ASSERT_EQ(testsupport::Append(loaded.get(), packet), ERR_NONE);
  // The loaded order keeps one key field and is not unique, so the repeated K values load.
  EXPECT_EQ(loaded->defaultOrder->desc.fieldCount, 1u);
  EXPECT_EQ(loaded->defaultOrder->desc.unique, 0u);
  EXPECT_EQ(loaded->liveRecordCount, 2u);
  EXPECT_EQ(Hex(Save(loaded.get())), Hex(packet));
}

TEST(Writer, DataOnlyPacket) {
  Dataset ds{Field("id", FLDTYPE_INT32)};
  NoLog(ds);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(5)}), ERR_NONE);
  ASSERT_EQ(ds->SetPropA(DSPROP_DATA_ONLY, 1), ERR_NONE);
  ByteWriter w;
  // The false third argument leaves out all field descriptors and parameters, so the row follows
  // the header directly.
  w.Header(1, 1, false).U8(0).U8(0).U32(5);
  EXPECT_EQ(Hex(Save(ds.get())), Hex(w.bytes));
}

TEST(Writer, OrderChecksAndRefusals) {
  // Room for one column; parameters, descriptors and values are refused when they arrive out of
  // order.
  DSDATAPACKET packet(1, 1);
  ASSERT_EQ(packet.Status(), ERR_NONE);
  EXPECT_EQ(packet.WriteParam("x", 1, 0x00020001, "P", false), ERR_NOT_APPLICABLE);  // no field yet
  DSPKTFLDDesc desc{"v", 0x004B0001, 0};
  ASSERT_EQ(packet.WriteFieldDesc(desc), ERR_NONE);
  EXPECT_EQ(packet.WriteFieldDesc(desc), ERR_NOT_APPLICABLE);  // beyond columnCount
  EXPECT_EQ(packet.WriteValue(nullptr, 0, BLANK_UNCHANGED), ERR_INVALID_PARAMETER);  // status byte
  const uint8_t status = 0;
  ASSERT_EQ(packet.WriteValue(&status, 1, 0), ERR_NONE);
  // The first value of a row is its status byte; after it, the VARBYTES field needs a nonzero
  // length.
  EXPECT_EQ(packet.WriteValue("ab", 0, 0), ERR_INVALID_PARAMETER);  // variable of length 0
  ASSERT_EQ(packet.WriteValue("ab", 2, 0), ERR_NONE);
  EXPECT_EQ(packet.RowCount(), 1u);
  EXPECT_EQ(packet.WriteParam("x", 1, 0x00020001, "P", true), ERR_NOT_APPLICABLE);  // after a row
  // Finish needs somewhere to put the array.
  EXPECT_EQ(packet.Finish(nullptr), ERR_INVALID_PARAMETER);
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(packet.Finish(&out), ERR_NONE);
  testsupport::PacketArray holder(out);
  // Header, the descriptor, the dataset-level count, the row.
  EXPECT_EQ(testsupport::FromArray(out).size(), 24u + 10 + 2 + 5);
}

TEST(Writer, NothingToSaveBeforeCreation) {
  Dataset ds;
  // A non-null marker, so the check below shows StreamDS resets the output when it refuses.
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(ds->StreamDS(&out), ERR_NOT_APPLICABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ds->StreamDS(nullptr), ERR_INVALID_PARAMETER);
}

TEST(Writer, LargePacketTrimmedToItsLength) {
  Dataset ds{Field("id", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 100)};
  NoLog(ds);
  const std::string text(100, 'q');
  for (int32_t i = 0; i < 500; ++i)
    ASSERT_EQ(InsertValues(ds.get(), {Int32(i), Text(text)}), ERR_NONE);
  const Bytes packet = Save(ds.get());
  // Descriptors: id is 1 + 2 + 4 + 4 bytes; s is 1 + 1 + 4 + 4 bytes plus its WIDTH parameter of 1
  // + 5 + 4 + 2; then the 2-byte dataset count, for 59 bytes in all.
  const size_t head = 24 + (1 + 2 + 4 + 4) + (1 + 1 + 4 + 4 + 6 + 4 + 2) + 2;
  // Each row is status, bitmap, four-byte id, one-byte prefix and 100 characters, 107 bytes, so
  // 500 rows add 53500 and the packet must end exactly there.
  EXPECT_EQ(packet.size(), head + 500u * (1 + 1 + 4 + 1 + 100));
  EXPECT_EQ(packet.back(), 'q');
}

}  // namespace
