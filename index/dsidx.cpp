// The sorted index: description, build strategies, maintenance, binary searches and the sort.
#include "index/dsidx.h"

#include <string.h>

#include "fields/fldobj.h"
#include "index/buildkeys.h"
#include "platform/strings.h"
#include "store/dsbase.h"

namespace {

constexpr uint32_t kBuildSpare = 10;
constexpr uint32_t kTopSentinel = 0xFFFFFFFF;
constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;
const char kDefaultOrderName[] = "DEFAULT_ORDER";

// The binary search shared by SearchRecord and SearchKey. cmp(p) compares entry p with the
// target. The probing order decides which of several equal entries is found, and so where
// AddRecord places a new equal key: keep it exactly.
template <typename Cmp>
DSStatus BinarySearch(uint32_t n, bool wantFirst, uint32_t* position, Cmp cmp) {
  uint32_t found = 0;
  if (n == 0) {
    *position = 0;
    return ERR_RECORD_NOT_FOUND;
  }
  int c = cmp(n);
  if (c > 0) {
    *position = n;
    return ERR_RECORD_NOT_FOUND;
  }
  if (c == 0) {
    found = n;
  } else {
    c = cmp(1);
    if (c < 0) {
      *position = 0;
      return ERR_RECORD_NOT_FOUND;
    }
    if (c == 0) {
      found = 1;
    } else {
      uint32_t lo = 1, hi = n;
      while (lo + 1 < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        c = cmp(mid);
        if (c < 0) {
          hi = mid;
        } else if (c > 0) {
          lo = mid;
        } else {
          found = mid;
          break;
        }
      }
      if (found == 0) {
        *position = lo;
        return ERR_RECORD_NOT_FOUND;
      }
    }
  }
  if (wantFirst)
    while (found > 1 && cmp(found - 1) == 0)
      --found;
  *position = found;
  return ERR_NONE;
}

}  // namespace

DSIDX::DSIDX(DSBASE* owner) : dataset(owner) {
  memset(&desc, 0, sizeof desc);
}

DSIDX::~DSIDX() {
  while (places_ != nullptr)
    Detach(places_);
  FreeHandlers();
}

void DSIDX::FreeHandlers() {
  if (keyHandlers == nullptr) return;
  for (uint32_t i = 0; i < desc.fieldCount; ++i)
    delete keyHandlers[i];
  BlockFree(keyHandlers);
  keyHandlers = nullptr;
}

DSStatus DSIDX::SetDesc(const DSIDXDesc& newDesc) {
  if (newDesc.fieldCount > DS_MAX_KEY_FIELDS) return ERR_INVALID_PARAMETER;
  for (uint32_t i = 0; i < newDesc.fieldCount; ++i) {
    const uint32_t field = newDesc.fields[i];
    if (field == 0 || field > dataset->fieldCount) return ERR_INVALID_PARAMETER;
    if (dataset->fieldDescs[field - 1].fieldType == FLDTYPE_BLOB) return ERR_INVALID_FIELD_TYPE;
  }
  // The new handlers are made first, so that a shortage leaves the old description in place.
  FLDObj** handlers = nullptr;
  uint32_t keyLength = 0;
  if (newDesc.fieldCount > 0) {
    handlers = static_cast<FLDObj**>(BlockAllocZero(newDesc.fieldCount, sizeof(FLDObj*)));
    if (handlers == nullptr) return ERR_NO_MEMORY;
    for (uint32_t i = 0; i < newDesc.fieldCount; ++i) {
      const DSFLDDesc& field = dataset->fieldDescs[newDesc.fields[i] - 1];
      keyLength += field.length;
      handlers[i] = MakeFieldHandler(field, newDesc.descending[i] != 0 ? 1 : 0, dataset->locale);
      if (handlers[i] == nullptr) {
        for (uint32_t j = 0; j < i; ++j)
          delete handlers[j];
        BlockFree(handlers);
        return ERR_NO_MEMORY;
      }
      const uint32_t caseInsensitive = newDesc.caseInsensitive[i] != 0 ? 1 : 0;
      if (field.fieldType == FLDTYPE_STRING)
        static_cast<FLDString*>(handlers[i])->caseInsensitive = caseInsensitive;
      else if (field.fieldType == FLDTYPE_UNICODE)
        static_cast<FLDUniCode*>(handlers[i])->caseInsensitive = caseInsensitive;
    }
  }
  FreeHandlers();
  desc = newDesc;
  desc.name[sizeof desc.name - 1] = '\0';
  desc.keyLength = keyLength;
  keyHandlers = handlers;
  fence_.Prepare(*this);
  return ERR_NONE;
}

