// Orders, key search and key ranges of a cursor.
//
// A range is kept by key, not by position: rangeFirst and rangeLast are recomputed from the range
// keys whenever the index changes (Resync calls SetActiveRange), so records entering or leaving
// the key interval show up in the range at once.
#include <string.h>

#include "cursor/dscursor.h"
#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

// True when entry p compares equal to key over the first fields key fields, with partial bytes of
// the next field if partial is nonzero, as CompareKey judges it.
bool DSCursor::Matches(uint32_t p, const unsigned char* key, uint32_t fields,
                       uint32_t partial) const {
  return index->CompareKey(p, partial, fields, key, Layout()) == 0;
}

// Sets rangeFirst and rangeLast from the range keys on the index as it is now. With no range they
// span the whole index. On an empty index that gives 1 and 0, so GetRecordCount reports rangeLast
// - rangeFirst + 1 = 0.
DSStatus DSCursor::SetActiveRange() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  const uint32_t n = EntryCount();
  const RecordLayout layout = Layout();  // the range keys are laid out as the cursor's records
  if (rangeActive == 0) {
    rangeFirst = 1;
    rangeLast = n;
    return ERR_NONE;
  }
  uint32_t p = 0;
  if (lowKey == nullptr) {
    rangeFirst = 1;
  } else if (index->SearchKey(&p, true, lowKey, lowPartialLength, lowFieldCount, layout) !=
             ERR_NONE) {
    // No entry matches: p is taken as the entry before where the key would sort, so the range
    // starts just after it.
    rangeFirst = p + 1;
  } else if (lowInclusive != 0) {
    rangeFirst = p;
  } else {
    // Exclusive low bound: step past every matching entry. With keys 1,2,2,3 and low key 2, the
    // search gives p = 2, rangeFirst starts at 3, entry 3 still matches, so rangeFirst ends at 4.
    rangeFirst = p + 1;
    while (rangeFirst <= n && Matches(rangeFirst, lowKey, lowFieldCount, lowPartialLength))
      ++rangeFirst;
  }
  if (highKey == nullptr) {
    rangeLast = n;
  } else if (rangeSingleKey != 0) {
    // Identical bounds: walk from the low end over the entries that do not sort after the key.
    rangeLast = rangeFirst;
    // If rangeFirst is already past n, the loop does not run and the decrement leaves rangeLast =
    // rangeFirst - 1, an empty range.
    while (rangeLast <= n &&
           index->CompareKey(rangeLast, highPartialLength, highFieldCount, highKey, layout) >= 0)
      ++rangeLast;
    --rangeLast;
  } else if (index->SearchKey(&p, true, highKey, highPartialLength, highFieldCount, layout) !=
             ERR_NONE) {
    // No match: the range ends on the entry before where the high key would sort.
    rangeLast = p;
  } else if (highInclusive != 0) {
    rangeLast = p;
    while (rangeLast + 1 <= n && Matches(rangeLast + 1, highKey, highFieldCount, highPartialLength))
      ++rangeLast;
  } else {
    // Exclusive high bound ends just before the first match. When p is 1 this gives rangeLast = 0,
    // an empty range.
    rangeLast = p - 1;
  }
  return ERR_NONE;
}

// Each bound's buffer is allocated once and reused by later calls. from must hold a full
// recordSize record, since it is copied whole.
DSStatus DSCursor::SetRangeKey(unsigned char** key, const unsigned char* from) {
  if (*key == nullptr) {
    *key = static_cast<unsigned char*>(BlockAlloc(recordSize));
    if (*key == nullptr) return ERR_NO_MEMORY;
  }
  memcpy(*key, from, recordSize);
  return ERR_NONE;
}

