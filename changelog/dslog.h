// DSLOG: the change log, the dataset's record of inserts, modifications and deletions, oldest
// first. Used under the dataset lock.
//
// A modification chain is original -> version 1 -> version 2 ..., linked by LOG_MODIFY entries
// whose previous is the preceding version's record. Only the low byte of an entry's kind counts.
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

// The significant part of an entry's kind.
inline uint32_t LogKind(const DSLOGEntry& entry) {
  return entry.kind & 0xFF;
}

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
  // Removes entry i (0-based), moving the newer ones down. ERR_NOT_APPLICABLE when i >= logCount.
  DSStatus RemoveAt(uint32_t i);

  // Appends the effective changes of this log to target, oldest first, one entry per record that
  // was loaded or inserted: an insertion followed by modifications is (LOG_INSERT, 0, latest
  // version); one followed by its deletion leaves nothing; a modification chain of a loaded
  // record is (LOG_MODIFY, original, latest version), or (LOG_DELETE, 0, original) when the latest
  // version was deleted; a deletion of a loaded record stays. Entries of other kinds are left
  // out. This log is unchanged. ERR_NO_MEMORY: target may hold part of the result.
  DSStatus Compact(DSLOG* target) const;

  // Removes the entries of the chain of versions through record start and lists the versions
  // in out (room for logCount + 1 numbers, REQUIRES) and their number in *count. LOG_DELETE and
  // LOG_MODIFY follow the chain forward from start, LOG_INSERT backward to its first version;
  // any other kind lists and removes nothing. ERR_NOT_APPLICABLE when no entry names start.
  DSStatus ExtractChain(uint32_t* out, uint32_t* count, uint32_t start, uint32_t kind);

  // ExtractChain handing each listed version to visit(context, record) instead of an array.
  // Answers the number of entries removed through *removed.
  DSStatus ExtractChain(uint32_t start, uint32_t kind, void (*visit)(void*, uint32_t),
                        void* context, uint32_t* removed);

  // Follows the modifications of version start forward without changing the log: *last gets the
  // newest version of the chain, *deleted whether that version's deletion ends it.
  void FollowChain(uint32_t start, uint32_t* last, bool* deleted) const;

  // Between BeginRemovals and EndRemovals, entries RemoveAt and ExtractChain take out only leave
  // a hole (an entry naming nothing, of kind 0) and positions do not move; EndRemovals closes the
  // holes in one pass. Taking many chains out of a long log then costs one move of the entries
  // instead of one per chain. logCount counts the holes until EndRemovals.
  void BeginRemovals();
  void EndRemovals();

  uint32_t logCapacity = 0;
  uint32_t logCount = 0;
  DSLOGEntry* logEntries = nullptr;

 private:
  DSLOG() = default;
  bool batching_ = false;
  uint32_t firstLive_ = 0;  // while batching: no entry before it is live
  // The first entry at position from or later (0-based) whose record or previous is rec; logCount
  // when there is none.
  uint32_t FindNaming(uint32_t rec, uint32_t from) const;
};

#endif  // TABCORE_CHANGELOG_DSLOG_H
