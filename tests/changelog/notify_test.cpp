// Notification callbacks: registration and removal by client data, which operations notify, and
// callbacks that call back into the dataset or release it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "changelog/changelog_support.h"
#include "frame/module_state.h"
#include "support/kestrel.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Load;
using testsupport::ModifyInt;

// Every notification lands here as its client data, in call order.
std::vector<uintptr_t> calls;
void TABCORE_CALLBACK Record(uintptr_t clientData) {
  calls.push_back(clientData);
}

class Notify : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
  Dataset ds{Field("n", FLDTYPE_INT32)};
};

TEST_F(Notify, RegistrationOrderAndRemovalByClientData) {
  ASSERT_EQ(ds->SetNotifyCallBack(7, Record), ERR_NONE);
  ASSERT_EQ(ds->SetNotifyCallBack(5, Record), ERR_NONE);
  ASSERT_EQ(ds->SetNotifyCallBack(7, Record), ERR_NONE);  // a second entry, not a replacement
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  EXPECT_EQ(calls, (std::vector<uintptr_t>{7, 5, 7}));

  calls.clear();
  ASSERT_EQ(ds->SetNotifyCallBack(6, nullptr), ERR_NONE);  // nobody registered as 6
  ASSERT_EQ(ds->SetNotifyCallBack(7, nullptr), ERR_NONE);  // both entries of 7 go
  ASSERT_EQ(ds.InsertInt(2), ERR_NONE);
  EXPECT_EQ(calls, std::vector<uintptr_t>{5});
}

TEST_F(Notify, AfterEachChangeAndUndoOnly) {
  Load(ds, {1, 2, 3});
  ASSERT_EQ(ds->SetNotifyCallBack(1, Record), ERR_NONE);
  struct Case {
    const char* name;
    std::function<DSStatus()> operation;
    size_t notifications;
  } cases[] = {
      {"insert", [&] { return ds.InsertInt(4); }, 1},
      {"modify", [&] { return ModifyInt(ds, 1, 10); }, 1},
      {"delete", [&] { return ds->DeleteRecord(2); }, 1},
      {"undo", [&] { return ds->UndoLastChange(nullptr); }, 1},
      {"undo record",
       [&] {
         platform::LockGuard guard(ds->Lock());
         return ds->UndoRecord(4, 0, LOG_INSERT, 0);
       },
       1},
      {"put field",
       [&] {
         int32_t v = 9;
         return ds->PutField(3, 1, &v);
       },
       0},
      {"overwrite",
       [&] {
         std::vector<unsigned char> buffer = ds.Buffer();
         platform::LockGuard guard(ds->Lock());
         return ds->OverWriteRecord(3, buffer.data(), 0);
       },
       0},
      {"accept", [&] { return ds->AcceptChanges(); }, 0},
      {"reset", [&] { return ds->Reset(); }, 0},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.operation(), ERR_NONE) << c.name;
    EXPECT_EQ(calls.size(), c.notifications) << c.name;
  }
}

DSStatus TABCORE_CALLBACK Refuse(uintptr_t, unsigned char*) {
  return ERR_CONSTRAINT_FAILED;
}

TEST_F(Notify, NoneAfterARefusedChange) {
  DSIDXDesc unique = IndexDesc("unique", {1}, true);
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_EQ(ds->SetNotifyCallBack(1, Record), ERR_NONE);
  EXPECT_EQ(ds.InsertInt(1), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->DeleteRecord(9), ERR_OUT_OF_RANGE);
  ds->SetPropA(DSPROP_READ_ONLY, 1);
  EXPECT_EQ(ds.InsertInt(2), ERR_READ_ONLY_DATA);
  ds->SetPropA(DSPROP_READ_ONLY, 0);
  ASSERT_EQ(ds->SetFieldCalculation(0, Refuse), ERR_CONSTRAINT_FAILED);  // the stored record
  EXPECT_EQ(ds.InsertInt(2), ERR_CONSTRAINT_FAILED);
  ASSERT_EQ(ds->SetFieldCalculation(0, nullptr), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
  EXPECT_TRUE(calls.empty());
}

// A callback that reads the dataset and changes the list it is called from.
Dataset* reentered = nullptr;
std::vector<uint32_t> countsSeen;
void TABCORE_CALLBACK ReadsAndRegisters(uintptr_t) {
  uint32_t count = 0;
  (*reentered)->GetPropA(DSPROP_RECORD_COUNT, &count);
  countsSeen.push_back(count);
  (*reentered)->SetNotifyCallBack(2, ReadsAndRegisters);  // grows the list while it is walked
  (*reentered)->SetNotifyCallBack(1, nullptr);            // and removes itself
}

TEST_F(Notify, ACallbackMayCallBackIntoTheDataset) {
  reentered = &ds;
  countsSeen.clear();
  ASSERT_EQ(ds->SetNotifyCallBack(1, ReadsAndRegisters), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_FALSE(countsSeen.empty());
  EXPECT_EQ(countsSeen[0], 1u);  // the insert is complete when callbacks run
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds.IntAt(1), 1);
  reentered = nullptr;
}

void TABCORE_CALLBACK ReleasesItsDataset(uintptr_t clientData) {
  reinterpret_cast<TDSBASE*>(clientData)->Release();
}

// Releasing the dataset from its own callback is the host's error. The operation still finishes
// on a live dataset, the dataset goes afterwards, and another dataset is untouched.
TEST_F(Notify, ACallbackReleasingItsDatasetCorruptsNothing) {
  Dataset other{Field("n", FLDTYPE_INT32)};
  ASSERT_EQ(other.InsertInt(42), ERR_NONE);
  const int32_t live = liveObjectCount;

  TDSBASE* made = testsupport::NewDataset();
  ASSERT_NE(made, nullptr);
  DSBASE* doomed = static_cast<DSBASE*>(made);
  DSFLDDesc n = Field("n", FLDTYPE_INT32);
  ASSERT_EQ(doomed->Create(1, &n, "doomed"), ERR_NONE);
  ASSERT_EQ(doomed->SetNotifyCallBack(reinterpret_cast<uintptr_t>(made), ReleasesItsDataset),
            ERR_NONE);
  EXPECT_EQ(liveObjectCount, live + 1);
  std::vector<unsigned char> buffer(doomed->recordSize, 0);
  EXPECT_EQ(doomed->InsertRecord(buffer.data(), nullptr), ERR_NONE);
  EXPECT_EQ(liveObjectCount, live);  // destroyed once the insert was done with it

  ASSERT_EQ(other.InsertInt(43), ERR_NONE);
  EXPECT_EQ(other.IntAt(1), 42);
  EXPECT_EQ(other.IntAt(2), 43);
  EXPECT_EQ(other->liveRecordCount, 2u);
}

}  // namespace
