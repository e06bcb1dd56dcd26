// Dataset properties and the two resets.
#include <gtest/gtest.h>

#include <vector>

#include "changelog/dslog.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::ScriptedIndex;

// The 0xDEADBEEF start value stays if GetPropA answers without writing. The selector is streamed
// so a failure names its property.
uint32_t Get(Dataset& ds, DSProp prop) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(ds->GetPropA(prop, &value), ERR_NONE) << prop;
  return value;
}

// A created dataset logs changes by default. With no autoincrement field it reports autoincrement
// as disabled.
TEST(Props, FreshDataset) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  EXPECT_EQ(Get(ds, DSPROP_LOG_CHANGES), 1u);
  EXPECT_EQ(Get(ds, DSPROP_READ_ONLY), 0u);
  EXPECT_EQ(Get(ds, DSPROP_CHANGE_COUNT), 0u);
  EXPECT_EQ(Get(ds, DSPROP_CONSTRAINTS_DISABLED), 0u);
  EXPECT_EQ(Get(ds, DSPROP_PARTIAL), 0u);
  EXPECT_EQ(Get(ds, DSPROP_RECORD_COUNT), 0u);
  EXPECT_EQ(Get(ds, DSPROP_AUTOINC_DISABLED), 1u);
  EXPECT_EQ(Get(ds, DSPROP_IS_DELTA), 0u);
  EXPECT_EQ(Get(ds, DSPROP_DATA_ONLY), 0u);
  EXPECT_EQ(Get(ds, DSPROP_DELTA_BLOB_LIMIT), 0u);
}

TEST(Props, SettableFlagsReadBackAsSet) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  struct Case {
    DSProp prop;
    uint32_t set, get;
  };
  // LOG_CHANGES is stored as 0 or 1, so 5 reads back as 1. READ_ONLY and CONSTRAINTS_DISABLED keep
  // the number given.
  const Case cases[] = {
      {DSPROP_LOG_CHANGES, 0, 0},
      {DSPROP_LOG_CHANGES, 5, 1},
      {DSPROP_READ_ONLY, 1, 1},
      {DSPROP_READ_ONLY, 7, 7},
      {DSPROP_CONSTRAINTS_DISABLED, 3, 3},
      {DSPROP_DATA_ONLY, 1, 1},
      {DSPROP_DELTA_BLOB_LIMIT, 4096, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ds->SetPropA(c.prop, c.set), ERR_NONE) << c.prop;
    EXPECT_EQ(Get(ds, c.prop), c.get) << c.prop;
  }
}

TEST(Props, RefusedSelectorsAndValues) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  // The change and record counts and the delta flag cannot be set, and selectors 10 and 0xFFFFFFFF
  // are unknown.
  for (DSProp prop : {DSPROP_CHANGE_COUNT, DSPROP_RECORD_COUNT, DSPROP_IS_DELTA,
                      static_cast<DSProp>(10), static_cast<DSProp>(0xFFFFFFFF)})
    EXPECT_EQ(ds->SetPropA(prop, 1), ERR_INVALID_PARAMETER) << prop;
  EXPECT_EQ(ds->GetPropA(static_cast<DSProp>(10), nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->GetPropA(DSPROP_READ_ONLY, nullptr), ERR_NONE);    // checked, nothing written
  EXPECT_EQ(ds->SetPropA(DSPROP_PARTIAL, 1), ERR_NOT_APPLICABLE);  // no packet reader kept
  EXPECT_EQ(ds->SetPropA(DSPROP_AUTOINC_DISABLED, 0), ERR_NONE);
  // With no autoincrement field, 0 is accepted and 1 is refused.
  EXPECT_EQ(ds->SetPropA(DSPROP_AUTOINC_DISABLED, 1), ERR_NOT_APPLICABLE);
}

TEST(Props, DisablingTheAutoincrementField) {
  DSFLDDesc id = Field("id", FLDTYPE_INT32);
  id.subType = FLDSUBTYPE_AUTOINC;
  Dataset ds({id});
  EXPECT_EQ(Get(ds, DSPROP_AUTOINC_DISABLED), 0u);
  // Once the dataset has an autoincrement field, the flag can be set to 1 and reads back as 1.
  EXPECT_EQ(ds->SetPropA(DSPROP_AUTOINC_DISABLED, 1), ERR_NONE);
  EXPECT_EQ(Get(ds, DSPROP_AUTOINC_DISABLED), 1u);
}

// Reset drops the records, the change log and every index entry. It keeps the storage capacity,
// the record size and the flags, and numbering and logging start again from record 1.
TEST(Props, ResetDropsRecordsAndKeepsTheShape) {
  Dataset ds({Field("n", FLDTYPE_INT32), Field("b", FLDTYPE_BLOB)});
  ScriptedIndex* index = ScriptedIndex::AddTo(ds.get());
  for (int32_t v = 1; v <= 10; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ds->SetPropA(DSPROP_READ_ONLY, 1);
  const uint32_t capacity = ds->capacity, recordSize = ds->recordSize;

  ASSERT_EQ(ds->Reset(), ERR_NONE);
  EXPECT_EQ(Get(ds, DSPROP_RECORD_COUNT), 0u);
  EXPECT_EQ(ds->changeLog, nullptr);
  EXPECT_EQ(index->emptied, 1u);
  EXPECT_TRUE(index->records.empty());
  EXPECT_EQ(ds->capacity, capacity);
  EXPECT_EQ(ds->recordSize, recordSize);
  EXPECT_EQ(Get(ds, DSPROP_READ_ONLY), 1u);  // flags stay
  EXPECT_EQ(ds->GetField(1, 1, nullptr, nullptr), ERR_OUT_OF_RANGE);

  ds->SetPropA(DSPROP_READ_ONLY, 0);
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(11, &rec), ERR_NONE);
  EXPECT_EQ(rec, 1u);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  // Reset dropped the log, so this insert makes a new one holding a single entry.
  ASSERT_NE(ds->changeLog, nullptr);
  EXPECT_EQ(ds->changeLog->logCount, 1u);
}

// Slot 1 held a deleted record before Reset. The insert reuses that slot and must not inherit its
// status.
TEST(Props, ResetSlotsAreReusedWhateverTheirOldStatus) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  ASSERT_EQ(ds->Reset(), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(2, &rec), ERR_NONE);
  EXPECT_EQ(ds.StatusOf(rec), 0);  // visible, not the deleted slot's old status
  EXPECT_EQ(ds->IsValidRec(rec), ERR_NONE);
}

TEST(Props, DeltaBlobLimitSurvivesResetAll) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  ds->SetPropA(DSPROP_DELTA_BLOB_LIMIT, 100);
  ds->SetPropA(DSPROP_READ_ONLY, 1);
  {
    // The test holds the dataset's lock while ResetAll runs, and the guard releases it at the end
    // of the block.
    platform::LockGuard guard(ds->Lock());
    ds->ResetAll();
  }
  // ResetAll undoes Create and clears READ_ONLY, yet the delta BLOB limit set before it stays.
  EXPECT_EQ(ds->creationState, -1);
  EXPECT_EQ(ds->fieldCount, 0u);
  EXPECT_EQ(Get(ds, DSPROP_DELTA_BLOB_LIMIT), 100u);
  EXPECT_EQ(Get(ds, DSPROP_READ_ONLY), 0u);
  DSFLDDesc desc = Field("m", FLDTYPE_INT16);
  EXPECT_EQ(ds->Create(1, &desc, nullptr), ERR_NONE);  // can be created again
}

}  // namespace
