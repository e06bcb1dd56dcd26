// Undo of logged changes (UndoLastChange, UndoRecord), their acceptance (AcceptChanges), and the
// count of effective changes.
//
// An undo drives the indexes before it gives anything up: the undone version keeps its slot,
// values and place in nextRecordNumber until every index has let it go, so that an index that
// refuses leaves the record, the counters and the log exactly as they were.
#include <string.h>

#include "aggregate/dsaggs.h"
#include "changelog/dscallback.h"
#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "store/block_alloc.h"
#include "store/dsbase.h"

namespace {

constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;

// What becomes of the slot of an undone version that is not the last used slot.
enum class Discard {
  kMakeUnused,     // UndoLastChange: the slot is made unused here
  kLeaveToCaller,  // UndoRecord: status 0; the caller makes the slot unused
};

bool InUse(const DSBASE& ds, uint32_t rec) {
  return rec != 0 && rec < ds.nextRecordNumber;
}

uint8_t& Status(DSBASE& ds, uint32_t rec) {
  return ds.recordStatus[rec - 1];
}

// The status an undone version carries while the indexes let it go, and keeps afterwards.
uint8_t DiscardedStatus(const DSBASE& ds, uint32_t rec, uint8_t old, Discard discard) {
  const bool lastSlot = rec + 1 == ds.nextRecordNumber;
  return (discard == Discard::kMakeUnused && !lastSlot) ? (old | RECSTAT_UNUSED) : 0;
}

// Gives up the slot of an undone version once the indexes let it go: the last used slot goes
// back to the store; another one is made unused when the undo is the dataset's own.
void GiveUpSlot(DSBASE& ds, uint32_t rec, Discard discard) {
  if (rec + 1 == ds.nextRecordNumber) {
    --ds.nextRecordNumber;
  } else if (discard == Discard::kMakeUnused) {
    ds.MakeUnused(rec);
  }
}

// An undone insertion in the last slot hands its autoincrement number out again, when it holds
// the last number handed out: a record that got its number elsewhere (from a packet, or from the
// host) leaves the counter alone, so that no number is handed out twice.
void GiveBackAutoincNumber(DSBASE& ds, uint32_t rec) {
  if (ds.autoincField == 0 || ds.autoincNext <= 1) return;
  if (ds.BlankRow(rec)[ds.autoincField - 1] != BLANK_NONE) return;
  uint32_t number = 0;
  memcpy(&number, ds.StoredValue(rec, ds.autoincField), sizeof number);
  if (number == ds.autoincNext - 1) --ds.autoincNext;
}

// Recalculates a record an undo brings back. The host's answer does not stop the undo (the record
// comes back either way), but a shortage of memory for the work buffer does, before anything is
// given up, so that the record never comes back with values calculated for another version.
DSStatus Recalculate(DSBASE& ds, uint32_t rec) {
  if (ds.calcCallback == nullptr) return ERR_NONE;
  return ds.RecalcRec(rec, nullptr) == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_NONE;
}

// Makes version rec visible again; hidden is the status bit that hid it (RECSTAT_DELETED for a
// deleted record, RECSTAT_SUPERSEDED for the original of a chain whose newest version was
// deleted).
DSStatus BringBack(DSBASE& ds, uint32_t rec, uint8_t hidden, uint32_t* undone) {
  if (!InUse(ds, rec)) return ERR_OUT_OF_RANGE;
  const uint8_t old = Status(ds, rec);
  if ((old & kInvisible) != hidden) return ERR_NOT_APPLICABLE;
  Status(ds, rec) = old & static_cast<uint8_t>(~hidden);
  DSStatus status = Recalculate(ds, rec);
  if (status == ERR_NONE) status = ds.xInsertRecord(rec, ds.indexObjectCount);
  if (status != ERR_NONE) {
    Status(ds, rec) = old;
    return status;
  }
  ++ds.liveRecordCount;
  if (ds.aggregates != nullptr) ds.aggregates->Added(rec);
  *undone = rec;
  return ERR_NONE;
}

DSStatus UndoDelete(DSBASE& ds, uint32_t rec, uint32_t* undone) {
  return BringBack(ds, rec, RECSTAT_DELETED, undone);
}

DSStatus UndoInsert(DSBASE& ds, uint32_t rec, Discard discard, uint32_t* undone) {
  if (!InUse(ds, rec)) return ERR_OUT_OF_RANGE;
  const uint8_t old = Status(ds, rec);
  if ((old & kInvisible) != 0) return ERR_NOT_APPLICABLE;
  Status(ds, rec) = DiscardedStatus(ds, rec, old, discard);
  DSStatus status = ds.xDeleteRecord(rec, ds.indexObjectCount);
  if (status != ERR_NONE) {
    Status(ds, rec) = old;
    return status;
  }
  --ds.liveRecordCount;
  if (ds.aggregates != nullptr) ds.aggregates->Removed(rec);  // while its values are stored
  if (rec + 1 == ds.nextRecordNumber) GiveBackAutoincNumber(ds, rec);
  GiveUpSlot(ds, rec, discard);
  *undone = rec;
  return ERR_NONE;
}

// rec is the modification's new version, previous the version it replaced.
DSStatus UndoModify(DSBASE& ds, uint32_t rec, uint32_t previous, Discard discard,
                    uint32_t* undone) {
  if (!InUse(ds, rec) || !InUse(ds, previous) || rec == previous) return ERR_OUT_OF_RANGE;
  const uint8_t oldRec = Status(ds, rec);
  const uint8_t oldPrevious = Status(ds, previous);
  if ((oldRec & kInvisible) != 0 || (oldPrevious & kInvisible) != RECSTAT_SUPERSEDED)
    return ERR_NOT_APPLICABLE;
  Status(ds, rec) = DiscardedStatus(ds, rec, oldRec, discard);
  Status(ds, previous) = oldPrevious & static_cast<uint8_t>(~RECSTAT_SUPERSEDED);
  DSStatus status = Recalculate(ds, previous);
  if (status == ERR_NONE) status = ds.xModifyRecord(previous, rec, ds.indexObjectCount);
  if (status != ERR_NONE) {
    Status(ds, rec) = oldRec;
    Status(ds, previous) = oldPrevious;
    return status;
  }
  if (ds.aggregates != nullptr) ds.aggregates->Changed(rec, previous);
  GiveUpSlot(ds, rec, discard);
  *undone = previous;
  return ERR_NONE;
}

// Undoes one change; a kind other than the three changes nothing and succeeds.
DSStatus UndoChange(DSBASE& ds, uint32_t kind, uint32_t rec, uint32_t other, Discard discard,
                    uint32_t* undone) {
  // The aggregates take out what the undo takes away and take in what it brings back.
  const DSStatus prepared = ds.PrepareAggregates();
  if (prepared != ERR_NONE) return prepared;
  switch (kind & 0xFF) {
    case LOG_DELETE:
      return UndoDelete(ds, rec, undone);
    case LOG_INSERT:
      return UndoInsert(ds, rec, discard, undone);
    case LOG_MODIFY:
      return UndoModify(ds, rec, other, discard, undone);
    default:
      return ERR_NONE;
  }
}

void SettleVisit(void* context, uint32_t rec) {
  static_cast<DSBASE*>(context)->SettleVersion(rec);
}

// Whether every chain of the log is a plain line: each entry of a known kind names used slots,
// every version is produced (inserted, or written by a modification) at most once and replaced
// or deleted at most once. Engine-made logs always are. The acceptance passes over such a log
// settle exactly the versions its entries name, which is done here in one sweep. Answers false
// (settling nothing) for any other log, or when the check cannot get its memory.
bool AcceptPlainLog(DSBASE& ds) {
  DSLOG& log = *ds.changeLog;
  constexpr uint8_t kProduced = 1, kConsumed = 2;
  uint8_t* seen = static_cast<uint8_t*>(BlockAllocZero(ds.nextRecordNumber, 1));
  if (seen == nullptr) return false;
  auto mark = [&](uint32_t rec, uint8_t how) {
    if (!InUse(ds, rec) || (seen[rec] & how) != 0) return false;
    seen[rec] |= how;
    return true;
  };
  bool plain = true;
  for (uint32_t i = 0; i < log.logCount && plain; ++i) {
    const DSLOGEntry& entry = log.logEntries[i];
    switch (LogKind(entry)) {
      case LOG_INSERT:
        plain = entry.previous == 0 && mark(entry.record, kProduced);
        break;
      case LOG_DELETE:
        plain = entry.previous == 0 && mark(entry.record, kConsumed);
        break;
      case LOG_MODIFY:
        plain = entry.previous != entry.record && mark(entry.previous, kConsumed) &&
                mark(entry.record, kProduced);
        break;
      default:
        plain = false;
    }
  }
  BlockFree(seen);
  if (!plain) return false;
  for (uint32_t i = 0; i < log.logCount; ++i) {
    ds.SettleVersion(log.logEntries[i].record);
    if (LogKind(log.logEntries[i]) == LOG_MODIFY) ds.SettleVersion(log.logEntries[i].previous);
  }
  log.logCount = 0;
  return true;
}

// The acceptance passes: at most one pass per entry the log held; each takes the chain of the
// oldest entry out of the log and settles the versions it lists.
void AcceptByChains(DSBASE& ds) {
  DSLOG& log = *ds.changeLog;
  const uint32_t passes = log.logCount;
  for (uint32_t pass = 0; pass < passes && log.logCount > 0; ++pass) {
    const DSLOGEntry oldest = log.logEntries[0];
    const uint32_t start = oldest.previous != 0 ? oldest.previous : oldest.record;
    uint32_t removed = 0;
    log.ExtractChain(start, oldest.kind, SettleVisit, &ds, &removed);
    // An entry no chain takes (an unknown kind, or no record) would stay the oldest through
    // every later pass and keep all the changes after it pending; it names no change to accept.
    if (removed == 0) log.RemoveAt(0);
  }
}

}  // namespace

