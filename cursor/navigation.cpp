// The position model: resynchronisation, moves, bookmarks and the reads of the current record.
//
// position is an entry number of the index, read together with state: on a record (0) the cursor
// stands on entry position; at BOF position is rangeFirst - 1 and at EOF rangeLast + 1; in a gap
// (ERR_RECORD_DELETED, ERR_NO_CURRENT_RECORD, or any other value) it stands between entry position
// and entry position + 1.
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

bool AtAnEnd(uint32_t state) {
  return state == ERR_AT_BOF || state == ERR_AT_EOF;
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

DSStatus DSCursor::SavePos() {
  if (!AtAnEnd(state)) {
    platform::LockGuard guard(dataset->Lock());
    savedRecord = CurrentRecord();
  }
  savedPosition = position;
  savedState = state;
  return ERR_NONE;
}

void DSCursor::Clamp() {
  if (int64_t{position} <= int64_t{rangeFirst} - 1) {
    MoveToBOF();
  } else if (int64_t{position} >= int64_t{rangeLast} + 1) {
    MoveToEOF();
  }
}

DSStatus DSCursor::Resync() {
  if (dataset == nullptr || index->changeCounter == syncStamp) return ERR_NONE;
  platform::LockGuard guard(dataset->Lock());
  // Stamped first: the moves below resynchronise through here again.
  syncStamp = index->changeCounter;
  SetActiveRange();
  if (AtAnEnd(state)) return ERR_NONE;  // the moves start from the range's end in these states
  if (savedPosition >= 1 && savedPosition <= EntryCount() &&
      index->entries.At(savedPosition) == savedRecord) {
    position = savedPosition;
    Clamp();
    return ERR_NONE;
  }
  const uint32_t found = UsedRecord(savedRecord) ? index->FindPosition(savedRecord) : 0;
  if (found != 0) {
    position = found;
    Clamp();
    return ERR_NONE;
  }
  // The record left the index: the cursor stays in the gap where the record stood, so that the
  // next step forward reaches the record after it and the next step back the record before it.
  const bool firstTime = state != ERR_RECORD_DELETED;
  state = ERR_RECORD_DELETED;
  if (!UsedRecord(savedRecord)) return ERR_NONE;
  const uint32_t keyFields = index->desc.fieldCount;
  const uint32_t count = EntryCount();
  uint32_t gap = position;
  if (firstTime) {
    // Until now position was the record's entry. A modification whose new version took that
    // entry (same place, same key) leaves the gap after it; otherwise the entries after the
    // record moved down by one and the gap lies after position - 1. Once in the gap, position
    // already is the gap.
    const bool replacedInPlace =
        (dataset->recordStatus[savedRecord - 1] & RECSTAT_SUPERSEDED) != 0 && position >= 1 &&
        position <= count &&
        (keyFields == 0 || index->CompareEntry(position, savedRecord, keyFields) == 0);
    if (!replacedInPlace && position >= 1) gap = position - 1;
  }
  if (keyFields > 0) {
    // By key: after the last entry that sorts before the record's key, or, when other entries
    // share it, within their run (the record's values are still in the dataset).
    uint32_t first = 0;
    if (index->SearchRecord(&first, true, savedRecord, keyFields) != ERR_NONE) {
      gap = first;
    } else {
      uint32_t last = first;
      while (last < count && index->CompareEntry(last + 1, savedRecord, keyFields) == 0)
        ++last;
      if (gap < first - 1) gap = first - 1;
      if (gap > last) gap = last;
    }
  }
  position = gap > count ? count : gap;
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToBOF() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  state = ERR_AT_BOF;
  Resync();
  position = rangeFirst - 1;
  SavePos();
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToEOF() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  state = ERR_AT_EOF;
  Resync();
  position = rangeLast + 1;
  SavePos();
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveRelative(int32_t n) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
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
  SavePos();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToSeqNo(uint32_t n) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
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
  SavePos();
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetCurrentBookMark(unsigned char* bookmark) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (bookmark == nullptr) return ERR_NONE;
  platform::LockGuard guard(dataset->Lock());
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
  const Bookmark mark = ReadBookmark(bytes);
  platform::LockGuard guard(dataset->Lock());
  if (index->changeCounter != syncStamp) SetActiveRange();
  // A bookmark of this index at this very stamp is exact; any other is looked up by its record,
  // which must name a used slot (the bookmark comes from the host).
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
    state = mark.state;
    syncStamp = mark.stamp;
    SavePos();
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
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  if (sequenceNumber != nullptr) *sequenceNumber = position - (rangeFirst - 1);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordAttribute(unsigned char* attribute) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  Resync();
  if (state != 0) return static_cast<DSStatus>(state);
  platform::LockGuard guard(dataset->Lock());
  uint8_t status = 0;
  DSStatus result = dataset->GetField(CurrentRecord(), 0, &status, nullptr);
  if (result == ERR_NONE && attribute != nullptr) *attribute = status;
  return result;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordCount(uint32_t* count) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  Resync();
  const int64_t n = int64_t{rangeLast} - rangeFirst + 1;
  if (count != nullptr) *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  return ERR_NONE;
}
