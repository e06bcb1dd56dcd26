// Shortage of memory: every allocation of an operation is made to fail in turn. Each failure
// answers ERR_NO_MEMORY, leaks nothing, and leaves a dataset that still works.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "store/block_alloc.h"
#include "support/dataset.h"
#include "support/sweep.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::Sweep;

// INT32, a width-10 string and a BLOB: 4 + 11 + 4 value bytes and three indicators make 22 bytes a
// record, the size checked after a refused AddField.
std::vector<DSFLDDesc> Fields() {
  return {Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 10), Field("b", FLDTYPE_BLOB)};
}

// An ASSERT_EQ in a helper returns only from the helper, so a failed Create here is reported but
// the calling lambda carries on.
void CreateFields(Dataset& ds) {
  std::vector<DSFLDDesc> fields = Fields();
  ASSERT_EQ(ds->Create(static_cast<uint32_t>(fields.size()), fields.data(), "ds"), ERR_NONE);
}

// The dataset takes records and reads them back.
void StillWorks(Dataset& ds) {
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(4242, &rec), ERR_NONE);
  EXPECT_EQ(ds.IntAt(rec), 4242);
}

TEST(OutOfMemory, Create) {
  // Sweep is given a setup, the operation under test, and a check that receives the operation's
  // status. The test requires Sweep to return more than zero.
  EXPECT_GT(Sweep([](Dataset&) {},
                  [](Dataset& ds) {
                    std::vector<DSFLDDesc> fields = Fields();
                    return ds->Create(static_cast<uint32_t>(fields.size()), fields.data(), "ds");
                  },
                  [](Dataset& ds, DSStatus status) {
                    // A Create that ran out of memory must leave the dataset not created, and
                    // creating it again must then succeed.
                    if (status != ERR_NONE) {
                      EXPECT_EQ(ds->creationState, -1);
                      CreateFields(ds);
                    }
                    StillWorks(ds);
                  }),
            0u);
}

TEST(OutOfMemory, AddFieldToADatasetWithRecords) {
  EXPECT_GT(Sweep(
                [](Dataset& ds) {
                  CreateFields(ds);
                  for (int32_t v = 0; v < 150; ++v)
                    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
                },
                [](Dataset& ds) {
                  DSFLDDesc extra = Field("extra", FLDTYPE_FLOAT);
                  return ds->AddField(&extra);
                },
                [](Dataset& ds, DSStatus status) {
                  // Either the FLOAT field is fully added, with 4 + 11 + 4 + 8 value bytes and
                  // four indicators making 31, or the shape stays at three fields and 22 bytes.
                  EXPECT_EQ(ds->fieldCount, status == ERR_NONE ? 4u : 3u);
                  EXPECT_EQ(ds->recordSize, status == ERR_NONE ? 4u + 11u + 4u + 8u + 4u : 22u);
                  // Records 1, 38, 75, 112 and 149 are sampled. Record rec holds rec - 1 because
                  // the inserted values started at 0.
                  for (uint32_t rec = 1; rec <= 150; rec += 37)
                    EXPECT_EQ(ds.IntAt(rec), int32_t(rec - 1));
                  StillWorks(ds);
                }),
            0u);
}

TEST(OutOfMemory, InsertAcrossGrowth) {
  EXPECT_GT(Sweep(
                [](Dataset& ds) {
                  CreateFields(ds);
                  // 99 records leave the store at its first capacity of 100, so the insert under
                  // test is the one that grows it.
                  for (int32_t v = 0; v < 99; ++v)
                    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
                },
                [](Dataset& ds) { return ds.InsertInt(99); },
                [](Dataset& ds, DSStatus status) {
                  // A failed insert takes neither a live record nor a record number.
                  EXPECT_EQ(ds->liveRecordCount, status == ERR_NONE ? 100u : 99u);
                  EXPECT_EQ(ds->nextRecordNumber, status == ERR_NONE ? 101u : 100u);
                  for (uint32_t rec = 1; rec <= 99; rec += 14)
                    EXPECT_EQ(ds.IntAt(rec), int32_t(rec - 1));
                  StillWorks(ds);
                }),
            0u);
}

