// The entry array against a plain flat array of the same capacity: every slot below the capacity,
// the stale ones past the last entry included, must hold the same value after the same calls,
// across block boundaries and turned rings. Small blocks make the boundaries frequent.
#include "index/entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

constexpr uint32_t kTop = 0xFFFFFFFF;

// What a flat array of slots does for the same calls.
struct FlatEntries {
  std::vector<uint32_t> slots;
  uint32_t count = 0;

  void Grow(uint32_t n) { slots.resize(slots.size() + n, 0); }
  void InsertAt(uint32_t p, uint32_t rec) {
    std::copy_backward(slots.begin() + p, slots.begin() + count + 1, slots.begin() + count + 2);
    slots[p] = rec;
    ++count;
  }
  void RemoveAt(uint32_t p) {
    std::copy(slots.begin() + p + 1, slots.begin() + count + 1, slots.begin() + p);
    --count;
  }
  uint32_t Find(uint32_t rec, uint32_t hint) const {
    hint = std::min(hint, count);
    for (uint32_t p = hint; p >= 1; --p)
      if (slots[p] == rec) return p;
    for (uint32_t p = hint + 1; p <= count; ++p)
      if (slots[p] == rec) return p;
    return 0;
  }
};

// The two agree on count, capacity and every slot, and Peek answers 0 past the capacity.
::testing::AssertionResult Agree(const IndexEntries& entries, const FlatEntries& flat) {
  if (entries.Count() != flat.count)
    return ::testing::AssertionFailure() << "count " << entries.Count() << " != " << flat.count;
  if (entries.Capacity() != flat.slots.size())
    return ::testing::AssertionFailure() << "capacity " << entries.Capacity();
  for (uint32_t p = 0; p < flat.slots.size() + 3; ++p) {
    const uint32_t want = p < flat.slots.size() ? flat.slots[p] : 0;
    if (entries.Peek(p) != want)
      return ::testing::AssertionFailure()
             << "slot " << p << ": " << entries.Peek(p) << " != " << want;
  }
  return ::testing::AssertionSuccess();
}

// Both grown by n, and filled with count entries numbered from first by appending.
void Fill(IndexEntries& entries, FlatEntries& flat, uint32_t n, uint32_t count, uint32_t first) {
  ASSERT_EQ(entries.Grow(n), ERR_NONE);
  flat.Grow(n);
  for (uint32_t i = 0; i < count; ++i) {
    entries.InsertAt(entries.Count() + 1, first + i);
    flat.InsertAt(flat.count + 1, first + i);
  }
}

class EntriesByBlockSize : public ::testing::TestWithParam<uint32_t> {};
class EntriesBySmallBlockSize : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EntriesBySmallBlockSize, InsertAndRemoveAtEveryPositionAgreeWithAFlatArray) {
  const uint32_t block = uint32_t{1} << GetParam();
  const uint32_t sizes[] = {0,     1,         block / 2 + 1, block - 1,
                            block, block + 1, 3 * block - 2, 4 * block + 1};
  // A lone block smaller than full size stays flat; full-size blocks turn as rings.
  for (uint32_t n : sizes)
    for (uint32_t spare : {2u, 5u}) {
      IndexEntries entries(GetParam());
      FlatEntries flat;
      Fill(entries, flat, n + spare, n, 100);
      uint32_t next = 1000;
      for (uint32_t p = 1; p <= n + 1; ++p) {
        entries.InsertAt(p, next);
        flat.InsertAt(p, next++);
        ASSERT_TRUE(Agree(entries, flat)) << "insert at " << p << " of " << n;
        const uint32_t q = 1 + (p * 7) % flat.count;
        entries.RemoveAt(q);
        flat.RemoveAt(q);
        ASSERT_TRUE(Agree(entries, flat)) << "remove at " << q << " of " << n + 1;
      }
      for (uint32_t p = n; p >= 1; --p) {
        entries.RemoveAt(p);
        flat.RemoveAt(p);
        ASSERT_TRUE(Agree(entries, flat)) << "remove at " << p;
        entries.InsertAt(1 + (p * 5) % (flat.count + 1), next);
        flat.InsertAt(1 + (p * 5) % (flat.count + 1), next++);
        ASSERT_TRUE(Agree(entries, flat)) << "insert after remove at " << p;
      }
    }
}

