// Calculated fields: SetFieldCalculation over the stored records and the indexes on calculated
// values, RecalcRec, and recalculation when undo brings a record back.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "changelog/changelog_support.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Listed;
using testsupport::Load;
using testsupport::ModifyInt;

// Field 2 ("twice") is calculated: n times the client data. A negative n is refused; n = 13
// blanks the field. Every call is counted.
int calcCalls = 0;
DSStatus TABCORE_CALLBACK Times(uintptr_t factor, unsigned char* record) {
  ++calcCalls;
  int32_t n;
  memcpy(&n, record, 4);
  if (n < 0) return ERR_CONSTRAINT_FAILED;
  const int32_t value = n * static_cast<int32_t>(factor);
  memcpy(record + 4, &value, 4);
  record[8 + 1] = n == 13 ? BLANK_NULL : BLANK_NONE;  // the indicator of field 2
  return ERR_NONE;
}

class Calc : public ::testing::Test {
 protected:
  void SetUp() override { calcCalls = 0; }
  static DSFLDDesc Twice() {
    DSFLDDesc twice = Field("twice", FLDTYPE_INT32);
    twice.calculated = 1;
    return twice;
  }
  int32_t TwiceAt(uint32_t rec, int* blank = nullptr) {
    int32_t value = 0;
    EXPECT_EQ(ds->GetField(rec, 2, &value, blank), ERR_NONE);
    return value;
  }
  Dataset ds{Field("n", FLDTYPE_INT32), Twice()};
};

TEST_F(Calc, EveryVisibleRecordIsRecalculatedAndTheLastAnswerCounts) {
  Load(ds, {1, -2, 3, 4, 5});
  ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 5, 6), ERR_NONE);  // 5 is replaced by 6
  // Record 2 refuses, but 3 and the rest are still visited; the last (6) succeeds.
  EXPECT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
  EXPECT_EQ(calcCalls, 4);  // 1, 2, 3, 6
  EXPECT_EQ(TwiceAt(1), 2);
  EXPECT_EQ(TwiceAt(3), 6);
  EXPECT_EQ(TwiceAt(6), 12);
  EXPECT_EQ(TwiceAt(2), 0);  // refused: nothing stored
  EXPECT_EQ(TwiceAt(4), 0);  // deleted: not visited

  ASSERT_EQ(ModifyInt(ds, 6, -7), ERR_CONSTRAINT_FAILED);  // modifications are calculated too
  Load(ds, {8});
  ds->PutField(7, 1, std::vector<int32_t>{-8}.data());
  EXPECT_EQ(ds->SetFieldCalculation(3, Times), ERR_CONSTRAINT_FAILED);  // the last one refuses
  EXPECT_EQ(TwiceAt(6), 18);
}

TEST_F(Calc, ACallbackThatBlanksTheFieldStoresABlank) {
  Load(ds, {13, 2});
  ds->PutField(1, 2, std::vector<int32_t>{99}.data());
  ASSERT_EQ(ds->SetFieldCalculation(10, Times), ERR_NONE);
  int blank = 0;
  TwiceAt(1, &blank);
  EXPECT_EQ(blank, BLANK_NULL);
  EXPECT_EQ(TwiceAt(2), 20);
}

TEST_F(Calc, ANullCallbackTurnsCalculationOff) {
  ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);
  EXPECT_EQ(TwiceAt(1), 10);
  ASSERT_EQ(ds->SetFieldCalculation(2, nullptr), ERR_NONE);
  EXPECT_EQ(ds->calcCallback, nullptr);
  EXPECT_EQ(ds->calcClientData, 0u);
  std::vector<unsigned char> buffer = ds.Buffer();
  ds->PutField(buffer.data(), 1, std::vector<int32_t>{5}.data());
  ds->PutField(buffer.data(), 2, std::vector<int32_t>{77}.data());
  ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);
  EXPECT_EQ(TwiceAt(2), 77);  // stored as the caller gave it
  EXPECT_EQ(calcCalls, 1);
}

TEST_F(Calc, IndexesOnCalculatedFieldsAreRebuilt) {
  Load(ds, {3, 1, 2});
  DSIDXDesc byTwice = IndexDesc("byTwice", {2});
  ASSERT_EQ(ds->CreateIndex(&byTwice), ERR_NONE);
  DSIDX* index = nullptr;
  ASSERT_EQ(ds->FindIndex("byTwice", &index), ERR_NONE);
  const uint32_t counter = index->changeCounter;
  ASSERT_EQ(ds->SetFieldCalculation(static_cast<uintptr_t>(-1), Times), ERR_NONE);
  EXPECT_EQ(Listed(index), (std::vector<uint32_t>{1, 3, 2}));  // -3, -2, -1
  EXPECT_NE(index->changeCounter, counter);
  EXPECT_EQ(Listed(ds->defaultOrder), (std::vector<uint32_t>{1, 2, 3}));  // not keyed: left alone
}

// New values that a unique order on the field cannot hold: the rebuild's refusal is reported,
// not hidden behind the recalculation's success.
TEST_F(Calc, ARefusedRebuildIsReported) {
  Load(ds, {3, 1, 2});
  ASSERT_EQ(ds->SetFieldCalculation(1, Times), ERR_NONE);
  DSIDXDesc unique = IndexDesc("", {2}, true);  // the default order, keyed and checked
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  EXPECT_EQ(ds->SetFieldCalculation(0, Times), ERR_KEY_VIOLATION);
}

TEST_F(Calc, UndoRecalculatesTheRecordItBringsBack) {
  Load(ds, {4, 5});
  ASSERT_EQ(ds->SetFieldCalculation(2, Times), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 2, 6), ERR_NONE);  // record 3
  ds->calcClientData = 10;                   // the host's calculation changed meanwhile
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(TwiceAt(2), 50);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(TwiceAt(1), 40);
}

}  // namespace