TEST(OutOfMemory, ModifyAndDeleteWithTheirLogEntries) {
  auto setup = [](Dataset& ds) {
    CreateFields(ds);
    // With logging off the three inserts make no log, so the first logged change must allocate
    // one, and that allocation is among those made to fail.
    ds->SetPropA(DSPROP_LOG_CHANGES, 0);
    for (int32_t v = 0; v < 3; ++v)
      ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
    ds->SetPropA(DSPROP_LOG_CHANGES, 1);  // no log yet: the change makes it
  };
  EXPECT_GT(Sweep(
                setup,
                [](Dataset& ds) {
                  std::vector<unsigned char> buffer = ds.Buffer();
                  int32_t v = 7;
                  ds->PutField(buffer.data(), 1, &v);
                  return ds->ModifyRecord(2, buffer.data(), nullptr);
                },
                [](Dataset& ds, DSStatus status) {
                  // Record 2 is superseded only when the modify succeeded. A failure leaves its
                  // status byte at 0, as it was when inserted without logging.
                  EXPECT_EQ(ds.StatusOf(2), status == ERR_NONE ? RECSTAT_SUPERSEDED : 0);
                  StillWorks(ds);
                }),
            0u);
  EXPECT_GT(Sweep(
                setup, [](Dataset& ds) { return ds->DeleteRecord(2); },
                [](Dataset& ds, DSStatus status) {
                  EXPECT_EQ(ds->liveRecordCount, status == ERR_NONE ? 2u : 3u);
                  StillWorks(ds);
                }),
            0u);
}

TEST(OutOfMemory, PutBlob) {
  EXPECT_GT(Sweep(
                [](Dataset& ds) {
                  CreateFields(ds);
                  // Fill the store's first block of entries so that the next BLOB grows it.
                  std::vector<unsigned char> buffer = ds.Buffer();
                  for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(ds->PutBlob(buffer.data(), 3, 0, "x", 1), ERR_NONE);
                },
                [](Dataset& ds) {
                  std::vector<unsigned char> buffer = ds.Buffer();
                  DSStatus status = ds->PutBlob(buffer.data(), 3, 0, "abcdef", 6);
                  // The second write continues at offset 6, right after the six bytes of the
                  // first.
                  if (status == ERR_NONE) status = ds->PutBlob(buffer.data(), 3, 6, "gh", 2);
                  return status;
                },
                [](Dataset& ds, DSStatus) {
                  std::vector<unsigned char> buffer = ds.Buffer();
                  // Whatever the operation left behind, a fresh three-byte BLOB written from
                  // offset 0 must read back as exactly three bytes.
                  ASSERT_EQ(ds->PutBlob(buffer.data(), 3, 0, "xyz", 3), ERR_NONE);
                  uint32_t length = 0;
                  EXPECT_EQ(ds->GetBlobLen(buffer.data(), 3, &length), ERR_NONE);
                  EXPECT_EQ(length, 3u);
                  StillWorks(ds);
                }),
            0u);
}

TEST(BlockAllocator, GrowKeepsContentAndZeroFills) {
  uint8_t* block = static_cast<uint8_t*>(BlockAlloc(3));
  block[0] = 1, block[1] = 2, block[2] = 3;
  // Growing from 3 to 6 bytes keeps the first three bytes and zero-fills the three new ones.
  uint8_t* grown = static_cast<uint8_t*>(BlockGrow(block, 3, 6));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ((std::vector<uint8_t>(grown, grown + 6)), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
  BlockFaultInjector::Arm(1);
  EXPECT_EQ(BlockGrow(grown, 6, 12), nullptr);  // the old block survives a failed growth
  BlockFaultInjector::Disarm();
  EXPECT_EQ(grown[2], 3);
  EXPECT_EQ(BlockAllocZero(SIZE_MAX / 2, 4), nullptr);  // product overflows
  BlockFree(grown);
  // A capacity of 100 grows by the minimum step of 100. A capacity of 1000 grows by half, to 1500.
  // 0xF0000000 grown by half no longer fits in 32 bits, and 0 is answered.
  EXPECT_EQ(GrownCapacity(100, 100), 200u);
  EXPECT_EQ(GrownCapacity(1000, 100), 1500u);
  EXPECT_EQ(GrownCapacity(0xF0000000u, 100), 0u);
}

}  // namespace
