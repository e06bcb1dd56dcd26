// Posting through a cursor: insert, modify and delete, undo and revert, and where the cursor
// stands after each.
//
// The host's buffer (the cursor's layout) is copied field by field into scratchRecord (the
// dataset's layout) with the required, read-only and autoincrement rules, and the copy is what
// the dataset stores. Posting never moves the cursor by itself: it hands its place to the record
// it is to follow, and the next Resync finds that record in the cursor's order.
#include <string.h>

#include "changelog/dslog.h"
#include "cursor/dscursor.h"
#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint8_t kRequired = 0x04;
constexpr uint8_t kReadOnly = 0x02;
constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

}  // namespace

DSStatus DSCursor::PrepareScratch() {
  // Fields added to the dataset since the cursor was bound make its records longer.
  if (scratchSize_ != dataset->recordSize) {
    unsigned char* grown = static_cast<unsigned char*>(BlockAllocZero(dataset->recordSize, 1));
    if (grown == nullptr) return ERR_NO_MEMORY;
    BlockFree(scratchRecord);
    scratchRecord = grown;
    scratchSize_ = dataset->recordSize;
  }
  return ERR_NONE;
}

DSStatus DSCursor::CopyIntoScratch(const unsigned char* record, bool modify) {
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const DSFLDDesc& desc = fieldDescs[i];
    const uint32_t field = fieldMap[i];
    const uint8_t indicator = record[desc.nullOffset];
    const unsigned char* value = record + desc.offset;
    if (modify && (desc.attributes & kReadOnly) != 0 && indicator == BLANK_NONE &&
        memcmp(value, scratchRecord + dataset->fieldDescs[field - 1].offset, desc.length) != 0)
      return ERR_READ_ONLY_FIELD;
    if (indicator == BLANK_NULL && (desc.attributes & kRequired) != 0) return ERR_FIELD_REQUIRED;
    DSStatus status;
    if (!modify && field == dataset->autoincField) {
      const uint32_t number = dataset->autoincNext;
      status = dataset->PutField(scratchRecord, field, &number);
    } else if (indicator != BLANK_NONE) {
      // A field without a value holds zero bytes, not what the record held before: filters and
      // constraints compute on a blank field's bytes.
      const DSFLDDesc& own = dataset->fieldDescs[field - 1];
      memset(scratchRecord + own.offset, 0, own.length);
      status = dataset->PutBlank(scratchRecord, 0, field, indicator);
    } else {
      status = dataset->PutField(scratchRecord, field, value);
    }
    if (status != ERR_NONE) return status;
  }
  return ERR_NONE;
}

void DSCursor::Follow(uint32_t rec, bool onIt) {
  place.left = false;
  MarkOutOfStep();
  if (index->FindPosition(rec) == 0) {
    // Not in this order (a filter rejects it): the cursor stands in the gap where the record's
    // key would be, or, without key fields, in the gap the index left it in. A place must name a
    // record the index lists: this record's number may be given to another record after an undo.
    if (index->desc.fieldCount > 0) {
      uint32_t p = 0;
      index->SearchRecord(&p, true, rec, index->desc.fieldCount);
      place.record = RecordForPlace(p);
    }
    place.gap = true;
    if (onIt || state == ERR_NONE) state = ERR_RECORD_DELETED;
    return;
  }
  place.record = rec;
  if (onIt) {
    place.gap = false;
    state = ERR_NONE;
  }
}

