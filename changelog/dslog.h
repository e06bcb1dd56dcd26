// DSLOG: the change log, the dataset's record of inserts, modifications and deletions, oldest
// first. Used under the dataset lock.
#ifndef TABCORE_CHANGELOG_DSLOG_H
#define TABCORE_CHANGELOG_DSLOG_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

// Three 32-bit words, in this order: what the change log packet parameter carries too.
struct DSLOGEntry {
  uint32_t record;    // the record the change produced or removed
  uint32_t previous;  // for LOG_MODIFY, the version it replaced; else 0
  uint32_t kind;      // LOG_DELETE, LOG_INSERT or LOG_MODIFY; only the low byte counts
};
static_assert(sizeof(DSLOGEntry) == 12, "log entry layout");

class DSLOG : public BlockAllocated {
 public:
  // An empty log with room for initialCapacity entries; null when memory is short.
  static DSLOG* Make(uint32_t initialCapacity);
  ~DSLOG();
  DSLOG(const DSLOG&) = delete;
  DSLOG& operator=(const DSLOG&) = delete;

  // Appends an entry, growing by at least 16 entries when full. ERR_NO_MEMORY: nothing appended.
  DSStatus Append(uint32_t kind, uint32_t previous, uint32_t record);
  // Makes room for one more entry now, so that the next Append cannot fail.
  DSStatus EnsureRoom();
  // The newest entry; ERR_NOT_APPLICABLE when the log is empty.
  DSStatus PeekLast(uint32_t* kind, uint32_t* previous, uint32_t* record) const;
  // Removes the newest entry, if any.
  void DropLast();

  uint32_t logCapacity = 0;
  uint32_t logCount = 0;
  DSLOGEntry* logEntries = nullptr;

 private:
  DSLOG() = default;
};

#endif  // TABCORE_CHANGELOG_DSLOG_H
