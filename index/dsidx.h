// DSIDX: an index of a dataset, the records in one order.
//
// An index is an array of record numbers sorted by a key of up to 16 fields, or, with no key
// fields, in the order the records were added. Keys are never copied into the index: they are
// compared in place in the dataset's columns, so an index costs 4 bytes per record. The dataset
// drives every index of its catalogue through AddRecord, RemoveRecord and ChangeRecord, in
// catalogue order, and rolls earlier indexes back when a later one refuses a change.
//
// Places: every cursor keeps its place in the index it walks as an IndexPlace attached to that
// index (index/place.h says what the index does to them as records leave and arrive).
//
// Comparison convention: every comparison answers > 0 when its first operand sorts before the
// second, 0 when they are equal, < 0 when it sorts after. A blank (any nonzero blank indicator)
// sorts before every value; a descending key field negates the answer.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_INDEX_DSIDX_H
#define TABCORE_INDEX_DSIDX_H

#include <atomic>

#include "index/buildkeys.h"
#include "index/entries.h"
#include "index/place.h"
#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSBASE;
class FLDObj;

// How a record buffer (a key buffer is one) is laid out: the dataset's first `count` fields, as
// `fields` describes them. A cursor keeps the layout it was bound with, so its buffers have fewer
// fields than the dataset's once fields were added, and their blank indicators stand elsewhere.
// A key field the layout does not hold, or holds with another length, has no value in such a
// key. The default (no `fields`) is the dataset's own layout.
struct RecordLayout {
  const DSFLDDesc* fields = nullptr;
  uint32_t count = 0;
};

class DSIDX : public BlockAllocated {
 public:
  // An empty keyless index of dataset: kind IDXKIND_ORDER, one reference (the catalogue's).
  explicit DSIDX(DSBASE* dataset);
  virtual ~DSIDX();
  DSIDX(const DSIDX&) = delete;
  DSIDX& operator=(const DSIDX&) = delete;

  // (Re)fills the index, with a new description when desc is given, and settles its places. With a source index (an
  // order whose key begins with this key) entries are taken in the source's order; without one a
  // keyed index other than DEFAULT_ORDER is filled by appending and sorted once. Answers
  // ERR_INVALID_FIELD_TYPE (a BLOB key field), ERR_INVALID_PARAMETER (a key field that does not
  // exist), ERR_KEY_VIOLATION or ERR_NO_MEMORY; a failed build keeps the entries added so far.
  virtual DSStatus Build(DSIDX* source, const DSIDXDesc* desc);
  // Adds rec in key order, after the equal entry a search lands on. A unique index refuses an
  // equal key with ERR_KEY_VIOLATION and is then unchanged.
  virtual DSStatus AddRecord(uint32_t rec);
  // Removes rec's entry; ERR_NOT_APPLICABLE when rec has none. Places on or after rec move into
  // the gap after the entry before it.
  virtual DSStatus RemoveRecord(uint32_t rec);
  // A modification replaced oldRec by newRec: newRec takes oldRec's entry when the key did not
  // change, else it is placed by its key (a refusal puts oldRec back). Places on or after oldRec
  // go on to newRec when newRec took oldRec's entry, else into the gap after the entry before it.
  virtual DSStatus ChangeRecord(uint32_t oldRec, uint32_t newRec);
  // Empties the index and advances its change counter, so that cursors resynchronise. Every place
  // goes before the first entry.
  virtual void Empty();

  // Attaches a place to this index (detaching it from any other first), or detaches it.
  void Attach(IndexPlace* place);
  static void Detach(IndexPlace* place);
  // After a rebuild: a place whose record the index no longer lists goes before the first entry
  // (the records it stood among left all at once).
  void SettlePlaces();
  // Puts back every attached place that the current record operation moved.
  void RestorePlaces();
  // The change counter, read without the lock: a cursor's quick test whether anything changed.
  uint32_t ChangeCount() const { return changeCounter.load(std::memory_order_relaxed); }

