// Delta extraction: the net pending changes as a delta dataset, its records and status bytes,
// unchanged fields, BLOBs under the limit, its name, properties and packet; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "packet/packet_support.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Blank;
using testsupport::Bytes;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::Save;
using testsupport::Text;

// A delta dataset, released when the holder goes.
struct Delta {
  DSBASE* ds = nullptr;
  ~Delta() {
    if (ds != nullptr) ds->Release();
  }
  DSStatus From(DSBASE* source) {
    TDSBASE* made = nullptr;
    const DSStatus status = source->GetDelta(&made);
    ds = static_cast<DSBASE*>(made);
    return status;
  }
  // Each record as "status:a/s" with the indicators: "-" blank, "=" unchanged.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
      std::string row = std::to_string(ds->recordStatus[rec - 1]) + ":";
      for (uint32_t k = 1; k <= 2; ++k) {
        const uint8_t indicator = ds->BlankRow(rec)[k - 1];
        if (indicator == BLANK_NULL) {
          row += "-";
        } else if (indicator == BLANK_UNCHANGED) {
          row += "=";
        } else if (k == 1) {
          int32_t a;
          memcpy(&a, ds->StoredValue(rec, 1), 4);
          row += std::to_string(a);
        } else {
          row += reinterpret_cast<const char*>(ds->StoredValue(rec, 2));
        }
        row += k == 1 ? "/" : "";
      }
      rows.push_back(row);
    }
    return rows;
  }
};

class Deltas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ds->Create(2, fields, "ORDERS"), ERR_NONE);
    for (int32_t a : {1, 2, 3})
      ASSERT_EQ(InsertValues(ds.get(), {Int32(a), Text("s" + std::to_string(a))}), ERR_NONE);
    ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  }
  DSStatus Modify(uint32_t rec, int32_t a, const std::string& s) {
    std::vector<unsigned char> record(ds->recordSize);
    ds->GetRecord(rec, record.data());
    ds->PutField(record.data(), 1, &a);
    std::vector<char> text(ds->fieldDescs[1].length, 0);
    memcpy(text.data(), s.c_str(), s.size());
    ds->PutField(record.data(), 2, text.data());
    uint32_t newRec = 0;
    const DSStatus status = ds->ModifyRecord(rec, record.data(), &newRec);
    last = newRec;
    return status;
  }
  DSFLDDesc fields[2] = {Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
  Dataset ds;
  uint32_t last = 0;
};

TEST_F(Deltas, NetChangesAsRecords) {
  ASSERT_EQ(Modify(1, 10, "s1"), ERR_NONE);    // A alone changed
  ASSERT_EQ(Modify(last, 11, "t1"), ERR_NONE);  // and again: the loaded version and the latest
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  uint32_t inserted = 0;
  ASSERT_EQ(InsertValues(ds.get(), {Int32(4), Text("s4")}, &inserted), ERR_NONE);
  ASSERT_EQ(Modify(inserted, 5, "s5"), ERR_NONE);  // an insertion in its latest version
  ASSERT_EQ(Modify(3, 30, "s3"), ERR_NONE);        // only A: S is marked unchanged
  Delta delta;
  ASSERT_EQ(delta.From(ds.get()), ERR_NONE);
  EXPECT_EQ(delta.Rows(), (std::vector<std::string>{"1:1/s1", "8:11/t1", "2:2/s2", "4:5/s5",
                                                    "1:3/s3", "8:30/="}));
  // The delta itself: its name, delta mode, no log, nothing it lists as a change.
  DSProps props;
  delta.ds->GetProps(&props);
  EXPECT_STREQ(props.name, "ORDERS_DELTA");
  EXPECT_EQ(uint32_t{props.isDelta}, 1u);
  EXPECT_EQ(delta.ds->changeIndex, nullptr);
  std::vector<DSIDXDesc> descs(props.indexCount + 1);
  delta.ds->GetIndexDescs(descs.data());
  for (uint32_t i = 0; i < props.indexCount; ++i)
    EXPECT_STRNE(descs[i].name, "CHANGEINDEX");
  EXPECT_EQ(ds->changeLog->logCount, 6u);  // the source is as it was
  // The delta saves as a packet that loads as a delta again.
  const testsupport::Bytes packet = testsupport::Save(delta.ds);
  Dataset loaded;
  ASSERT_EQ(testsupport::Append(loaded.get(), packet), ERR_NONE);
  EXPECT_EQ(loaded->deltaMode, 1u);
  EXPECT_EQ(loaded->liveRecordCount, 6u);
}

