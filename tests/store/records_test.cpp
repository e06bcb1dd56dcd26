// Record slots, status bytes, and the record operations' hand-offs to indexes and the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::ScriptedIndex;
using Calls = std::vector<std::string>;

// Each test starts from a dataset with an INT32 field n and a width-5 string s.
class Records : public ::testing::Test {
 protected:
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 5)};

  // Copies the change log's entries, or returns an empty list while no log exists.
  std::vector<DSLOGEntry> Log() const {
    const DSLOG* log = ds->changeLog;
    return log ? std::vector<DSLOGEntry>(log->logEntries, log->logEntries + log->logCount)
               : std::vector<DSLOGEntry>();
  }
  // Writes value into field 1 of a fresh buffer and modifies record rec with it. The other fields
  // carry whatever Buffer gives.
  DSStatus Modify(uint32_t rec, int32_t value, uint32_t* newRec = nullptr) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &value);
    return ds->ModifyRecord(rec, buffer.data(), newRec);
  }
};

// With nothing stored every record number is out of range, 0 included, since numbering starts at
// 1.
TEST_F(Records, NothingStoredYet) {
  EXPECT_EQ(ds->DeleteRecord(1), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->GetRecord(1, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->IsValidRec(0), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ds->GetField(1, 1, nullptr, nullptr), ERR_OUT_OF_RANGE);
}

TEST_F(Records, InsertThenModifyMarksBothVersions) {
  uint32_t rec = 0, newRec = 0;
  ASSERT_EQ(ds.InsertInt(10, &rec), ERR_NONE);
  EXPECT_EQ(rec, 1u);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  // A modify keeps the old record and writes the new version to the next slot, 2.
  ASSERT_EQ(Modify(1, 11, &newRec), ERR_NONE);
  EXPECT_EQ(newRec, 2u);
  // Both versions stay readable, but only the new one counts as live. The old one can be neither
  // reported valid nor modified again.
  EXPECT_EQ(ds.StatusOf(1), 0x05);
  EXPECT_EQ(ds.StatusOf(2), 0x0C);
  EXPECT_EQ(ds.IntAt(1), 10);
  EXPECT_EQ(ds.IntAt(2), 11);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(ds->nextRecordNumber, 3u);
  EXPECT_EQ(ds->IsValidRec(1), ERR_NOT_APPLICABLE);  // superseded
  EXPECT_EQ(Modify(1, 12), ERR_NOT_APPLICABLE);

  // Deleting adds RECSTAT_DELETED to the new version's status byte, and a second delete of it is
  // refused.
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  EXPECT_EQ(ds.StatusOf(2), 0x0C | RECSTAT_DELETED);
  EXPECT_EQ(ds->liveRecordCount, 0u);
  EXPECT_EQ(ds->DeleteRecord(2), ERR_NOT_APPLICABLE);

  // The log holds three entries: the insert of 1, the modify writing 2 with 1 as its previous
  // record, and the delete of 2.
  const std::vector<DSLOGEntry> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, LOG_INSERT);
  EXPECT_EQ(log[0].record, 1u);
  EXPECT_EQ(log[1].kind, LOG_MODIFY);
  EXPECT_EQ(log[1].record, 2u);
  EXPECT_EQ(log[1].previous, 1u);
  EXPECT_EQ(log[2].kind, LOG_DELETE);
  EXPECT_EQ(log[2].record, 2u);
}

// Rows inserted while logging is off get status 0. A later modify therefore marks the old row only
// SUPERSEDED and the new one only MODIFIED, unlike the 0x05 and 0x0C of a logged insert.
TEST_F(Records, LoadedRecordsModifiedWithoutInsertBit) {
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);  // the way a packet loads its rows
  for (int32_t v = 1; v <= 3; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  EXPECT_TRUE(Log().empty());
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
  uint32_t newRec = 0;
  ASSERT_EQ(Modify(2, 20, &newRec), ERR_NONE);
  EXPECT_EQ(newRec, 4u);
  EXPECT_EQ(ds.StatusOf(2), RECSTAT_SUPERSEDED);
  EXPECT_EQ(ds.StatusOf(4), RECSTAT_MODIFIED);
  // The modify keeps three live records, because slot 4 replaces slot 2.
  EXPECT_EQ(ds->liveRecordCount, 3u);
  EXPECT_EQ(ds->nextRecordNumber, 5u);
}

// READ_ONLY refuses inserts, modifies and deletes while changes are logged, and a refused insert
// takes no record number. With logging off, the insert goes through and is not logged.
TEST_F(Records, ReadOnlyRefusesChangesOnlyWhileLogging) {
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ds->SetPropA(DSPROP_READ_ONLY, 1);
  EXPECT_EQ(ds.InsertInt(2), ERR_READ_ONLY_DATA);
  EXPECT_EQ(Modify(1, 3), ERR_READ_ONLY_DATA);
  EXPECT_EQ(ds->DeleteRecord(1), ERR_READ_ONLY_DATA);
  EXPECT_EQ(ds->nextRecordNumber, 2u);

  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(2, &rec), ERR_NONE);
  EXPECT_EQ(ds.StatusOf(rec), 0);
  EXPECT_EQ(Log().size(), 1u);  // only the first insert was logged
}