// Random calls of every kind from a start of two and a half blocks: the count swings between
// half a block and three and a half blocks, the capacity grows, the sort's sentinels are written,
// Clear leaves the old entries in the slots, and Find runs with random hints.
TEST_P(EntriesByBlockSize, RandomCallsAgreeWithAFlatArray) {
  const uint32_t block = uint32_t{1} << GetParam();
  const uint32_t most = 3 * block + block / 2;
  const int steps = GetParam() >= 8 ? 1500 : 6000;
  std::mt19937 random(GetParam());
  IndexEntries entries(GetParam());
  FlatEntries flat;
  Fill(entries, flat, 2 * block + block / 2 + 3, 2 * block + block / 2, 1);
  uint32_t next = flat.count + 1;
  bool growing = true;
  for (int step = 0; step < steps; ++step) {
    const uint32_t count = flat.count;
    if (count >= most) growing = false;
    if (count <= block / 2) growing = true;
    const uint32_t action = random() % 1000;
    if (count + 1 >= flat.slots.size()) {
      const uint32_t n = 1 + random() % (block + 3);
      ASSERT_EQ(entries.Grow(n), ERR_NONE);
      flat.Grow(n);
    } else if (action < (growing ? 600u : 300u)) {
      const uint32_t p = 1 + random() % (count + 1);
      entries.InsertAt(p, next);
      flat.InsertAt(p, next++);
    } else if (action < 900 && count > 0) {
      const uint32_t p = 1 + random() % count;
      entries.RemoveAt(p);
      flat.RemoveAt(p);
    } else if (action < 940 && count > 0) {
      const uint32_t p = 1 + random() % count;
      entries[p] = next;
      flat.slots[p] = next++;
    } else if (action < 990) {
      entries[0] = 0;  // as the sort leaves them
      entries[count + 1] = kTop;
      flat.slots[0] = 0;
      flat.slots[count + 1] = kTop;
    } else {
      entries.Clear();
      flat.count = 0;
    }
    if (step % 10 == 0 || GetParam() < 8) {
      ASSERT_TRUE(Agree(entries, flat)) << "step " << step;
    }
    for (int i = 0; i < 4; ++i) {
      const uint32_t rec = random() % (next + 2);
      const uint32_t hint = random() % (flat.count + 3);
      ASSERT_EQ(entries.Find(rec, hint), flat.Find(rec, hint))
          << "record " << rec << ", hint " << hint << ", step " << step;
    }
  }
  ASSERT_TRUE(Agree(entries, flat));
}

INSTANTIATE_TEST_SUITE_P(Shifts, EntriesBySmallBlockSize, ::testing::Values(1u, 2u, 3u));
INSTANTIATE_TEST_SUITE_P(Shifts, EntriesByBlockSize,
                         ::testing::Values(1u, 2u, 3u, IndexEntries::kBlockShift));

TEST(IndexEntries, PeekAnswersZeroOutsideTheAllocationAndTheSentinelsInside) {
  IndexEntries entries(2);
  EXPECT_FALSE(entries.Allocated());
  EXPECT_EQ(entries.Peek(0), 0u);
  EXPECT_EQ(entries.Peek(1), 0u);
  EXPECT_EQ(entries.Find(1, 1), 0u);
  ASSERT_EQ(entries.Grow(0), ERR_NONE);  // adds nothing, allocates nothing
  EXPECT_FALSE(entries.Allocated());

  ASSERT_EQ(entries.Grow(10), ERR_NONE);
  for (uint32_t rec = 1; rec <= 7; ++rec)
    entries.InsertAt(rec, rec);
  EXPECT_EQ(entries.Peek(0), 0u);  // before any sort
  EXPECT_EQ(entries.Peek(8), 0u);
  entries[0] = 0;
  entries[8] = kTop;
  EXPECT_EQ(entries.Peek(0), 0u);
  EXPECT_EQ(entries.Peek(8), kTop);
  EXPECT_EQ(entries.Peek(9), 0u);
  EXPECT_EQ(entries.Peek(10), 0u);  // past the capacity
  EXPECT_EQ(entries.Peek(kTop), 0u);
  entries.Release();
  EXPECT_FALSE(entries.Allocated());
  EXPECT_EQ(entries.Peek(8), 0u);
  EXPECT_EQ(entries.Count(), 0u);
}

