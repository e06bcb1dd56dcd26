// The entry array of an index: record numbers in slots 1..count, read and written as if in one
// flat array, with slot 0 and slot count + 1 as two spare slots the sort uses as sentinels.
// Everything the index does to its entries goes through this class, so the representation can
// change without touching the search and maintenance logic.
//
// Representation: the entries lie in blocks of at most 2^blockShift slots, each block filled from
// its start, blocks in order. A tree of counts over the blocks (a Fenwick tree) maps an entry
// number to its block and back in O(log blocks), and the block last found is remembered, so that
// nearby reads (a walk, the last steps of a binary search) cost two loads. While the entries have
// only been appended (an index just built, a default order before its first deletion), every
// block but the last is full and an entry's block is a shift of its number. Inserting or removing
// an entry moves only slots of its own block and updates the tree: O(block + log blocks),
// whatever the number of entries. A full block is split in two (an append to the last block opens
// a new one instead, so that an index filled in order packs its blocks full); a block that holds
// three quarters of a block or less together with its neighbour takes the neighbour in.
//
// Each record number also remembers the block that holds it and where in it the record was put
// (a number per record, indexed by record number), so that Find, the entry of a given record,
// costs O(log blocks) plus one look, or a search of one block when entries before it came or went,
// in any order, whatever runs of equal keys there are.
//
// Memory: the slots (4 bytes an entry; blocks filled in order are full, blocks that split fill
// again, and neighbours together hold more than three quarters of a block), the fence codes of
// each block's groups of 32 slots (half a byte a slot), the block table and its tree (a few words
// a block), and the record map (4 bytes per record number).
//
// The array keeps two empty blocks aside once it is in use: a split takes one, and Reserve makes
// up the number again. So the inserts that put entries back after a removal (the rollback of a
// change another index refused) never need memory: InsertAt and RemoveAt never allocate.
#ifndef TABCORE_INDEX_ENTRIES_H
#define TABCORE_INDEX_ENTRIES_H

#include <stdint.h>

#include "tabcore/tabcore.h"

class IndexEntries {
 public:
  // Blocks of 1024 slots (4 KB).
  static constexpr uint32_t kBlockShift = 10;

  IndexEntries() : IndexEntries(kBlockShift) {}
  // Blocks of 2^blockShift slots, blockShift clamped to 2..kBlockShift. Small blocks exist so that
  // tests can cross block boundaries with few entries.
  explicit IndexEntries(uint32_t blockShift);
  ~IndexEntries();
  IndexEntries(const IndexEntries&) = delete;
  IndexEntries& operator=(const IndexEntries&) = delete;

  // Whether the array has been made ready for entries (Grow or Reserve succeeded once).
  bool Allocated() const { return table_ != nullptr; }
  uint32_t Count() const { return count_; }
  // Slot p, 0 <= p <= Count() + 1: slot 0 and slot Count() + 1 are the spare slots.
  uint32_t At(uint32_t p) const;
  // Slot p, or 0 outside 0..Count() + 1 or before the array is allocated.
  uint32_t Peek(uint32_t p) const { return Allocated() && p <= count_ + 1 ? At(p) : 0; }
  // Writes slot p, 0 <= p <= Count() + 1. A record written into slots 1..Count() must have room
  // in the record map (Reserve for it, or be a record the array already held).
  void Set(uint32_t p, uint32_t rec);

  // Makes the array ready for about n entries (the block table); n = 0 does nothing once the
  // array is allocated. ERR_NO_MEMORY when that fails (nothing changed).
  DSStatus Grow(uint32_t n);
  // Makes sure the next InsertAt of rec cannot need memory: room in the record map for rec, an
  // empty block aside and a place for it in the block table. It tries to keep two blocks aside;
  // with strict it fails unless it has them, otherwise it settles for one. ERR_NO_MEMORY when it
  // fails (nothing observable changed).
  DSStatus Reserve(uint32_t rec, bool strict = true);
  // Whether an InsertAt could run now without memory (for a record the map has room for).
  bool Room() const { return spareCount_ > 0 && blockCount_ < tableCapacity_; }
  // Frees everything.
  void Release();
  // Makes rec the entry at slot p (1 <= p <= Count() + 1), moving slots p..Count() up by one.
  // Never allocates. REQUIRES: Room(), and room in the record map for rec.
  void InsertAt(uint32_t p, uint32_t rec);
  // Removes the entry at slot p (1 <= p <= Count()), moving slots p + 1..Count() down by one; the
  // removed record is left in slot Count() + 1. Never allocates.
  void RemoveAt(uint32_t p);
  // Removes every entry; the blocks go aside or back to the allocator.
  void Clear();
  // The slot in 1..Count() holding rec, or 0; a record has at most one entry in an index.
  uint32_t Find(uint32_t rec) const;

