// Shortage of memory in cursor operations: each answers ERR_NO_MEMORY and leaves a cursor and a
// dataset that still work.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"
#include "packet/format.h"
#include "store/block_alloc.h"
#include "tabcore/expression.h"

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

namespace {

std::vector<uint8_t> Parse(const char* text) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return parsed.block;
}

std::vector<int32_t> Below(int32_t limit) {
  std::vector<int32_t> values;
  for (int32_t v = 200; v > 0; --v)
    if (v < limit) values.push_back(v);
  return values;
}

// Filters, locate, clone, constraints and defaults: a shortage is answered with ERR_NO_MEMORY,
// and what was in force before stays in force.
TEST_F(CursorMemory, FiltersConstraintsAndDefaults) {
  const std::vector<uint8_t> under100 = Parse("n < 100"), under50 = Parse("n < 50"),
                             under30 = Parse("n < 30"), even = Parse("n IN (10, 20, 30)");
  const uint32_t length100 = static_cast<uint32_t>(under100.size());
  const uint32_t length50 = static_cast<uint32_t>(under50.size());
  Cursor cursor(ds);
  // The first filter: the cursor keeps its index when the filtered index cannot be made.
  DSIDX* before = cursor->index;
  EXPECT_GT(Sweep([&] { return cursor->AddFilter(under100.data(), length100, nullptr); },
                  [&] {
                    EXPECT_EQ(cursor->index, before);
                    EXPECT_EQ(cursor->filterCount, 0u);
                    EXPECT_EQ(cursor.Walk().size(), 200u);
                  }),
            0u);
  EXPECT_EQ(cursor.Walk(), Below(100));
  // A second filter: the cursor keeps its count and works on.
  EXPECT_GT(Sweep([&] { return cursor->AddFilter(under50.data(), length50, nullptr); },
                  [&] {
                    EXPECT_EQ(cursor->filterCount, 1u);
                    EXPECT_EQ(cursor->MoveToBOF(), ERR_NONE);
                    EXPECT_NE(cursor->MoveRelative(1), ERR_NO_MEMORY);
                  }),
            0u);
  ASSERT_EQ(cursor->filterCount, 2u);
  EXPECT_EQ(cursor.Walk(), Below(50));
  // Locate with a new expression, from BOF each time.
  EXPECT_GT(Sweep(
                [&] {
                  cursor->MoveToBOF();
                  return cursor->LocateWithFilter(even.data(),
                                                  static_cast<uint32_t>(even.size()));
                },
                [&] { EXPECT_EQ(cursor->MoveRelative(1), ERR_NONE); }),
            0u);
  EXPECT_EQ(cursor.Current(), 30);
  ASSERT_EQ(cursor->LocateWithFilter(nullptr, 0), ERR_NONE);
  EXPECT_EQ(cursor.Current(), 20);
  // A clone: whatever it got before the shortage, it can be made again. Each run clones onto a
  // cursor of its own, made beforehand.
  std::vector<std::unique_ptr<Cursor>> clones;
  for (int i = 0; i < 200; ++i) clones.push_back(std::make_unique<Cursor>(ds));
  size_t next = 0;
  EXPECT_GT(Sweep(
                [&] {
                  Cursor& clone = *clones.at(next++);
                  const DSStatus status = clone->CloneCursor(cursor.get());
                  if (status == ERR_NONE) {
                    EXPECT_EQ(clone.Walk(), Below(50));
                  }
                  return status;
                },
                [] {}),
            0u);
  clones.clear();

  // A constraint and a default arriving as parameters: not added when memory is short.
  const std::vector<uint8_t> constraint =
      tabcore::ExprBuilder::Envelope("too small", 1, false, Parse("n > 0"));
  tabcore::ExprBuilder b;
  std::vector<uint8_t> seven;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Binary(EXPR_OP_ASSIGN, b.String("ab"), b.Field("s")), &seven, &error));
  const std::vector<uint8_t> fill = tabcore::ExprBuilder::Envelope("", 2, false, seven);
  constexpr uint32_t kBlockType = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;
  auto add = [&](const char* name, const std::vector<uint8_t>& block) {
    return ds->AddOptParameter(0, name, kBlockType, static_cast<uint32_t>(block.size()),
                               block.data());
  };
  std::vector<unsigned char> record(cursor->recordSize);
  EXPECT_GT(Sweep([&] { return add("KVQDOMAIN_X", constraint); },
                  [&] {
                    int32_t zero = 0;
                    EXPECT_EQ(cursor->VerifyField(1, &zero), ERR_NONE);  // not in force
                  }),
            0u);
  // Checking a field needs a record to check it in.
  int32_t zero = 0, one = 1;
  EXPECT_GT(Sweep([&] { return cursor->VerifyField(1, &zero); }, [] {}), 0u);
  EXPECT_EQ(cursor->VerifyField(1, &zero), ERR_CONSTRAINT_FAILED);
  EXPECT_EQ(cursor->VerifyField(1, &one), ERR_NONE);
  EXPECT_GT(Sweep([&] { return add("KVQDEFAULT_X", fill); },
                  [&] {
                    ASSERT_EQ(cursor->InitRecord(record.data()), ERR_NONE);
                    int blank = 0;
                    char text[5] = {};
                    cursor->GetField(record.data(), 2, text, &blank);
                    EXPECT_NE(blank, 0);
                  }),
            0u);
  // Defaults need room for a value.
  EXPECT_GT(Sweep([&] { return cursor->InitRecord(record.data()); }, [] {}), 0u);
  ASSERT_EQ(cursor->InitRecord(record.data()), ERR_NONE);
  char text[5] = {};
  int blank = 1;
  cursor->GetField(record.data(), 2, text, &blank);
  EXPECT_EQ(blank, 0);
  EXPECT_STREQ(text, "ab");
}

}  // namespace
