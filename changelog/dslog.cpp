/*
 * Keeps the change log as a growable array of 12-byte entries from the block allocator. Appends
 * grow it in steps. Removals either shift the newer entries down or, between BeginRemovals and
 * EndRemovals, leave zeroed holes that EndRemovals squeezes out in one pass. ExtractChain and
 * FollowChain find each next link with FindNaming, a forward scan that skips the leading holes
 * while batching. Compact instead indexes every mention of a record number once with Occurrences,
 * and flags each entry it takes into a chain, so that each entry goes into at most one result.
 */
#include "changelog/dslog.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "store/block_alloc.h"

namespace {

constexpr uint32_t kLogGrowthStep = 16;
constexpr uint32_t kNone = UINT32_MAX;

// Every place a record number is named in a log, as (number << 32 | position), sorted: the next
// entry after a position that names a number is one binary search away, so that following all
// the chains of a log costs O(n log n) rather than a scan of the rest of the log per step.
class Occurrences {
 public:
  Occurrences() = default;
  ~Occurrences() { BlockFree(keys_); }
  Occurrences(const Occurrences&) = delete;
  Occurrences& operator=(const Occurrences&) = delete;

  bool Build(const DSLOGEntry* entries, uint32_t count) {
    // Each entry adds two keys, so count * 2 must fit in size_t before it is used as an allocation
    // size.
    if (size_t{count} > SIZE_MAX / 2) return false;
    keys_ = static_cast<uint64_t*>(BlockAllocZero(size_t{count} * 2, sizeof(uint64_t)));
    if (keys_ == nullptr) return false;
    for (uint32_t p = 0; p < count; ++p) {
      // Example: an entry at position 3 with record 7 gives the key 7 << 32 | 3; its previous adds
      // a second key, also at position 3.
      keys_[n_++] = uint64_t{entries[p].record} << 32 | p;
      keys_[n_++] = uint64_t{entries[p].previous} << 32 | p;
    }
    // Sorting orders the keys by record number first and by position within each number, which is
    // what Next's binary search depends on.
    std::sort(keys_, keys_ + n_);
    return true;
  }

  // The first position after `after` whose entry names rec as record or previous; kNone if none.
  uint32_t Next(uint32_t rec, uint32_t after) const {
    // Example: rec 7, after 3 searches for 7 << 32 | 4, the smallest key for number 7 past
    // position 3. Widening after before adding 1 keeps after = UINT32_MAX from wrapping into the
    // record half.
    const uint64_t wanted = uint64_t{rec} << 32 | (uint64_t{after} + 1);
    const uint64_t* found = std::lower_bound(keys_, keys_ + n_, wanted);
    // The key found may already belong to a higher number; then rec has no later mention.
    if (found == keys_ + n_ || (*found >> 32) != rec) return kNone;
    return static_cast<uint32_t>(*found);
  }

 private:
  uint64_t* keys_ = nullptr;
  size_t n_ = 0;
};

struct ArrayOut {
  uint32_t* out;
  uint32_t count;
};

// Writes without a bound: the caller's array must have room for every version visited.
void AppendToArray(void* context, uint32_t rec) {
  ArrayOut* array = static_cast<ArrayOut*>(context);
  array->out[array->count++] = rec;
}

}  // namespace

// The constructor is private, so Make is the only way to get a log; a log whose entry array could
// not be allocated is deleted, never returned.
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
    // A zero answer from GrownCapacity is taken as growth being impossible.
    if (grown == 0) return ERR_NO_MEMORY;
    void* entries = BlockGrow(logEntries, size_t{logCapacity} * sizeof(DSLOGEntry),
                              size_t{grown} * sizeof(DSLOGEntry));
    if (entries == nullptr) return ERR_NO_MEMORY;
    logEntries = static_cast<DSLOGEntry*>(entries);
    // logEntries and logCapacity change only after BlockGrow succeeded, so a failure leaves the
    // log as it was.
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

DSStatus DSLOG::RemoveAt(uint32_t i) {
  if (i >= logCount) return ERR_NOT_APPLICABLE;
  // While batching, logCount stays as it is and the entry becomes an all-zero hole; firstLive_
  // then moves past every hole at the front.
  if (batching_) {
    logEntries[i] = DSLOGEntry{0, 0, 0};
    while (firstLive_ < logCount && logEntries[firstLive_].record == 0 &&
           logEntries[firstLive_].previous == 0 && logEntries[firstLive_].kind == 0)
      ++firstLive_;
    return ERR_NONE;
  }
  // Example: logCount 5, i 1 moves the 3 entries at positions 2 to 4 down by one; the freed last
  // slot is zeroed.
  memmove(logEntries + i, logEntries + i + 1, size_t{logCount - 1 - i} * sizeof(DSLOGEntry));
  --logCount;
  logEntries[logCount] = DSLOGEntry{0, 0, 0};
  return ERR_NONE;
}

void DSLOG::BeginRemovals() {
  batching_ = true;
  firstLive_ = 0;
}

void DSLOG::EndRemovals() {
  if (!batching_) return;
  batching_ = false;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < logCount; ++i) {
    const DSLOGEntry& entry = logEntries[i];
    // Any all-zero entry counts as a hole and is dropped; the live entries keep their order.
    if (entry.record == 0 && entry.previous == 0 && entry.kind == 0) continue;
    logEntries[kept++] = entry;
  }
  for (uint32_t i = kept; i < logCount; ++i)
    logEntries[i] = DSLOGEntry{0, 0, 0};
  logCount = kept;
}