DSStatus STDMETHODCALLTYPE DSCursor::InsertRecord(unsigned char* record) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (index->kind == IDXKIND_CHANGES) return ERR_READ_ONLY_INDEX;
  platform::LockGuard guard(dataset->Lock());
  if (dataset->deltaMode != 0) return ERR_NOT_APPLICABLE;
  DSStatus status = PrepareScratch();
  if (status != ERR_NONE) return status;
  // Fields this cursor does not show start blank.
  memset(scratchRecord, 0, scratchSize_);
  for (uint32_t k = fieldCount + 1; k <= dataset->fieldCount; ++k)
    dataset->PutBlank(scratchRecord, 0, k, BLANK_NULL);
  status = CopyIntoScratch(record, false);
  uint32_t rec = 0;
  if (status == ERR_NONE) status = dataset->InsertRecord(scratchRecord, &rec);
  if (status != ERR_NONE) return status;
  if (dataset->autoincField != 0) ++dataset->autoincNext;
  // On a record: on the new one; in a gap: in the gap after it; at an end: there still.
  if (!AtAnEnd()) Follow(rec, false);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::ModifyRecord(unsigned char* record) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  if (index->kind == IDXKIND_CHANGES) return ERR_READ_ONLY_INDEX;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  DSStatus status = PrepareScratch();
  const uint32_t rec = CurrentRecord();
  if (status == ERR_NONE) status = dataset->GetRecord(rec, scratchRecord);
  if (status == ERR_NONE) status = CopyIntoScratch(record, true);
  if (status != ERR_NONE) return status;
  if (dataset->deltaMode != 0) return dataset->OverWriteRecord(rec, scratchRecord, 0);
  uint32_t newRec = 0;
  status = dataset->ModifyRecord(rec, scratchRecord, &newRec);
  if (status == ERR_NONE) Follow(newRec, true);  // to its new place in the order, if it moved
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::DeleteRecord() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (index->kind == IDXKIND_CHANGES) return ERR_READ_ONLY_INDEX;
  platform::LockGuard guard(dataset->Lock());
  if (dataset->deltaMode != 0) return ERR_NOT_APPLICABLE;
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  DSStatus status = dataset->DeleteRecord(CurrentRecord());
  // The index moved the place into the gap where the record stood.
  if (status == ERR_NONE) Resync();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::UndoLastChange(int follow) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  if (dataset->deltaMode != 0) return ERR_NOT_APPLICABLE;
  Resync();
  uint32_t kind = 0, previous = 0, record = 0;
  const bool logged = dataset->changeLog != nullptr &&
                      dataset->changeLog->PeekLast(&kind, &previous, &record) == ERR_NONE;
  // Undoing an insertion takes its record away: a following cursor stands on it first, so that
  // the index leaves it in the gap where the record stood.
  const IndexPlace placeBefore = place;
  const uint32_t stateBefore = state, positionBefore = position;
  const uint32_t insertedAt =
      follow != 0 && logged && (kind & 0xFF) == LOG_INSERT ? index->FindPosition(record) : 0;
  const bool onInserted = insertedAt != 0;
  if (onInserted) {
    position = insertedAt;
    state = ERR_NONE;
    place.record = record;
    place.gap = false;
    place.left = false;
  }
  uint32_t rec = 0;
  DSStatus status = dataset->UndoLastChange(&rec);
  if (status != ERR_NONE) {
    if (onInserted) {  // nothing changed: neither does the cursor
      state = stateBefore;
      position = positionBefore;
      place.record = placeBefore.record;
      place.gap = placeBefore.gap;
      place.left = placeBefore.left;
    }
    return status;
  }
  if (follow != 0 && !onInserted && rec != 0 && (kind & 0xFF) != LOG_INSERT) Follow(rec, true);
  Resync();
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::RevertRecord() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (index->kind == IDXKIND_CHANGES) return ERR_READ_ONLY_INDEX;
  platform::LockGuard guard(dataset->Lock());
  if (dataset->deltaMode != 0) return ERR_NOT_APPLICABLE;
  DSLOG* log = dataset->changeLog;
  if (log == nullptr || log->logCount == 0) return ERR_NONE;
  Resync();
  if (state != 0) return ERR_NONE;
  const uint32_t rec = CurrentRecord();
  const uint8_t status = dataset->recordStatus[rec - 1];
  if (status != RECSTAT_MODIFIED && status != RECSTAT_INSERTED) return ERR_NONE;

  // Everything that can run short is had before anything changes.
  DSLOG* net = DSLOG::Make(0);
  uint32_t* chain = static_cast<uint32_t*>(BlockAlloc((size_t{log->logCount} + 1) * 4));
  DSStatus result = net != nullptr && chain != nullptr ? log->Compact(net) : ERR_NO_MEMORY;
  const DSLOGEntry* entry = nullptr;
  for (uint32_t i = 0; result == ERR_NONE && i < net->logCount && entry == nullptr; ++i)
    if (net->logEntries[i].record == rec) entry = &net->logEntries[i];
  if (result == ERR_NONE && entry != nullptr) {
    const uint32_t kind = LogKind(*entry), old = entry->previous;
    result = dataset->UndoRecord(rec, old, static_cast<uint8_t>(kind), 0);
    if (result == ERR_NONE) {
      uint32_t count = 0;
      log->ExtractChain(chain, &count, kind == LOG_MODIFY ? old : rec, kind);
      if (count > 1) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t version = chain[i];
          if (version != 0 && version < dataset->nextRecordNumber &&
              (dataset->recordStatus[version - 1] & kInvisible) != 0)
            dataset->MakeUnused(version);
        }
      }
      // The discarded version is left at status 0 by the undo: it is no record any more.
      if (rec < dataset->nextRecordNumber && dataset->recordStatus[rec - 1] == 0)
        dataset->MakeUnused(rec);
      if (kind == LOG_MODIFY) Follow(old, true);
      Resync();
    }
  }
  delete net;
  BlockFree(chain);
  return result;
}