// k = 0 means every key field of the index. A null bound keeps whatever key that side already had,
// so a one-sided call narrows only that side unless DropRange ran first. Partial lengths are
// always reset to zero here.
DSStatus STDMETHODCALLTYPE DSCursor::SetRange(uint32_t k, const unsigned char* low, int lowIncl,
                                              const unsigned char* high, int highIncl) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  if (index->desc.fieldCount == 0) return ERR_NOT_INDEXED;
  if (k == 0) k = index->desc.fieldCount;
  if (k > index->desc.fieldCount) return ERR_OUT_OF_RANGE;
  rangeSingleKey = 0;
  if (low != nullptr) {
    DSStatus status = SetRangeKey(&lowKey, low);
    if (status != ERR_NONE) return status;
    lowFieldCount = k;
    lowPartialLength = 0;
    lowInclusive = lowIncl != 0 ? 1 : 0;
    rangeActive = 1;
  }
  if (high != nullptr) {
    DSStatus status = SetRangeKey(&highKey, high);
    if (status != ERR_NONE) return status;
    highFieldCount = k;
    highPartialLength = 0;
    highInclusive = highIncl != 0 ? 1 : 0;
    rangeActive = 1;
  }
  // Identical bounds switch SetActiveRange to its walk from the low end. This needs every setting
  // and every byte of both keys to match.
  if (rangeActive != 0 && lowKey != nullptr && highKey != nullptr &&
      lowFieldCount == highFieldCount && lowPartialLength == highPartialLength &&
      lowInclusive == highInclusive && memcmp(lowKey, highKey, recordSize) == 0)
    rangeSingleKey = 1;
  SetActiveRange();
  // Stamped after computing, so the MoveToBOF below finds the cursor in step and does not
  // recompute the range.
  syncStamp = index->changeCounter;
  MoveToBOF();
  return ERR_NONE;
}

// MarkOutOfStep makes the next Resync call SetActiveRange, which then spans the whole index.
DSStatus STDMETHODCALLTYPE DSCursor::DropRange() {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  // The bounds go with their keys: a later one-sided SetRange leaves the other end unbounded.
  BlockFree(lowKey);
  BlockFree(highKey);
  lowKey = highKey = nullptr;
  lowFieldCount = lowPartialLength = highFieldCount = highPartialLength = 0;
  rangeActive = rangeSingleKey = 0;
  MarkOutOfStep();
  return ERR_NONE;
}

// Marked out of step so the move resynchronises against the new order. The bookmark's index id or
// stamp no longer match, so MoveToBookMark finds the record by its number.
void DSCursor::ReturnTo(const unsigned char* bookmark, bool wasOnRecord) {
  MarkOutOfStep();
  if (wasOnRecord)
    MoveToBookMark(bookmark);
  else
    MoveToBOF();
}

