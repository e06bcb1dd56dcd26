// The record operations: insert, modify, delete and the in-place rewrite, each driving the
// calculation callback, the slot store, every index, the change log, the aggregates and the
// notifications in their documented order. The aggregates take the change before the callbacks
// hear of it, so that a callback reads totals that include it.
#include <string.h>

#include "aggregate/dsaggs.h"
#include "changelog/dscallback.h"
#include "changelog/dslog.h"
#include "expr/dsconstr.h"
#include "index/dsidx.h"
#include "index/dsidxchg.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

DSStatus DSBASE::CheckWritable() const {
  return (readOnly != 0 && logOff == 0) ? ERR_READ_ONLY_DATA : ERR_NONE;
}

DSStatus DSBASE::PrepareNewRecord(unsigned char* record) {
  if (calcCallback != nullptr) {
    DSStatus status = calcCallback(calcClientData, record);
    if (status != ERR_NONE) return status;
  }
  if (constraints == nullptr || constraintsOff != 0) return ERR_NONE;
  // Constraints that must compile again first (the layout changed, or a shortage left them
  // incomplete): a shortage there is not a refusal.
  if (constraints->FollowLayout() != ERR_NONE) return ERR_NO_MEMORY;
  if (constraints->CheckRecord(record) == 0)
    return ERR_CONSTRAINT_FAILED;  // the failing constraint's message is kept for GetErrorString
  return ERR_NONE;
}

DSStatus DSBASE::PrepareLog() {
  if (logOff != 0) return ERR_NONE;
  if (changeLog == nullptr) {
    changeLog = DSLOG::Make(3);
    if (changeLog == nullptr) return ERR_NO_MEMORY;
  }
  return changeLog->EnsureRoom();
}

DSStatus DSBASE::PrepareAggregates() {
  return aggregates != nullptr ? aggregates->Prepare() : ERR_NONE;
}

DSStatus DSBASE::InsertRecord(unsigned char* record, uint32_t* rec) {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  CallbackHold hold(this);  // the calculation and notification callbacks run inside
  platform::LockGuard guard(lock_);
  DSStatus status = CheckWritable();
  if (status == ERR_NONE) status = EnsureSlotFree();
  if (status == ERR_NONE) status = PrepareNewRecord(record);
  if (status == ERR_NONE) status = PrepareLog();
  if (status == ERR_NONE) status = PrepareAggregates();
  if (status != ERR_NONE) return status;

  const uint32_t r = nextRecordNumber;
  PutRecord(r, record);
  // A slot may be reused (after a refused insert, an undo or a reset): its old status goes.
  recordStatus[r - 1] = logOff == 0 ? RECSTAT_INSERTED : 0;
  status = xInsertRecord(r, indexObjectCount);
  if (status != ERR_NONE) {
    recordStatus[r - 1] = 0;  // the slot is not used up
    return status;
  }
  ++liveRecordCount;
  if (logOff == 0) changeLog->Append(LOG_INSERT, 0, r);  // room was made above
  if (rec != nullptr) *rec = r;
  ++nextRecordNumber;
  if (aggregates != nullptr) aggregates->Added(r);
  Notify();
  return ERR_NONE;
}

DSStatus DSBASE::ModifyRecord(uint32_t rec, unsigned char* record, uint32_t* newRec) {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  CallbackHold hold(this);
  platform::LockGuard guard(lock_);
  DSStatus status = CheckWritable();
  if (status == ERR_NONE) status = EnsureSlotFree();
  if (status == ERR_NONE) status = IsValidRec(rec);
  if (status == ERR_NONE) status = PrepareNewRecord(record);
  if (status == ERR_NONE) status = PrepareLog();
  if (status == ERR_NONE) status = PrepareAggregates();
  if (status != ERR_NONE) return status;

  const uint32_t n = nextRecordNumber;
  PutRecord(n, record);
  const uint8_t old = recordStatus[rec - 1];
  recordStatus[rec - 1] = old | RECSTAT_SUPERSEDED;
  recordStatus[n - 1] = RECSTAT_MODIFIED | (old & RECSTAT_INSERTED);
  status = xModifyRecord(n, rec, indexObjectCount);
  if (status != ERR_NONE) {
    recordStatus[rec - 1] = old;
    recordStatus[n - 1] = 0;  // the slot is not used up
    return status;
  }
  if (newRec != nullptr) *newRec = n;
  if (logOff == 0) changeLog->Append(LOG_MODIFY, rec, n);
  ++nextRecordNumber;
  if (aggregates != nullptr) aggregates->Changed(rec, n);
  Notify();
  return ERR_NONE;
}