DSStatus DSBASE::UndoLastChange(uint32_t* rec) {
  CallbackHold hold(this);
  platform::LockGuard guard(lock_);
  if (changeLog == nullptr || changeLog->logCount == 0) return ERR_NOTHING_TO_UNDO;
  uint32_t kind = 0, previous = 0, record = 0;
  changeLog->PeekLast(&kind, &previous, &record);
  uint32_t undone = 0;
  DSStatus status = UndoChange(*this, kind, record, previous, Discard::kMakeUnused, &undone);
  if (status != ERR_NONE) return status;
  changeLog->DropLast();
  if (rec != nullptr && undone != 0) *rec = undone;
  Notify();
  return ERR_NONE;
}

DSStatus DSBASE::UndoRecord(uint32_t rec, uint32_t other, uint8_t kind, int) {
  uint32_t undone = 0;
  DSStatus status = UndoChange(*this, kind, rec, other, Discard::kLeaveToCaller, &undone);
  if (status == ERR_NONE) Notify();
  return status;
}

DSStatus DSBASE::UndoDeletedChain(uint32_t original) {
  if (!InUse(*this, original)) return ERR_OUT_OF_RANGE;
  uint32_t undone = 0;
  DSStatus status = PrepareAggregates();  // the record brought back is taken in
  if (status != ERR_NONE) return status;
  status = ERR_NOT_APPLICABLE;
  if ((recordStatus[original - 1] & kInvisible) == RECSTAT_DELETED) {
    status = UndoDelete(*this, original, &undone);
  } else if (changeLog != nullptr) {
    // The original comes back only when the newest version of its chain is gone for good, so
    // that the record never shows twice.
    uint32_t last = 0;
    bool deleted = false;
    changeLog->FollowChain(original, &last, &deleted);
    if (deleted && last != original && InUse(*this, last) &&
        (recordStatus[last - 1] & kInvisible) == RECSTAT_DELETED)
      status = BringBack(*this, original, RECSTAT_SUPERSEDED, &undone);
  }
  if (status == ERR_NONE) Notify();
  return status;
}

