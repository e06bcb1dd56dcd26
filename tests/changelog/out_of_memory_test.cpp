// Shortage of memory in the change log's operations: every allocation is made to fail in turn.
// A failed operation answers ERR_NO_MEMORY and leaves the dataset as it was; nothing leaks; the
// dataset still takes and undoes changes afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "changelog/changelog_support.h"
#include "changelog/dscallback.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Capture;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Listed;
using testsupport::Load;
using testsupport::ModifyInt;
using testsupport::State;
using testsupport::Unordered;

using Setup = std::function<void(Dataset&)>;
using Operation = std::function<DSStatus(Dataset&)>;

struct Outcome {
  State state;
  std::vector<uint32_t> changes;
  bool operator==(const Outcome& other) const {
    return Unordered(state) == Unordered(other.state) && changes == other.changes;
  }
};

Outcome Observe(Dataset& ds) {
  return {Capture(ds), Listed(ds->changeIndex)};
}

void StillWorks(Dataset& ds) {
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(4242, &rec), ERR_NONE);
  EXPECT_EQ(ds.IntAt(rec), 4242);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
}

// Runs the steps on a fresh dataset from setup with allocation k failing, for k = 1, 2, ...
// until a run allocates less than k times. The step that meets the failure must answer
// ERR_NO_MEMORY and leave the dataset as it was before that step, unless the operations recover
// by other means: then every run must end as the run without failures. Answers how many runs
// had a failure injected.
uint64_t Sweep(const Setup& setup, const std::vector<Operation>& steps, bool recovers = false) {
  Outcome after;
  {
    Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};
    setup(ds);
    for (const Operation& step : steps)
      EXPECT_EQ(step(ds), ERR_NONE);
    after = Observe(ds);
  }
  for (uint64_t k = 1;; ++k) {
    const int64_t liveBefore = BlockFaultInjector::LiveBlocks();
    bool fired = false;
    {
      Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};
      setup(ds);
      BlockFaultInjector::Arm(k);
      DSStatus status = ERR_NONE;
      Outcome before;  // observing takes no blocks, so it does not move the count
      for (size_t i = 0; i < steps.size() && status == ERR_NONE; ++i) {
        before = Observe(ds);
        status = steps[i](ds);
      }
      fired = BlockFaultInjector::Fired();
      BlockFaultInjector::Disarm();
      if (!fired || recovers) {
        EXPECT_EQ(status, ERR_NONE) << "allocation " << k;
        EXPECT_TRUE(Observe(ds) == after) << "allocation " << k;
      } else {
        EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
        EXPECT_TRUE(Observe(ds) == before) << "allocation " << k;
      }
      StillWorks(ds);
    }
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), liveBefore) << "allocation " << k << " leaked";
    if (!fired || ::testing::Test::HasFailure()) return k - 1;
  }
}

// Loaded records and enough logged changes that the log and the change index are full.
void Busy(Dataset& ds) {
  Load(ds, {1, 2, 3, 4, 5, 6});
  for (int32_t v = 10; v < 26; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 2, 20), ERR_NONE);
}

// Enough changes that the log, the slots, the change index and its position hints all grow.
std::vector<Operation> ManyChanges() {
  std::vector<Operation> steps;
  for (uint32_t i = 0; i < 40; ++i) {
    steps.push_back([i](Dataset& ds) { return ds.InsertInt(static_cast<int32_t>(100 + i)); });
    steps.push_back([](Dataset& ds) { return ModifyInt(ds, ds->nextRecordNumber - 1, 7); });
    if (i % 2 == 0)
      steps.push_back([](Dataset& ds) { return ds->DeleteRecord(ds->nextRecordNumber - 1); });
  }
  return steps;
}

TEST(ChangeLogOutOfMemory, ChangesWithTheirLogAndChangeIndexEntries) {
  EXPECT_GT(Sweep(Busy, ManyChanges()), 0u);
}

DSStatus TABCORE_CALLBACK Calculate(uintptr_t, unsigned char*) {
  return ERR_NONE;
}

TEST(ChangeLogOutOfMemory, Undo) {
  // With a calculation callback every undo of a deletion or modification takes a work buffer.
  std::vector<Operation> undos(20, [](Dataset& ds) { return ds->UndoLastChange(nullptr); });
  EXPECT_GT(Sweep(
                [](Dataset& ds) {
                  ASSERT_EQ(ds->SetFieldCalculation(0, Calculate), ERR_NONE);
                  Busy(ds);
                  for (int32_t v = 0; v < 10; ++v)
                    ASSERT_EQ(ModifyInt(ds, ds->nextRecordNumber - 1, v), ERR_NONE);
                  ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
                },
                undos),
            0u);
}

TEST(ChangeLogOutOfMemory, AcceptanceAlwaysCompletes) {
  // Without memory for its one-sweep check, acceptance takes the chains one by one.
  EXPECT_GT(Sweep(Busy, {[](Dataset& ds) { return ds->AcceptChanges(); }}, true), 0u);
}

TEST(ChangeLogOutOfMemory, ChangeCountIsNotReportedAsNoChanges) {
  EXPECT_GT(Sweep(Busy, {[](Dataset& ds) {
                    uint32_t count = 0;
                    const DSStatus status = ds->GetPropA(DSPROP_CHANGE_COUNT, &count);
                    EXPECT_EQ(count, status == ERR_NONE ? 17u : 0u);
                    return status;
                  }}),
            0u);
}

void TABCORE_CALLBACK Ignore(uintptr_t) {}

TEST(ChangeLogOutOfMemory, CallbackRegistration) {
  EXPECT_GT(Sweep(
                [](Dataset& ds) {
                  ASSERT_EQ(ds->SetNotifyCallBack(1, Ignore), ERR_NONE);
                  ASSERT_EQ(ds->SetNotifyCallBack(2, Ignore), ERR_NONE);
                },
                {[](Dataset& ds) {
                  const uint32_t count = ds->notifyList->notifyCount;
                  const DSStatus status = ds->SetNotifyCallBack(3, Ignore);
                  EXPECT_EQ(ds->notifyList->notifyCount, count + (status == ERR_NONE ? 1 : 0));
                  return status;
                }}),
            0u);
  EXPECT_GT(Sweep(Busy, {[](Dataset& ds) {
                    const DSStatus status = ds->SetFieldCalculation(0, Calculate);
                    ds->SetFieldCalculation(0, nullptr);
                    return status;
                  }}),
            0u);
}

}  // namespace
