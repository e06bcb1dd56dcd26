// The packet reader and AppendData: the worked example loaded, the header rules, partial loads
// and their refusals, row statuses, delta packets, and hostile packets refused cleanly: a
// corruption of each field of the format, and truncation at every byte.
#include <gtest/gtest.h>

#include <functional>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet/format.h"
#include "packet/le.h"
#include "packet/optparam.h"
#include "packet/reader.h"
#include "packet_support.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Append;
using testsupport::Bytes;
using testsupport::ByteWriter;
using testsupport::Dataset;
using testsupport::Hex;
using testsupport::PacketArray;
using testsupport::Save;

// The worked example: ID int32 = 7, NAME string(10) = "Ab".
Bytes Example() {
  ByteWriter w;
  w.Header(2, 1, true).FieldDesc("ID", 0x00010004, 0, 0).FieldDesc("NAME", 0x00490001, 0, 1);
  w.Param("WIDTH", 0x00020002).U16(10).U16(0);
  w.U8(0).U8(0).U32(7).U8(2).Raw("Ab");
  return w.bytes;
}

std::string NameOf(DSBASE* ds, uint32_t rec) {
  char text[16] = {};
  int blank = 0;
  EXPECT_EQ(ds->GetField(rec, 2, text, &blank), ERR_NONE);
  return blank != 0 ? "<blank>" : text;
}

TEST(Reader, LoadsTheWorkedExampleAndSavesItBack) {
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), Example()), ERR_NONE);
  EXPECT_EQ(ds->creationState, 0);
  ASSERT_EQ(ds->fieldCount, 2u);
  EXPECT_STREQ(ds->fieldDescs[1].name, "NAME");
  EXPECT_EQ(ds->fieldDescs[1].width, 10u);
  EXPECT_EQ(ds->fieldDescs[1].length, 11u);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds.IntAt(1), 7);
  EXPECT_EQ(NameOf(ds.get(), 1), "Ab");
  EXPECT_NE(ds->changeIndex, nullptr);
  EXPECT_EQ(Hex(Save(ds.get())), Hex(Example()));
  EXPECT_EQ(Append(ds.get(), Example()), ERR_NOT_PARTIAL);
}

TEST(Reader, HeaderWords) {
  Bytes alt = Example();
  le::Put32(alt.data(), PACKET_MAGIC_ALT);
  le::Put16(alt.data() + kHdrVersion, 7);
  le::Put16(alt.data() + kHdrRevision, 7);
  Dataset a;
  EXPECT_EQ(Append(a.get(), alt), ERR_NONE);

  Bytes v2 = Example();
  le::Put16(v2.data() + kHdrVersion, 2);
  Dataset b;
  EXPECT_EQ(Append(b.get(), v2), ERR_PACKET_MISMATCH);
  EXPECT_EQ(b->creationState, -1);

  // Only bit 0 of the flags counts; the header size is not read.
  Bytes flags = Example();
  flags[kHdrFlags + 1] = 0xFF;
  le::Put32(flags.data() + kHdrSize, 999);
  Dataset c;
  EXPECT_EQ(Append(c.get(), flags), ERR_NONE);

  Dataset d;
  EXPECT_EQ(d->MakeInMem(nullptr), ERR_NOT_APPLICABLE);
  EXPECT_EQ(d->AppendData(nullptr, 0), ERR_NOT_APPLICABLE);  // nothing to complete
}

TEST(Reader, ArraysOfTheWrongShapeAreRefused) {
  Dataset ds;
  PacketArray wide(Example());
  wide.get()->cbElements = 2;
  EXPECT_EQ(ds->AppendData(wide.get(), 1), ERR_PACKET_MISMATCH);
  wide.get()->cbElements = 1;
  wide.get()->cDims = 2;
  EXPECT_EQ(ds->AppendData(wide.get(), 1), ERR_PACKET_MISMATCH);
  wide.get()->cDims = 1;
  EXPECT_EQ(ds->creationState, -1);
  EXPECT_EQ(ds->AppendData(wide.get(), 1), ERR_NONE);
}

