// Undo: UndoLastChange and UndoRecord, slots given back or made unused, autoincrement numbers,
// and refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changelog/changelog_support.h"
#include "index/dsidx.h"

namespace {

using testsupport::Capture;
using testsupport::Dataset;
using testsupport::Delete;
using testsupport::Entries;
using testsupport::Entry;
using testsupport::Field;
using testsupport::IndexDesc;
using testsupport::Insert;
using testsupport::Listed;
using testsupport::Load;
using testsupport::Modify;
using testsupport::ModifyInt;
using testsupport::ScriptedIndex;
using testsupport::State;
using testsupport::Unordered;

class Undo : public ::testing::Test {
 protected:
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};

  // Undoes the newest change and answers the record it reports (0 when it fails).
  uint32_t UndoLast() {
    uint32_t rec = 0;
    EXPECT_EQ(ds->UndoLastChange(&rec), ERR_NONE);
    return rec;
  }
};

TEST_F(Undo, NothingToUndo) {
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
  Load(ds, {1, 2});
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);  // loaded, not logged
  for (int32_t v = 0; v < 10; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ASSERT_EQ(ds->Reset(), ERR_NONE);
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_NOTHING_TO_UNDO);
}

TEST_F(Undo, UndoingTheLastInsertGivesItsSlotBack) {
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(20), ERR_NONE);
  EXPECT_EQ(UndoLast(), 2u);
  EXPECT_EQ(ds->nextRecordNumber, 2u);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(Listed(ds->defaultOrder), std::vector<uint32_t>{1});
  EXPECT_EQ(Entries(ds->changeLog), std::vector<Entry>{Insert(1)});
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(30, &rec), ERR_NONE);
  EXPECT_EQ(rec, 2u);
  EXPECT_EQ(ds.IntAt(2), 30);
}

TEST_F(Undo, UndoesInReverseOrder) {
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ds.InsertInt(20), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  EXPECT_EQ(UndoLast(), 1u);  // the deletion first: record 1 is back
  EXPECT_EQ(ds->IsValidRec(1), ERR_NONE);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(ds->liveRecordCount, 2u);
  EXPECT_EQ(UndoLast(), 2u);  // then the second insert
  EXPECT_EQ(ds->IsValidRec(2), ERR_OUT_OF_RANGE);
  EXPECT_EQ(Listed(ds->defaultOrder), std::vector<uint32_t>{1});
  EXPECT_EQ(UndoLast(), 1u);
  EXPECT_EQ(ds->nextRecordNumber, 1u);
  EXPECT_EQ(ds->liveRecordCount, 0u);
}

TEST_F(Undo, UndoingAModificationRestoresTheVersionBefore) {
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 1, 11), ERR_NONE);
  EXPECT_EQ(UndoLast(), 1u);
  EXPECT_EQ(ds->nextRecordNumber, 2u);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(ds.IntAt(1), 10);
  EXPECT_EQ(Listed(ds->defaultOrder), std::vector<uint32_t>{1});
  EXPECT_EQ(ds->liveRecordCount, 1u);

  Load(ds, {5});  // record 2, loaded
  ASSERT_EQ(ModifyInt(ds, 2, 6), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 3, 7), ERR_NONE);
  EXPECT_EQ(UndoLast(), 3u);
  EXPECT_EQ(ds.StatusOf(3), RECSTAT_MODIFIED);
  EXPECT_EQ(UndoLast(), 2u);
  EXPECT_EQ(ds.StatusOf(2), 0);
  EXPECT_EQ(ds.IntAt(2), 5);
  EXPECT_EQ(Listed(ds->defaultOrder), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Undo, AVersionNotInTheLastSlotIsMadeUnused) {
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 1, 11), ERR_NONE);
  Load(ds, {30});  // record 3, written after the modification without a log entry
  EXPECT_EQ(UndoLast(), 1u);
  EXPECT_EQ(ds->nextRecordNumber, 4u);
  EXPECT_EQ(ds.StatusOf(2), 0x0C | RECSTAT_UNUSED);
  int blank = 0;
  ASSERT_EQ(ds->GetField(2, 1, nullptr, &blank), ERR_NONE);
  EXPECT_EQ(blank, BLANK_NULL);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(Listed(ds->defaultOrder), (std::vector<uint32_t>{1, 3}));

  EXPECT_EQ(UndoLast(), 1u);  // the insert of record 1, not in the last slot either
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED | RECSTAT_UNUSED);
  EXPECT_EQ(ds->nextRecordNumber, 4u);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(Listed(ds->defaultOrder), std::vector<uint32_t>{3});
}

