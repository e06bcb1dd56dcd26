#include "index/entries.h"

#include <string.h>

#include "store/block_alloc.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Block table growth: at least this many blocks at a time.
constexpr uint32_t kTableStep = 4;

// The cells of a scan are tested eight at a time, all eight together, which the compiler turns
// into vector compares: searching a block runs at memory speed.
constexpr size_t kScanStep = 8;

bool AnyInStep(const uint32_t* cells, uint32_t rec) {
  uint32_t hit = 0;
  for (size_t k = 0; k < kScanStep; ++k)
    hit |= cells[k] == rec ? 1 : 0;
  return hit != 0;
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
    : shift_(blockShift < 2             ? 2
             : blockShift > kBlockShift ? kBlockShift
                                        : blockShift),
      blockSize_(uint32_t{1} << shift_),
      groupShift_(GroupShiftFor(shift_)) {}

IndexEntries::~IndexEntries() {
  Release();
}

// ---- reading

void IndexEntries::Locate(uint32_t p, uint32_t* block, uint32_t* offset) const {
  if (packed_) {  // every block but the last is full
    *block = (p - 1) >> shift_;
    *offset = (p - 1) & (blockSize_ - 1);
    return;
  }
  if (cacheBlock_ < blockCount_) {
    const uint32_t start = cacheStart_, count = table_[cacheBlock_].count;
    if (p > start && p <= start + count) {
      *block = cacheBlock_;
      *offset = p - start - 1;
      return;
    }
    // The block after it, as a walk reaches it.
    const uint32_t next = cacheBlock_ + 1;
    if (p > start + count && next < blockCount_ && p <= start + count + table_[next].count) {
      cacheBlock_ = next;
      cacheStart_ = start + count;
      *block = next;
      *offset = p - cacheStart_ - 1;
      return;
    }
  }
  // Down the tree: the last block whose entries all lie before p, then the one after it. The
  // tree's unused nodes hold UINT32_MAX, so no step needs a bounds test, and every step is a
  // select rather than a branch.
  uint32_t pos = 0, rest = p;
  for (uint32_t step = treeSize_ >> 1; step != 0; step >>= 1) {
    const uint32_t node = tree_[pos + step];
    const bool take = node < rest;
    rest -= take ? node : 0;
    pos += take ? step : 0;
  }
  cacheBlock_ = pos;
  cacheStart_ = p - rest;
  *block = pos;
  *offset = rest - 1;
}

uint32_t IndexEntries::StartOf(uint32_t b) const {
  if (packed_) return b << shift_;
  uint32_t sum = 0;
  for (uint32_t i = b; i > 0; i &= i - 1)
    sum += tree_[i];
  return sum;
}

uint32_t IndexEntries::At(uint32_t p) const {
  if (p == 0) return slot0_;
  if (p > count_) return slotAfter_;
  uint32_t b, o;
  Locate(p, &b, &o);
  return table_[b].slots[o];
}

void IndexEntries::Set(uint32_t p, uint32_t rec) {
  if (p == 0) {
    slot0_ = rec;
    return;
  }
  if (p > count_) {
    slotAfter_ = rec;
    return;
  }
  uint32_t b, o;
  Locate(p, &b, &o);
  table_[b].slots[o] = rec;
  Restale(table_[b], o);
  if (rec < mapCapacity_) blockOf_[rec] = Where(table_[b].id, o);
}

uint32_t IndexEntries::Find(uint32_t rec) const {
  if (rec >= mapCapacity_) return 0;
  const uint32_t id = blockOf_[rec] >> shift_, putAt = blockOf_[rec] & (blockSize_ - 1);
  if (id == 0 || id >= nextId_) return 0;
  const uint32_t b = where_[id];
  if (b == kNone || b >= blockCount_) return 0;
  const Block& block = table_[b];
  // Where the record was put in its block, unless entries before it came or went since.
  const uint32_t* hit = putAt < block.count && block.slots[putAt] == rec
                            ? block.slots + putAt
                            : FirstOf(block.slots, block.count, rec);
  if (hit == nullptr) return 0;
  const uint32_t start = StartOf(b);
  cacheBlock_ = b;
  cacheStart_ = start;
  return start + static_cast<uint32_t>(hit - block.slots) + 1;
}

size_t IndexEntries::SlotBytes() const {
  return (size_t{blockCount_} + spareCount_) * blockSize_ * sizeof(uint32_t);
}

size_t IndexEntries::Bytes() const {
  return (size_t{blockCount_} + spareCount_) * BlockBytes() +
         size_t{tableCapacity_} * sizeof(Block) + size_t{treeSize_} * sizeof(uint32_t) +
         size_t{idCapacity_} * 2 * sizeof(uint32_t) + size_t{mapCapacity_} * sizeof(uint32_t);
}

// ---- the tree of counts

void IndexEntries::TreeAdd(uint32_t b, int32_t delta) {
  for (uint32_t i = b + 1; i <= blockCount_; i += i & (0u - i))
    tree_[i] = static_cast<uint32_t>(static_cast<int64_t>(tree_[i]) + delta);
}

void IndexEntries::RebuildTree() {
  for (uint32_t i = 1; i < treeSize_; ++i)
    tree_[i] = i <= blockCount_ ? table_[i - 1].count : UINT32_MAX;
  for (uint32_t i = 1; i <= blockCount_; ++i) {
    const uint32_t up = i + (i & (0u - i));
    if (up <= blockCount_) tree_[up] += tree_[i];
  }
}

// ---- memory

DSStatus IndexEntries::GrowTable(uint32_t blocks) {
  if (blocks <= tableCapacity_ && table_ != nullptr) return ERR_NONE;
  uint32_t capacity = GrownCapacity(tableCapacity_, kTableStep);
  if (capacity < blocks) capacity = blocks;
  if (capacity == 0 || capacity == UINT32_MAX) return ERR_NO_MEMORY;
  // The tree has a power of two of nodes, node 0 unused.
  uint32_t treeSize = 2;
  while (treeSize < capacity + 1)
    treeSize <<= 1;
  Block* table = static_cast<Block*>(BlockAlloc(size_t{capacity} * sizeof(Block)));
  uint32_t* tree = static_cast<uint32_t*>(BlockAllocZero(treeSize, sizeof(uint32_t)));
  if (table == nullptr || tree == nullptr) {
    BlockFree(table);
    BlockFree(tree);
    return ERR_NO_MEMORY;
  }
  if (blockCount_ > 0) memcpy(table, table_, size_t{blockCount_} * sizeof(Block));
  BlockFree(table_);
  BlockFree(tree_);
  table_ = table;
  tree_ = tree;
  treeSize_ = treeSize;
  tableCapacity_ = capacity;
  RebuildTree();
  return ERR_NONE;
}

DSStatus IndexEntries::GrowMap(uint32_t rec) {
  if (rec < mapCapacity_) return ERR_NONE;
  const uint32_t capacity = GrownCapacity(mapCapacity_, rec + 1 - mapCapacity_);
  void* grown = capacity == 0 ? nullptr
                              : BlockGrow(blockOf_, size_t{mapCapacity_} * sizeof(uint32_t),
                                          size_t{capacity} * sizeof(uint32_t));
  if (grown == nullptr) return ERR_NO_MEMORY;
  blockOf_ = static_cast<uint32_t*>(grown);
  mapCapacity_ = capacity;
  return ERR_NONE;
}

DSStatus IndexEntries::AddSpare() {
  if (freeIdCount_ == 0 && nextId_ >= idCapacity_) {
    const uint32_t capacity = GrownCapacity(idCapacity_, kTableStep);
    uint32_t* where = static_cast<uint32_t*>(BlockAlloc(size_t{capacity} * sizeof(uint32_t)));
    uint32_t* freeIds = static_cast<uint32_t*>(BlockAlloc(size_t{capacity} * sizeof(uint32_t)));
    if (capacity == 0 || where == nullptr || freeIds == nullptr) {
      BlockFree(where);
      BlockFree(freeIds);
      return ERR_NO_MEMORY;
    }
    if (idCapacity_ > 0) {
      memcpy(where, where_, size_t{idCapacity_} * sizeof(uint32_t));
      memcpy(freeIds, freeIds_, size_t{freeIdCount_} * sizeof(uint32_t));
    }
    BlockFree(where_);
    BlockFree(freeIds_);
    where_ = where;
    freeIds_ = freeIds;
    idCapacity_ = capacity;
  }
  // A map entry holds the id above the offset bits.
  if (freeIdCount_ == 0 && nextId_ >= (uint32_t{1} << (32 - shift_))) return ERR_NO_MEMORY;
  uint32_t* slots = static_cast<uint32_t*>(BlockAlloc(BlockBytes()));
  if (slots == nullptr) return ERR_NO_MEMORY;
  const uint32_t id = freeIdCount_ > 0 ? freeIds_[--freeIdCount_] : nextId_++;
  where_[id] = kNone;
  spareSlots_[spareCount_] = slots;
  spareIds_[spareCount_] = id;
  ++spareCount_;
  return ERR_NONE;
}

DSStatus IndexEntries::Grow(uint32_t n) {
  if (table_ != nullptr && n == 0) return ERR_NONE;
  return GrowTable(n / blockSize_ + 2);
}

DSStatus IndexEntries::Reserve(uint32_t rec, bool strict) {
  if (GrowMap(rec) != ERR_NONE) return ERR_NO_MEMORY;
  if (blockCount_ + 1 >= tableCapacity_ || table_ == nullptr) {
    // Room for two more blocks when it can be had, for one at the least.
    if (GrowTable(blockCount_ + 2) != ERR_NONE && (strict || blockCount_ >= tableCapacity_))
      return ERR_NO_MEMORY;
  }
  while (spareCount_ < kSpares) {
    if (AddSpare() != ERR_NONE) {
      if (strict || spareCount_ == 0) return ERR_NO_MEMORY;
      break;
    }
  }
  return ERR_NONE;
}

void IndexEntries::ReturnBlock(uint32_t* slots, uint32_t id) {
  where_[id] = kNone;
  if (spareCount_ < kSpares) {
    spareSlots_[spareCount_] = slots;
    spareIds_[spareCount_] = id;
    ++spareCount_;
    return;
  }
  BlockFree(slots);
  freeIds_[freeIdCount_++] = id;
}

void IndexEntries::Release() {
  for (uint32_t b = 0; b < blockCount_; ++b)
    BlockFree(table_[b].slots);
  for (uint32_t s = 0; s < spareCount_; ++s)
    BlockFree(spareSlots_[s]);
  BlockFree(table_);
  BlockFree(tree_);
  BlockFree(where_);
  BlockFree(freeIds_);
  BlockFree(blockOf_);
  table_ = nullptr;
  tree_ = where_ = freeIds_ = blockOf_ = nullptr;
  blockCount_ = tableCapacity_ = treeSize_ = spareCount_ = freeIdCount_ = idCapacity_ = mapCapacity_ = 0;
  nextId_ = 1;
  count_ = slot0_ = slotAfter_ = 0;
  packed_ = true;
  Forget();
}

// ---- changes

void IndexEntries::Restale(Block& block, uint32_t from) {
  block.fence = kStaleFence;
  Fence* fences = GroupFences(block);
  for (uint32_t g = from >> groupShift_, groups = blockSize_ >> groupShift_; g < groups; ++g)
    fences[g] = kStaleFence;
}

void IndexEntries::MapBlock(uint32_t b) {
  const Block& block = table_[b];
  for (uint32_t i = 0; i < block.count; ++i) {
    const uint32_t rec = block.slots[i];
    if (rec < mapCapacity_) blockOf_[rec] = Where(block.id, i);
  }
}

void IndexEntries::OpenBlock(uint32_t b) {
  --spareCount_;
  memmove(table_ + b + 1, table_ + b, size_t{blockCount_ - b} * sizeof(Block));
  table_[b] = Block{spareSlots_[spareCount_], 0, spareIds_[spareCount_], kStaleFence};
  Restale(table_[b], 0);
  ++blockCount_;
  for (uint32_t i = b; i < blockCount_; ++i)
    where_[table_[i].id] = i;
  RebuildTree();
}

void IndexEntries::CloseBlock(uint32_t b) {
  const Block gone = table_[b];
  memmove(table_ + b, table_ + b + 1, size_t{blockCount_ - b - 1} * sizeof(Block));
  --blockCount_;
  for (uint32_t i = b; i < blockCount_; ++i)
    where_[table_[i].id] = i;
  ReturnBlock(gone.slots, gone.id);
  RebuildTree();
}

void IndexEntries::InsertAt(uint32_t p, uint32_t rec) {
  const bool append = p == count_ + 1;
  if (blockCount_ == 0) OpenBlock(0);
  uint32_t b, o;
  if (append) {
    b = blockCount_ - 1;
    o = table_[b].count;
  } else {
    Locate(p, &b, &o);
  }
  if (!append) packed_ = false;
  if (table_[b].count == blockSize_) {
    if (append) {
      // An append opens a new last block: an index filled in order keeps its blocks full.
      OpenBlock(blockCount_);
      b = blockCount_ - 1;
      o = 0;
    } else {
      // The upper half of the full block moves into a new block after it.
      OpenBlock(b + 1);
      const uint32_t half = blockSize_ / 2, moved = blockSize_ - half;
      memcpy(table_[b + 1].slots, table_[b].slots + half, size_t{moved} * sizeof(uint32_t));
      table_[b + 1].count = moved;
      table_[b].count = half;
      Restale(table_[b], half);
      Restale(table_[b + 1], 0);
      TreeAdd(b, -static_cast<int32_t>(moved));
      TreeAdd(b + 1, static_cast<int32_t>(moved));
      MapBlock(b + 1);
      if (o > half) {
        ++b;
        o -= half;
      }
    }
  }
  Block& block = table_[b];
  memmove(block.slots + o + 1, block.slots + o, size_t{block.count - o} * sizeof(uint32_t));
  block.slots[o] = rec;
  ++block.count;
  Restale(block, o);
  if (rec < mapCapacity_) blockOf_[rec] = Where(block.id, o);
  TreeAdd(b, 1);
  ++count_;
  Forget();
}

void IndexEntries::RemoveAt(uint32_t p) {
  if (p != count_) packed_ = false;
  const Block& last = table_[blockCount_ - 1];
  const uint32_t lastEntry = last.slots[last.count - 1];
  uint32_t b, o;
  Locate(p, &b, &o);
  Forget();
  Block& block = table_[b];
  memmove(block.slots + o, block.slots + o + 1, size_t{block.count - o - 1} * sizeof(uint32_t));
  --block.count;
  Restale(block, o);
  TreeAdd(b, -1);
  --count_;
  slotAfter_ = lastEntry;  // as a flat array leaves it
  if (block.count == 0) {
    CloseBlock(b);
    return;
  }
  // A block that holds three quarters of a block together with a neighbour takes the neighbour
  // in: neighbours always hold more than that, so blocks stay over three eighths full on average,
  // and a merged block has room left before it splits again.
  const uint32_t limit = blockSize_ - blockSize_ / 4;
  uint32_t into = kNone, from = kNone;
  if (b + 1 < blockCount_ && block.count + table_[b + 1].count <= limit) {
    into = b;
    from = b + 1;
  } else if (b > 0 && table_[b - 1].count + block.count <= limit) {
    into = b - 1;
    from = b;
  }
  if (into == kNone) return;
  Block& target = table_[into];
  const Block& source = table_[from];
  memcpy(target.slots + target.count, source.slots, size_t{source.count} * sizeof(uint32_t));
  for (uint32_t i = 0; i < source.count; ++i) {
    const uint32_t rec = source.slots[i];
    if (rec < mapCapacity_) blockOf_[rec] = Where(target.id, target.count + i);
  }
  Restale(target, target.count);
  target.count += source.count;
  table_[from].count = 0;
  CloseBlock(from);
}

void IndexEntries::Clear() {
  while (blockCount_ > 0) {
    const Block gone = table_[--blockCount_];
    ReturnBlock(gone.slots, gone.id);
  }
  count_ = 0;
  packed_ = true;
  Forget();
}