DSStatus STDMETHODCALLTYPE DSCursor::UseIndexOrder(const char* name) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  platform::LockGuard guard(dataset->Lock());
  DSIDX* found = nullptr;
  DSStatus status = dataset->FindIndex(name, &found);
  if (status != ERR_NONE) return status;
  // The range is dropped before the bookmark is taken, so the bookmark's Resync already sees the
  // whole index.
  if (found == index) return ERR_NONE;  // nothing changes, the range stays
  if (rangeActive != 0) DropRange();
  unsigned char bookmark[DS_BOOKMARK_SIZE];
  GetCurrentBookMark(bookmark);
  const bool wasOnRecord = state == 0;
  if (index->kind == IDXKIND_FILTER) {
    // A filtered index keeps its filters and is rebuilt in the new order.
    status = index->Build(found, &found->desc);
  } else {
    LeaveIndex();
    // TakeIndex takes over a reference the caller holds, so one is added for found first.
    found->AddRef();
    TakeIndex(found);
    bookmarkSize = DS_BOOKMARK_SIZE;
  }
  ReturnTo(bookmark, wasOnRecord);
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::SortOnFields(uint32_t k, const uint32_t* fields,
                                                  const int32_t* descending,
                                                  const int32_t* caseInsensitive) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  // fields are the cursor's field numbers counted from 1, checked against fieldCount. They are
  // mapped to dataset fields through fieldMap below.
  if (k == 0 || fields == nullptr || k > DS_MAX_KEY_FIELDS) return ERR_INVALID_PARAMETER;
  for (uint32_t i = 0; i < k; ++i)
    if (fields[i] == 0 || fields[i] > fieldCount) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(dataset->Lock());
  unsigned char bookmark[DS_BOOKMARK_SIZE];
  GetCurrentBookMark(bookmark);
  const bool wasOnRecord = state == 0;
  // The range is dropped even when the order turns out to be the current one and the method
  // returns early.
  if (rangeActive != 0) DropRange();

  DSIDXDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.fieldCount = k;
  for (uint32_t i = 0; i < k; ++i) {
    desc.fields[i] = fieldMap[fields[i] - 1];
    desc.descending[i] = descending != nullptr ? descending[i] : 0;
    desc.caseInsensitive[i] = caseInsensitive != nullptr ? caseInsensitive[i] : 0;
  }
  // The order is named after its first field, cut to fit and always terminated.
  memcpy(desc.name, fieldDescs[fields[0] - 1].name, sizeof desc.name);
  desc.name[sizeof desc.name - 1] = '\0';
  if (DescsEqualPrefix(desc, index->desc)) return ERR_NONE;

  DSIDX* source = nullptr;
  dataset->FindEqIndex(desc, &source);
  DSStatus status;
  // A filtered or temporary index belongs to this cursor alone, so it is rebuilt. A named index
  // may be shared, so a new hidden index replaces it instead.
  if (index->kind == IDXKIND_FILTER || index->hidden != 0) {
    status = index->Build(source, &desc);  // the cursor's own index is rebuilt in place
    if (status == ERR_NO_MEMORY && index->hidden != 0) {
      // A temporary order left half filled is of no use: fall back to the default order.
      LeaveIndex();
      dataset->defaultOrder->AddRef();
      TakeIndex(dataset->defaultOrder);
    }
  } else {
    DSIDX* sorted = new (std::nothrow) DSIDX(dataset);
    if (sorted == nullptr) return ERR_NO_MEMORY;
    status = sorted->Build(source, &desc);
    if (status != ERR_NONE) {
      delete sorted;
      return status;
    }
    LeaveIndex();
    sorted->hidden = 1;
    dataset->AddIndex(sorted);
    TakeIndex(sorted);  // the cursor holds the birth reference
  }
  bookmarkSize = DS_BOOKMARK_SIZE;
  // After a failed sort the cursor goes to BOF rather than back to its record.
  ReturnTo(bookmark, wasOnRecord && status == ERR_NONE);
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::MoveToKey(DSSearchCond condition, uint32_t k,
                                               uint32_t partialLength, const unsigned char* key) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (key == nullptr) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(dataset->Lock());
  Resync();
  const uint32_t keyFields = index->desc.fieldCount;
  if (keyFields == 0) return ERR_NOT_INDEXED;
  // partialLength applies to field k + 1, which must be a string. With two key fields, k = 1 and
  // partialLength = 3 compare the first field whole and 3 bytes of the second.
  if (k == 0 && partialLength == 0) k = keyFields;
  if (uint64_t{k} + (partialLength > 0 ? 1 : 0) > keyFields) return ERR_OUT_OF_RANGE;
  if (partialLength > 0 &&
      dataset->fieldDescs[index->desc.fields[k] - 1].fieldType != FLDTYPE_STRING)
    return ERR_INVALID_PARAMETER;

  // The key is laid out as the cursor's records, whatever fields the dataset gained since.
  const RecordLayout layout = Layout();
  uint32_t p = 0;
  const bool found = index->SearchKey(&p, true, key, partialLength, k, layout) == ERR_NONE;
  int64_t at;
  // Every outcome leaves the cursor in the gap after entry at, so the next MoveRelative(1) lands
  // on entry at + 1. An equal search that finds nothing returns without moving.
  if (condition == SEARCH_EQUAL) {
    if (!found) return ERR_RECORD_NOT_FOUND;
    at = int64_t{p} - 1;
  } else if (!found) {
    at = p;
  } else if (condition == SEARCH_GREATER_EQUAL) {
    at = int64_t{p} - 1;
  } else {
    at = p;
    // Skips the equal entries. With keys 1,2,2,3 and key 2, p = 2 and at rises to 3, so the next
    // record is entry 4.
    if (condition == SEARCH_GREATER)
      while (at + 1 <= int64_t{rangeLast} &&
             index->CompareKey(static_cast<uint32_t>(at + 1), partialLength, k, key, layout) == 0)
        ++at;
  }
  if (at > int64_t{rangeLast}) {
    MoveToEOF();
  } else if (at < int64_t{rangeFirst}) {
    MoveToBOF();
  } else {
    position = static_cast<uint32_t>(at);
    state = ERR_NO_CURRENT_RECORD;
    SavePlace();
  }
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSCursor::GetRecordForKey(uint32_t k, uint32_t partialLength,
                                                     const unsigned char* key,
                                                     unsigned char* record) {
  DSStatus status = MoveToKey(SEARCH_EQUAL, k, partialLength, key);
  // MoveToKey leaves the cursor in the gap before the match, so one step lands on it. A match past
  // the range end makes the step return ERR_AT_EOF.
  if (status == ERR_NONE && state != 0) status = MoveRelative(1);
  if (status == ERR_NONE && record != nullptr) status = GetCurrentRecord(record);
  return status;
}

DSStatus STDMETHODCALLTYPE DSCursor::ExtractKey(const unsigned char* record, unsigned char* key) {
  if (dataset == nullptr) return ERR_NOT_APPLICABLE;
  if (key == nullptr) return ERR_NONE;
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(dataset->Lock());
  // The key is written in the cursor's record layout. A null key buffer is accepted as a no-op.
  index->KeyCopy(false, key, const_cast<unsigned char*>(record), Layout());
  return ERR_NONE;
}
