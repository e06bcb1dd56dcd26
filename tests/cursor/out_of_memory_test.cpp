// Shortage of memory in cursor operations: each answers ERR_NO_MEMORY and leaves a cursor and a
// dataset that still work.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;

// Fails allocation k = 1, 2, ... of operation until it runs without failing; check runs after
// each failure. With mayAbsorb, an operation may also succeed despite the failure (a sort whose
// build keys find no memory sorts with the key handlers instead). Answers how many runs ran into
// a failure.
uint64_t Sweep(const std::function<DSStatus()>& operation, const std::function<void()>& check,
               bool mayAbsorb = false) {
  for (uint64_t k = 1;; ++k) {
    BlockFaultInjector::Arm(k);
    const DSStatus status = operation();
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (!fired) return k - 1;
    if (mayAbsorb && status == ERR_NONE) continue;
    EXPECT_EQ(status, ERR_NO_MEMORY) << "allocation " << k;
    check();
    if (::testing::Test::HasFailure()) return k;
  }
}

class CursorMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t v = 200; v > 0; --v)
      ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  }
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 4)};
};

TEST_F(CursorMemory, Binding) {
  const int64_t live = BlockFaultInjector::LiveBlocks();
  EXPECT_GT(Sweep(
                [&] {
                  TKestrel* kestrel = nullptr;
                  InitKestrel(&kestrel);
                  TDSCursor* cursor = nullptr;
                  DSStatus status = kestrel->MakeCursor(ds.get(), &cursor);
                  ExitKestrel(&kestrel);
                  if (status == ERR_NO_MEMORY) {
                    // Unbound, but it can be bound once memory is there again.
                    EXPECT_EQ(cursor->InitCursor(ds.get()), ERR_NONE);
                  }
                  EXPECT_EQ(cursor->MoveRelative(1), ERR_NONE);
                  cursor->Release();
                  return status;
                },
                [] {}),
            0u);
  EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live);
  EXPECT_EQ(ds->defaultOrder->refCount, 1u);
}

TEST_F(CursorMemory, RangesAndSorts) {
  Cursor cursor(ds);
  std::vector<unsigned char> low = ds.Buffer(), high = ds.Buffer();
  int32_t from = 50, to = 60;
  ds->PutField(low.data(), 1, &from);
  ds->PutField(high.data(), 1, &to);
  const uint32_t byN[] = {1};
  EXPECT_GT(Sweep([&] { return cursor->SortOnFields(1, byN, nullptr, nullptr); },
                  [&] { EXPECT_EQ(cursor.Walk().size(), 200u); }, true),
            0u);
  EXPECT_GT(Sweep([&] { return cursor->SetRange(0, low.data(), 1, high.data(), 1); },
                  [&] { EXPECT_EQ(cursor->MoveRelative(1), ERR_NONE); }, true),
            0u);
  ASSERT_EQ(cursor->SetRange(0, low.data(), 1, high.data(), 1), ERR_NONE);
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60}));
  // Re-sorting the cursor's own temporary order in place.
  const uint32_t byS[] = {2, 1};
  EXPECT_GT(Sweep([&] { return cursor->SortOnFields(2, byS, nullptr, nullptr); },
                  [&] { EXPECT_EQ(cursor.Walk().size(), 200u); }, true),
            0u);
  EXPECT_EQ(cursor.Walk().size(), 200u);
}

}  // namespace

namespace {

constexpr int32_t kGap = -ERR_RECORD_DELETED;

// Posting through a cursor: a refused posting for want of memory leaves the records, the log and
// the cursor's record as they were.
TEST_F(CursorMemory, Posting) {
  Cursor cursor(ds);
  const uint32_t byN[] = {1};
  ASSERT_EQ(cursor->SortOnFields(1, byN, nullptr, nullptr), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  std::vector<unsigned char> buffer(cursor->recordSize);
  auto unchanged = [&](uint32_t live, uint32_t logged, int32_t on) {
    return [&cursor, this, live, logged, on] {
      EXPECT_EQ(ds->liveRecordCount, live);
      EXPECT_EQ(ds->changeLog->logCount, logged);
      EXPECT_EQ(cursor.Current(), on);
      EXPECT_EQ(cursor->MoveRelative(0), ERR_NONE);
    };
  };
  ASSERT_EQ(cursor->MoveToSeqNo(10), ERR_NONE);
  uint64_t failed = 0;
  // Fill the slots up to the store's capacity, so that the sweep reaches its growth too.
  while (ds->nextRecordNumber + 1 < ds->capacity)
    ASSERT_EQ(ds.InsertInt(1000), ERR_NONE);
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  const uint32_t live = ds->liveRecordCount;
  cursor->InitRecord(buffer.data());
  int32_t v = 5;
  cursor->PutField(buffer.data(), 1, &v);
  failed += Sweep([&] { return cursor->InsertRecord(buffer.data()); }, unchanged(live, 0, 10));
  ASSERT_EQ(cursor.Current(), 5);
  failed += Sweep([&] { return cursor->RevertRecord(); }, unchanged(live + 1, 1, 5));
  EXPECT_EQ(cursor.Current(), kGap);
  EXPECT_EQ(ds->liveRecordCount, live);
  EXPECT_EQ(ds->changeLog->logCount, 0u);

  ASSERT_EQ(cursor->MoveToSeqNo(10), ERR_NONE);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), ERR_NONE);
  v = 7;
  cursor->PutField(buffer.data(), 1, &v);
  failed += Sweep([&] { return cursor->ModifyRecord(buffer.data()); }, unchanged(live, 0, 10));
  ASSERT_EQ(cursor.Current(), 7);
  failed += Sweep([&] { return cursor->RevertRecord(); }, unchanged(live, 1, 7));
  EXPECT_EQ(cursor.Current(), 10);
  EXPECT_EQ(ds->changeLog->logCount, 0u);
  failed += Sweep([&] { return cursor->DeleteRecord(); }, unchanged(live, 0, 10));
  failed += Sweep([&] { return cursor->UndoLastChange(1); }, [&] {
    EXPECT_EQ(ds->liveRecordCount, live - 1);
    EXPECT_EQ(cursor->MoveRelative(0), ERR_RECORD_DELETED);
  });
  EXPECT_EQ(cursor.Current(), 10);
  EXPECT_EQ(ds->liveRecordCount, live);
  EXPECT_GT(failed, 0u);
}

}  // namespace
