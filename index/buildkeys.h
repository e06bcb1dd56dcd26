// The bulk build's sort: one quicksort procedure, run either with the key handlers' comparison of
// stored records or over build keys extracted once per record.
//
// The procedure decides the order of equal keys (it is not stable), so both ways run the very same
// steps: the same pivots, the same swaps, the same comparisons answered the same way. Only the cost
// of a comparison differs.
//
// Build keys: each record's key fields are encoded, in key order, into one bit string whose plain
// unsigned order is the handlers' order: integers, dates and floats as order-preserving unsigned
// numbers, strings as collation sort keys (platform/sortkey.h), a blank indicator bit in front of
// a field that has blanks, and every bit of a descending field inverted. Keys of up to 128 bits are
// compared as one or two integers; longer ones by their first 16 bytes as two integers and then
// by the rest. When a key has strings after fixed-width fields and few records share those leading
// fields, in small groups, the slots hold the leading fields alone and the handlers compare the
// records whose leads are equal: cheaper than a sort key for every record.
#ifndef TABCORE_INDEX_BUILDKEYS_H
#define TABCORE_INDEX_BUILDKEYS_H

#include <stdint.h>

#include "index/entries.h"
#include "platform/sortkey.h"

class DSIDX;

namespace buildkeys {

constexpr uint32_t kInsertionSortLimit = 10;

// Quicksort of slot[lo..hi] with the median of three as pivot, recursing into the smaller part and
// leaving parts of up to kInsertionSortLimit entries to the insertion sort. before(a, b) is true
// when a sorts before b. REQUIRES: slot[hi + 1] does not sort before any entry of slot[lo..hi] (the
// top sentinel at first); it is only ever read as before's first operand.
template <typename Slot, typename Before>
void QuickSortSlots(Slot* slot, uint32_t lo, uint32_t hi, const Before& before) {
  auto swap = [slot](uint32_t a, uint32_t b) {
    const Slot t = slot[a];
    slot[a] = slot[b];
    slot[b] = t;
  };
  for (;;) {
    // Median of three into slot lo; it is the pivot.
    const uint32_t mid = lo + (hi - lo) / 2;
    if (before(slot[hi], slot[lo])) swap(lo, hi);
    if (before(slot[lo], slot[mid])) {
      swap(lo, mid);
      if (before(slot[hi], slot[lo])) swap(lo, hi);
    }
    const Slot pivot = slot[lo];
    uint32_t i = lo, j = hi + 1;
    for (;;) {
      do
        ++i;
      while (before(slot[i], pivot));
      do
        --j;
      while (before(pivot, slot[j]));
      if (i >= j) break;
      swap(i, j);
    }
    swap(lo, j);
    const uint32_t left = j - lo, right = hi - j;
    if (right >= left) {
      if (left > kInsertionSortLimit) {
        QuickSortSlots(slot, lo, j - 1, before);
        lo = j + 1;
      } else if (right > kInsertionSortLimit) {
        lo = j + 1;
      } else {
        return;
      }
    } else {
      if (right > kInsertionSortLimit) {
        QuickSortSlots(slot, j + 1, hi, before);
        hi = j - 1;
      } else if (left > kInsertionSortLimit) {
        hi = j - 1;
      } else {
        return;
      }
    }
  }
}

// Insertion sort of slot[1..count]; equal keys never pass each other. REQUIRES: nothing sorts
// before slot[0] (the bottom sentinel); it is only ever read as before's second operand.
template <typename Slot, typename Before>
void InsertionSortSlots(Slot* slot, uint32_t count, const Before& before) {
  for (uint32_t i = 2; i <= count; ++i) {
    const Slot x = slot[i];
    if (!before(x, slot[i - 1])) continue;
    uint32_t j = i;
    while (before(x, slot[j - 1])) {
      slot[j] = slot[j - 1];
      --j;
    }
    slot[j] = x;
  }
}

// The whole sort of slot[1..count], sentinels in slot[0] and slot[count + 1].
template <typename Slot, typename Before>
void SortSlots(Slot* slot, uint32_t count, const Before& before) {
  if (count > kInsertionSortLimit) QuickSortSlots(slot, 1, count, before);
  InsertionSortSlots(slot, count, before);
}

}  // namespace buildkeys

// Sorts the index's entries 1..count over build keys, leaving exactly the order the handlers'
// comparison would leave. Answers false, entries untouched, when build keys cannot serve: memory
// for them is short, a float key holds a NaN (which the handlers order by no total order), or a
// string key's locale makes no sort keys (not installed, or Windows, whose CompareString stays the
// comparison). The keys live only during the call. REQUIRES: the dataset's lock held; the index
// has key fields and count >= 2.
bool SortByBuildKeys(DSIDX* index);

// Fence codes of an index's first key field (see IndexEntries::PartitionPoint): integers, dates,
// times and booleans as order-preserving numbers, 8-bit strings by the primary ranks of their
// first plain characters; a blank below every value, the whole inverted for a descending
// field. Other kinds of field, and strings that are not plain text, have no code.
class FenceCoder {
 public:
  // Set up for the index's first key field; no codes for an index without key fields, or before
  // this is called.
  void Prepare(const DSIDX& index);
  // The code of a value of the field (null: blank), or IndexEntries::kNoFence.
  IndexEntries::Fence Code(const void* value) const;

 private:
  enum class Mode : uint8_t { kNone, kUnsigned, kSigned, kString };
  Mode mode_ = Mode::kNone;
  bool descending_ = false;
  uint32_t width_ = 0;  // bytes of an integer; the field's length for a string
  SortKeyCollation collation_;
};

#endif  // TABCORE_INDEX_BUILDKEYS_H