TEST_F(Records, DeltaModeMakesEverySlotValid) {
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(1), ERR_NONE);
  EXPECT_EQ(ds->IsValidRec(1), ERR_NOT_APPLICABLE);
  // In delta mode a deleted slot counts as valid, but a slot beyond those used is still out of
  // range.
  ds->deltaMode = 1;
  EXPECT_EQ(ds->IsValidRec(1), ERR_NONE);
  EXPECT_EQ(ds->IsValidRec(2), ERR_OUT_OF_RANGE);
}

// Indexes are told of each change in the order they were added, and each gets the same calls.
TEST_F(Records, EveryIndexFollowsInCatalogueOrder) {
  ScriptedIndex* first = ScriptedIndex::AddTo(ds.get());
  ScriptedIndex* second = ScriptedIndex::AddTo(ds.get());
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  ASSERT_EQ(Modify(1, 2), ERR_NONE);
  ASSERT_EQ(ds->DeleteRecord(2), ERR_NONE);
  const Calls expected = {"add 1", "change 1->2", "remove 2"};
  EXPECT_EQ(first->calls, expected);
  EXPECT_EQ(second->calls, expected);
}

TEST_F(Records, RefusedInsertIsRolledBackAndKeepsItsSlot) {
  ScriptedIndex* first = ScriptedIndex::AddTo(ds.get());
  ScriptedIndex* second = ScriptedIndex::AddTo(ds.get());
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  // The second index refuses the add after the first has taken it, so the first index is told to
  // remove record 2 again.
  second->RefuseNext("add", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds.InsertInt(2), ERR_KEY_VIOLATION);
  EXPECT_EQ(first->calls, (Calls{"add 1", "add 2", "remove 2"}));
  EXPECT_EQ(first->records, std::vector<uint32_t>{1});
  // Neither the record number nor the log moved, which is why the next insert reuses slot 2.
  EXPECT_EQ(ds->nextRecordNumber, 2u);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(Log().size(), 1u);

  uint32_t rec = 0;
  ASSERT_EQ(ds.InsertInt(3, &rec), ERR_NONE);
  EXPECT_EQ(rec, 2u);  // the refused insert did not use the slot up
  EXPECT_EQ(ds.IntAt(2), 3);
}

TEST_F(Records, RefusedModifyAndDeleteRestoreStatusBytes) {
  ScriptedIndex* first = ScriptedIndex::AddTo(ds.get());
  ScriptedIndex* second = ScriptedIndex::AddTo(ds.get());
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  // A refused change is undone in the first index, and the old status byte comes back.
  second->RefuseNext("change", ERR_KEY_VIOLATION);
  EXPECT_EQ(Modify(1, 2), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(ds->nextRecordNumber, 2u);
  EXPECT_EQ(first->records, std::vector<uint32_t>{1});  // changed back

  // A refused remove puts the record back into the first index, leaves it live and logs nothing.
  second->RefuseNext("remove", ERR_NOT_APPLICABLE);
  EXPECT_EQ(ds->DeleteRecord(1), ERR_NOT_APPLICABLE);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);
  EXPECT_EQ(ds->liveRecordCount, 1u);
  EXPECT_EQ(first->records, std::vector<uint32_t>{1});  // put back
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(Records, StoreGrowsBeforeTheWriteThatWouldNotFit) {
  // Capacity holds at 100 through 99 inserts and doubles on the 100th. By 1000 records, growth by
  // half keeps it between 1000 and 1600.
  for (int32_t v = 1; v <= 99; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  EXPECT_EQ(ds->capacity, 100u);
  ASSERT_EQ(ds.InsertInt(100), ERR_NONE);
  EXPECT_EQ(ds->capacity, 200u);
  for (int32_t v = 101; v <= 1000; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  EXPECT_GT(ds->capacity, 1000u);
  EXPECT_LT(ds->capacity, 1600u);  // grows by half beyond the minimum step
  for (uint32_t rec = 1; rec <= 1000; rec += 111)
    EXPECT_EQ(ds.IntAt(rec), int32_t(rec));
}

TEST_F(Records, GetRecordAssemblesValuesAndIndicators) {
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t value = 42;
  ds->PutField(buffer.data(), 1, &value);
  ds->PutField(buffer.data(), 2, nullptr);
  uint32_t rec = 0;
  ASSERT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
  // Filling the output with 0xEE first shows that GetRecord writes every byte, values and
  // indicators alike.
  std::vector<unsigned char> out(ds->recordSize, 0xEE);
  ASSERT_EQ(ds->GetRecord(rec, out.data()), ERR_NONE);
  EXPECT_EQ(out, buffer);
  memset(ds->workRecord, 0xEE, ds->recordSize);
  // A null destination copies the record into the dataset's workRecord instead.
  ASSERT_EQ(ds->GetRecord(rec, nullptr), ERR_NONE);  // into the work record
  EXPECT_EQ(std::vector<unsigned char>(ds->workRecord, ds->workRecord + ds->recordSize), buffer);
}

TEST_F(Records, MakeUnusedBlanksTheSlot) {
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);
  // MakeUnused adds RECSTAT_UNUSED beside the existing status, turns the string into a null blank
  // and makes the slot invalid.
  ASSERT_EQ(ds->MakeUnused(1), ERR_NONE);
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED | RECSTAT_UNUSED);
  int blank = 0;
  ds->GetField(1, 2, nullptr, &blank);
  EXPECT_EQ(blank, BLANK_NULL);
  EXPECT_EQ(ds->IsValidRec(1), ERR_NOT_APPLICABLE);
}

TEST_F(Records, OverWriteRewritesInPlaceAndReplacesInEveryIndex) {
  ScriptedIndex* index = ScriptedIndex::AddTo(ds.get());
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);
  index->calls.clear();
  const size_t logSize = Log().size();

  // Every indicator "unchanged": no value changes, but the record is still re-placed.
  std::vector<unsigned char> buffer = ds.Buffer();
  // The indicators sit right after the values, one per field, so field k's indicator is at
  // valuesSize + k.
  for (uint32_t k = 0; k < ds->fieldCount; ++k)
    buffer[ds->valuesSize + k] = BLANK_UNCHANGED;
  ASSERT_EQ(ds->OverWriteRecord(1, buffer.data(), 0), ERR_NONE);
  EXPECT_EQ(ds.IntAt(1), 5);
  // Even when no value changes, each index gets a remove and then an add of the record.
  EXPECT_EQ(index->calls, (Calls{"remove 1", "add 1"}));

  // A value, and a blank of another kind (stored, value bytes kept).
  int32_t value = 6;
  ds->PutField(buffer.data(), 1, &value);
  // The indicator 7 is not a value marker, so it is stored for field 2 as given.
  buffer[ds->fieldDescs[1].nullOffset] = 7;
  ASSERT_EQ(ds->OverWriteRecord(1, buffer.data(), 0), ERR_NONE);
  EXPECT_EQ(ds.IntAt(1), 6);
  int blank = 0;
  ds->GetField(1, 2, nullptr, &blank);
  EXPECT_EQ(blank, 7);
  // OverWriteRecord rewrites the slot in place, so the record number, status byte and log stay as
  // they were.
  EXPECT_EQ(ds.StatusOf(1), RECSTAT_INSERTED);  // status and log untouched
  EXPECT_EQ(Log().size(), logSize);
}

