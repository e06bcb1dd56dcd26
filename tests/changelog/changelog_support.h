// Helpers shared by the change-log tests: a logged dataset with loaded records, the log and the
// change index as plain vectors, and record edits by value.
#ifndef TABCORE_TESTS_CHANGELOG_CHANGELOG_SUPPORT_H
#define TABCORE_TESTS_CHANGELOG_CHANGELOG_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <vector>

#include "changelog/dslog.h"
#include "support/dataset.h"

namespace testsupport {

struct Entry {
  uint32_t kind;
  uint32_t previous;
  uint32_t record;
  bool operator==(const Entry& other) const {
    return kind == other.kind && previous == other.previous && record == other.record;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  const char* name = entry.kind == LOG_INSERT   ? "insert"
                     : entry.kind == LOG_DELETE ? "delete"
                     : entry.kind == LOG_MODIFY ? "modify"
                                                : "kind?";
  return out << "{" << name << " " << entry.previous << "->" << entry.record << "}";
}

inline std::vector<Entry> Entries(const DSLOG* log) {
  std::vector<Entry> entries;
  if (log != nullptr)
    for (uint32_t i = 0; i < log->logCount; ++i)
      entries.push_back(
          {log->logEntries[i].kind, log->logEntries[i].previous, log->logEntries[i].record});
  return entries;
}

inline Entry Insert(uint32_t rec) {
  return {LOG_INSERT, 0, rec};
}
inline Entry Delete(uint32_t rec) {
  return {LOG_DELETE, 0, rec};
}
inline Entry Modify(uint32_t from, uint32_t to) {
  return {LOG_MODIFY, from, to};
}

// The records an index lists, in its order.
inline std::vector<uint32_t> Listed(const DSIDX* index) {
  std::vector<uint32_t> records;
  for (uint32_t p = 1; index != nullptr && p <= index->entries.Count(); ++p)
    records.push_back(index->entries.At(p));
  return records;
}

// Inserts the values with logging off, the way a packet's rows arrive: status 0, nothing logged.
inline void Load(Dataset& ds, std::vector<int32_t> values) {
  ds->SetPropA(DSPROP_LOG_CHANGES, 0);
  for (int32_t v : values)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  ds->SetPropA(DSPROP_LOG_CHANGES, 1);
}

// Rewrites field 1 of record rec; the new version's number goes to *newRec.
inline DSStatus ModifyInt(Dataset& ds, uint32_t rec, int32_t value, uint32_t* newRec = nullptr) {
  std::vector<unsigned char> buffer = ds.Buffer();
  EXPECT_EQ(ds->GetRecord(rec, buffer.data()), ERR_NONE);
  ds->PutField(buffer.data(), 1, &value);
  return ds->ModifyRecord(rec, buffer.data(), newRec);
}

// Everything a change or its undo can touch, for comparing a dataset before and after.
struct State {
  uint32_t nextRecordNumber = 0, liveRecordCount = 0, autoincNext = 0;
  std::vector<uint8_t> statuses;
  std::vector<std::vector<unsigned char>> records;  // every used slot, values and indicators
  std::vector<Entry> log;
  std::vector<std::vector<uint32_t>> indexes;  // every index of the catalogue, in its order
  bool operator==(const State& other) const {
    return nextRecordNumber == other.nextRecordNumber && liveRecordCount == other.liveRecordCount &&
           autoincNext == other.autoincNext && statuses == other.statuses &&
           records == other.records && log == other.log && indexes == other.indexes;
  }
};

inline void PrintTo(const State& state, std::ostream* out) {
  *out << "next " << state.nextRecordNumber << ", live " << state.liveRecordCount << ", autoinc "
       << state.autoincNext << ", statuses " << ::testing::PrintToString(state.statuses) << ", log "
       << ::testing::PrintToString(state.log) << ", indexes "
       << ::testing::PrintToString(state.indexes);
}

inline State Capture(Dataset& ds) {
  State state;
  state.nextRecordNumber = ds->nextRecordNumber;
  state.liveRecordCount = ds->liveRecordCount;
  state.autoincNext = ds->autoincNext;
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
    state.statuses.push_back(ds.StatusOf(rec));
    state.records.push_back(ds.Buffer());
    ds->GetRecord(rec, state.records.back().data());
  }
  state.log = Entries(ds->changeLog);
  for (const DSIDX* index = ds->indexList; index != nullptr; index = index->next)
    state.indexes.push_back(Listed(index));
  return state;
}

// The state with every index's entries sorted: for comparisons that do not depend on where a
// keyless index puts a record back (it appends it) or on the order of equal keys.
inline State Unordered(State state) {
  for (std::vector<uint32_t>& entries : state.indexes)
    std::sort(entries.begin(), entries.end());
  return state;
}

// One random change to a dataset whose field 1 is an int32: an insert, a modification or a
// deletion of a visible record, or (when undo is set) an undo of the newest change. Values come
// from a small range, so that unique indexes refuse some changes. Answers the status.
inline DSStatus RandomStep(Dataset& ds, std::mt19937& random, bool undo) {
  const std::vector<uint32_t> visible = Listed(ds->defaultOrder);
  const int32_t value = static_cast<int32_t>(random() % 40);
  const uint32_t choice = random() % (undo ? 10 : 8);
  if (visible.empty() || choice < 3) return ds.InsertInt(value);
  const uint32_t rec = visible[random() % visible.size()];
  if (choice < 6) return ModifyInt(ds, rec, value);
  if (choice < 8) return ds->DeleteRecord(rec);
  return ds->UndoLastChange(nullptr);
}

}  // namespace testsupport

#endif  // TABCORE_TESTS_CHANGELOG_CHANGELOG_SUPPORT_H
