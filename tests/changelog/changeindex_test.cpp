// The change index "CHANGEINDEX": what it lists and in which order, its place in the catalogue,
// its rebuild from the log, suspension, logging off, and its rollback with a refused change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "changelog/changelog_support.h"
#include "index/dsidxchg.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Listed;
using testsupport::Load;
using testsupport::ModifyInt;
using testsupport::RandomStep;
using testsupport::ScriptedIndex;
using Records = std::vector<uint32_t>;

class ChangeIndex : public ::testing::Test {
 protected:
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};
  Records Changes() const { return Listed(ds->changeIndex); }
};

TEST_F(ChangeIndex, FollowsDefaultOrderInTheCatalogue) {
  ASSERT_NE(ds->changeIndex, nullptr);
  EXPECT_EQ(ds->changeIndex->kind, IDXKIND_CHANGES);
  EXPECT_EQ(ds->changeIndex->id, 2u);
  EXPECT_EQ(ds->indexList->next, ds->changeIndex);
  EXPECT_EQ(ds->changeIndex->desc.fieldCount, 0u);
  DSProps props;
  ds->GetProps(&props);
  const uint32_t indexCount = props.indexCount;  // a packed member: copied before comparing
  ASSERT_EQ(indexCount, 2u);
  DSIDXDesc descs[2];
  ASSERT_EQ(ds->GetIndexDescs(descs), ERR_NONE);
  EXPECT_STREQ(descs[1].name, "CHANGEINDEX");
  DSIDX* found = nullptr;
  EXPECT_EQ(ds->FindIndex("CHANGEINDEX", &found), ERR_NONE);
  EXPECT_EQ(found, ds->changeIndex);
  EXPECT_EQ(ds->RemoveIndex("CHANGEINDEX"), ERR_INDEX_IN_USE);
  EXPECT_TRUE(Changes().empty());
}

TEST_F(ChangeIndex, ListsTheChangesInTheirOrder) {
  Load(ds, {30, 40});                         // records 1 and 2, loaded
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);      // 3
  ASSERT_EQ(ds.InsertInt(20), ERR_NONE);      // 4
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);   // 1
  ASSERT_EQ(ModifyInt(ds, 2, 41), ERR_NONE);  // 2 replaced by 5
  EXPECT_EQ(Changes(), (Records{3, 4, 1, 2, 5}));
  const uint32_t counter = ds->changeIndex->changeCounter;

  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  EXPECT_TRUE(Changes().empty());
  EXPECT_NE(ds->changeIndex->changeCounter, counter);  // cursors on it resynchronise
}

TEST_F(ChangeIndex, ChangesWhileLoggingIsOffAreNotListed) {
  Load(ds, {1, 2});
  ASSERT_EQ(ds.InsertInt(3), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 1, 5), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  EXPECT_EQ(Changes(), Records{3});
  // A later change of a record changed with logging off is not refused for want of an entry.
  ASSERT_EQ(ModifyInt(ds, 5, 6), ERR_NONE);  // record 5 (status 8) replaced by 6
  EXPECT_EQ(Changes(), (Records{3, 6}));
}

