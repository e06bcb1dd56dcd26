// The entry array of an index: record numbers in slots 1..count of a flat block.
//
// Slot 0 is a spare the sort uses as a sentinel, and the sort also uses slot count + 1; both exist
// once the array is allocated. Everything the index does to its entries goes through this class,
// so the representation can change without touching the search and maintenance logic.
#ifndef TABCORE_INDEX_ENTRIES_H
#define TABCORE_INDEX_ENTRIES_H

#include <stdint.h>

#include "tabcore/tabcore.h"

class IndexEntries {
 public:
  IndexEntries() = default;
  ~IndexEntries();
  IndexEntries(const IndexEntries&) = delete;
  IndexEntries& operator=(const IndexEntries&) = delete;

  bool Allocated() const { return slots_ != nullptr; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Count() const { return count_; }
  // Slot p, 0 <= p < Capacity(). Slot 0 and the slot after the last entry hold whatever the sort
  // left there.
  uint32_t At(uint32_t p) const { return slots_[p]; }
  uint32_t& operator[](uint32_t p) { return slots_[p]; }
  // The slot value at p, or 0 when p is outside the allocated slots (for bookmarks, which read
  // slot 0 and the slot after the last entry).
  uint32_t Peek(uint32_t p) const { return p < capacity_ ? slots_[p] : 0; }

  // Adds n slots, keeping the contents. ERR_NO_MEMORY when that fails (nothing changed).
  DSStatus Grow(uint32_t n);
  // Frees the array.
  void Release();
  // Makes rec the entry at slot p (1 <= p <= Count() + 1), moving slots p..Count() up by one.
  // REQUIRES: Count() + 1 < Capacity().
  void InsertAt(uint32_t p, uint32_t rec);
  // Removes the entry at slot p, moving the slots after it down by one.
  void RemoveAt(uint32_t p);
  void Clear() { count_ = 0; }
  void SetCount(uint32_t count) { count_ = count; }
  // The slot in 1..Count() holding rec, or 0; a record has at most one entry in an index. Searches
  // down from hint first, where the entry was last seen: the entries of an index that only appends
  // never move up, so the search is short.
  uint32_t Find(uint32_t rec, uint32_t hint = 0) const;

 private:
  uint32_t* slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
};

#endif  // TABCORE_INDEX_ENTRIES_H