DSStatus DSIDX::Build(DSIDX* source, const DSIDXDesc* newDesc) {
  if (!entries.Allocated() && dataset->liveRecordCount != 0) {
    DSStatus status = entries.Grow(dataset->liveRecordCount + kBuildSpare);
    if (status != ERR_NONE) return status;
  }
  if (newDesc != nullptr) {
    DSStatus status = SetDesc(*newDesc);
    if (status != ERR_NONE) return status;
  }
  entries.Clear();
  ++changeCounter;

  if (source != nullptr &&
      (!source->entries.Allocated() || dataset->capacity == 0 || desc.fieldCount == 0))
    source = nullptr;
  // Without a source a keyed index is filled by appending and sorted once, except DEFAULT_ORDER,
  // which is filled one by one so that a unique default order is checked. A keyless index keeps
  // the order of arrival, so it is never sorted.
  const bool bulk = source == nullptr && desc.fieldCount > 0 &&
                    strncmp(desc.name, kDefaultOrderName, sizeof desc.name) != 0;
  const uint32_t keyFields = desc.fieldCount;
  if (bulk) desc.fieldCount = 0;  // every AddRecord appends while filling
  DSStatus status = ERR_NONE;
  const uint32_t last = source != nullptr ? source->entries.Count() : dataset->nextRecordNumber - 1;
  for (uint32_t i = 1; i <= last && status == ERR_NONE; ++i) {
    const uint32_t rec = source != nullptr ? source->entries.At(i) : i;
    if (dataset->deltaMode == 0 && (dataset->recordStatus[rec - 1] & kInvisible) != 0) continue;
    status = AddRecord(rec);
  }
  if (bulk) {
    desc.fieldCount = keyFields;
    if (status == ERR_NONE) status = Sort();
  }
  SettlePlaces();
  return status;
}

const void* DSIDX::KeyValue(uint32_t i, uint32_t rec) const {
  const uint32_t field = desc.fields[i];
  if (dataset->BlankRow(rec)[field - 1] != BLANK_NONE) return nullptr;
  return dataset->StoredValue(rec, field);
}

const DSFLDDesc* DSIDX::KeyField(uint32_t i, const RecordLayout& layout) const {
  const uint32_t field = desc.fields[i];
  const DSFLDDesc& stored = dataset->fieldDescs[field - 1];
  if (layout.fields == nullptr) return &stored;
  // The handlers read the field at its present length: a layout that holds it at another length
  // does not hold its value.
  if (field > layout.count || layout.fields[field - 1].length != stored.length) return nullptr;
  return &layout.fields[field - 1];
}

const void* DSIDX::KeyValueIn(uint32_t i, const unsigned char* key,
                              const RecordLayout& layout) const {
  const DSFLDDesc* field = KeyField(i, layout);
  if (field == nullptr || key[field->nullOffset] != BLANK_NONE) return nullptr;
  return key + field->offset;
}

DSStatus DSIDX::ReserveFor(uint32_t rec) {
  return entries.Reserve(rec, dataset->rollingBack == 0);
}

DSStatus DSIDX::AddRecord(uint32_t rec) {
  if (ReserveFor(rec) != ERR_NONE) return ERR_NO_MEMORY;
  uint32_t p = entries.Count();
  if (desc.fieldCount > 0) {
    const DSStatus found = SearchRecord(&p, false, rec, desc.fieldCount);
    if (found == ERR_NONE && desc.unique != 0) return ERR_KEY_VIOLATION;
  }
  entries.InsertAt(p + 1, rec);
  ++changeCounter;
  return ERR_NONE;
}

DSStatus DSIDX::RemoveRecord(uint32_t rec) {
  const uint32_t p = FindPosition(rec);
  if (p == 0) return ERR_NOT_APPLICABLE;
  PlacesLeave(rec, RecordBefore(p));
  entries.RemoveAt(p);
  ++changeCounter;
  return ERR_NONE;
}