  // The entry position of rec (1..count), or 0 when rec has no entry: O(log count), in any order
  // and whatever runs of equal keys it has.
  uint32_t FindPosition(uint32_t rec) const { return entries.Find(rec); }
  // Binary searches for record rec's key (SearchRecord) or a key buffer laid out by layout
  // (SearchKey) over the first k key fields (and, for SearchKey with partialLength > 0, the first
  // partialLength characters of key field k + 1). Answer 0 with the position of an equal entry
  // (the first of its run when wantFirst), or ERR_RECORD_NOT_FOUND with the position of the last
  // entry that sorts before the target (0 when none). Nothing of the key is read outside its
  // layout.
  DSStatus SearchRecord(uint32_t* position, bool wantFirst, uint32_t rec, uint32_t k) const;
  DSStatus SearchKey(uint32_t* position, bool wantFirst, const unsigned char* key,
                     uint32_t partialLength, uint32_t k,
                     const RecordLayout& layout = RecordLayout()) const;
  // Entry p's record against record rec over the first k key fields; 1 when k is 0.
  int CompareEntry(uint32_t p, uint32_t rec, uint32_t k) const;
  // Entry p's record against a key buffer laid out by layout; see SearchKey. 1 when k and
  // partialLength are both 0.
  int CompareKey(uint32_t p, uint32_t partialLength, uint32_t k, const unsigned char* key,
                 const RecordLayout& layout = RecordLayout()) const;
  // The same comparisons for the record of an entry rather than its position. REQUIRES: k > 0
  // (CompareRecords); k and partialLength within the key as CompareKey leaves them.
  int CompareRecords(uint32_t entry, uint32_t rec, uint32_t k) const;
  int CompareRecordToKey(uint32_t entry, uint32_t partialLength, uint32_t k,
                         const unsigned char* key, const RecordLayout& layout) const;
  // The answer of the search's bisection over the entries, for a comparison of an entry's record
  // with the target that keeps to the entries' order (above 0 for the entries before the target,
  // 0 for a run of equal ones, below 0 after them).
  template <class CmpRecord>
  DSStatus LocateRun(bool wantFirst, uint32_t* position, CmpRecord cmp,
                     IndexEntries::Fence target) const;
  // Record a against record b over all key fields; record 0 sorts before and 0xFFFFFFFF after
  // everything.
  int SortCompare(uint32_t a, uint32_t b) const;
  // Copies the key fields between a record buffer laid out by layout and a packed key (the key
  // fields' values back to back, keyLength bytes): toRecord false copies record to key, where a
  // key field the layout does not hold is zero bytes; toRecord true leaves such a field out.
  void KeyCopy(bool toRecord, unsigned char* key, unsigned char* record,
               const RecordLayout& layout = RecordLayout()) const;
  // Sorts the entries by key (quicksort with an insertion-sort finish; not stable).
  DSStatus Sort();
  // Describes the index anew: key fields, key length, handlers.
  DSStatus SetDesc(const DSIDXDesc& newDesc);
  // Prepares the entries for about n more.
  DSStatus Grow(uint32_t n) { return entries.Grow(n); }

  // A cursor takes a reference while it walks the index; the last Release drops the index from
  // its dataset's catalogue.
  uint32_t AddRef() { return ++refCount; }
  uint32_t Release();

  // Whether the index is listed by GetIndexDescs and found by name.
  bool Listed() const { return hidden == 0 && (kind == IDXKIND_ORDER || kind == IDXKIND_CHANGES); }

  uint32_t kind = IDXKIND_ORDER;
  DSBASE* dataset;
  uint32_t hidden = 0;
  uint32_t refCount = 1;
  // Moves with every change of the entries; never reset. Written under the lock, read without it
  // by a cursor's quick test, hence atomic.
  std::atomic<uint32_t> changeCounter{0};
  uint32_t id = 0;             // given by the catalogue
  DSIDXDesc desc;
  DSIDX* next = nullptr;  // the following index of the catalogue
  IndexEntries entries;
  FLDObj** keyHandlers = nullptr;  // desc.fieldCount handlers, in key order

 protected:
  // The value of key field i (0-based) of stored record rec, or null when it is blank.
  const void* KeyValue(uint32_t i, uint32_t rec) const;
  // Where key field i (0-based) stands in a buffer laid out by layout, or null when the layout
  // does not hold it at its present length.
  const DSFLDDesc* KeyField(uint32_t i, const RecordLayout& layout) const;
  // The value of key field i in a key buffer laid out by layout, or null when it has none there.
  const void* KeyValueIn(uint32_t i, const unsigned char* key, const RecordLayout& layout) const;
  // Puts rec at slot p. REQUIRES: entries.Reserve for rec, or rec already an entry.
  void Place(uint32_t p, uint32_t rec) { entries.Set(p, rec); }
  // Makes sure the next insertion of rec needs no memory; in a rollback the entries' last block
  // aside will do.
  DSStatus ReserveFor(uint32_t rec);
  // Moves the places on or after rec into the gap after record `before` (0: before the first
  // entry), or hands them on to record `to` as they are.
  void PlacesLeave(uint32_t rec, uint32_t before);
  void PlacesFollow(uint32_t rec, uint32_t to);
  // The record at entry p - 1, 0 for the first entry: what a record leaving entry p leaves its
  // places after.
  uint32_t RecordBefore(uint32_t p) const { return p > 1 ? entries.At(p - 1) : 0; }

 private:
  // The sort's two passes over a flat copy of slots 0..count + 1, sentinels in place.
  void QuickSort(uint32_t* slot, uint32_t lo, uint32_t hi) const;
  void InsertionSort(uint32_t* slot, uint32_t count) const;
  void FreeHandlers();
  // Remembers what place was before the current record operation first moved it.
  void Touch(IndexPlace* place) const;

  IndexPlace* places_ = nullptr;  // the attached places, a doubly linked list
  FenceCoder fence_;              // codes of the first key field for the blocks' fences
};

#endif  // TABCORE_INDEX_DSIDX_H