TEST_F(Records, OverWriteRefusedByAnIndexKeepsTheOldValues) {
  ScriptedIndex* first = ScriptedIndex::AddTo(ds.get());
  ScriptedIndex* second = ScriptedIndex::AddTo(ds.get());
  ASSERT_EQ(ds.InsertInt(5), ERR_NONE);
  std::vector<unsigned char> buffer = ds.Buffer();
  int32_t value = 6;
  ds->PutField(buffer.data(), 1, &value);
  ds->PutField(buffer.data(), 2, "abc\0\0");
  // The second index refuses the re-add, so the old values stay in the slot and both indexes hold
  // record 1 again.
  second->RefuseNext("add", ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->OverWriteRecord(1, buffer.data(), 0), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds.IntAt(1), 5);
  int blank = 0;
  ds->GetField(1, 2, nullptr, &blank);
  EXPECT_EQ(blank, BLANK_NONE);  // the inserted record's empty string, as before
  EXPECT_EQ(first->records, std::vector<uint32_t>{1});
  EXPECT_EQ(second->records, std::vector<uint32_t>{1});
}

// A named function, not a lambda: a lambda converts only to a pointer of the default calling
// convention, and host callbacks are __stdcall on 32-bit Windows.
DSStatus TABCORE_CALLBACK AddClientData(uintptr_t data, unsigned char* record) {
  // In this record n is at bytes 0 to 3 and total at 4 to 7, followed by one indicator each at 8
  // and 9.
  int32_t n;
  memcpy(&n, record, 4);
  // A negative n fails the calculation, and the insert returns this status.
  if (n < 0) return ERR_CONSTRAINT_FAILED;
  n += static_cast<int32_t>(data);
  memcpy(record + 4, &n, 4);
  // Zeroes the indicator of total, the second field, at values size 8 + 1.
  record[9] = 0;
  return ERR_NONE;
}

TEST_F(Records, FieldCalculationFillsTheCallersBuffer) {
  DSFLDDesc total = Field("total", FLDTYPE_INT32);
  total.calculated = 1;
  Dataset calc({Field("n", FLDTYPE_INT32), total});
  // calcClientData reaches the callback as data, so 7 + 100 gives 107.
  calc->calcClientData = 100;
  calc->calcCallback = &AddClientData;
  uint32_t rec = 0;
  ASSERT_EQ(calc.InsertInt(7, &rec), ERR_NONE);
  int32_t value = 0;
  calc->GetField(rec, 2, &value, nullptr);
  EXPECT_EQ(value, 107);
  EXPECT_EQ(calc.InsertInt(-1), ERR_CONSTRAINT_FAILED);  // the callback's status, nothing stored
  // The refused insert takes no record number.
  EXPECT_EQ(calc->nextRecordNumber, 2u);
}

}  // namespace