DSStatus DSIDX::ChangeRecord(uint32_t oldRec, uint32_t newRec) {
  const uint32_t p = FindPosition(oldRec);
  if (p == 0) return AddRecord(newRec);  // not listed: place the new version by itself
  // Everything the change may need is had first, so that putting oldRec back cannot want memory.
  if (ReserveFor(newRec) != ERR_NONE) return ERR_NO_MEMORY;
  if (desc.fieldCount == 0 || CompareEntry(p, newRec, desc.fieldCount) == 0) {
    Place(p, newRec);  // same key: the entry keeps its place and the counter does not move
    PlacesFollow(oldRec, newRec);
    return ERR_NONE;
  }
  // The places on oldRec wait aside under a record number no entry holds, until it is known
  // whether newRec lands on oldRec's entry.
  const uint32_t before = RecordBefore(p);
  PlacesFollow(oldRec, kTopSentinel);
  DSStatus status = RemoveRecord(oldRec);
  if (status == ERR_NONE) {
    status = AddRecord(newRec);
    if (status != ERR_NONE) AddRecord(oldRec);
  }
  if (status != ERR_NONE) {
    PlacesFollow(kTopSentinel, oldRec);
  } else if (p <= entries.Count() && entries.At(p) == newRec) {
    PlacesFollow(kTopSentinel, newRec);
  } else {
    PlacesLeave(kTopSentinel, before);
  }
  return status;
}

void DSIDX::Empty() {
  entries.Clear();
  ++changeCounter;
  for (IndexPlace* place = places_; place != nullptr; place = place->next) {
    Touch(place);
    place->record = 0;
    place->gap = true;
    place->left = true;
  }
}

void DSIDX::Attach(IndexPlace* place) {
  Detach(place);
  place->owner = this;
  place->prev = nullptr;
  place->next = places_;
  if (places_ != nullptr) places_->prev = place;
  places_ = place;
}

void DSIDX::Detach(IndexPlace* place) {
  DSIDX* owner = place->owner;
  if (owner == nullptr) return;
  if (place->prev != nullptr)
    place->prev->next = place->next;
  else
    owner->places_ = place->next;
  if (place->next != nullptr) place->next->prev = place->prev;
  place->owner = nullptr;
  place->prev = place->next = nullptr;
}

void DSIDX::Touch(IndexPlace* place) const {
  if (place->epoch == dataset->placeEpoch) return;
  place->epoch = dataset->placeEpoch;
  place->recordBefore = place->record;
  place->gapBefore = place->gap;
  place->leftBefore = place->left;
}

void DSIDX::PlacesLeave(uint32_t rec, uint32_t before) {
  for (IndexPlace* place = places_; place != nullptr; place = place->next) {
    if (place->record != rec) continue;
    Touch(place);
    place->record = before;
    place->gap = true;
    place->left = true;
  }
}

void DSIDX::PlacesFollow(uint32_t rec, uint32_t to) {
  if (rec == to) return;
  for (IndexPlace* place = places_; place != nullptr; place = place->next) {
    if (place->record != rec) continue;
    Touch(place);
    place->record = to;
  }
}

void DSIDX::SettlePlaces() {
  for (IndexPlace* place = places_; place != nullptr; place = place->next) {
    if (place->record == 0 || FindPosition(place->record) != 0) continue;
    Touch(place);
    place->record = 0;
    place->gap = true;
    place->left = true;
  }
}

void DSIDX::RestorePlaces() {
  for (IndexPlace* place = places_; place != nullptr; place = place->next) {
    if (place->epoch != dataset->placeEpoch) continue;
    place->record = place->recordBefore;
    place->gap = place->gapBefore;
    place->left = place->leftBefore;
  }
}

int DSIDX::CompareEntry(uint32_t p, uint32_t rec, uint32_t k) const {
  return k == 0 ? 1 : CompareRecords(entries.At(p), rec, k);
}

int DSIDX::CompareRecords(uint32_t entry, uint32_t rec, uint32_t k) const {
  for (uint32_t i = 0; i < k; ++i) {
    const int c = keyHandlers[i]->Compare(KeyValue(i, entry), KeyValue(i, rec));
    if (c != 0) return c;
  }
  return 0;
}

