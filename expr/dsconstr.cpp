// The condition list: adding and removing entries and checking whole records.
#include "expr/dsconstr.h"

#include <string.h>

#include "store/dsbase.h"

DSCONSTR::~DSCONSTR() {
  for (uint32_t i = 0; i < count_; ++i)
    FreeEntry(entries_[i]);
  BlockFree(entries_);
}

void DSCONSTR::FreeEntry(Entry& entry) {
  BlockFree(entry.block);
  entry.block = nullptr;
  entry.compiled = nullptr;
}

DSStatus DSCONSTR::MakeRoom() {
  if (count_ < capacity_) return ERR_NONE;
  const uint32_t grown = GrownCapacity(capacity_, 1);
  void* block = grown == 0 ? nullptr
                           : BlockGrow(entries_, size_t{capacity_} * sizeof(Entry),
                                       size_t{grown} * sizeof(Entry));
  if (block == nullptr) return ERR_NO_MEMORY;
  entries_ = static_cast<Entry*>(block);
  capacity_ = grown;
  return ERR_NONE;
}

DSStatus DSCONSTR::AddExpressionItem(uint32_t*, uint32_t, uint32_t length, const void* block) {
  if (block == nullptr || length == 0) return ERR_NONE;
  // Expressions are compiled here once the expression compiler exists.
  return ERR_NOT_IMPLEMENTED;
}

DSStatus DSCONSTR::AddCallbackItem(uint32_t* id, DSFilterCallBack callback, uintptr_t clientData) {
  if (MakeRoom() != ERR_NONE) return ERR_NO_MEMORY;
  Entry& entry = entries_[count_];
  memset(&entry, 0, sizeof entry);
  entry.id = nextId_++;
  entry.callback = callback;
  entry.clientData = clientData;
  ++count_;
  if (id != nullptr) *id = entry.id;
  return ERR_NONE;
}

DSStatus DSCONSTR::RemoveItem(uint32_t id) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].id != id) continue;
    FreeEntry(entries_[i]);
    memmove(entries_ + i, entries_ + i + 1, size_t{count_ - i - 1} * sizeof(Entry));
    --count_;
    return ERR_NONE;
  }
  return ERR_OBJECT_NOT_FOUND;
}

int DSCONSTR::CheckRecord(const unsigned char* record) {
  for (uint32_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.compiled == nullptr && entry.callback != nullptr) {
      // The host's buffer type is not const; the callback is told not to change the record.
      if (entry.callback(entry.clientData, const_cast<unsigned char*>(record)) == 0) return 0;
    }
  }
  return 1;
}
