// The entry array of an index: record numbers in slots 1..count, as if in one flat array.
//
// Slot 0 is a spare the sort uses as a sentinel, and the sort also uses slot count + 1; both exist
// once the array is allocated. Everything the index does to its entries goes through this class,
// so the representation can change without touching the search and maintenance logic.
//
// Representation: the Capacity() slots are cut into blocks of 2^blockShift slots, each kept as a
// ring (a rotation offset, head, says where its first slot lies), found by slot number alone:
// slot p is slot p % B of block p / B. Inserting or removing at slot p only moves slots inside
// p's block and the block holding the last entry; every block in between passes one slot on to
// its neighbour by turning its ring one step. A middle insert or remove so costs O(B + count / B)
// instead of O(count), and reading a slot is two loads. While the array fits one block it is a
// plain flat block that grows in place.
//
// Every slot below Capacity() keeps exactly the value a flat array would hold after the same
// calls (including the stale values past the last entry that cursors can read through Peek), so
// nothing observable depends on the representation.
#ifndef TABCORE_INDEX_ENTRIES_H
#define TABCORE_INDEX_ENTRIES_H

#include <stdint.h>

#include "tabcore/tabcore.h"

class IndexEntries {
 public:
  // Blocks of 4096 slots (16 KB).
  static constexpr uint32_t kBlockShift = 12;

  IndexEntries() : IndexEntries(kBlockShift) {}
  // Blocks of 2^blockShift slots, blockShift clamped to 1..kBlockShift. Small blocks exist so
  // that tests can cross block boundaries with few entries.
  explicit IndexEntries(uint32_t blockShift);
  ~IndexEntries();
  IndexEntries(const IndexEntries&) = delete;
  IndexEntries& operator=(const IndexEntries&) = delete;

  bool Allocated() const { return blocks_ != nullptr; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Count() const { return count_; }
  // Slot p, 0 <= p < Capacity(). Slot 0 and the slot after the last entry hold whatever the sort
  // left there.
  uint32_t At(uint32_t p) const {
    const Block& block = blocks_[p >> shift_];
    return block.slots[(block.head + p) & mask_];
  }
  // Slot p for writing, 0 <= p < Capacity(); the reference stays valid until the next
  // InsertAt, RemoveAt, Grow or Release.
  uint32_t& operator[](uint32_t p) {
    Block& block = blocks_[p >> shift_];
    return block.slots[(block.head + p) & mask_];
  }
  // The slot value at p, or 0 when p is outside the allocated slots (for bookmarks, which read
  // slot 0 and the slot after the last entry).
  uint32_t Peek(uint32_t p) const { return p < capacity_ ? At(p) : 0; }

  // Adds n slots (zero-filled), keeping the contents; n = 0 does nothing. ERR_NO_MEMORY when that
  // fails (nothing changed).
  DSStatus Grow(uint32_t n);
  // Frees the array.
  void Release();
  // Makes rec the entry at slot p (1 <= p <= Count() + 1), moving slots p..Count() up by one (the
  // value in slot Count() + 1 is overwritten). Never allocates.
  // REQUIRES: Count() + 1 < Capacity().
  void InsertAt(uint32_t p, uint32_t rec);
  // Removes the entry at slot p (1 <= p <= Count()), moving slots p + 1..Count() down by one
  // (slot Count() keeps its value). Never allocates.
  void RemoveAt(uint32_t p);
  void Clear() { count_ = 0; }
  // The slot in 1..Count() holding rec, or 0; a record has at most one entry in an index. Searches
  // down from hint first, where the entry was last seen: the entries of an index that only appends
  // never move up, so the search is short.
  uint32_t Find(uint32_t rec, uint32_t hint = 0) const;

 private:
  struct Block {
    uint32_t* slots;  // 2^shift_ slots; while the array is one block, Capacity() slots
    uint32_t head;    // where the block's first slot lies in slots
  };

  uint32_t BlockCount(uint32_t capacity) const;
  // Moves the block's slots lo..hi up by one, puts in at lo; answers what was at hi.
  uint32_t ShiftUp(Block& block, uint32_t lo, uint32_t hi, uint32_t in);
  // Moves the block's slots lo..hi down by one, puts in at hi; answers what was at lo.
  uint32_t ShiftDown(Block& block, uint32_t lo, uint32_t hi, uint32_t in);
  // The block's slots lo..hi holding rec, searched downwards or upwards; 0 when none.
  uint32_t FindIn(uint32_t b, uint32_t lo, uint32_t hi, bool down, uint32_t rec) const;

  Block* blocks_ = nullptr;
  uint32_t shift_;
  uint32_t mask_;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
};

#endif  // TABCORE_INDEX_ENTRIES_H