// A data-only packet of rows of (id, name) for the example's fields; count 0 leaves the name out.
Bytes DataOnly(uint32_t columns, std::initializer_list<int32_t> ids) {
  ByteWriter w;
  w.Header(columns, static_cast<uint32_t>(ids.size()), false);
  for (int32_t id : ids) {
    w.U8(0).U8(0).U32(static_cast<uint32_t>(id));
    if (columns >= 2) w.U8(1).Raw("z");
    if (columns >= 3) w.U32(0);
  }
  return w.bytes;
}

TEST(Reader, PartialLoadSequence) {
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), Example(), 0), ERR_NONE);
  uint32_t partial = 0;
  ASSERT_EQ(ds->GetPropA(DSPROP_PARTIAL, &partial), ERR_NONE);
  EXPECT_EQ(partial, 1u);
  ASSERT_EQ(Append(ds.get(), DataOnly(2, {8, 9}), 0), ERR_NONE);
  ASSERT_EQ(Append(ds.get(), DataOnly(1, {10}), 0), ERR_NONE);  // fewer fields: blanks
  ASSERT_EQ(Append(ds.get(), DataOnly(3, {11}), 0), ERR_NONE);  // more fields: no rows
  EXPECT_EQ(Append(ds.get(), Example(), 0), ERR_PACKET_MISMATCH);
  EXPECT_EQ(ds->MakeInMem(PacketArray(Example()).get()), ERR_NOT_APPLICABLE);  // still partial
  ASSERT_EQ(ds->AppendData(nullptr, 0), ERR_NONE);
  EXPECT_EQ(ds->creationState, 0);
  EXPECT_EQ(Append(ds.get(), DataOnly(2, {12})), ERR_NOT_PARTIAL);

  ASSERT_EQ(ds->liveRecordCount, 4u);
  EXPECT_EQ(ds.IntAt(3), 9);
  EXPECT_EQ(NameOf(ds.get(), 3), "z");
  EXPECT_EQ(ds.IntAt(4), 10);
  EXPECT_EQ(NameOf(ds.get(), 4), "<blank>");
  EXPECT_EQ(ds.StatusOf(4), 0);  // appended rows are not logged
  EXPECT_EQ(ds->changeLog->logCount, 0u);
  EXPECT_EQ(ds->defaultOrder->entries.Count(), 4u);

  // A completed load can be reopened for appending.
  ASSERT_EQ(ds->SetPropA(DSPROP_PARTIAL, 1), ERR_NONE);
  ASSERT_EQ(Append(ds.get(), DataOnly(2, {13}), 1), ERR_NONE);
  EXPECT_EQ(ds->liveRecordCount, 5u);
  EXPECT_EQ(ds->creationState, 0);
}

TEST(Reader, FirstPacketMustCarryMetadata) {
  Dataset ds;
  EXPECT_EQ(Append(ds.get(), DataOnly(2, {1})), ERR_NO_METADATA);
  EXPECT_EQ(ds->creationState, -1);
  EXPECT_EQ(ds->packetReader, nullptr);
  EXPECT_EQ(ds->MakeInMem(PacketArray(Example()).get()), ERR_NONE);
  EXPECT_EQ(ds->MakeInMem(PacketArray(Example()).get()), ERR_NOT_APPLICABLE);
}

TEST(Reader, NoRowsStillAppliesTheDatasetParameters) {
  ByteWriter w;
  w.Header(1, 0, true).FieldDesc("id", 0x00010004, 0, 1);
  w.Param("SUBTYPE", 0x00490002).U16(8).Raw(std::string("Autoinc", 8));
  w.U16(1).Param("AUTOINCVALUE", 0x00010004).U32(41);
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), w.bytes), ERR_NONE);
  EXPECT_EQ(ds->liveRecordCount, 0u);
  EXPECT_EQ(ds->autoincField, 1u);
  EXPECT_EQ(ds->autoincNext, 41u);
  EXPECT_EQ(ds->fieldDescs[0].attributes & FLDATTR_READONLY, FLDATTR_READONLY);
}

