// The sorted index: key order, tie-breaks of equal keys, unique keys, build strategies, searches.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// A dataset of (n int32, tag int32, s string(8)) records.
class Index : public ::testing::Test {
 protected:
  Dataset ds{Field("n", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 8)};

  uint32_t Insert(int32_t n, int32_t tag = 0, const char* s = nullptr, bool blankN = false) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, blankN ? nullptr : &n);
    ds->PutField(buffer.data(), 2, &tag);
    char text[9] = {};
    if (s != nullptr) strncpy(text, s, 8);
    ds->PutField(buffer.data(), 3, s != nullptr ? text : nullptr);
    uint32_t rec = 0;
    EXPECT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
    return rec;
  }
  DSStatus Modify(uint32_t rec, int32_t n, uint32_t* newRec = nullptr) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->GetRecord(rec, buffer.data());
    ds->PutField(buffer.data(), 1, &n);
    return ds->ModifyRecord(rec, buffer.data(), newRec);
  }
  DSIDX* Make(DSIDXDesc desc) {
    EXPECT_EQ(ds->CreateIndex(&desc), ERR_NONE);
    DSIDX* index = nullptr;
    ds->FindIndex(desc.name, &index);
    return index;
  }
  int32_t Tag(uint32_t rec) {
    int32_t tag = 0;
    ds->GetField(rec, 2, &tag, nullptr);
    return tag;
  }
  // The tags of the records in index order.
  std::vector<int32_t> Tags(const DSIDX* index) {
    std::vector<int32_t> tags;
    for (uint32_t p = 1; p <= index->entries.Count(); ++p)
      tags.push_back(Tag(index->entries.At(p)));
    return tags;
  }
};

TEST_F(Index, KeylessKeepsTheOrderOfArrival) {
  DSIDX* order = ds->defaultOrder;
  Insert(3, 1);
  uint32_t second = Insert(1, 2);
  Insert(2, 3);
  uint32_t newRec = 0;
  ASSERT_EQ(Modify(second, 9, &newRec), ERR_NONE);
  EXPECT_EQ(order->entries.At(2), newRec);  // the new version takes the old one's place
  EXPECT_EQ(Tags(order), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  EXPECT_EQ(Tags(order), (std::vector<int32_t>{2, 3}));
}

TEST_F(Index, EqualKeysLandAfterTheEqualEntryTheSearchMeetsFirst) {
  DSIDX* index = Make(IndexDesc("byN", {1}));
  // K K K M: the last entry is not equal, the first is: the new K goes right after the first.
  Insert(5, 1), Insert(5, 2), Insert(5, 3), Insert(7, 4);
  Insert(5, 99);
  EXPECT_EQ(Tags(index), (std::vector<int32_t>{1, 99, 2, 3, 4}));

  // A K K: the last entry is equal: the new K goes to the end.
  Dataset fresh({Field("n", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)});
  DSIDXDesc byN = IndexDesc("byN", {1});
  ASSERT_EQ(fresh->CreateIndex(&byN), ERR_NONE);
  DSIDX* second = nullptr;
  fresh->FindIndex("byN", &second);
  for (int32_t n : {1, 5, 5, 5})
    ASSERT_EQ(fresh.InsertInt(n), ERR_NONE);
  EXPECT_EQ(second->entries.At(4), 4u);
}

TEST_F(Index, UniqueKeysAreRefusedAndLeaveTheIndexUnchanged) {
  DSIDX* index = Make(IndexDesc("uniqueN", {1}, true));
  const uint32_t a = Insert(1, 1);
  Insert(2, 2);
  const uint32_t counter = index->changeCounter;
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t n = 2;
  ds->PutField(buffer.data(), 1, &n);
  EXPECT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_KEY_VIOLATION);
  EXPECT_EQ(index->changeCounter, counter);
  EXPECT_EQ(ds->defaultOrder->entries.Count(), 2u);  // the earlier index was rolled back
  // Modifying a record to another record's key fails and keeps its entry where it was.
  EXPECT_EQ(Modify(a, 2), ERR_KEY_VIOLATION);
  EXPECT_EQ(index->entries.At(1), a);
  EXPECT_EQ(ds->defaultOrder->entries.At(1), a);
  EXPECT_EQ(ds.StatusOf(a), RECSTAT_INSERTED);
  // An unchanged key keeps the entry's place without moving the counter.
  uint32_t newRec = 0;
  const uint32_t before = index->changeCounter;
  ASSERT_EQ(Modify(a, 1, &newRec), ERR_NONE);
  EXPECT_EQ(index->entries.At(1), newRec);
  EXPECT_EQ(index->changeCounter, before);
}

