// The entry array against a plain vector of the same entries: after the same calls the count,
// every entry, the two spare slots and the entry of every record agree, across splits and merges
// of blocks. Small blocks make the block boundaries frequent. Inserting and removing never
// allocate, and a failed reservation changes nothing and leaks nothing.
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

// What a flat array does for the same calls: entries, and the two spare slots.
struct FlatEntries {
  std::vector<uint32_t> entries;
  uint32_t before = 0, after = 0;

  void InsertAt(uint32_t p, uint32_t rec) { entries.insert(entries.begin() + (p - 1), rec); }
  void RemoveAt(uint32_t p) {
    after = entries.back();  // the old last entry stays in the slot after the new last one
    entries.erase(entries.begin() + (p - 1));
  }
};

::testing::AssertionResult Agree(const IndexEntries& entries, const FlatEntries& flat,
                                 uint32_t maxRec) {
  const uint32_t count = static_cast<uint32_t>(flat.entries.size());
  if (entries.Count() != count)
    return ::testing::AssertionFailure() << "count " << entries.Count() << " != " << count;
  if (entries.At(0) != flat.before) return ::testing::AssertionFailure() << "slot 0";
  if (entries.At(count + 1) != flat.after) return ::testing::AssertionFailure() << "slot after";
  if (entries.Peek(count + 2) != 0) return ::testing::AssertionFailure() << "past the end";
  std::vector<uint32_t> position(maxRec + 1, 0);
  for (uint32_t p = 1; p <= count; ++p) {
    if (entries.At(p) != flat.entries[p - 1])
      return ::testing::AssertionFailure()
             << "entry " << p << ": " << entries.At(p) << " != " << flat.entries[p - 1];
    position[flat.entries[p - 1]] = p;
  }
  // Backwards too: the remembered block must not make a read depend on the one before it.
  for (uint32_t p = count; p >= 1; --p)
    if (entries.At(p) != flat.entries[p - 1]) return ::testing::AssertionFailure() << "back " << p;
  for (uint32_t rec = 0; rec <= maxRec; ++rec)
    if (entries.Find(rec) != position[rec])
      return ::testing::AssertionFailure()
             << "find " << rec << ": " << entries.Find(rec) << " != " << position[rec];
  return ::testing::AssertionSuccess();
}

class EntriesByBlockSize : public ::testing::TestWithParam<uint32_t> {};