void DSBASE::SettleVersion(uint32_t rec) {
  if (!InUse(*this, rec)) return;
  if ((recordStatus[rec - 1] & kInvisible) != 0) {
    MakeUnused(rec);
  } else {
    recordStatus[rec - 1] = 0;
  }
}

DSStatus DSBASE::AcceptLog() {
  if (changeLog == nullptr || changeLog->logCount == 0) return ERR_NONE;
  if (!AcceptPlainLog(*this)) AcceptByChains(*this);
  // The log is empty now, and the rebuilt change index with it.
  if (changeIndex != nullptr) changeIndex->Build(nullptr, nullptr);
  return ERR_NONE;
}

DSStatus STDMETHODCALLTYPE DSBASE::AcceptChanges() {
  platform::LockGuard guard(lock_);
  return AcceptLog();
}

DSStatus DSBASE::CountChanges(uint32_t* count) {
  *count = 0;
  if (changeLog == nullptr || changeLog->logCount == 0) return ERR_NONE;
  DSLOG* net = DSLOG::Make(0);
  if (net == nullptr) return ERR_NO_MEMORY;
  DSStatus status = changeLog->Compact(net);
  if (status == ERR_NONE) {
    *count = net->logCount;
    for (uint32_t i = 0; i < net->logCount; ++i) {
      const DSLOGEntry& entry = net->logEntries[i];
      if (LogKind(entry) == LOG_MODIFY && RecsEqual(entry.record, entry.previous, 1, nullptr) != 0)
        --*count;
    }
  }
  delete net;
  return status;
}