uint32_t DSLOG::FindNaming(uint32_t rec, uint32_t from) const {
  if (batching_ && from < firstLive_) from = firstLive_;
  for (uint32_t i = from; i < logCount; ++i)
    if (logEntries[i].record == rec || logEntries[i].previous == rec) return i;
  return logCount;
}

DSStatus DSLOG::Compact(DSLOG* target) const {
  if (logCount == 0) return ERR_NONE;
  Occurrences later;
  // One flag byte per entry marks the entries already taken into an earlier chain.
  uint8_t* consumed = static_cast<uint8_t*>(BlockAllocZero(logCount, 1));
  if (consumed == nullptr || !later.Build(logEntries, logCount)) {
    BlockFree(consumed);
    return ERR_NO_MEMORY;
  }
  DSStatus status = ERR_NONE;
  for (uint32_t i = 0; i < logCount && status == ERR_NONE; ++i) {
    if (consumed[i] != 0) continue;
    const DSLOGEntry& entry = logEntries[i];
    const uint32_t kind = LogKind(entry);
    if (kind == LOG_DELETE) {
      status = target->Append(LOG_DELETE, 0, entry.record);
      continue;
    }
    if (kind != LOG_INSERT && kind != LOG_MODIFY) continue;
    // Follow the record through the later entries: a modification of the current version moves
    // on to its new version, a deletion of it ends the chain.
    uint32_t current = entry.record;
    bool deleted = false;
    // Example: INSERT 5 at 0, MODIFY 5 to 9 at 2, DELETE 9 at 4. The walk moves current to 9 at 2,
    // then stops at 4 with deleted set, so nothing is appended.
    for (uint32_t j = later.Next(current, i); j != kNone; j = later.Next(current, j)) {
      consumed[j] = 1;
      const DSLOGEntry& next = logEntries[j];
      if (next.record == current) {
        if (LogKind(next) == LOG_DELETE) {
          deleted = true;
          break;
        }
      } else {
        current = next.record;  // next.previous names the current version
      }
    }
    if (kind == LOG_INSERT) {
      if (!deleted) status = target->Append(LOG_INSERT, 0, current);
    } else if (deleted) {
      status = target->Append(LOG_DELETE, 0, entry.previous);
    } else {
      status = target->Append(LOG_MODIFY, entry.previous, current);
    }
  }
  BlockFree(consumed);
  return status;
}

DSStatus DSLOG::ExtractChain(uint32_t start, uint32_t kind, void (*visit)(void*, uint32_t),
                             void* context, uint32_t* removed) {
  *removed = 0;
  uint32_t i = FindNaming(start, 0);
  if (i == logCount) return ERR_NOT_APPLICABLE;
  // The kind is masked only after a failing search, so ERR_NOT_APPLICABLE does not depend on it.
  kind &= 0xFF;
  if (kind == LOG_DELETE || kind == LOG_MODIFY) {
    visit(context, start);
    for (;;) {
      const uint32_t next = LogKind(logEntries[i]) == LOG_MODIFY ? logEntries[i].record : 0;
      // Without batching, RemoveAt shifts the newer entries down, so the search for next resumes
      // at position i itself.
      RemoveAt(i);
      ++*removed;
      if (next == 0) break;
      visit(context, next);
      i = FindNaming(next, i);
      if (i == logCount) break;
    }
  } else if (kind == LOG_INSERT) {
    for (uint32_t rec = start; rec != 0;) {
      visit(context, rec);
      const uint32_t previous = logEntries[i].previous;
      RemoveAt(i);
      ++*removed;
      // With no entry before the removed one, no older version can be found.
      if (i == 0) break;
      if (previous != 0) {
        uint32_t j = i;
        // Scans backward from the removed position for the entry that produced previous; when none
        // exists, the chain ends.
        while (j > 0 && logEntries[j - 1].record != previous)
          --j;
        if (j == 0) break;
        i = j - 1;
      }
      rec = previous;
    }
  }
  return ERR_NONE;
}

void DSLOG::FollowChain(uint32_t start, uint32_t* last, bool* deleted) const {
  *last = start;
  *deleted = false;
  // Each search resumes after the current position but looks for the newest version reached so
  // far.
  for (uint32_t i = FindNaming(start, 0); i < logCount; i = FindNaming(*last, i + 1)) {
    const DSLOGEntry& entry = logEntries[i];
    if (entry.record != *last) {
      if (entry.previous == *last && LogKind(entry) == LOG_MODIFY) *last = entry.record;
      continue;
    }
    if (LogKind(entry) == LOG_DELETE) {
      *deleted = true;
      return;
    }
  }
}

// *count is the number of versions listed, not the number of entries removed.
DSStatus DSLOG::ExtractChain(uint32_t* out, uint32_t* count, uint32_t start, uint32_t kind) {
  ArrayOut array{out, 0};
  uint32_t removed = 0;
  DSStatus status = ExtractChain(start, kind, AppendToArray, &array, &removed);
  *count = array.count;
  return status;
}
