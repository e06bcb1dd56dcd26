// The position model: resynchronisation, moves, bookmarks and the reads of the current record.
//
// position is an entry number of the index, read together with state: on a record (0) the cursor
// stands on entry position; at BOF position is rangeFirst - 1 and at EOF rangeLast + 1; in a gap
// (ERR_RECORD_DELETED, ERR_NO_CURRENT_RECORD, or any other value) it stands between entry position
// and entry position + 1. Every move ends with SavePos, which hands the place over to the index as
// a record (dscursor.h); Resync reads position back from it.
//
// The public operations hold the dataset's lock for their whole run, so that what they compute
// from the entries stays true until they have saved it.
#include <string.h>

#include "cursor/dscursor.h"
#include "index/dsidx.h"
#include "store/dsbase.h"

namespace {

// The five 32-bit values of a bookmark, in this order, little-endian.
struct Bookmark {
  uint32_t position, state, record, stamp, indexId;
};

void WriteWord(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t ReadWord(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

Bookmark ReadBookmark(const unsigned char* bytes) {
  return Bookmark{ReadWord(bytes), ReadWord(bytes + 4), ReadWord(bytes + 8), ReadWord(bytes + 12),
                  ReadWord(bytes + 16)};
}

}  // namespace

uint32_t DSCursor::EntryCount() const {
  return index->entries.Count();
}

uint32_t DSCursor::CurrentRecord() const {
  return index->entries.Peek(position);
}

bool DSCursor::UsedRecord(uint32_t rec) const {
  return rec != 0 && rec < dataset->nextRecordNumber;
}

void DSCursor::MarkOutOfStep() {
  syncStamp = index->changeCounter - 1;
}

uint32_t DSCursor::RecordForPlace(uint32_t p) const {
  const uint32_t count = EntryCount();
  if (p > count) p = count;
  return p == 0 ? 0 : index->entries.At(p);
}

DSStatus DSCursor::SavePos() {
  platform::LockGuard guard(dataset->Lock());
  SavePlace();
  return ERR_NONE;
}

void DSCursor::SavePlace() {
  if (!AtAnEnd()) {
    place.record = RecordForPlace(position);
    place.gap = state != 0;
    place.left = false;
  }
  savedPosition = position;
  savedState = state;
}

void DSCursor::Clamp() {
  if (int64_t{position} <= int64_t{rangeFirst} - 1) {
    MoveToBOF();
  } else if (int64_t{position} >= int64_t{rangeLast} + 1) {
    MoveToEOF();
  }
}

void DSCursor::HoldGapInRange() {
  int64_t p = position;
  if (p > int64_t{rangeLast}) p = rangeLast;
  if (p < int64_t{rangeFirst} - 1) p = int64_t{rangeFirst} - 1;
  if (p == int64_t{position}) return;
  position = static_cast<uint32_t>(p);
  SavePlace();
}

void DSCursor::FindPlace() {
  // The record the cursor was on, or whose gap it stood in, has left: the cursor is in the gap
  // the index moved its place to.
  if (place.left) {
    state = ERR_RECORD_DELETED;
    place.left = false;
  }
  const uint32_t rec = place.record;
  if (rec == 0) {
    position = 0;
    return;
  }
  if (position >= 1 && position <= EntryCount() && index->entries.At(position) == rec) return;
  const uint32_t p = UsedRecord(rec) ? index->FindPosition(rec) : 0;
  if (p != 0) {
    position = p;
    return;
  }
  // The place names a record the index no longer lists although it never saw it leave (a
  // rebuild settles such places itself): stand before the first entry.
  if (state == 0) state = ERR_RECORD_DELETED;
  position = 0;
  place.record = 0;
  place.gap = true;
}

DSStatus DSCursor::Resync() {
  if (dataset == nullptr || index->ChangeCount() == syncStamp) return ERR_NONE;
  platform::LockGuard guard(dataset->Lock());
  // Stamped first: the moves below resynchronise through here again.
  syncStamp = index->changeCounter;
  SetActiveRange();
  // At an end the position is the range's end, as the state says (and a bookmark carries).
  if (state == ERR_AT_BOF) {
    position = rangeFirst - 1;
    return ERR_NONE;
  }
  if (state == ERR_AT_EOF) {
    position = rangeLast + 1;
    return ERR_NONE;
  }
  FindPlace();
  // Until it moves, a cursor whose record left reports ERR_RECORD_DELETED, wherever the gap is;
  // one on a record, or in the gap of a key search, goes to the end its place passed.
  if (state == ERR_RECORD_DELETED) {
    HoldGapInRange();
  } else {
    Clamp();
  }
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToBOF() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  state = ERR_AT_BOF;
  Resync();
  position = rangeFirst - 1;
  SavePlace();
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToEOF() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  state = ERR_AT_EOF;
  Resync();
  position = rangeLast + 1;
  SavePlace();
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveRelative(int32_t n) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  // Held for the whole move: the step is computed on the entries as they are while it is taken.
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (n == 0) return static_cast<DSStatus>(state);
  if (state == ERR_AT_BOF) position = rangeFirst - 1;
  if (state == ERR_AT_EOF) position = rangeLast + 1;
  DSStatus status = ERR_NONE;
  const int64_t at = position;
  if (n > 0) {
    if (at + n >= int64_t{rangeLast} + 1) {
      position = rangeLast + 1;
      status = ERR_AT_EOF;
    } else {
      position = static_cast<uint32_t>(at + n);
    }
  } else {
    int64_t m = -int64_t{n};
    // A gap after entry p already lies one step past p.
    if (state != 0 && state != ERR_AT_EOF) m -= 1;
    if (m >= at - int64_t{rangeFirst} + 1) {
      position = rangeFirst - 1;
      status = ERR_AT_BOF;
    } else {
      position = static_cast<uint32_t>(at - m);
    }
  }
  state = status;
  SavePlace();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToSeqNo(uint32_t n) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  DSStatus status = ERR_NONE;
  int64_t p = int64_t{n} + rangeFirst - 1;
  if (n == 0) {
    p = int64_t{rangeFirst} - 1;
    status = ERR_AT_BOF;
  }
  if (p >= int64_t{rangeLast} + 1) {
    p = int64_t{rangeLast} + 1;
    status = ERR_AT_EOF;
  }
  position = static_cast<uint32_t>(p);
  state = status;
  SavePlace();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetCurrentBookMark(unsigned char* bookmark) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (bookmark == nullptr) return ERR_NONE;
  platform::LockGuard guard(dataset->Lock());
  // In step first: an entry number from before a change would name another record.
  Resync();
  WriteWord(bookmark, position);
  WriteWord(bookmark + 4, state);
  WriteWord(bookmark + 8, CurrentRecord());
  WriteWord(bookmark + 12, syncStamp);
  WriteWord(bookmark + 16, index->id);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToBookMark(const unsigned char* bytes) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (bytes == nullptr) return ERR_INVALID_PARAMETER;
  Bookmark mark = ReadBookmark(bytes);
  // The state word carries a status: bits above it (only a forged bookmark has them) would make a
  // state that reads report as success while the cursor is on no record.
  mark.state = static_cast<DSStatus>(mark.state);
  platform::LockGuard guard(dataset->Lock());
  // A bookmark taken at an end returns to that end by its state alone: the record it carries is
  // whatever the slot before the first or after the last entry held.
  if (mark.state == ERR_AT_BOF) return MoveToBOF();
  if (mark.state == ERR_AT_EOF) return MoveToEOF();
  if (index->changeCounter != syncStamp) SetActiveRange();
  // A bookmark of this index at this very stamp is exact: no entry came or went since, so its
  // entry holds its record, or the new version a modification put there in its place. Any other
  // is looked up by its record, which must name a used slot (the bookmark comes from the host).
  if (mark.indexId == index->id && mark.stamp == index->changeCounter) {
    position = mark.position;
  } else {
    position = UsedRecord(mark.record) ? index->FindPosition(mark.record) : 0;
  }
  if (int64_t{position} >= int64_t{rangeLast} + 1) {
    MoveToEOF();
  } else if (int64_t{position} <= int64_t{rangeFirst} - 1) {
    MoveToBOF();
  } else {
    // In step with the entries as they are now, where the position was just found. The
    // bookmark's stamp may be another index's count (or forged), which a later count of this
    // index could equal and so hide the changes in between from Resync.
    state = mark.state;
    syncStamp = index->changeCounter;
    SavePlace();
  }
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::CompareBookMarks(const unsigned char* a,
                                                      const unsigned char* b, int32_t* result) {
  if (a == nullptr || b == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t pa = ReadWord(a), pb = ReadWord(b);
  if (result != nullptr) *result = pa < pb ? -1 : (pa == pb ? 0 : 1);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetCurrentRecord(unsigned char* record) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  if (record == nullptr) return ERR_NONE;
  // The cursor's fields are the dataset's first fieldCount fields, in order (fieldMap).
  const uint32_t rec = CurrentRecord();
  const uint8_t* blanks = dataset->BlankRow(rec);
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const DSFLDDesc& field = fieldDescs[i];
    memcpy(record + field.offset, dataset->StoredValue(rec, fieldMap[i]), field.length);
    record[field.nullOffset] = blanks[fieldMap[i] - 1];
  }
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetSequenceNumber(uint32_t* sequenceNumber) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  if (sequenceNumber != nullptr) *sequenceNumber = position - (rangeFirst - 1);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordAttribute(unsigned char* attribute) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  uint8_t status = 0;
  DSStatus result = dataset->GetField(CurrentRecord(), 0, &status, nullptr);
  if (result == ERR_NONE && attribute != nullptr) *attribute = status;
  return result;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordCount(uint32_t* count) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  const int64_t n = int64_t{rangeLast} - rangeFirst + 1;
  if (count != nullptr) *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  return ERR_NONE;
}