int DSIDX::CompareKey(uint32_t p, uint32_t partialLength, uint32_t k, const unsigned char* key,
                      const RecordLayout& layout) const {
  if (k > desc.fieldCount) k = desc.fieldCount;
  if (partialLength > 0 && k >= desc.fieldCount) partialLength = 0;  // no field left to cut
  if (k == 0 && partialLength == 0) return 1;
  return CompareRecordToKey(entries.At(p), partialLength, k, key, layout);
}

int DSIDX::CompareRecordToKey(uint32_t entry, uint32_t partialLength, uint32_t k,
                              const unsigned char* key, const RecordLayout& layout) const {
  for (uint32_t i = 0; i < k; ++i) {
    const int c = keyHandlers[i]->Compare(KeyValue(i, entry), KeyValueIn(i, key, layout));
    if (c != 0) return c;
  }
  if (partialLength == 0) return 0;

  // The first partialLength characters of key field k + 1, a string field. A value shorter than
  // that counts up to its terminating zero; nothing past the field is read.
  const DSFLDDesc& field = dataset->fieldDescs[desc.fields[k] - 1];
  const char* x = static_cast<const char*>(KeyValue(k, entry));
  const char* y = static_cast<const char*>(KeyValueIn(k, key, layout));
  int c;
  if (x == nullptr || y == nullptr) {
    c = (x == nullptr) - (y == nullptr);
  } else {
    const uint32_t length = partialLength & 0xFFFF;  // a 16-bit count
    const int nx = static_cast<int>(strnlen(x, length < field.length ? length : field.length));
    const int ny = static_cast<int>(strnlen(y, length < field.length ? length : field.length));
    const DWORD flags = desc.caseInsensitive[k] != 0 ? NORM_IGNORECASE : 0;
    const int answer = CompareStringA(dataset->locale, flags, x, nx, y, ny);
    c = answer == CSTR_LESS_THAN ? 1 : answer == CSTR_GREATER_THAN ? -1 : 0;
  }
  return desc.descending[k] != 0 ? -c : c;
}

int DSIDX::SortCompare(uint32_t a, uint32_t b) const {
  if (a == 0 || b == kTopSentinel) return (a == b) ? 0 : 1;
  if (b == 0 || a == kTopSentinel) return -1;
  for (uint32_t i = 0; i < desc.fieldCount; ++i) {
    const int c = keyHandlers[i]->Compare(KeyValue(i, a), KeyValue(i, b));
    if (c != 0) return c;
  }
  return 0;
}

// The bisection's answer, found without its probes: the first entry not before the target is
// located reading entries straight from their blocks. Without an equal entry, or when the first
// of a run is wanted, that answers at once; otherwise the end of the run is found and the
// bisection replayed on positions alone. The answer is the bisection's own, down to which of
// several equal entries it meets first.
template <class CmpRecord>
DSStatus DSIDX::LocateRun(bool wantFirst, uint32_t* position, CmpRecord cmp,
                          IndexEntries::Fence target) const {
  const uint32_t n = entries.Count();
  // An equal entry met on the way means the first entry at the partition point is equal too.
  // (A block passed over by its fence holds no entry equal to the target.)
  bool metEqual = false;
  const uint32_t first = entries.PartitionPoint(
      [&](uint32_t rec) {
        const int c = cmp(rec);
        metEqual = metEqual || c == 0;
        return c > 0;
      },
      [this](uint32_t rec) { return fence_.Code(KeyValue(0, rec)); }, target);
  if (first > n || (!metEqual && cmp(entries.At(first)) != 0)) {
    *position = first - 1;  // the last entry before the target, as the bisection ends
    return ERR_RECORD_NOT_FOUND;
  }
  if (wantFirst) {
    *position = first;  // the bisection walks back to the first of the run
    return ERR_NONE;
  }
  // Runs of equal keys are short as a rule: gallop over them, then bisect the last stride.
  uint32_t stride = 1, low = first;
  while (low + stride <= n && cmp(entries.At(low + stride)) == 0) {
    low += stride;
    stride *= 2;
  }
  uint32_t end = low + stride <= n ? low + stride : n + 1;  // not equal, or past the end
  while (low + 1 < end) {
    const uint32_t mid = low + (end - low) / 2;
    if (cmp(entries.At(mid)) == 0) {
      low = mid;
    } else {
      end = mid;
    }
  }
  return BinarySearch(n, false, position,
                      [&](uint32_t p) { return p < first ? 1 : p < end ? 0 : -1; });
}