// Three rows of one int32 field with these statuses.
Bytes StatusRows(uint8_t a, uint8_t b, uint8_t c, bool delta) {
  ByteWriter w;
  w.Header(1, 3, true).FieldDesc("id", 0x00010004, 0, 0);
  if (delta) {
    w.U16(1).Param("DATASET_DELTA", 0x00020004).U32(1);
  } else {
    w.U16(0);
  }
  for (uint8_t s : {a, b, c})
    w.U8(s).U8(0).U32(s);
  return w.bytes;
}

TEST(Reader, RowStatusesAndDeltas) {
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), StatusRows(RECSTAT_SUPERSEDED, RECSTAT_DELETED, RECSTAT_MODIFIED, false)),
            ERR_NONE);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds.StatusOf(2), RECSTAT_DELETED);
  EXPECT_EQ(ds->defaultOrder->entries.Count(), 1u);

  Dataset delta;
  ASSERT_EQ(Append(delta.get(), StatusRows(RECSTAT_DELETED, RECSTAT_SUPERSEDED, RECSTAT_MODIFIED, true)),
            ERR_NONE);
  EXPECT_EQ(delta->deltaMode, 1u);
  EXPECT_EQ(delta->logOff, 1u);  // a delta stays unlogged once loaded
  EXPECT_EQ(delta->liveRecordCount, 3u);
  EXPECT_EQ(delta->changeLog, nullptr);
  EXPECT_EQ(delta->changeIndex, nullptr);
  EXPECT_EQ(delta->defaultOrder->entries.Count(), 3u);
  const Bytes saved = Save(delta.get());
  EXPECT_EQ(Hex(saved), Hex(StatusRows(RECSTAT_DELETED, RECSTAT_SUPERSEDED, RECSTAT_MODIFIED, true)));
}

// A unique default order that the rows break refuses the packet; an appended row that breaks it
// is refused alone.
TEST(Reader, UniqueDefaultOrder) {
  auto packet = [](int32_t second) {
    ByteWriter w;
    w.Header(1, 2, true).FieldDesc("id", 0x00010004, 0, 0).U16(2);
    w.Param("DEFAULT_ORDER", 0x00820002).U32(1).U16(1);
    w.Param("UNIQUE_KEY", 0x00820002).U32(1).U16(1);
    w.U8(0).U8(0).U32(1).U8(0).U8(0).U32(static_cast<uint32_t>(second));
    return w.bytes;
  };
  Dataset broken;
  EXPECT_EQ(Append(broken.get(), packet(1)), ERR_KEY_VIOLATION);
  EXPECT_EQ(broken->creationState, -1);

  Dataset ds;
  ASSERT_EQ(Append(ds.get(), packet(2), 0), ERR_NONE);
  EXPECT_EQ(ds->defaultOrder->desc.unique, 1u);
  ByteWriter more;
  more.Header(1, 2, false).U8(0).U8(0).U32(3).U8(0).U8(0).U32(2);
  EXPECT_EQ(Append(ds.get(), more.bytes, 0), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->liveRecordCount, 3u);
  EXPECT_EQ(ds->creationState, 1);
}

TEST(Reader, EmptyStringIsNotBlank) {
  ByteWriter w;
  w.Header(1, 1, true).FieldDesc("s", 0x00490001, 0, 1).Param("WIDTH", 0x00020002).U16(4).U16(0);
  w.U8(0).U8(0).U8(1).U8(0);
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), w.bytes), ERR_NONE);
  char text[8] = {'x'};
  int blank = 1;
  ASSERT_EQ(ds->GetField(1, 1, text, &blank), ERR_NONE);
  EXPECT_EQ(blank, 0);
  EXPECT_STREQ(text, "");
}