// Random inserts (appends among them), removals, writes of entries and the spare slots, and
// clears, with the count swinging between none and several blocks; each record at most once.
TEST_P(EntriesByBlockSize, RandomCallsAgreeWithAFlatArray) {
  const uint32_t block = uint32_t{1} << GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    IndexEntries entries(GetParam());
    FlatEntries flat;
    std::mt19937 random(seed);
    std::vector<uint32_t> unused;
    const uint32_t maxRec = 12 * block + 40;
    for (uint32_t rec = maxRec; rec >= 1; --rec)
      unused.push_back(rec);
    const uint32_t target = 1 + static_cast<uint32_t>(random() % (8 * block));
    for (int step = 0; step < 3000; ++step) {
      const uint32_t count = static_cast<uint32_t>(flat.entries.size());
      const uint32_t action = static_cast<uint32_t>(random() % 100);
      const bool grow = count < target ? action < 70 : action < 35;
      if (grow && !unused.empty()) {
        std::swap(unused[random() % unused.size()], unused.back());
        const uint32_t rec = unused.back();
        unused.pop_back();
        const uint32_t p = action % 4 == 0 ? count + 1 : 1 + static_cast<uint32_t>(random() % (count + 1));
        ASSERT_EQ(entries.Reserve(rec), ERR_NONE);
        BlockFaultInjector::Arm(1);
        entries.InsertAt(p, rec);
        EXPECT_FALSE(BlockFaultInjector::Fired()) << "insert allocated";
        BlockFaultInjector::Disarm();
        flat.InsertAt(p, rec);
      } else if (action < 90 && count > 0) {
        const uint32_t p = 1 + static_cast<uint32_t>(random() % count);
        unused.push_back(flat.entries[p - 1]);
        BlockFaultInjector::Arm(1);
        entries.RemoveAt(p);
        EXPECT_FALSE(BlockFaultInjector::Fired()) << "remove allocated";
        BlockFaultInjector::Disarm();
        flat.RemoveAt(p);
      } else if (action < 97 && count > 0) {
        // Rewrite an entry with a record not in the array (as a modification in place does).
        if (unused.empty()) continue;
        const uint32_t p = 1 + static_cast<uint32_t>(random() % count);
        const uint32_t rec = unused.back();
        unused.back() = flat.entries[p - 1];
        entries.Set(p, rec);
        flat.entries[p - 1] = rec;
      } else if (action < 99) {
        entries.Set(0, 0);  // as the sort leaves them
        entries.Set(count + 1, kTop);
        flat.before = 0;
        flat.after = kTop;
      } else {
        entries.Clear();
        for (uint32_t rec : flat.entries)
          unused.push_back(rec);
        flat.entries.clear();
      }
      ASSERT_TRUE(Agree(entries, flat, maxRec)) << "seed " << seed << " step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, EntriesByBlockSize, ::testing::Values(2u, 3u, 5u));

// Blocks split when full (an append opens a new one), merge when two neighbours hold half a
// block, and give their memory back: filled in order, the slots are as many as the entries.
TEST(IndexEntries, BlocksSplitMergeAndGiveBackMemory) {
  IndexEntries entries(3);  // blocks of 8
  for (uint32_t rec = 1; rec <= 800; ++rec) {
    ASSERT_EQ(entries.Reserve(rec), ERR_NONE);
    entries.InsertAt(rec, rec);
  }
  EXPECT_EQ(entries.SlotBytes(), size_t{(100 + 2) * 8 * 4});  // full blocks, two aside
  for (uint32_t p = 800; p >= 1; --p)
    if (p % 4 != 1) entries.RemoveAt(p);  // three entries of every four
  for (uint32_t p = 1; p <= entries.Count(); ++p)
    ASSERT_EQ(entries.At(p), 4 * p - 3);
  EXPECT_LE(entries.SlotBytes(), size_t{(200 * 8 / 3 + 8 + 2) * 4});  // over 3/8 full
  while (entries.Count() > 0)
    entries.RemoveAt(1 + entries.Count() / 2);
  EXPECT_EQ(entries.Find(1), 0u);
  ASSERT_EQ(entries.Reserve(5), ERR_NONE);
  entries.InsertAt(1, 5);
  EXPECT_EQ(entries.Find(5), 1u);
}

// Reserve fails at every allocation in turn, from several shapes: it answers ERR_NO_MEMORY, the
// entries are as they were, nothing leaks, and the array goes on working. Without strict it
// settles for the one block it keeps aside.
TEST(IndexEntries, FailedReservationChangesNothing) {
  for (uint32_t before : {0u, 1u, 7u, 8u, 9u, 40u}) {
    for (uint64_t k = 1;; ++k) {
      const int64_t live = BlockFaultInjector::LiveBlocks();
      bool fired = false;
      {
        IndexEntries entries(3);
        FlatEntries flat;
        for (uint32_t rec = 1; rec <= before; ++rec) {
          ASSERT_EQ(entries.Reserve(rec), ERR_NONE);
          entries.InsertAt(1 + (rec * 3) % rec, rec);
          flat.InsertAt(1 + (rec * 3) % rec, rec);
        }
        const uint32_t rec = 1000 + before;  // the map grows for it
        BlockFaultInjector::Arm(k);
        const DSStatus status = entries.Reserve(rec);
        fired = BlockFaultInjector::Fired();
        BlockFaultInjector::Disarm();
        ASSERT_TRUE(Agree(entries, flat, before)) << before << ", allocation " << k;
        if (fired) {
          EXPECT_EQ(status, ERR_NO_MEMORY) << before << ", allocation " << k;
          ASSERT_EQ(entries.Reserve(rec), ERR_NONE);
        } else {
          ASSERT_EQ(status, ERR_NONE);
        }
        entries.InsertAt(1, rec);
        flat.InsertAt(1, rec);
        ASSERT_TRUE(Agree(entries, flat, rec)) << before << ", allocation " << k;
      }
      EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << "allocation " << k << " leaked";
      if (!fired) break;
    }
  }
  // A rollback's reservation: one block aside is enough when memory is short.
  IndexEntries entries(2);
  for (uint32_t rec = 1; rec <= 4; ++rec) {
    ASSERT_EQ(entries.Reserve(rec), ERR_NONE);
    entries.InsertAt(rec, rec);
  }
  ASSERT_EQ(entries.Reserve(5), ERR_NONE);
  entries.InsertAt(2, 5);  // a full block splits and takes a block from aside
  BlockFaultInjector::Arm(1);
  EXPECT_EQ(entries.Reserve(5, false), ERR_NONE);
  BlockFaultInjector::Arm(1);
  EXPECT_EQ(entries.Reserve(5, true), ERR_NO_MEMORY);
  BlockFaultInjector::Disarm();
  EXPECT_TRUE(entries.Room());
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