TEST_F(Deltas, NothingToSend) {
  Delta none;
  EXPECT_EQ(none.From(ds.get()), ERR_DELTA_EMPTY);
  EXPECT_EQ(none.ds, nullptr);
  uint32_t rec = 0;
  ASSERT_EQ(InsertValues(ds.get(), {Int32(9), Text("x")}, &rec), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);  // cancels out
  ASSERT_EQ(Modify(1, 7, "s1"), ERR_NONE);
  ASSERT_EQ(Modify(last, 1, "s1"), ERR_NONE);  // and back to the loaded values
  Delta empty;
  EXPECT_EQ(empty.From(ds.get()), ERR_DELTA_EMPTY);
  EXPECT_EQ(empty.ds, nullptr);
}

TEST(DeltaNames, SuffixWhenItFits) {
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {{"ORDERS", "ORDERS_DELTA"},
               {nullptr, "_DELTA"},
               {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy_DELTA"},  // 25 + 6 = 31
               {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"}};
  for (const Case& c : cases) {
    Dataset ds;
    DSFLDDesc field = Field("A", FLDTYPE_INT32);
    ASSERT_EQ(ds->Create(1, &field, c.name), ERR_NONE);
    ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
    Delta delta;
    ASSERT_EQ(delta.From(ds.get()), ERR_NONE);
    DSProps props;
    delta.ds->GetProps(&props);
    EXPECT_EQ(std::string(props.name), c.want);
  }
}

TEST(DeltaBlobs, CopiedUpToTheLimitForEarlierVersions) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)});
  const std::string small(800, 's'), large(1200, 'L');
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(InsertValues(ds.get(), {Int32(1), Text(small)}, &a), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(2), Text(large)}, &b), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(a), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(b), ERR_NONE);
  ASSERT_EQ(InsertValues(ds.get(), {Int32(3), Text(large)}, &c), ERR_NONE);
  auto lengths = [](DSBASE* delta) {
    std::vector<uint32_t> out;
    std::vector<unsigned char> record(delta->recordSize);
    for (uint32_t rec = 1; rec < delta->nextRecordNumber; ++rec) {
      delta->GetRecord(rec, record.data());
      uint32_t length = 99;
      const DSStatus status = delta->GetBlobLen(record.data(), 2, &length);
      out.push_back(status == ERR_NONE ? length : 0xFFFFFFFF);
    }
    return out;
  };
  for (uint32_t limit : {0u, 1000u}) {
    ASSERT_EQ(ds->SetPropA(DSPROP_DELTA_BLOB_LIMIT, limit), ERR_NONE);
    Delta delta;
    ASSERT_EQ(delta.From(ds.get()), ERR_NONE);
    // Deleted: the 800 bytes under a limit of 1000, blank otherwise; inserted: in full.
    EXPECT_EQ(lengths(delta.ds),
              (std::vector<uint32_t>{limit == 0 ? 0u : 801u, 0u, 1201u})) << limit;
  }
}