  // Fence codes: a pair of numbers per entry's key, compared high word first, whose order agrees
  // with the keys' order where two codes differ (equal codes tell nothing), or kNoFence for a key
  // without one. A code's high word stays below UINT64_MAX - 1.
  struct Fence {
    uint64_t high;
    uint64_t low;
    bool operator==(const Fence& other) const { return high == other.high && low == other.low; }
    bool operator!=(const Fence& other) const { return !(*this == other); }
    bool operator<(const Fence& other) const {
      return high != other.high ? high < other.high : low < other.low;
    }
  };
  static constexpr Fence kNoFence{UINT64_MAX, 0};

  // The first slot p in 1..Count() whose entry e has before(e) false, or Count() + 1 when every
  // entry has it true. REQUIRES: before is true for a leading run of the entries and false after
  // it. Reads every entry it tests straight from its block: O(log blocks + log block size) calls
  // of before, and one count of the entries before the block found.
  //
  // With a target code (not kNoFence), each block remembers the fence code of its last entry,
  // code(entry), and so does each group of 32 entries of a block (fewer in small test blocks) for
  // the group's last entry; a code is made on first need after the entries it stands for moved.
  // Where a code differs from the target, before(entry) is taken to be code < target without
  // reading the entry; the search picks the block, then the group, by codes, and reads entries
  // only within one group or where codes tie. REQUIRES: then code answers for an entry e either kNoFence or a code such that
  // code(e) < target implies before(e), and code(e) > target implies !before(e).
  template <class Before, class Code>
  uint32_t PartitionPoint(Before before, Code code, Fence target) const {
    if (count_ == 0) return 1;
    uint32_t lo = 0, hi = blockCount_;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const Block& block = table_[mid];
      if (IsBefore(before, code, target, &block.fence, block.slots[block.count - 1])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == blockCount_) return count_ + 1;
    const Block& block = table_[lo];
    uint32_t first = 0, last = block.count - 1;  // the block's last entry is not before
    if (target != kNoFence) {
      // The group: the first whose last entry is not before (the block's last group is not).
      Fence* fences = GroupFences(block);
      uint32_t low = 0, high = last >> groupShift_;
      while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint32_t end = (mid << groupShift_) + (1u << groupShift_) - 1;
        if (IsBefore(before, code, target, &fences[mid], block.slots[end])) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      first = low << groupShift_;
      const uint32_t end = first + (1u << groupShift_) - 1;
      if (end < last) last = end;
    }
    while (first < last) {
      const uint32_t mid = first + (last - first) / 2;
      if (before(block.slots[mid])) {
        first = mid + 1;
      } else {
        last = mid;
      }
    }
    return StartOf(lo) + first + 1;
  }

  // Heap bytes held: in all (slots, block table, tree, block ids and record map), and in slots.
  size_t Bytes() const;
  size_t SlotBytes() const;

 private:
  // A fence before it is made, or after the entries it stands for moved.
  static constexpr Fence kStaleFence{UINT64_MAX - 1, 0};
  // Groups of 2^groupShift_ entries in a block keep fences of their own: 32 entries in blocks of
  // 128 and more, fewer in the small blocks of tests.
  static uint32_t GroupShiftFor(uint32_t blockShift) {
    return blockShift >= 7 ? 5 : (blockShift + 1) / 2;
  }