// Find searches down from the hint before it searches up, which decides between two slots
// holding the same value.
TEST(IndexEntries, FindSearchesDownFromTheHintFirst) {
  IndexEntries entries(1);  // blocks of two slots
  ASSERT_EQ(entries.Grow(12), ERR_NONE);
  const uint32_t values[] = {5, 7, 9, 5, 8, 9, 7, 4, 6};  // slots 1..9
  for (uint32_t p = 1; p <= 9; ++p)
    entries.InsertAt(p, values[p - 1]);
  struct Case {
    uint32_t rec, hint, found;
  } cases[] = {
      {5, 0, 1}, {5, 3, 1},   {5, 4, 4}, {5, 9, 4}, {7, 1, 2}, {7, 6, 2}, {7, 7, 7}, {9, 2, 3},
      {9, 5, 3}, {9, 100, 6}, {6, 0, 9}, {6, 8, 9}, {4, 3, 8}, {1, 5, 0}, {0, 0, 0}, {kTop, 9, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entries.Find(c.rec, c.hint), c.found) << c.rec << " from " << c.hint;
}

// Growing fails at every allocation in turn, from each shape of the array: nothing changes and
// nothing leaks. Inserting and removing never allocate, so a rollback cannot fail.
TEST(IndexEntries, FailedGrowthChangesNothingAndMovesNeverAllocate) {
  struct Case {
    uint32_t before, grow;  // capacity before, slots added
  } cases[] = {{0, 5}, {0, 40}, {5, 3}, {5, 20}, {8, 8}, {20, 100}, {21, 2}};
  for (const Case& c : cases) {
    for (uint64_t k = 1;; ++k) {
      const int64_t live = BlockFaultInjector::LiveBlocks();
      {
        IndexEntries entries(3);
        FlatEntries flat;
        if (c.before > 0) {
          Fill(entries, flat, c.before, c.before - 2, 1);
          // Turn the rings, so that growth has to keep their rotation.
          for (uint32_t i = 0; i < 2 * c.before; ++i) {
            entries.InsertAt(1, 50 + i);
            flat.InsertAt(1, 50 + i);
            entries.RemoveAt(flat.count);
            flat.RemoveAt(flat.count);
          }
        }
        BlockFaultInjector::Arm(k);
        const DSStatus status = entries.Grow(c.grow);
        const bool fired = BlockFaultInjector::Fired();
        BlockFaultInjector::Disarm();
        if (fired) {
          EXPECT_EQ(status, ERR_NO_MEMORY) << c.before << "+" << c.grow << ", allocation " << k;
          EXPECT_EQ(entries.Allocated(), c.before > 0);
        } else {
          ASSERT_EQ(status, ERR_NONE);
          flat.Grow(c.grow);
          BlockFaultInjector::Arm(1);
          entries.InsertAt(1, 99);
          flat.InsertAt(1, 99);
          entries.RemoveAt(flat.count);
          flat.RemoveAt(flat.count);
          EXPECT_FALSE(BlockFaultInjector::Fired());
          EXPECT_EQ(BlockFaultInjector::Count(), 0u);
          BlockFaultInjector::Disarm();
        }
        EXPECT_TRUE(Agree(entries, flat)) << c.before << "+" << c.grow << ", allocation " << k;
        if (!fired) break;
      }
      EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << "allocation " << k << " leaked";
    }
  }
}

// An index of several full-size blocks: the bulk build's sort, the binary searches and the
// maintenance across block boundaries, against an order that distinct keys fix completely.
TEST(IndexEntries, IndexOfManyBlocksStaysInKeyOrder) {
  const uint32_t records = 3 * (uint32_t{1} << IndexEntries::kBlockShift) + 100;
  Dataset ds({Field("n", FLDTYPE_INT32)});
  std::mt19937 random(7);
  std::map<int32_t, uint32_t> byKey;  // key -> record
  std::vector<uint32_t> arrival;      // the keyless default order
  auto freshKey = [&] {
    int32_t key;
    do
      key = static_cast<int32_t>(random() % 1000000);
    while (byKey.count(key) != 0);
    return key;
  };
  auto insert = [&] {
    const int32_t key = freshKey();
    uint32_t rec = 0;
    ASSERT_EQ(ds.InsertInt(key, &rec), ERR_NONE);
    byKey[key] = rec;
    arrival.push_back(rec);
  };
  for (uint32_t i = 0; i < records; ++i)
    insert();
  DSIDXDesc desc = IndexDesc("byN", {1});
  ASSERT_EQ(ds->CreateIndex(&desc), ERR_NONE);
  DSIDX* index = nullptr;
  ASSERT_EQ(ds->FindIndex("byN", &index), ERR_NONE);

  auto check = [&](int step) {
    ASSERT_EQ(index->entries.Count(), byKey.size()) << step;
    uint32_t p = 0;
    for (const auto& [key, rec] : byKey)
      ASSERT_EQ(index->entries.At(++p), rec) << "entry " << p << ", step " << step;
    ASSERT_EQ(ds->defaultOrder->entries.Count(), arrival.size()) << step;
    for (uint32_t q = 1; q <= arrival.size(); ++q)
      ASSERT_EQ(ds->defaultOrder->entries.At(q), arrival[q - 1]) << "entry " << q << ", " << step;
  };
  check(-1);
  for (int step = 0; step < 600; ++step) {
    const uint32_t action = random() % 3;
    auto it = byKey.begin();
    std::advance(it, random() % byKey.size());
    const uint32_t rec = it->second;
    const auto where = std::find(arrival.begin(), arrival.end(), rec);
    if (action == 0) {
      insert();
    } else if (action == 1) {
      ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
      byKey.erase(it);
      arrival.erase(where);
    } else {
      std::vector<unsigned char> buffer = ds.Buffer();
      const int32_t key = freshKey();
      ds->PutField(buffer.data(), 1, &key);
      const uint32_t newRec = ds->nextRecordNumber;
      ASSERT_EQ(ds->ModifyRecord(rec, buffer.data(), nullptr), ERR_NONE);
      byKey.erase(it);
      byKey[key] = newRec;
      *where = newRec;  // the new version takes the old one's place
    }
    if (action != 0) {
      ASSERT_EQ(index->FindPosition(rec), 0u);  // gone, or replaced by its new version
    }
    if (step % 50 == 0) check(step);
  }
  check(600);
}

}  // namespace