TEST(DeltaFloats, AChangeToNaNIsAChange) {
  Dataset ds({Field("f", FLDTYPE_FLOAT)});
  std::vector<unsigned char> record = ds.Buffer();
  double one = 1.0;
  ds->PutField(record.data(), 1, &one);
  uint32_t rec = 0;
  ASSERT_EQ(ds->InsertRecord(record.data(), &rec), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  double nan = std::nan("");
  ds->PutField(record.data(), 1, &nan);
  uint32_t changed = 0;
  ASSERT_EQ(ds->ModifyRecord(rec, record.data(), &changed), ERR_NONE);
  EXPECT_EQ(ds->RecsEqual(rec, changed, 1, nullptr), 0);
  Delta delta;
  ASSERT_EQ(delta.From(ds.get()), ERR_NONE);
  EXPECT_EQ(delta.ds->liveRecordCount, 2u);
  // NaN to the same NaN, and minus zero to zero, are no change.
  EXPECT_EQ(ds->RecsEqual(changed, changed, 1, nullptr), 1);
  double zero = 0.0, minusZero = -0.0;
  ds->PutField(record.data(), 1, &zero);
  uint32_t z = 0, mz = 0;
  ASSERT_EQ(ds->InsertRecord(record.data(), &z), ERR_NONE);
  ds->PutField(record.data(), 1, &minusZero);
  ASSERT_EQ(ds->InsertRecord(record.data(), &mz), ERR_NONE);
  EXPECT_EQ(ds->RecsEqual(z, mz, 1, nullptr), 1);
}

// A field declared without a width is laid out in 2 bytes (unicode, varbytes) or 34 (BCD) and
// then given width 1, which alone would lay it out anew in 3. Loaded from a packet, such a field
// keeps its length in the delta, in the saved packets and in a reconcile: the delta's records are
// the source's records, and its packet is the packet of this dataset's changes.
TEST(DeltaLayout, FieldsDeclaredWithoutWidthKeepTheirLength) {
  struct Case {
    uint32_t type, typeWord, length;
  } cases[] = {{FLDTYPE_UNICODE, 0x004A0001, 2},
               {FLDTYPE_VARBYTES, 0x004B0001, 2},
               {FLDTYPE_BCD, 0x00050022, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testsupport::ByteWriter packet;
    packet.Header(2, 1, true).FieldDesc("ID", 0x00010004, 0, 0).FieldDesc("V", c.typeWord, 0, 0);
    packet.U16(0).U8(0).U8(0x04).U32(1);  // one unchanged row: ID 1, V blank
    Dataset ds;
    ASSERT_EQ(testsupport::Append(ds.get(), packet.bytes), ERR_NONE);
    ASSERT_EQ(ds->fieldDescs[1].length, c.length);
    EXPECT_EQ(ds->fieldDescs[1].width, 1u);

    std::vector<unsigned char> record = ds.Buffer();
    ASSERT_EQ(ds->GetRecord(1, record.data()), ERR_NONE);
    int32_t id = 2;
    ds->PutField(record.data(), 1, &id);
    ASSERT_EQ(ds->ModifyRecord(1, record.data(), nullptr), ERR_NONE);  // V unchanged
    ASSERT_EQ(InsertValues(ds.get(), {Int32(3), Blank()}), ERR_NONE);
    Delta delta;
    ASSERT_EQ(delta.From(ds.get()), ERR_NONE);
    ASSERT_TRUE(ds->SameLayout(*delta.ds));
    EXPECT_EQ(delta.Rows(), (std::vector<std::string>{"1:1/-", "8:2/=", "4:3/-"}));

    // Saved and loaded again, the delta and the dataset keep the layout.
    const Bytes deltaPacket = Save(delta.ds);
    for (const Bytes& saved : {deltaPacket, Save(ds.get())}) {
      Dataset loaded;
      ASSERT_EQ(testsupport::Append(loaded.get(), saved), ERR_NONE);
      EXPECT_TRUE(ds->SameLayout(*loaded.get()));
      EXPECT_EQ(Save(loaded.get()), saved);
    }
    // The delta pairs with the dataset: an error packet without rows accepts every change.
    DSFLDDesc errorFields[] = {
        Field("ERROR_RECORDNO", FLDTYPE_INT32), Field("ERROR_MESSAGE", FLDTYPE_STRING, 8),
        Field("ERROR_RESPONSE", FLDTYPE_INT32), Field("ERROR_CONTEXT", FLDTYPE_STRING, 8),
        Field("ERROR_CATEGORY", FLDTYPE_INT32), Field("ERROR_CODE", FLDTYPE_INT32),
        Field("ID", FLDTYPE_INT32),             Field("V", c.type)};
    Dataset errors;
    ASSERT_EQ(errors->Create(8, errorFields, "ERRORS"), ERR_NONE);
    testsupport::PacketArray deltaArray(deltaPacket), errorArray(Save(errors.get()));
    EXPECT_EQ(ds->Reconcile(deltaArray.get(), errorArray.get(), 0, nullptr), ERR_NONE);
    EXPECT_EQ(ds->changeLog->logCount, 0u);
  }
}

TEST_F(Deltas, ShortOfMemoryNothingIsHandedOutOrLeaked) {
  ASSERT_EQ(Modify(1, 10, "s1"), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  for (uint64_t k = 1;; ++k) {
    const int64_t live = BlockFaultInjector::LiveBlocks();
    TDSBASE* made = nullptr;
    BlockFaultInjector::Arm(k);
    const DSStatus status = ds->GetDelta(&made);
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (!fired) {
      ASSERT_EQ(status, ERR_NONE);
      made->Release();
      break;
    }
    EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << "allocation " << k;
    EXPECT_EQ(ds->changeLog->logCount, 2u);
  }
}

}  // namespace