TEST_F(Index, BlanksSortFirstAscendingAndLastDescending) {
  DSIDXDesc down = IndexDesc("down", {1});
  down.descending[0] = 1;
  DSIDX* up = Make(IndexDesc("up", {1}));
  DSIDX* downIndex = Make(down);
  Insert(2, 1), Insert(0, 2, nullptr, true), Insert(-3, 3);
  EXPECT_EQ(Tags(up), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(Tags(downIndex), (std::vector<int32_t>{1, 3, 2}));
}

TEST_F(Index, StringKeysHonourTheCaseSwitch) {
  DSIDXDesc folded = IndexDesc("folded", {3}, true);
  folded.caseInsensitive[0] = 1;
  DSIDX* sensitive = Make(IndexDesc("sensitive", {3}));
  Make(folded);
  Insert(0, 1, "b"), Insert(0, 2, "abc");
  std::vector<unsigned char> buffer = ds.Buffer();
  ds->PutField(buffer.data(), 3, "ABC\0\0\0\0\0");
  EXPECT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_KEY_VIOLATION);  // abc = ABC folded
  ASSERT_EQ(ds->RemoveIndex("folded"), ERR_NONE);
  Insert(0, 3, "ABC");
  Insert(0, 4, "a");
  EXPECT_EQ(Tags(sensitive), (std::vector<int32_t>{4, 2, 3, 1}));  // a, abc, ABC, b
}

TEST_F(Index, BulkBuildSortsSmallSetsStablyAndLargeOnesCorrectly) {
  // Ten or fewer records: insertion sort only, equal keys stay in record order.
  for (int32_t i = 0; i < 10; ++i)
    Insert(i % 3, i);
  DSIDX* small = Make(IndexDesc("small", {1}));
  EXPECT_EQ(Tags(small), (std::vector<int32_t>{0, 3, 6, 9, 1, 4, 7, 2, 5, 8}));
  EXPECT_EQ(small->entries.Peek(0), 0u);  // the sort's sentinels
  EXPECT_EQ(small->entries.Peek(11), 0xFFFFFFFFu);

  std::mt19937 random(7);
  for (int32_t i = 10; i < 500; ++i)
    Insert(static_cast<int32_t>(random() % 50), i);
  DSIDX* large = Make(IndexDesc("large", {1, 2}));
  ASSERT_EQ(large->entries.Count(), 500u);
  for (uint32_t p = 2; p <= 500; ++p) {
    int32_t n1 = 0, n2 = 0;
    ds->GetField(large->entries.At(p - 1), 1, &n1, nullptr);
    ds->GetField(large->entries.At(p), 1, &n2, nullptr);
    ASSERT_TRUE(n1 < n2 || (n1 == n2 && Tag(large->entries.At(p - 1)) < Tag(large->entries.At(p))))
        << p;
  }
}

TEST_F(Index, BuildAdmitsCurrentVersionsOrEverySlotOfADelta) {
  const uint32_t a = Insert(1, 1), b = Insert(2, 2);
  Insert(3, 3);
  ASSERT_EQ(Modify(a, 4), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(b), ERR_NONE);
  DSIDX* index = Make(IndexDesc("byN", {1}));
  EXPECT_EQ(Tags(index), (std::vector<int32_t>{3, 1}));  // 3 and the new version of 1 (n = 4)
  ds->deltaMode = 1;
  ASSERT_EQ(index->Build(nullptr, nullptr), ERR_NONE);
  EXPECT_EQ(index->entries.Count(), 4u);  // every slot, superseded and deleted ones included
}

TEST_F(Index, BuildFromASourceKeepsTheSourcesOrderAmongEqualKeys) {
  for (int32_t i = 0; i < 30; ++i)
    Insert(i % 2, 30 - i);
  DSIDX* source = Make(IndexDesc("byNTag", {1, 2}));
  DSIDX* index = new (std::nothrow) DSIDX(ds.get());
  DSIDXDesc byN = IndexDesc("byN", {1});
  ASSERT_EQ(index->Build(source, &byN), ERR_NONE);
  EXPECT_EQ(Tags(index), Tags(source));
  delete index;
}