DSStatus DSIDX::SearchRecord(uint32_t* position, bool wantFirst, uint32_t rec, uint32_t k) const {
  if (k == 0) {
    return BinarySearch(entries.Count(), wantFirst, position, [](uint32_t) { return 1; });
  }
  return LocateRun(wantFirst, position,
                   [&](uint32_t entry) { return CompareRecords(entry, rec, k); },
                   fence_.Code(KeyValue(0, rec)));
}

DSStatus DSIDX::SearchKey(uint32_t* position, bool wantFirst, const unsigned char* key,
                          uint32_t partialLength, uint32_t k, const RecordLayout& layout) const {
  if (k > desc.fieldCount) k = desc.fieldCount;
  if (partialLength > 0 && k >= desc.fieldCount) partialLength = 0;
  // A key cut to its first characters need not keep to the entries' order (the locale's
  // comparison of prefixes is not the order of the whole strings): the bisection itself answers.
  if (partialLength > 0 || k == 0) {
    return BinarySearch(entries.Count(), wantFirst, position,
                        [&](uint32_t p) { return CompareKey(p, partialLength, k, key, layout); });
  }
  return LocateRun(wantFirst, position,
                   [&](uint32_t entry) { return CompareRecordToKey(entry, 0, k, key, layout); },
                   fence_.Code(KeyValueIn(0, key, layout)));
}

void DSIDX::KeyCopy(bool toRecord, unsigned char* key, unsigned char* record,
                    const RecordLayout& layout) const {
  uint32_t at = 0;
  for (uint32_t i = 0; i < desc.fieldCount; ++i) {
    const uint32_t length = dataset->fieldDescs[desc.fields[i] - 1].length;
    const DSFLDDesc* field = KeyField(i, layout);
    if (field == nullptr) {
      if (!toRecord) memset(key + at, 0, length);
    } else if (toRecord) {
      memcpy(record + field->offset, key + at, length);
    } else {
      memcpy(key + at, record + field->offset, length);
    }
    at += length;
  }
}

DSStatus DSIDX::Sort() {
  const uint32_t count = entries.Count();
  if (count <= 1) return ERR_NONE;
  entries.Set(0, 0);
  entries.Set(count + 1, kTopSentinel);
  // Keys extracted once and compared inline; when they cannot serve, the handlers compare.
  if (SortByBuildKeys(this)) return ERR_NONE;
  // The sort reads and writes slots by number many times over, so it runs on a flat copy of
  // slots 0..count + 1 and the entries are put back once.
  uint32_t* slot = static_cast<uint32_t*>(BlockAlloc(size_t{count + 2} * sizeof(uint32_t)));
  if (slot == nullptr) return ERR_NO_MEMORY;
  for (uint32_t p = 0; p <= count + 1; ++p)
    slot[p] = entries.At(p);
  if (count > buildkeys::kInsertionSortLimit) QuickSort(slot, 1, count);
  InsertionSort(slot, count);
  for (uint32_t p = 1; p <= count; ++p)
    entries.Set(p, slot[p]);
  BlockFree(slot);
  return ERR_NONE;
}

void DSIDX::QuickSort(uint32_t* slot, uint32_t lo, uint32_t hi) const {
  buildkeys::QuickSortSlots(slot, lo, hi,
                            [this](uint32_t a, uint32_t b) { return SortCompare(a, b) > 0; });
}

void DSIDX::InsertionSort(uint32_t* slot, uint32_t count) const {
  buildkeys::InsertionSortSlots(slot, count,
                                [this](uint32_t a, uint32_t b) { return SortCompare(a, b) > 0; });
}

uint32_t DSIDX::Release() {
  if (refCount > 0) --refCount;
  const uint32_t left = refCount;
  if (left == 0) dataset->DropIndex(this);
  return left;
}