// The reader's own operations, item by item: descriptors, parameters, then row items with their
// blank indicators; a buffer too small consumes nothing; the array is given back after the last
// row.
TEST(Reader, ItemByItem) {
  ByteWriter w;
  w.Header(2, 2, true).FieldDesc("a", 0x00010002, 0, 1).Param("P", 0x00490001).U8(2).Raw("xy");
  w.FieldDesc("b", 0x004B0004, 0, 0).U16(1).Param("Q", 0x00820002).U32(1).U16(9);
  w.U8(4).U8(0x08).U16(7);          // b unchanged
  w.U8(0).U8(0x00).U16(8).U32(3).Raw("pic");
  PacketArray array(w.bytes);
  DSEXTRACT* reader = nullptr;
  ASSERT_EQ(DSEXTRACT::Make(array.get(), &reader), ERR_NONE);
  uint32_t blank = 0, length = 0, typeWord = 0;
  char name[kParamNameRoom];
  uint8_t buffer[8];
  EXPECT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NOT_APPLICABLE);  // metadata first
  DSPKTFLDDesc desc;
  ASSERT_EQ(reader->ReadFieldDesc(&desc), ERR_NONE);
  EXPECT_STREQ(desc.name, "a");
  ASSERT_EQ(reader->PeekParamSize(&length), ERR_NONE);
  EXPECT_EQ(length, 2u);
  length = 1;
  EXPECT_EQ(reader->ReadParam(buffer, &length, &typeWord, name), ERR_INVALID_PARAMETER);
  length = sizeof buffer;
  ASSERT_EQ(reader->ReadParam(buffer, &length, &typeWord, name), ERR_NONE);
  EXPECT_STREQ(name, "P");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "xy");
  EXPECT_EQ(reader->PeekParamSize(&length), ERR_AT_EOF);
  ASSERT_EQ(reader->ReadFieldDesc(&desc), ERR_NONE);
  EXPECT_EQ(reader->PeekParamSize(&length), ERR_AT_EOF);  // on to the dataset-level list
  ASSERT_EQ(reader->PeekParamSize(&length), ERR_NONE);
  EXPECT_EQ(length, 6u);  // an array keeps its count
  length = sizeof buffer;
  ASSERT_EQ(reader->ReadParam(buffer, &length, &typeWord, name), ERR_NONE);
  EXPECT_EQ(typeWord, 0x00820002u);
  EXPECT_EQ(reader->PeekParamSize(&length), ERR_AT_EOF);  // on to the rows
  EXPECT_EQ(reader->ReadFieldDesc(&desc), ERR_NOT_APPLICABLE);

  length = 4;
  ASSERT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NONE);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(length, 1u);  // the capacity given comes back as the size read
  length = 4;
  ASSERT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NONE);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(reader->ReadValue(&blank, nullptr, &length), ERR_NONE);
  EXPECT_EQ(blank, BLANK_UNCHANGED);
  EXPECT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_INVALID_PARAMETER);  // room 0
  length = sizeof buffer;
  ASSERT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NONE);  // row 2: status
  length = sizeof buffer;
  ASSERT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NONE);
  ASSERT_EQ(reader->PeekBlobSize(&length), ERR_NONE);
  EXPECT_EQ(length, 3u);
  length = 2;
  EXPECT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_INVALID_PARAMETER);
  length = sizeof buffer;
  ASSERT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_NONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "pic");
  EXPECT_EQ(reader->ReadValue(&blank, buffer, &length), ERR_AT_EOF);
  EXPECT_TRUE(array.Unlocked());
  delete reader;
}

// ---- hostile packets

// A packet touching most of the format: two fields with parameters, a dataset-level list with a
// change log, and three rows with a blank, a variable value and a BLOB.
Bytes Rich() {
  ByteWriter w;
  w.Header(3, 3, true);
  w.FieldDesc("id", 0x00010004, 0, 0);                                         // @24
  w.FieldDesc("name", 0x00490001, 0, 1).Param("WIDTH", 0x00020002).U16(6);    // @35
  w.FieldDesc("pic", 0x004B0004, 0, 0);                                        // @60
  w.U16(2);                                                                    // @72
  w.Param("CHANGE_LOG", 0x00820004).U32(6).U32(2).U32(0).U32(4).U32(3).U32(1).U32(8);
  w.Param("NOTE", 0x00490001).U8(3).Raw("abc");
  w.U8(RECSTAT_SUPERSEDED).U8(0x10).U32(1).U8(2).Raw("hi");                     // pic blank
  w.U8(RECSTAT_INSERTED).U8(0x00).U32(2).U8(1).Raw("x").U32(3).Raw("img");
  w.U8(RECSTAT_MODIFIED).U8(0x04).U32(1).U32(1).Raw("p");                      // name blank
  return w.bytes;
}