// Each record at most once, and never an unused slot or a version that was replaced again.
TEST_F(ChangeIndex, ListsEachRecordOnceAndNoAbandonedSlot) {
  struct Case {
    const char* name;
    std::function<void(Dataset&)> changes;
    Records listed;
  } cases[] = {
      {"insert, delete",
       [](Dataset& ds) {
         ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
         ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
       },
       {4}},
      {"insert, delete, undo",
       [](Dataset& ds) {
         ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
         ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
       },
       {4}},
      {"modify, delete the new version, undo",
       [](Dataset& ds) {
         ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);
         ASSERT_EQ(ds->DeleteRecord(4), ERR_NONE);
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
       },
       {1, 4}},
      {"modify twice",
       [](Dataset& ds) {
         ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);
         ASSERT_EQ(ModifyInt(ds, 4, 8), ERR_NONE);
       },
       {1, 5}},
      {"modify twice, undo",
       [](Dataset& ds) {
         ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);
         ASSERT_EQ(ModifyInt(ds, 4, 8), ERR_NONE);
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
       },
       {1, 4}},
      {"insert, modify twice",
       [](Dataset& ds) {
         ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
         ASSERT_EQ(ModifyInt(ds, 4, 5), ERR_NONE);
         ASSERT_EQ(ModifyInt(ds, 5, 6), ERR_NONE);
       },
       {4, 6}},
      {"modify, undo",
       [](Dataset& ds) {
         ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
       },
       {}},
      {"delete, modify another, undo the modification",
       [](Dataset& ds) {
         ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
         ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
       },
       {2}},
      {"undo of an insert that leaves an unused slot",
       [](Dataset& ds) {
         ASSERT_EQ(ds.InsertInt(4), ERR_NONE);
         Load(ds, {5});
         ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
         ASSERT_NE(ds.StatusOf(4) & RECSTAT_UNUSED, 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset fresh{Field("n", FLDTYPE_INT32)};
    Load(fresh, {1, 2, 3});
    c.changes(fresh);
    EXPECT_EQ(Listed(fresh->changeIndex), c.listed);
    // A rebuild from the log lists the same records.
    ASSERT_EQ(fresh->changeIndex->Build(nullptr, nullptr), ERR_NONE);
    Records rebuilt = Listed(fresh->changeIndex), expected = c.listed;
    std::sort(rebuilt.begin(), rebuilt.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rebuilt, expected);
  }
}

// After any sequence of changes and undos the index holds exactly what a rebuild from the log
// holds, each record once, none of them unused.
TEST_F(ChangeIndex, AgreesWithItsRebuildAfterEveryStep) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Dataset fresh{Field("n", FLDTYPE_INT32)};
    DSIDXDesc unique = IndexDesc("unique", {1}, true);
    ASSERT_EQ(fresh->CreateIndex(&unique), ERR_NONE);
    Load(fresh, {100, 101, 102});
    std::mt19937 random(seed);
    for (int step = 0; step < 60; ++step) {
      RandomStep(fresh, random, true);
      Records listed = Listed(fresh->changeIndex);
      DSIDXCHG* rebuilt = new (std::nothrow) DSIDXCHG(fresh.get());
      ASSERT_EQ(rebuilt->Build(nullptr, nullptr), ERR_NONE);
      Records expected = Listed(rebuilt);
      delete rebuilt;
      std::sort(listed.begin(), listed.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(listed, expected) << "seed " << seed << " step " << step;
      ASSERT_TRUE(std::adjacent_find(listed.begin(), listed.end()) == listed.end());
      for (uint32_t rec : listed)
        ASSERT_EQ(fresh.StatusOf(rec) & RECSTAT_UNUSED, 0) << rec;
    }
  }
}

TEST_F(ChangeIndex, IgnoresAnInPlaceRewrite) {
  Load(ds, {1, 2});
  ASSERT_EQ(ModifyInt(ds, 1, 9), ERR_NONE);  // lists 1 and 3
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t value = 7;
  ds->PutField(buffer.data(), 1, &value);
  ds->PutBlank(buffer.data(), 0, 2, BLANK_UNCHANGED);
  ds->Lock().Enter();
  EXPECT_EQ(ds->OverWriteRecord(2, buffer.data(), 0), ERR_NONE);
  EXPECT_EQ(ds->OverWriteRecord(3, buffer.data(), 0), ERR_NONE);
  ds->Lock().Leave();
  EXPECT_EQ(Changes(), (Records{1, 3}));
  EXPECT_EQ(static_cast<DSIDXCHG*>(ds->changeIndex)->suspendCount, 0u);
  EXPECT_EQ(ds.IntAt(2), 7);
}

// A later index refuses the change: the change index gives back exactly what the change listed
// or took out, where it was.
TEST_F(ChangeIndex, ARefusedChangeLeavesItAsItWas) {
  ScriptedIndex* index = ScriptedIndex::AddTo(ds.get());
  Load(ds, {1, 2, 3});
  ASSERT_EQ(ModifyInt(ds, 2, 20), ERR_NONE);  // lists 2 and 4
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);       // lists 5
  const Records before = Changes();

  index->RefuseNext("add", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds.InsertInt(6), ERR_KEY_VIOLATION);
  EXPECT_EQ(Changes(), before);
  index->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(ModifyInt(ds, 1, 10), ERR_KEY_VIOLATION);  // a loaded record
  EXPECT_EQ(Changes(), before);
  index->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(ModifyInt(ds, 4, 21), ERR_KEY_VIOLATION);  // a listed version, taken out and back
  EXPECT_EQ(Changes(), before);
  index->RefuseNext("remove", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->DeleteRecord(3), ERR_KEY_VIOLATION);
  EXPECT_EQ(Changes(), before);
  index->RefuseNext("remove", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_KEY_VIOLATION);  // the insert of 5
  EXPECT_EQ(Changes(), before);

  // The index still follows changes normally afterwards.
  ASSERT_EQ(ds->DeleteRecord(3), ERR_NONE);
  EXPECT_EQ(Changes(), (Records{2, 4, 5, 3}));
}

}  // namespace
