#include "index/entries.h"

#include <string.h>

#include "store/block_alloc.h"

namespace {

// A ring of mask + 1 cells. A segment s..e runs from cell s up to cell e, past the last cell to
// cell 0 when e < s.

// Moves the values of segment s..e one cell up and puts in at s; answers the value that was at e.
uint32_t RingUp(uint32_t* cells, uint32_t mask, uint32_t s, uint32_t e, uint32_t in) {
  const uint32_t out = cells[e];
  if (s <= e) {
    memmove(cells + s + 1, cells + s, size_t{e - s} * sizeof(uint32_t));
  } else {
    memmove(cells + 1, cells, size_t{e} * sizeof(uint32_t));
    cells[0] = cells[mask];
    memmove(cells + s + 1, cells + s, size_t{mask - s} * sizeof(uint32_t));
  }
  cells[s] = in;
  return out;
}

// Moves the values of segment s..e one cell down and puts in at e; answers the value that was at s.
uint32_t RingDown(uint32_t* cells, uint32_t mask, uint32_t s, uint32_t e, uint32_t in) {
  const uint32_t out = cells[s];
  if (s <= e) {
    memmove(cells + s, cells + s + 1, size_t{e - s} * sizeof(uint32_t));
  } else {
    memmove(cells + s, cells + s + 1, size_t{mask - s} * sizeof(uint32_t));
    cells[mask] = cells[0];
    memmove(cells, cells + 1, size_t{e} * sizeof(uint32_t));
  }
  cells[e] = in;
  return out;
}

// The cells of a scan are tested eight at a time, all eight together, which the compiler turns
// into vector compares; Find over a long stretch of entries runs at memory speed.
constexpr size_t kScanStep = 8;

bool AnyInStep(const uint32_t* cells, uint32_t rec) {
  uint32_t hit = 0;
  for (size_t k = 0; k < kScanStep; ++k)
    hit |= cells[k] == rec ? 1 : 0;
  return hit != 0;
}

// The last of the n cells that holds rec, or null.
const uint32_t* LastOf(const uint32_t* cells, size_t n, uint32_t rec) {
  size_t i = n;
  while (i >= kScanStep && !AnyInStep(cells + i - kScanStep, rec))
    i -= kScanStep;
  while (i-- > 0)
    if (cells[i] == rec) return cells + i;
  return nullptr;
}

// The first of the n cells that holds rec, or null.
const uint32_t* FirstOf(const uint32_t* cells, size_t n, uint32_t rec) {
  size_t i = 0;
  while (n - i >= kScanStep && !AnyInStep(cells + i, rec))
    i += kScanStep;
  for (; i < n; ++i)
    if (cells[i] == rec) return cells + i;
  return nullptr;
}

}  // namespace

IndexEntries::IndexEntries(uint32_t blockShift)
    : shift_(blockShift < 1             ? 1
             : blockShift > kBlockShift ? kBlockShift
                                        : blockShift),
      mask_((uint32_t{1} << shift_) - 1) {}

IndexEntries::~IndexEntries() {
  Release();
}

uint32_t IndexEntries::BlockCount(uint32_t capacity) const {
  return static_cast<uint32_t>((uint64_t{capacity} + mask_) >> shift_);
}

DSStatus IndexEntries::Grow(uint32_t n) {
  if (n == 0) return ERR_NONE;
  if (n > UINT32_MAX - capacity_) return ERR_NO_MEMORY;
  const uint32_t grown = capacity_ + n;
  const uint32_t blockSlots = mask_ + 1;
  const uint32_t have = BlockCount(capacity_), need = BlockCount(grown);

  // Everything is allocated before anything changes, so that a shortage changes nothing. Block 0
  // is grown in place last, since that frees its old memory: while it is the only block it holds
  // exactly Capacity() slots, as a flat array would.
  Block* table = blocks_;
  if (need != have) {
    table = static_cast<Block*>(BlockAlloc(size_t{need} * sizeof(Block)));
    if (table == nullptr) return ERR_NO_MEMORY;
  }
  uint32_t made = have == 0 ? 1 : have;
  for (; made < need; ++made) {
    void* slots = BlockAllocZero(blockSlots, sizeof(uint32_t));
    if (slots == nullptr) break;
    table[made] = Block{static_cast<uint32_t*>(slots), 0};
  }
  uint32_t* first = have == 0 ? nullptr : blocks_[0].slots;
  if (made == need) {
    const uint32_t before = have == 0 ? 0 : have == 1 ? capacity_ : blockSlots;
    const uint32_t after = need == 1 ? grown : blockSlots;
    if (after != before) {
      first = static_cast<uint32_t*>(
          BlockGrow(first, size_t{before} * sizeof(uint32_t), size_t{after} * sizeof(uint32_t)));
    }
  }
  if (made < need || first == nullptr) {
    for (uint32_t b = have == 0 ? 1 : have; b < made; ++b)
      BlockFree(table[b].slots);
    if (table != blocks_) BlockFree(table);
    return ERR_NO_MEMORY;
  }

  if (table != blocks_) {
    if (have > 0) memcpy(table, blocks_, size_t{have} * sizeof(Block));
    BlockFree(blocks_);
    blocks_ = table;
  }
  blocks_[0].slots = first;
  if (have == 0) blocks_[0].head = 0;
  capacity_ = grown;
  return ERR_NONE;
}