// Loads bytes into a fresh dataset: answers the status, and checks that a refusal leaves the
// dataset not created, the array unlocked, nothing leaked, and the dataset still able to load.
DSStatus LoadHostile(const Bytes& bytes) {
  const int64_t before = BlockFaultInjector::LiveBlocks();
  DSStatus status;
  {
    Dataset ds;
    status = Append(ds.get(), bytes);
    if (status != ERR_NONE) {
      EXPECT_EQ(ds->creationState, -1);
      EXPECT_EQ(ds->fieldCount, 0u);
      EXPECT_EQ(ds->packetReader, nullptr);
      EXPECT_EQ(ds->indexList, nullptr);
      EXPECT_EQ(ds->optParams == nullptr ? 0u : ds->optParams->paramCount, 0u);
      EXPECT_EQ(Append(ds.get(), Rich()), ERR_NONE);
      EXPECT_EQ(ds->liveRecordCount, 2u);
    }
  }
  EXPECT_EQ(BlockFaultInjector::LiveBlocks(), before);
  return status;
}

TEST(Hostile, TheRichPacketLoadsAndRoundTrips) {
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), Rich()), ERR_NONE);
  EXPECT_EQ(ds->changeLog->logCount, 2u);
  EXPECT_EQ(Hex(Save(ds.get())), Hex(Rich()));
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
  EXPECT_EQ(ds->liveRecordCount, 1u);
}

struct Corruption {
  const char* what;
  std::function<void(Bytes&)> change;
  DSStatus expected;
};

TEST(Hostile, EachFieldCorrupted) {
  const Corruption cases[] = {
      {"magic", [](Bytes& b) { b[0] ^= 1; }, ERR_PACKET_MISMATCH},
      {"version", [](Bytes& b) { b[kHdrVersion] = 2; }, ERR_PACKET_MISMATCH},
      {"revision", [](Bytes& b) { b[kHdrRevision] = 2; }, ERR_PACKET_MISMATCH},
      {"no metadata flag", [](Bytes& b) { b[kHdrFlags] = 0; }, ERR_NO_METADATA},
      {"column count 0", [](Bytes& b) { le::Put16(&b[kHdrColumnCount], 0); }, ERR_PACKET_MISMATCH},
      {"column count high", [](Bytes& b) { le::Put16(&b[kHdrColumnCount], 0xFFFF); },
       ERR_PACKET_MISMATCH},
      {"column count 4", [](Bytes& b) { le::Put16(&b[kHdrColumnCount], 4); }, ERR_PACKET_MISMATCH},
      {"row count high", [](Bytes& b) { le::Put32(&b[kHdrRowCount], 0xFFFFFFFF); },
       ERR_PACKET_MISMATCH},
      {"row count 4", [](Bytes& b) { le::Put32(&b[kHdrRowCount], 4); }, ERR_PACKET_MISMATCH},
      {"name length 0", [](Bytes& b) { b[24] = 0; }, ERR_PACKET_MISMATCH},
      {"name length 32", [](Bytes& b) { b[24] = 32; }, ERR_PACKET_MISMATCH},
      // Names would lose their bytes after the zero, and the next save would not load.
      {"zero byte in a field name", [](Bytes& b) { b[25] = 0; }, ERR_PACKET_MISMATCH},
      {"zero byte in a parameter name", [](Bytes& b) { b[35 + 15] = 0; }, ERR_PACKET_MISMATCH},
      {"type word array bit", [](Bytes& b) { b[24 + 3 + 2] |= 0x80; }, ERR_INVALID_FIELD_TYPE},
      {"type word class 0", [](Bytes& b) { b[24 + 3 + 2] = 0; }, ERR_INVALID_FIELD_TYPE},
      {"type word class 12", [](Bytes& b) { b[24 + 3 + 2] = 12; }, ERR_INVALID_FIELD_TYPE},
      {"type word int width 3", [](Bytes& b) { b[24 + 3] = 3; }, ERR_INVALID_FIELD_TYPE},
      {"type word date width 8", [](Bytes& b) { b[24 + 3] = 8; b[24 + 3 + 2] = 6; },
       ERR_INVALID_FIELD_TYPE},
      {"string prefix width 3", [](Bytes& b) { b[35 + 5] = 3; }, ERR_INVALID_PARAMETER},
      {"field parameter count", [](Bytes& b) { le::Put16(&b[35 + 11], 40); }, ERR_PACKET_MISMATCH},
      {"parameter name length 0", [](Bytes& b) { b[35 + 13] = 0; }, ERR_PACKET_MISMATCH},
      {"parameter name length long", [](Bytes& b) { b[35 + 13] = 200; }, ERR_PACKET_MISMATCH},
      {"width too large", [](Bytes& b) { le::Put16(&b[35 + 23], 300); }, ERR_INVALID_FIELD_TYPE},
      {"dataset parameter count", [](Bytes& b) { le::Put16(&b[72], 40); }, ERR_PACKET_MISMATCH},
      {"change log count", [](Bytes& b) { le::Put32(&b[72 + 2 + 15], 0x40000000); },
       ERR_PACKET_MISMATCH},
      {"change log record past rows", [](Bytes& b) { le::Put32(&b[72 + 2 + 19], 4); },
       ERR_PACKET_MISMATCH},
      {"change log modify of itself", [](Bytes& b) { le::Put32(&b[72 + 2 + 35], 3); },
       ERR_PACKET_MISMATCH},
  };
  for (const Corruption& c : cases) {
    Bytes bytes = Rich();
    c.change(bytes);
    EXPECT_EQ(LoadHostile(bytes), c.expected) << c.what;
  }
}