TEST_F(Undo, UndoRecordLeavesTheLogAndTheDiscardedSlotToItsCaller) {
  for (int32_t v : {1, 2, 3})
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ASSERT_EQ(ModifyInt(ds, 1, 4), ERR_NONE);  // record 4
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);      // record 5
  const std::vector<Entry> log = Entries(ds->changeLog);
  ds->Lock().Enter();
  EXPECT_EQ(ds->UndoRecord(4, 1, LOG_MODIFY, 0), ERR_NONE);
  ds->Lock().Leave();
  EXPECT_EQ(ds.StatusOf(4), 0);  // not the last slot: the caller makes it unused
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(ds->nextRecordNumber, 6u);
  EXPECT_EQ(ds->liveRecordCount, 4u);
  EXPECT_EQ(Listed(ds->defaultOrder), (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(Entries(ds->changeLog), log);

  ds->Lock().Enter();
  EXPECT_EQ(ds->UndoRecord(5, 0, LOG_INSERT, 0), ERR_NONE);            // the last slot goes back
  EXPECT_EQ(ds->UndoRecord(3, 0, LOG_DELETE, 0), ERR_NOT_APPLICABLE);  // 3 was not deleted
  EXPECT_EQ(ds->UndoRecord(9, 0, LOG_INSERT, 0), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->UndoRecord(3, 0, 1, 0), ERR_NONE);  // another kind: nothing
  ds->Lock().Leave();
  EXPECT_EQ(ds->nextRecordNumber, 5u);
  EXPECT_EQ(ds.StatusOf(5 - 1), 0);
}

TEST_F(Undo, AnEntryOfAnotherKindIsDroppedAndChangesNothing) {
  ASSERT_EQ(ds.InsertInt(10), ERR_NONE);
  ASSERT_EQ(ds->changeLog->Append(1, 0, 1), ERR_NONE);
  State before = Capture(ds);
  uint32_t rec = 77;
  EXPECT_EQ(ds->UndoLastChange(&rec), ERR_NONE);
  EXPECT_EQ(rec, 77u);
  before.log.pop_back();
  EXPECT_EQ(Capture(ds), before);
}

// An index that refuses the undo leaves the dataset as it was: slots, counters, values, statuses,
// the log, the change index exactly, and the records of every other index (a keyless order that
// rolls a removal back appends the record again).
TEST_F(Undo, ARefusedUndoChangesNothing) {
  struct Case {
    const char* name;
    const char* refused;
    void (*setup)(Dataset&);
  } cases[] = {
      {"insert, last slot", "remove", [](Dataset& ds) { ASSERT_EQ(ds.InsertInt(1), ERR_NONE); }},
      {"insert, not the last slot", "remove",
       [](Dataset& ds) {
         ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
         Load(ds, {2});
       }},
      {"delete", "add",
       [](Dataset& ds) {
         Load(ds, {1, 2});
         ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
       }},
      {"modify, last slot", "change",
       [](Dataset& ds) {
         Load(ds, {1});
         ASSERT_EQ(ModifyInt(ds, 1, 2), ERR_NONE);
       }},
      {"modify, not the last slot", "change",
       [](Dataset& ds) {
         Load(ds, {1});
         ASSERT_EQ(ModifyInt(ds, 1, 2), ERR_NONE);
         Load(ds, {3});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset fresh{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};
    ScriptedIndex* index = ScriptedIndex::AddTo(fresh.get());
    c.setup(fresh);
    const State before = Capture(fresh);
    const std::vector<uint32_t> changes = Listed(fresh->changeIndex);
    index->RefuseNext(c.refused, ERR_NOT_APPLICABLE);
    EXPECT_EQ(fresh->UndoLastChange(nullptr), ERR_NOT_APPLICABLE);
    EXPECT_EQ(Unordered(Capture(fresh)), Unordered(before));
    EXPECT_EQ(Listed(fresh->changeIndex), changes);
    EXPECT_EQ(fresh->UndoLastChange(nullptr), ERR_NONE);  // and it can be undone afterwards
  }
}

TEST_F(Undo, UndeletingIntoATakenUniqueKeyIsRefused) {
  DSIDXDesc unique = IndexDesc("unique", {1}, true);
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  Load(ds, {7});
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  Load(ds, {7});  // the key is taken again, without a log entry
  const State before = Capture(ds);
  EXPECT_EQ(ds->UndoLastChange(nullptr), ERR_KEY_VIOLATION);
  EXPECT_EQ(Capture(ds), before);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_DELETED);
}

class AutoincUndo : public ::testing::Test {
 protected:
  Dataset ds{AutoincField(), Field("n", FLDTYPE_INT32)};

  static DSFLDDesc AutoincField() {
    DSFLDDesc id = Field("id", FLDTYPE_INT32);
    id.subType = FLDSUBTYPE_AUTOINC;
    return id;
  }
  // Inserts the way a cursor does: the next number into the field, the counter up on success.
  void InsertNumbered() {
    ASSERT_EQ(ds.InsertInt(static_cast<int32_t>(ds->autoincNext)), ERR_NONE);
    ++ds->autoincNext;
  }
};

TEST_F(AutoincUndo, TheLastSlotsNumberIsHandedOutAgain) {
  ASSERT_EQ(ds->autoincField, 1u);
  InsertNumbered();
  InsertNumbered();
  EXPECT_EQ(ds->autoincNext, 3u);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(ds->autoincNext, 2u);
  InsertNumbered();
  EXPECT_EQ(ds.IntAt(2), 2);
}

TEST_F(AutoincUndo, AnInsertNotInTheLastSlotKeepsTheCounter) {
  InsertNumbered();
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  InsertNumbered();
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(ds->autoincNext, 3u);
}

TEST_F(AutoincUndo, ARecordNumberedElsewhereKeepsTheCounter) {
  InsertNumbered();                       // number 1; the next is 2
  ASSERT_EQ(ds.InsertInt(57), ERR_NONE);  // the host's own number, in the last slot
  ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
  EXPECT_EQ(ds->autoincNext, 2u);  // handing out 1 again would repeat record 1's number
}

}  // namespace
