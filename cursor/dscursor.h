// DSCursor: a host's view of one dataset, with its own position, order and range.
#ifndef TABCORE_CURSOR_DSCURSOR_H
#define TABCORE_CURSOR_DSCURSOR_H

#include <atomic>

#include "index/place.h"
#include "tabcore/tabcore.h"

class DSBASE;
class DSIDX;
struct RecordLayout;

// Where a cursor stands. Its place is held by records, never by a stale entry number: on a
// record, or in the gap right after a record that is still listed (or before the first entry), or
// at BOF or EOF. The index keeps the place (an IndexPlace attached to it) in step with every
// change, whoever makes it: when the record the cursor is on or after leaves, the place moves into
// the gap after the record that preceded it then; when a modification's new version takes the
// record's entry, the place goes on to the new version. position is that place's entry number as
// of syncStamp: Resync reads it back from the place, through the index's own search, once the
// index has changed, and costs nothing when it has not.
//
// So from any state, after any changes made through the dataset or other cursors, a walk forward
// visits exactly the records now listed after the place, each once, in index order, and a walk
// backward those before it; a record inserted behind the place is not visited, one ahead is.
//
// Threads: one cursor is used by one thread at a time; cursors of one dataset may run on
// different threads. Everything a cursor shares with its dataset (the index, its entries, the
// place) is read and written under the dataset's lock; only the change counter is read without
// it, atomically, by Resync's quick test.
class DSCursor final : public TDSCursor {
 public:
  // Not bound to a dataset. Reference count 0; liveObjectCount + 1.
  DSCursor();
  DSCursor(const DSCursor&) = delete;
  DSCursor& operator=(const DSCursor&) = delete;