TEST(Hostile, RowCorruptions) {
  const Bytes good = Rich();
  const size_t rows = good.size() - (1 + 1 + 4 + 1 + 2) - (1 + 1 + 4 + 1 + 1 + 4 + 3) -
                      (1 + 1 + 4 + 4 + 1);
  const Corruption cases[] = {
      // Bitmap bits: a value that is not there is read from the next row's bytes, and the
      // packet runs out.
      {"bitmap clears a blank", [rows](Bytes& b) { b[rows + 1] = 0; }, ERR_PACKET_MISMATCH},
      {"string longer than its field", [rows](Bytes& b) { b[rows + 6] = 7; }, ERR_PACKET_MISMATCH},
      {"blob length past the end", [rows](Bytes& b) { le::Put32(&b[rows + 9 + 8], 1000); },
       ERR_PACKET_MISMATCH},
  };
  for (const Corruption& c : cases) {
    Bytes bytes = good;
    c.change(bytes);
    EXPECT_EQ(LoadHostile(bytes), c.expected) << c.what;
  }
}

TEST(Hostile, TruncatedAtEveryByte) {
  const Bytes good = Rich();
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_NE(LoadHostile(cut), ERR_NONE) << "cut at " << n;
  }
  // An appended packet cut short keeps the rows before the cut and the load partial.
  Dataset ds;
  ASSERT_EQ(Append(ds.get(), Example(), 0), ERR_NONE);
  Bytes more = DataOnly(2, {8, 9});
  more.pop_back();
  EXPECT_EQ(Append(ds.get(), more, 0), ERR_PACKET_MISMATCH);
  more.resize(24 + 8);
  EXPECT_EQ(Append(ds.get(), more, 0), ERR_PACKET_MISMATCH);
  EXPECT_EQ(ds->creationState, 1);
  EXPECT_EQ(Append(ds.get(), DataOnly(2, {10}), 1), ERR_NONE);
  // The example's row, the first row of each cut packet, and the last packet's row.
  EXPECT_EQ(ds->liveRecordCount, 4u);
}

}  // namespace