DSStatus DSBASE::DeleteRecord(uint32_t rec) {
  CallbackHold hold(this);
  platform::LockGuard guard(lock_);
  DSStatus status = CheckWritable();
  if (status == ERR_NONE) status = IsValidRec(rec);
  if (status == ERR_NONE) status = PrepareLog();
  if (status == ERR_NONE) status = PrepareAggregates();
  if (status != ERR_NONE) return status;

  recordStatus[rec - 1] |= RECSTAT_DELETED;
  status = xDeleteRecord(rec, indexObjectCount);
  if (status != ERR_NONE) {
    recordStatus[rec - 1] &= static_cast<uint8_t>(~RECSTAT_DELETED);
    return status;
  }
  --liveRecordCount;
  if (logOff == 0) changeLog->Append(LOG_DELETE, 0, rec);
  if (aggregates != nullptr) aggregates->Removed(rec);
  Notify();
  return ERR_NONE;
}

DSStatus DSBASE::OverWriteRecord(uint32_t rec, const unsigned char* record, int) {
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (rec == 0 || rec >= nextRecordNumber) return ERR_OUT_OF_RANGE;
  // The stored version is kept aside: should an index refuse the new values, the old ones come
  // back and the record keeps its place in every index.
  DSStatus status = PrepareAggregates();
  if (status != ERR_NONE) return status;
  unsigned char* saved = static_cast<unsigned char*>(BlockAlloc(recordSize));
  if (saved == nullptr) return ERR_NO_MEMORY;
  GetRecord(rec, saved);
  // A visible record's aggregates give up the old values and take the new ones.
  const bool counted = aggregates != nullptr && aggregates->Counts(rec);

  for (uint32_t k = 1; k <= fieldCount; ++k) {
    const DSFLDDesc& desc = fieldDescs[k - 1];
    const uint8_t indicator = record[desc.nullOffset];
    if (indicator == BLANK_UNCHANGED) continue;
    if (indicator != BLANK_NONE) {
      BlankRow(rec)[k - 1] = indicator;  // the stored value bytes stay
      continue;
    }
    DSStatus put = PutField(rec, k, record + desc.offset);
    if (status == ERR_NONE) status = put;
  }

  DSStatus placed = ERR_NONE;
  {
    ChangeIndexSuspension suspended(*this);  // re-placing the record is not a change
    // The record keeps its number, so the cursors on or after it stay with it wherever it lands.
    BeginPlaces();
    placed = DriveIndexes(IndexDrive::kRemove, rec, 0, indexObjectCount);
    if (placed != ERR_NONE) {
      PutRecord(rec, saved);  // still placed by its old values
    } else {
      if (calcCallback != nullptr) RecalcRec(rec, nullptr);
      placed = DriveIndexes(IndexDrive::kAdd, rec, 0, indexObjectCount);
      if (placed != ERR_NONE) {
        PutRecord(rec, saved);
        // Where it was before: cannot be refused.
        ++rollingBack;
        DriveIndexes(IndexDrive::kAdd, rec, 0, indexObjectCount);
        --rollingBack;
      }
    }
    RestorePlaces();
  }
  if (counted && placed == ERR_NONE) {
    aggregates->RemovedBuffer(saved);
    aggregates->Added(rec);
  }
  BlockFree(saved);
  return status != ERR_NONE ? status : placed;
}

DSStatus DSBASE::xInsertRecord(uint32_t rec, uint32_t n) {
  BeginPlaces();
  return DriveIndexes(IndexDrive::kAdd, rec, 0, n);
}

DSStatus DSBASE::xDeleteRecord(uint32_t rec, uint32_t n) {
  BeginPlaces();
  return DriveIndexes(IndexDrive::kRemove, rec, 0, n);
}

DSStatus DSBASE::xModifyRecord(uint32_t newRec, uint32_t oldRec, uint32_t n) {
  BeginPlaces();
  return DriveIndexes(IndexDrive::kChange, newRec, oldRec, n);
}

DSStatus DSBASE::DriveIndexes(IndexDrive drive, uint32_t rec, uint32_t oldRec, uint32_t n) {
  uint32_t i = 0;
  for (DSIDX* index = indexList; index != nullptr && i < n; index = index->next, ++i) {
    DSStatus status = drive == IndexDrive::kAdd      ? index->AddRecord(rec)
                      : drive == IndexDrive::kRemove ? index->RemoveRecord(rec)
                                                     : index->ChangeRecord(oldRec, rec);
    if (status != ERR_NONE) {
      // The indexes already done take the inverse change, with the memory they kept aside for
      // it; the cursors' places come back too.
      ++rollingBack;
      if (drive == IndexDrive::kAdd)
        DriveIndexes(IndexDrive::kRemove, rec, 0, i);
      else if (drive == IndexDrive::kRemove)
        DriveIndexes(IndexDrive::kAdd, rec, 0, i);
      else
        DriveIndexes(IndexDrive::kChange, oldRec, rec, i);
      --rollingBack;
      RestorePlaces();
      return status;
    }
  }
  return ERR_NONE;
}