  // Whether entry rec (whose fence is *fence) is before the target, by its fence code where that
  // is known and differs from the target, else by before(rec). Makes a stale fence first.
  template <class Before, class Code>
  static bool IsBefore(Before& before, Code& code, Fence target, Fence* fence, uint32_t rec) {
    if (target == kNoFence) return before(rec);
    if (*fence == kStaleFence) *fence = code(rec);
    if (*fence != kNoFence && *fence != target) return *fence < target;
    return before(rec);
  }

  struct Block {
    // blockSize_ slots, the first count in use; then the groups' fences (GroupFences)
    uint32_t* slots;
    uint32_t count;
    uint32_t id;  // stable while the block lives: what the record map holds
    mutable Fence fence;  // the fence code of the last entry, kNoFence or kStaleFence
  };

  // The fences of block's groups, which lie after its slots in the same allocation.
  Fence* GroupFences(const Block& block) const {
    return reinterpret_cast<Fence*>(block.slots + blockSize_);
  }
  // Bytes of one block's allocation: its slots and its groups' fences.
  size_t BlockBytes() const {
    return size_t{blockSize_} * sizeof(uint32_t) + (size_t{blockSize_} >> groupShift_) * sizeof(Fence);
  }
  // Marks the fences of block b stale: the block's own, and those of the groups from the one
  // holding offset `from` on (whose entries moved).
  void Restale(Block& block, uint32_t from);
  // The block holding entry p (1 <= p <= count_) and p's offset in it.
  void Locate(uint32_t p, uint32_t* block, uint32_t* offset) const;
  // The entry number before block b's first entry.
  uint32_t StartOf(uint32_t b) const;
  void TreeAdd(uint32_t b, int32_t delta);
  void RebuildTree();
  void Forget() const { cacheBlock_ = UINT32_MAX; }
  // Puts block b's entries into the record map.
  void MapBlock(uint32_t b);
  // Takes an empty block from aside (REQUIRES one) and puts it at table position b.
  void OpenBlock(uint32_t b);
  // Takes block b out of the table, keeping it aside or freeing it.
  void CloseBlock(uint32_t b);
  void ReturnBlock(uint32_t* slots, uint32_t id);
  DSStatus GrowTable(uint32_t blocks);
  DSStatus GrowMap(uint32_t rec);
  // Allocates one more block aside (and its id).
  DSStatus AddSpare();

  uint32_t shift_;
  uint32_t blockSize_;
  uint32_t groupShift_;
  uint32_t count_ = 0;
  uint32_t slot0_ = 0;      // the spare slot before the first entry
  uint32_t slotAfter_ = 0;  // the spare slot after the last entry

  Block* table_ = nullptr;  // blocks in entry order
  // Fenwick tree over the block counts, 1-based: treeSize_ nodes (a power of two above
  // tableCapacity_), the ones past the last block holding UINT32_MAX.
  uint32_t* tree_ = nullptr;
  uint32_t treeSize_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t tableCapacity_ = 0;
  // Block ids: id -> table position (UINT32_MAX while the block is aside), ids 1..nextId_ - 1
  // given so far, and the ids of freed blocks for reuse.
  uint32_t* where_ = nullptr;
  uint32_t* freeIds_ = nullptr;
  uint32_t freeIdCount_ = 0;
  uint32_t nextId_ = 1;
  uint32_t idCapacity_ = 0;

  // Blocks aside: their slots and ids.
  static constexpr uint32_t kSpares = 2;
  uint32_t* spareSlots_[kSpares + 1] = {};
  uint32_t spareIds_[kSpares + 1] = {};
  uint32_t spareCount_ = 0;

  // Record number -> where it was put: its block's id above the block's offset bits, and its
  // offset in the block then (entries that came or went before it since make that stale, and the
  // block is searched); 0: none.
  uint32_t* blockOf_ = nullptr;
  uint32_t Where(uint32_t id, uint32_t offset) const { return id << shift_ | offset; }
  uint32_t mapCapacity_ = 0;

  // Whether every block but the last is full, as when the entries were only ever appended (and
  // removed from the end): then an entry's block is its number divided by the block size.
  bool packed_ = true;
  // The block last located and the entry number before its first entry.
  mutable uint32_t cacheBlock_ = UINT32_MAX;
  mutable uint32_t cacheStart_ = 0;
};

#endif  // TABCORE_INDEX_ENTRIES_H
