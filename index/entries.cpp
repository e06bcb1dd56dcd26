#include "index/entries.h"

#include <string.h>

#include "store/block_alloc.h"

IndexEntries::~IndexEntries() {
  Release();
}

DSStatus IndexEntries::Grow(uint32_t n) {
  if (n > UINT32_MAX - capacity_) return ERR_NO_MEMORY;
  const uint32_t grown = capacity_ + n;
  void* block =
      BlockGrow(slots_, size_t{capacity_} * sizeof(uint32_t), size_t{grown} * sizeof(uint32_t));
  if (block == nullptr) return ERR_NO_MEMORY;
  slots_ = static_cast<uint32_t*>(block);
  capacity_ = grown;
  return ERR_NONE;
}

void IndexEntries::Release() {
  BlockFree(slots_);
  slots_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

void IndexEntries::InsertAt(uint32_t p, uint32_t rec) {
  memmove(slots_ + p + 1, slots_ + p, size_t{count_ + 1 - p} * sizeof(uint32_t));
  slots_[p] = rec;
  ++count_;
}

void IndexEntries::RemoveAt(uint32_t p) {
  memmove(slots_ + p, slots_ + p + 1, size_t{count_ - p} * sizeof(uint32_t));
  --count_;
}

uint32_t IndexEntries::Find(uint32_t rec, uint32_t hint) const {
  if (hint > count_) hint = count_;
  for (uint32_t p = hint; p >= 1; --p)
    if (slots_[p] == rec) return p;
  for (uint32_t p = hint + 1; p <= count_; ++p)
    if (slots_[p] == rec) return p;
  return 0;
}
