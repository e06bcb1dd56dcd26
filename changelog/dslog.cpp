#include "changelog/dslog.h"

#include <new>

#include "store/block_alloc.h"

namespace {
constexpr uint32_t kLogGrowthStep = 16;
}

DSLOG* DSLOG::Make(uint32_t initialCapacity) {
  DSLOG* log = new (std::nothrow) DSLOG();
  if (log == nullptr) return nullptr;
  log->logEntries = static_cast<DSLOGEntry*>(BlockAllocZero(initialCapacity, sizeof(DSLOGEntry)));
  if (log->logEntries == nullptr) {
    delete log;
    return nullptr;
  }
  log->logCapacity = initialCapacity;
  return log;
}

DSLOG::~DSLOG() {
  BlockFree(logEntries);
}

DSStatus DSLOG::EnsureRoom() {
  if (logCount == logCapacity) {
    uint32_t grown = GrownCapacity(logCapacity, kLogGrowthStep);
    if (grown == 0) return ERR_NO_MEMORY;
    void* entries = BlockGrow(logEntries, size_t{logCapacity} * sizeof(DSLOGEntry),
                              size_t{grown} * sizeof(DSLOGEntry));
    if (entries == nullptr) return ERR_NO_MEMORY;
    logEntries = static_cast<DSLOGEntry*>(entries);
    logCapacity = grown;
  }
  return ERR_NONE;
}

DSStatus DSLOG::Append(uint32_t kind, uint32_t previous, uint32_t record) {
  DSStatus status = EnsureRoom();
  if (status != ERR_NONE) return status;
  logEntries[logCount++] = DSLOGEntry{record, previous, kind};
  return ERR_NONE;
}

DSStatus DSLOG::PeekLast(uint32_t* kind, uint32_t* previous, uint32_t* record) const {
  if (logCount == 0) return ERR_NOT_APPLICABLE;
  const DSLOGEntry& last = logEntries[logCount - 1];
  if (kind != nullptr) *kind = last.kind;
  if (previous != nullptr) *previous = last.previous;
  if (record != nullptr) *record = last.record;
  return ERR_NONE;
}

void DSLOG::DropLast() {
  if (logCount > 0) --logCount;
}