TEST_F(Index, SearchesFindTheFirstOfARunAndTheGapBeforeAMissingKey) {
  DSIDX* index = Make(IndexDesc("byS", {3}));
  for (const char* s : {"apple", "banana", "banana", "banana", "cherry"})
    Insert(0, 0, s);
  std::vector<unsigned char> key = ds.Buffer();
  auto search = [&](const char* s, uint32_t partial, bool wantFirst, uint32_t* p) {
    ds->PutField(key.data(), 3, s);
    return index->SearchKey(p, wantFirst, key.data(), partial, partial > 0 ? 0 : 1);
  };
  uint32_t p = 99;
  char text[9] = "banana";
  EXPECT_EQ(search(text, 0, true, &p), ERR_NONE);
  EXPECT_EQ(p, 2u);
  char missing[9] = "blueberr";
  EXPECT_EQ(search(missing, 0, true, &p), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(p, 4u);  // after the last banana
  char first[9] = "aardvark";
  EXPECT_EQ(search(first, 0, true, &p), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(p, 0u);
  char prefix[9] = "BAN";  // three characters, case-sensitive: not a match
  EXPECT_EQ(search(prefix, 3, true, &p), ERR_RECORD_NOT_FOUND);
  char lower[9] = "ban";
  EXPECT_EQ(search(lower, 3, true, &p), ERR_NONE);
  EXPECT_EQ(p, 2u);
  char longer[9] = "ch";  // a key shorter than the partial length counts to its end
  EXPECT_EQ(search(longer, 6, true, &p), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(p, 4u);
  key[ds->fieldDescs[2].nullOffset] = BLANK_NULL;  // a blank key sorts before every value
  EXPECT_EQ(index->SearchKey(&p, true, key.data(), 0, 1), ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(p, 0u);
}

// The plain bisection over entry positions, whose answers the searches must give: cmp(p)
// compares the entry at p with the key sought.
template <typename Cmp>
DSStatus Bisect(uint32_t n, bool wantFirst, uint32_t* position, Cmp cmp) {
  if (n == 0) return *position = 0, ERR_RECORD_NOT_FOUND;
  uint32_t found = 0;
  int c = cmp(n);
  if (c > 0) return *position = n, ERR_RECORD_NOT_FOUND;
  if (c == 0) {
    found = n;
  } else if ((c = cmp(1)) < 0) {
    return *position = 0, ERR_RECORD_NOT_FOUND;
  } else if (c == 0) {
    found = 1;
  } else {
    uint32_t lo = 1, hi = n;
    while (lo + 1 < hi && found == 0) {
      const uint32_t mid = lo + (hi - lo) / 2;
      c = cmp(mid);
      if (c < 0) hi = mid;
      if (c > 0) lo = mid;
      if (c == 0) found = mid;
    }
    if (found == 0) return *position = lo, ERR_RECORD_NOT_FOUND;
  }
  while (wantFirst && found > 1 && cmp(found - 1) == 0)
    --found;
  return *position = found, ERR_NONE;
}

// Whether SearchKey answers as Bisect, status and position, for the key in every prefix of the
// index's key fields.
::testing::AssertionResult SearchesAsTheBisection(const DSIDX* index, const unsigned char* key,
                                                  bool wantFirst) {
  for (uint32_t k = 1; k <= index->desc.fieldCount; ++k) {
    uint32_t got = 0, want = 0;
    const DSStatus status = index->SearchKey(&got, wantFirst, key, 0, k);
    const DSStatus expected = Bisect(index->entries.Count(), wantFirst, &want,
                                     [&](uint32_t p) { return index->CompareKey(p, 0, k, key); });
    if (status != expected || got != want) {
      return ::testing::AssertionFailure()
             << index->desc.name << " over " << k << " fields: status " << status << " at " << got
             << ", the bisection " << expected << " at " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// The searches answer exactly what the plain bisection over entry positions answers, down to
// which of several equal entries it meets first: over thousands of entries (several blocks), with
// long and short runs of equal keys, blanks, and insertions, deletions and modifications between
// the searches.
TEST_F(Index, SearchesAnswerAsTheBisectionDoes) {
  DSIDX* byN = Make(IndexDesc("byN", {1}));
  DSIDX* byNS = Make(IndexDesc("byNS", {1, 3}));
  // First fields whose blocks keep fence codes: descending numbers, and strings (plain ASCII
  // sharing their first seven characters, with case and hyphens, and text that has no code).
  DSIDXDesc nDown = IndexDesc("nDown", {1});
  nDown.descending[0] = 1;
  DSIDXDesc sDownN = IndexDesc("sDownN", {3, 1});
  sDownN.descending[0] = 1;
  DSIDXDesc sNoCase = IndexDesc("sNoCase", {3});
  sNoCase.caseInsensitive[0] = 1;
  const std::vector<DSIDX*> indexes = {byN, byNS, Make(nDown), Make(IndexDesc("byS", {3})),
                                       Make(sDownN), Make(sNoCase)};
  std::mt19937 random(3);
  const char* const texts[] = {"a",        "b",        "c",        "d",  "abcdefg1", "abcdefg2",
                               "Abcdefg1", "ab-cdefg", "abcdefg",  "",   "a\x01",     "\xE9t\xE9",
                               "b c",      nullptr};
  auto text = [&]() { return texts[random() % (sizeof texts / sizeof texts[0])]; };
  auto draw = [&]() { return static_cast<int32_t>(random() % 3 == 0 ? random() % 4 : random() % 300); };
  for (int i = 0; i < 4000; ++i)
    Insert(draw(), i, text(), random() % 50 == 0);
  std::vector<unsigned char> key = ds.Buffer();
  for (int round = 0; round < 3000; ++round) {
    const int32_t n = draw();
    const bool blank = random() % 20 == 0;
    ds->PutField(key.data(), 1, blank ? nullptr : &n);
    char wanted[9] = {};
    const char* drawn = text();
    if (drawn != nullptr) strncpy(wanted, drawn, 8);
    ds->PutField(key.data(), 3, drawn != nullptr ? wanted : nullptr);
    const bool wantFirst = random() % 2 == 0;
    for (DSIDX* index : indexes)
      ASSERT_TRUE(SearchesAsTheBisection(index, key.data(), wantFirst)) << "round " << round;
    // Changes between the searches, inserting through the search under test.
    const uint32_t rec = 1 + static_cast<uint32_t>(random() % (ds->nextRecordNumber - 1));
    if (ds->IsValidRec(rec) != ERR_NONE) continue;
    switch (random() % 3) {
      case 0:
        Insert(draw(), round, text());
        break;
      case 1:
        ds->DeleteRecord(rec);
        break;
      default:
        Modify(rec, draw());
        break;
    }
  }
}

// Long strings whose fence codes tie over their first seven or fifteen characters, or differ only
// after them, ascending and descending, with blanks: the searches still answer as the bisection.
TEST(IndexFences, LongStringsSearchAsTheBisection) {
  Dataset ds{Field("s", FLDTYPE_STRING, 24), Field("n", FLDTYPE_INT32)};
  DSIDXDesc down = IndexDesc("down", {1});
  down.descending[0] = 1;
  std::vector<DSIDX*> indexes;
  for (DSIDXDesc desc : {IndexDesc("up", {1}), down, IndexDesc("upN", {1, 2})}) {
    ASSERT_EQ(ds->CreateIndex(&desc), ERR_NONE);
    DSIDX* index = nullptr;
    ds->FindIndex(desc.name, &index);
    indexes.push_back(index);
  }
  std::mt19937 random(5);
  const char* const stems[] = {"abcdefg", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmn",
                               "Abcdefghijklmno", "abc-defghijklmno", "b", ""};
  std::vector<unsigned char> buffer = ds.Buffer();
  auto fill = [&](bool blankAllowed) {
    const bool blank = blankAllowed && random() % 25 == 0;
    char text[25] = {};
    snprintf(text, sizeof text, "%s%c%u", stems[random() % 8], "az~"[random() % 3],
             static_cast<unsigned>(random() % 7));
    ds->PutField(buffer.data(), 1, blank ? nullptr : text);
    const int32_t n = static_cast<int32_t>(random() % 5);
    ds->PutField(buffer.data(), 2, &n);
  };
  for (int i = 0; i < 3000; ++i) {
    fill(true);
    ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);
  }
  for (int round = 0; round < 1500; ++round) {
    fill(true);
    const bool wantFirst = random() % 2 == 0;
    for (DSIDX* index : indexes)
      ASSERT_TRUE(SearchesAsTheBisection(index, buffer.data(), wantFirst)) << "round " << round;
    fill(false);
    if (random() % 2 == 0) {
      ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), ERR_NONE);
    } else {
      ds->DeleteRecord(1 + static_cast<uint32_t>(random() % (ds->nextRecordNumber - 1)));
    }
  }
}

TEST_F(Index, KeyCopyPacksTheKeyFields) {
  DSIDX* index = Make(IndexDesc("sn", {3, 1}));
  EXPECT_EQ(index->desc.keyLength, 9u + 4u);
  std::vector<unsigned char> record = ds.Buffer(), back = ds.Buffer();
  int32_t n = 0x01020304;
  ds->PutField(record.data(), 1, &n);
  ds->PutField(record.data(), 3, "key\0\0\0\0\0");
  unsigned char packed[13];
  index->KeyCopy(false, packed, record.data());
  EXPECT_EQ(memcmp(packed, "key", 4), 0);
  EXPECT_EQ(packed[9], 0x04);
  index->KeyCopy(true, packed, back.data());
  EXPECT_EQ(memcmp(back.data(), record.data(), ds->valuesSize), 0);
}

// Random inserts, deletes and modifications: after every step each index lists exactly the
// visible records, in key order.
TEST_F(Index, FollowsEveryChange) {
  DSIDXDesc sDownN = IndexDesc("sDownN", {3, 1});
  sDownN.descending[0] = 1;
  std::vector<DSIDX*> indexes = {ds->defaultOrder, Make(IndexDesc("byN", {1})), Make(sDownN)};
  std::mt19937 random(11);
  std::vector<uint32_t> live;
  const char* words[] = {"a", "b", "c", "d"};
  for (int step = 0; step < 600; ++step) {
    const int action = static_cast<int>(random() % 4);
    const int32_t n = static_cast<int32_t>(random() % 20);
    if (live.empty() || action == 0) {
      live.push_back(Insert(n, step, words[random() % 4]));
    } else if (action == 1) {
      const size_t i = random() % live.size();
      ASSERT_EQ(ds->DeleteRecord(live[i]), ERR_NONE);
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      const size_t i = random() % live.size();
      ASSERT_EQ(Modify(live[i], n, &live[i]), ERR_NONE);
    }
    std::vector<uint32_t> expected = live;
    std::sort(expected.begin(), expected.end());
    for (DSIDX* index : indexes) {
      std::vector<uint32_t> listed;
      for (uint32_t p = 1; p <= index->entries.Count(); ++p) {
        listed.push_back(index->entries.At(p));
        if (p > 1) {
          ASSERT_GE(index->SortCompare(index->entries.At(p - 1), index->entries.At(p)), 0)
              << index->desc.name << " step " << step;
        }
      }
      std::sort(listed.begin(), listed.end());
      ASSERT_EQ(listed, expected) << index->desc.name << " step " << step;
      for (uint32_t rec : live)
        ASSERT_NE(index->FindPosition(rec), 0u);
    }
  }
}

TEST_F(Index, ShortageOfMemoryLeavesTheCatalogueAndIndexesWhole) {
  for (int32_t i = 0; i < 60; ++i)
    Insert(i % 7, i);
  DSIDX* byN = Make(IndexDesc("byN", {1}));
  for (uint64_t k = 1;; ++k) {
    const uint32_t objects = ds->indexObjectCount;
    BlockFaultInjector::Arm(k);
    DSIDXDesc desc = IndexDesc("byTag", {2});
    DSStatus status = ds->CreateIndex(&desc);
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (!fired) {
      ASSERT_EQ(status, ERR_NONE);
      break;
    }
    if (status == ERR_NONE) {
      // The shortage met the sort's build keys and the handlers sorted instead.
      DSIDX* byTag = nullptr;
      ASSERT_EQ(ds->FindIndex("byTag", &byTag), ERR_NONE) << k;
      std::vector<int32_t> ascending(60);
      for (int32_t i = 0; i < 60; ++i)
        ascending[i] = i;
      EXPECT_EQ(Tags(byTag), ascending) << k;
      ASSERT_EQ(ds->RemoveIndex("byTag"), ERR_NONE);
      continue;
    }
    ASSERT_EQ(status, ERR_NO_MEMORY) << k;
    ASSERT_EQ(ds->indexObjectCount, objects);
  }
  // Inserts across the growth of the store and of every index's entries.
  uint64_t failures = 0;
  for (uint64_t k = 1;; ++k) {
    BlockFaultInjector::Arm(k);
    std::vector<unsigned char> buffer = ds.Buffer();
    DSStatus status = ERR_NONE;
    for (int i = 0; i < 60 && status == ERR_NONE; ++i)
      status = ds->InsertRecord(buffer.data(), nullptr);
    const bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (!fired) break;
    ++failures;
    ASSERT_EQ(status, ERR_NO_MEMORY) << k;
    ASSERT_EQ(ds->defaultOrder->entries.Count(), ds->liveRecordCount) << k;
    ASSERT_EQ(byN->entries.Count(), ds->liveRecordCount) << k;
  }
  EXPECT_GT(failures, 2u);
}

}  // namespace