  // IUnknown. Release at count 0 (or reaching 0) destroys the cursor and answers 0.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  DSStatus STDMETHODCALLTYPE InitCursor(TDSBASE* dataset) override;
  DSStatus STDMETHODCALLTYPE CloneCursor(TDSCursor* source) override;
  DSStatus STDMETHODCALLTYPE GetCursorProps(DSProps* props) override;
  DSStatus STDMETHODCALLTYPE GetIndexDescs(int currentOnly, DSIDXDesc* indexDescs) override;
  DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) override;
  DSStatus STDMETHODCALLTYPE GetCurrentRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE GetRecordBlock(uint32_t* count, unsigned char* buffer) override;
  DSStatus STDMETHODCALLTYPE GetCurrentBookMark(unsigned char* bookmark) override;
  DSStatus STDMETHODCALLTYPE GetSequenceNumber(uint32_t* sequenceNumber) override;
  DSStatus STDMETHODCALLTYPE GetRecordAttribute(unsigned char* attribute) override;
  DSStatus STDMETHODCALLTYPE GetRecordCount(uint32_t* count) override;
  DSStatus STDMETHODCALLTYPE MoveToBOF() override;
  DSStatus STDMETHODCALLTYPE MoveToEOF() override;
  DSStatus STDMETHODCALLTYPE MoveRelative(int32_t offset) override;
  DSStatus STDMETHODCALLTYPE MoveToSeqNo(uint32_t sequenceNumber) override;
  DSStatus STDMETHODCALLTYPE MoveToBookMark(const unsigned char* bookmark) override;
  DSStatus STDMETHODCALLTYPE MoveToKey(DSSearchCond condition, uint32_t fieldCount,
                                       uint32_t partialLength, const unsigned char* key) override;
  DSStatus STDMETHODCALLTYPE CompareBookMarks(const unsigned char* bookmark1,
                                              const unsigned char* bookmark2,
                                              int32_t* result) override;
  DSStatus STDMETHODCALLTYPE ExtractKey(const unsigned char* record, unsigned char* key) override;
  DSStatus STDMETHODCALLTYPE GetRecordForKey(uint32_t fieldCount, uint32_t partialLength,
                                             const unsigned char* key,
                                             unsigned char* record) override;
  // A field of a record buffer, or with a null buffer of the current record (in step first; the
  // cursor's state when it is not on one). Field numbers outside 1..fieldCount:
  // ERR_INVALID_PARAMETER.
  DSStatus STDMETHODCALLTYPE GetField(const unsigned char* record, uint32_t field, void* value,
                                      int* blank) override;
  // A null value makes the field blank. A string loses its trailing spaces and is then cut to
  // the field's width, so it never overflows the field; a BCD value is converted to the field's
  // precision and scale (its failure is returned, the indicator untouched).
  DSStatus STDMETHODCALLTYPE PutField(unsigned char* record, uint32_t field,
                                      const void* value) override;
  DSStatus STDMETHODCALLTYPE GetBlobLen(const unsigned char* record, uint32_t field,
                                        uint32_t* length) override;
  DSStatus STDMETHODCALLTYPE GetBlob(const unsigned char* record, uint32_t field, uint32_t offset,
                                     void* buffer, uint32_t* length) override;
  DSStatus STDMETHODCALLTYPE PutBlob(unsigned char* record, uint32_t field, uint32_t offset,
                                     const void* data, uint32_t length) override;
  DSStatus STDMETHODCALLTYPE InitRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE DeleteRecord() override;
  DSStatus STDMETHODCALLTYPE ModifyRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE InsertRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE UndoLastChange(int follow) override;
  DSStatus STDMETHODCALLTYPE AddFilter(const void* expression, uint32_t length,
                                       uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE DropFilter(uint32_t id) override;
  DSStatus STDMETHODCALLTYPE SetRange(uint32_t fieldCount, const unsigned char* lowKey,
                                      int lowInclusive, const unsigned char* highKey,
                                      int highInclusive) override;
  DSStatus STDMETHODCALLTYPE DropRange() override;
  DSStatus STDMETHODCALLTYPE SortOnFields(uint32_t fieldCount, const uint32_t* fields,
                                          const int32_t* descending,
                                          const int32_t* caseInsensitive) override;
  DSStatus STDMETHODCALLTYPE UseIndexOrder(const char* name) override;
  DSStatus STDMETHODCALLTYPE SetNotifyCallBack(uintptr_t clientData,
                                               DSNotifyCallBack callback) override;
  DSStatus STDMETHODCALLTYPE AddFilterCallBack(uintptr_t clientData, DSFilterCallBack callback,
                                               uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE VerifyField(uint32_t field, const void* value) override;
  DSStatus STDMETHODCALLTYPE GetPropA(CURProp prop, uintptr_t* value) override;
  DSStatus STDMETHODCALLTYPE RevertRecord() override;
  DSStatus STDMETHODCALLTYPE LocateWithFilter(const void* expression, uint32_t length) override;

  // ---- non-interface operations
  // Brings position and range bounds back in step with an index that changed since they were
  // computed: finds the saved record again, or leaves the cursor in the gap where it stood.
  DSStatus Resync();
  // Remembers position, state and (on a record or in a gap) the record at the position, as the
  // cursor's place. Locks.
  DSStatus SavePos();
  // Recomputes rangeFirst and rangeLast from the range keys. REQUIRES: bound.
  DSStatus SetActiveRange();

  // ---- members
  std::atomic<ULONG> refCount{0};  // atomic: a host may pass the cursor between threads
  uint32_t position = 0;        // an entry number of the index; see state
  uint32_t state = ERR_AT_BOF;  // 0 on a record, else ERR_AT_BOF/EOF or a gap after position
  uint32_t rangeFirst = 1;
  uint32_t rangeLast = 0;
  uint32_t syncStamp = 0;  // the index's change counter position and range were computed for
  uint32_t savedPosition = 0;
  uint32_t savedState = ERR_AT_BOF;
  // The place: place.record is the record at the position SavePos saw (the record the cursor is
  // on, or the one its gap follows), kept in step by the index since.
  IndexPlace place;
  uint32_t rangeActive = 0;
  uint32_t rangeSingleKey = 0;
  uint32_t lowInclusive = 1;
  uint32_t lowFieldCount = 0;
  uint32_t lowPartialLength = 0;
  uint32_t highInclusive = 1;
  unsigned char* lowKey = nullptr;   // recordSize bytes, or none: no low bound
  unsigned char* highKey = nullptr;  // recordSize bytes, or none: no high bound
  uint32_t highFieldCount = 0;
  uint32_t highPartialLength = 0;
  uint32_t* fieldMap = nullptr;  // entry i holds the dataset field number i + 1
  unsigned char* scratchRecord = nullptr;
  uint32_t nullFlagsOffset = 0;
  void* locateFilters = nullptr;
  uint32_t locateFilterId = 0;
  DSIDX* index = nullptr;  // the order walked; the cursor holds one reference on it
  uintptr_t notifyClientData = 0;
  DSNotifyCallBack notifyCallBack = nullptr;
  DSBASE* dataset = nullptr;  // no reference is held on it
  uint32_t bookmarkSize = DS_BOOKMARK_SIZE;
  uint32_t fieldCount = 0;
  DSFLDDesc* fieldDescs = nullptr;  // the cursor's own copy, taken when it was bound
  uint32_t recordSize = 0;
  uint32_t filterCount = 0;

 private:
  // Reached only through Release: gives back what a bound cursor holds; liveObjectCount - 1.
  ~DSCursor();

  // A bound cursor's range key of `bound` bytes; answers ERR_NO_MEMORY.
  DSStatus SetRangeKey(unsigned char** key, const unsigned char* from);
  // Where a record that is in the index sits now; BOF or EOF clamping as after a move.
  void Clamp();
  // Holds the gap a vanished record left (ERR_RECORD_DELETED) to the range: a gap before its
  // first record or after its last one stays a gap, at the range's edge, and never becomes BOF
  // or EOF. REQUIRES: the lock held.
  void HoldGapInRange();
  // The record number at the current position, or 0.
  uint32_t CurrentRecord() const;
  // A record number that names a used slot of the dataset: its values may be read.
  bool UsedRecord(uint32_t rec) const;
  // The index's entry count, 0 without an entry array.
  uint32_t EntryCount() const;
  // Marks the cursor out of step with its index, so that the next Resync recomputes everything.
  void MarkOutOfStep();
  // Returns to the record of a bookmark taken before the order changed, or goes to BOF.
  void ReturnTo(const unsigned char* bookmark, bool wasOnRecord);
  // Gives up the current index: a hidden temporary index is dropped, any other released.
  void LeaveIndex();
  // Walks `to` from now on, holding one reference on it that the caller has already taken.
  void TakeIndex(DSIDX* to);
  // CloneCursor's work once the cursor is bound: the source's order, filters and range.
  DSStatus CloneFrom(DSCursor* source);
  // The record at entry p of the index as a place's record: 0 before the first entry, the last
  // entry past the end.
  uint32_t RecordForPlace(uint32_t p) const;
  // Sets position from the place, after the index changed. REQUIRES: the lock held, not at an end.
  void FindPlace();
  // SavePos under the caller's lock. Every move ends with it.
  void SavePlace();
  // Whether the cursor is at BOF or EOF.
  bool AtAnEnd() const { return state == ERR_AT_BOF || state == ERR_AT_EOF; }
  // Hands the place to record rec: on it (state 0) when onIt, else keeping on-or-after as it was;
  // the next Resync finds rec in the order. A record the order does not list (its filters reject
  // it) leaves the cursor in a gap (ERR_RECORD_DELETED): where its key would be, or, without key
  // fields, where the index put the place.
  void Follow(uint32_t rec, bool onIt);

  // ---- editing (cursor/fields.cpp, cursor/editing.cpp)
  // The descriptor of the cursor's field number field, or null outside 1..fieldCount.
  const DSFLDDesc* FieldOf(uint32_t field) const;
  // The BLOB handle and indicator of field in a record buffer: ERR_INVALID_PARAMETER for a bad
  // field or buffer, ERR_INVALID_FIELD_TYPE for a field that is not a BLOB.
  DSStatus BlobHandle(const unsigned char* record, uint32_t field, uint32_t* handle,
                      int* blank) const;
  // scratchRecord at the dataset's record size, which grows when fields are added to it.
  DSStatus PrepareScratch();
  // Copies the host's record into scratchRecord by the posting rules: read-only (modify), then
  // required, then autoincrement (insert), then the value or the indicator.
  // REQUIRES: the lock held; for modify, scratchRecord holds the current record.
  DSStatus CopyIntoScratch(const unsigned char* record, bool modify);

  uint32_t scratchSize_ = 0;  // bytes of scratchRecord

  // ---- filters (cursor/filters.cpp)
  // Adds a callback filter (byCallback; a null callback passes every record) or an expression
  // filter, and rebuilds or makes the cursor's filtered index; the cursor returns to its record
  // when it passes, else to BOF. REQUIRES: the lock held.
  DSStatus AddAnyFilter(uint32_t* id, bool byCallback, const void* expression, uint32_t length,
                        DSFilterCallBack callback, uintptr_t clientData);
  // Whether entry p matches a range key over its field count.
  bool Matches(uint32_t p, const unsigned char* key, uint32_t fieldCount, uint32_t partial) const;

  // ---- layouts
  // The cursor's own record layout, taken when it was bound: every buffer a host exchanges with
  // the cursor (records, keys, range bounds) has it, also after fields were added to the dataset.
  RecordLayout Layout() const;
  // The dataset's present record layout.
  RecordLayout StoredLayout() const;
  // Copies a record buffer laid out by `from` into one laid out by `to`, field by field; the two
  // hold the dataset's first fields, each as many as it has. A field `from` does not hold is
  // blank. Every byte of the destination's layout is written.
  static void CopyFields(const RecordLayout& from, const unsigned char* source,
                         const RecordLayout& to, unsigned char* destination);
};

#endif  // TABCORE_CURSOR_DSCURSOR_H