void IndexEntries::Release() {
  if (blocks_ != nullptr) {
    const uint32_t blocks = BlockCount(capacity_);
    for (uint32_t b = 0; b < blocks; ++b)
      BlockFree(blocks_[b].slots);
    BlockFree(blocks_);
  }
  blocks_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

// A whole block moves by turning its ring one step. When a range covers more than half of a block
// of full size, turning the ring and moving the rest of the block back is the shorter move. A lone
// block smaller than that is a flat array and never turns.
uint32_t IndexEntries::ShiftUp(Block& block, uint32_t lo, uint32_t hi, uint32_t in) {
  if (lo == 0 && hi == mask_) {  // the whole block, as for every block between the two ends
    block.head = (block.head - 1) & mask_;
    const uint32_t out = block.slots[block.head];
    block.slots[block.head] = in;
    return out;
  }
  if (capacity_ > mask_ && 2 * (hi - lo + 1) > mask_ + 2) {
    const uint32_t out =
        RingDown(block.slots, mask_, (block.head + hi) & mask_, (block.head + lo - 1) & mask_, in);
    block.head = (block.head - 1) & mask_;
    return out;
  }
  return RingUp(block.slots, mask_, (block.head + lo) & mask_, (block.head + hi) & mask_, in);
}

uint32_t IndexEntries::ShiftDown(Block& block, uint32_t lo, uint32_t hi, uint32_t in) {
  if (lo == 0 && hi == mask_) {
    const uint32_t out = block.slots[block.head];
    block.slots[block.head] = in;
    block.head = (block.head + 1) & mask_;
    return out;
  }
  if (capacity_ > mask_ && 2 * (hi - lo + 1) > mask_ + 2) {
    const uint32_t out =
        RingUp(block.slots, mask_, (block.head + hi + 1) & mask_, (block.head + lo) & mask_, in);
    block.head = (block.head + 1) & mask_;
    return out;
  }
  return RingDown(block.slots, mask_, (block.head + lo) & mask_, (block.head + hi) & mask_, in);
}

void IndexEntries::InsertAt(uint32_t p, uint32_t rec) {
  // Slots p..count + 1 move up by one, block by block: what leaves the top of one block's part
  // enters the bottom of the next. The old value of slot count + 1 drops out at the end.
  const uint32_t end = count_ + 1;
  const uint32_t lastBlock = end >> shift_;
  uint32_t carry = rec;
  for (uint32_t b = p >> shift_, lo = p & mask_; b <= lastBlock; ++b, lo = 0)
    carry = ShiftUp(blocks_[b], lo, b == lastBlock ? end & mask_ : mask_, carry);
  ++count_;
}

void IndexEntries::RemoveAt(uint32_t p) {
  // Slots p + 1..count move down by one, from the last block back to p's; slot count is put back
  // as it was, and the removed entry drops out at the end.
  const uint32_t end = count_;
  const uint32_t firstBlock = p >> shift_;
  uint32_t carry = At(end);
  for (uint32_t b = end >> shift_, hi = end & mask_;; --b, hi = mask_) {
    carry = ShiftDown(blocks_[b], b == firstBlock ? p & mask_ : 0, hi, carry);
    if (b == firstBlock) break;
  }
  --count_;
}

uint32_t IndexEntries::FindIn(uint32_t b, uint32_t lo, uint32_t hi, bool down, uint32_t rec) const {
  if (lo > hi) return 0;
  const Block& block = blocks_[b];
  const uint32_t* cells = block.slots;
  const uint32_t s = (block.head + lo) & mask_, e = (block.head + hi) & mask_;
  // The range is one run of cells, or two when it wraps past the end of the ring.
  const uint32_t* hit;
  if (s <= e) {
    hit = down ? LastOf(cells + s, e - s + 1, rec) : FirstOf(cells + s, e - s + 1, rec);
  } else if (down) {
    hit = LastOf(cells, e + 1, rec);
    if (hit == nullptr) hit = LastOf(cells + s, mask_ - s + 1, rec);
  } else {
    hit = FirstOf(cells + s, mask_ - s + 1, rec);
    if (hit == nullptr) hit = FirstOf(cells, e + 1, rec);
  }
  if (hit == nullptr) return 0;
  return (b << shift_) + ((static_cast<uint32_t>(hit - cells) - block.head) & mask_);
}

uint32_t IndexEntries::Find(uint32_t rec, uint32_t hint) const {
  if (count_ == 0) return 0;
  if (hint > count_) hint = count_;
  if (hint >= 1) {
    for (uint32_t b = hint >> shift_, hi = hint & mask_;; --b, hi = mask_) {
      const uint32_t p = FindIn(b, b == 0 ? 1 : 0, hi, true, rec);
      if (p != 0) return p;
      if (b == 0) break;
    }
  }
  const uint32_t lastBlock = count_ >> shift_;
  for (uint32_t b = (hint + 1) >> shift_, lo = (hint + 1) & mask_; b <= lastBlock; ++b, lo = 0) {
    const uint32_t p = FindIn(b, lo, b == lastBlock ? count_ & mask_ : mask_, false, rec);
    if (p != 0) return p;
  }
  return 0;
}
