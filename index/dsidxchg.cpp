// The change index: what it lists, its rebuild from the change log, and its exact rollback.
#include "index/dsidxchg.h"

#include <string.h>

#include <new>

#include "changelog/dslog.h"
#include "store/dsbase.h"

namespace {
constexpr uint32_t kBuildSpare = 10;
const char kChangeIndexName[] = "CHANGEINDEX";
}  // namespace

DSIDXCHG::DSIDXCHG(DSBASE* owner) : DSIDX(owner) {
  kind = IDXKIND_CHANGES;
}

DSIDXCHG::~DSIDXCHG() {
  BlockFree(listed_);
}

// A record is listed when its status byte is nonzero, not RECSTAT_UNUSED, and not both
// RECSTAT_MODIFIED and RECSTAT_SUPERSEDED. So MODIFIED alone is listed, while MODIFIED|SUPERSEDED
// is not.
bool DSIDXCHG::Lists(uint8_t status) {
  constexpr uint8_t kReplacedVersion = RECSTAT_MODIFIED | RECSTAT_SUPERSEDED;
  if (status == 0 || (status & RECSTAT_UNUSED) != 0) return false;
  return (status & kReplacedVersion) != kReplacedVersion;
}

// Record numbers are 1-based and recordStatus is 0-based. Record 0 or a record past capacity
// answers 0, which Lists never lists.
uint8_t DSIDXCHG::StatusOf(uint32_t rec) const {
  return rec != 0 && rec <= dataset->capacity ? dataset->recordStatus[rec - 1] : 0;
}

// listed_ is indexed by record number itself, so record rec needs rec + 1 bytes. For example,
// capacity 8 and rec 8 asks GrownCapacity for at least one more byte. A grown capacity of 0 counts
// as ERR_NO_MEMORY.
DSStatus DSIDXCHG::ReserveListed(uint32_t rec) {
  if (rec < listedCapacity_) return ERR_NONE;
  const uint32_t grown = GrownCapacity(listedCapacity_, rec + 1 - listedCapacity_);
  void* block = grown == 0 ? nullptr : BlockGrow(listed_, listedCapacity_, grown);
  if (block == nullptr) return ERR_NO_MEMORY;
  listed_ = static_cast<uint8_t*>(block);
  listedCapacity_ = grown;
  return ERR_NONE;
}

// Brings one record's membership in line with Lists and records in action what it did, for Revert.
// When nothing changes, action->rec stays 0.
DSStatus DSIDXCHG::Sync(uint32_t rec, Action* action) {
  *action = Action();
  const bool wanted = Lists(StatusOf(rec));
  if (wanted == IsListed(rec)) return ERR_NONE;
  if (wanted) {
    // The flag byte is reserved before the entry is added, so nothing can fail once the entry is
    // in.
    DSStatus status = ReserveListed(rec);
    if (status == ERR_NONE) status = DSIDX::AddRecord(rec);
    if (status != ERR_NONE) return status;
    listed_[rec] = 1;
    action->added = true;
  } else {
    // The position is taken before the removal, so Revert can put the record back in the same
    // slot.
    action->removedAt = FindPosition(rec);
    DSIDX::RemoveRecord(rec);
    listed_[rec] = 0;
  }
  action->rec = rec;
  return ERR_NONE;
}

// Undoes one Sync. A removal is undone by inserting at the remembered position, which may be count
// + 1 (append). Nothing is done when that position is out of range or the entries have no room.
void DSIDXCHG::Revert(const Action& action) {
  if (action.rec == 0) return;
  if (action.added) {
    DSIDX::RemoveRecord(action.rec);  // the last entry
    listed_[action.rec] = 0;
    return;
  }
  // Back into its old place: the removal left room for it.
  const uint32_t p = action.removedAt;
  if (p == 0 || p > entries.Count() + 1 || !entries.Room()) return;
  entries.InsertAt(p, action.rec);
  // InsertAt bypasses DSIDX::AddRecord, so the change counter is advanced here.
  ++changeCounter;
  listed_[action.rec] = 1;
}

// The inverse pairs are add after a remove of the same record, remove after an add, and
// ChangeRecord(9,5) after ChangeRecord(5,9). Each pair also needs the recorded status bytes to be
// unchanged.
bool DSIDXCHG::UndoesLastCall(Call call, uint32_t a, uint32_t b) const {
  bool inverse = false;
  switch (call) {
    case Call::kAdd:
      inverse = last_.call == Call::kRemove && a == last_.a;
      break;
    case Call::kRemove:
      inverse = last_.call == Call::kAdd && a == last_.a;
      break;
    case Call::kChange:
      inverse = last_.call == Call::kChange && a == last_.b && b == last_.a;
      break;
    case Call::kNone:
      break;
  }
  return inverse && StatusOf(last_.a) == last_.statusA &&
         (last_.call != Call::kChange || StatusOf(last_.b) == last_.statusB);
}

DSStatus DSIDXCHG::Apply(Call call, uint32_t a, uint32_t b) {
  // While suspended or with logging off nothing is synced. last_ is cleared so that a later call
  // is not taken for the inverse of an earlier one.
  if (suspendCount > 0 || dataset->logOff != 0) {
    last_ = LastCall();
    return ERR_NONE;
  }
  // The dataset rolls a change back with the inverse call while the status bytes still say the
  // change happened, so the rules above would keep what the change listed: undo it exactly.
  if (UndoesLastCall(call, a, b)) {
    // Reverted in the reverse order of the two Syncs.
    Revert(last_.actions[1]);
    Revert(last_.actions[0]);
    last_ = LastCall();
    return ERR_NONE;
  }
  LastCall now;
  now.call = call;
  now.a = a;
  now.b = b;
  now.statusA = StatusOf(a);
  now.statusB = StatusOf(b);
  // Add and remove sync only a; a change syncs both records. A failure on b reverts a, leaving the
  // index as it was.
  DSStatus status = Sync(a, &now.actions[0]);
  if (status == ERR_NONE && call == Call::kChange) {
    status = Sync(b, &now.actions[1]);
    if (status != ERR_NONE) Revert(now.actions[0]);
  }
  // Only a call that fully succeeded can be undone by its inverse.
  last_ = status == ERR_NONE ? now : LastCall();
  return status;
}

DSStatus DSIDXCHG::AddRecord(uint32_t rec) {
  return Apply(Call::kAdd, rec, 0);
}

DSStatus DSIDXCHG::RemoveRecord(uint32_t rec) {
  return Apply(Call::kRemove, rec, 0);
}

DSStatus DSIDXCHG::ChangeRecord(uint32_t oldRec, uint32_t newRec) {
  return Apply(Call::kChange, oldRec, newRec);
}

// The flags and the remembered call are cleared along with the entries, so IsListed agrees with
// the empty index.
void DSIDXCHG::Empty() {
  DSIDX::Empty();
  if (listed_ != nullptr) memset(listed_, 0, listedCapacity_);
  last_ = LastCall();
}

// The source index is not used: the entries come from the change log. Places are settled even when
// the refill fails.
DSStatus DSIDXCHG::Build(DSIDX*, const DSIDXDesc* newDesc) {
  const DSStatus status = Refill(newDesc);
  SettlePlaces();
  return status;
}

DSStatus DSIDXCHG::Refill(const DSIDXDesc* newDesc) {
  // A rebuild ends any suspension, which is why the suspension's destructor checks the count
  // before decreasing it.
  suspendCount = 0;
  entries.Release();
  ++changeCounter;
  if (listed_ != nullptr) memset(listed_, 0, listedCapacity_);
  last_ = LastCall();

  const DSLOG* log = dataset->changeLog;
  const uint32_t logCount = log != nullptr ? log->logCount : 0;
  if (logCount > 0) {
    // Keeps logCount + kBuildSpare from wrapping round.
    if (logCount > UINT32_MAX - kBuildSpare) return ERR_NO_MEMORY;
    DSStatus status = entries.Grow(logCount + kBuildSpare);
    if (status != ERR_NONE) return status;
  }
  if (newDesc != nullptr) {
    DSStatus status = SetDesc(*newDesc);
    if (status != ERR_NONE) return status;
  }
  // The replay reads the log whatever the logging switch says now: it lists the changes the log
  // holds, not changes being made. Records the log names outside the used slots are left out.
  for (uint32_t i = 0; i < logCount; ++i) {
    const DSLOGEntry& entry = log->logEntries[i];
    const uint32_t kindOfEntry = LogKind(entry);
    uint32_t named[2] = {0, 0};
    if (kindOfEntry == LOG_DELETE || kindOfEntry == LOG_INSERT) {
      named[0] = entry.record;
    } else if (kindOfEntry == LOG_MODIFY) {
      named[0] = entry.previous;
      named[1] = entry.record;
    }
    for (uint32_t rec : named) {
      // A record named several times is added once, because Sync returns early when its membership
      // already matches its current status.
      if (rec == 0 || rec >= dataset->nextRecordNumber) continue;
      Action ignored;
      DSStatus status = Sync(rec, &ignored);
      if (status != ERR_NONE) return status;
    }
  }
  return ERR_NONE;
}

ChangeIndexSuspension::ChangeIndexSuspension(DSBASE& owner)
    : dataset_(owner), index_(owner.changeIndex) {
  if (index_ != nullptr) ++static_cast<DSIDXCHG*>(index_)->suspendCount;
}

// The count is decreased only if the dataset still has the same change index and the count was not
// reset by a rebuild.
ChangeIndexSuspension::~ChangeIndexSuspension() {
  if (index_ == nullptr || dataset_.changeIndex != index_) return;
  DSIDXCHG* index = static_cast<DSIDXCHG*>(index_);
  if (index->suspendCount > 0) --index->suspendCount;
}

DSStatus DSBASE::CreateChangeIndex() {
  DSIDXDesc desc;
  // Zeroing the description leaves the index with no key fields, so its entries stay in the order
  // they were added. The name copy includes the terminating zero.
  memset(&desc, 0, sizeof desc);
  memcpy(desc.name, kChangeIndexName, sizeof kChangeIndexName);
  DSIDXCHG* index = new (std::nothrow) DSIDXCHG(this);
  if (index == nullptr) return ERR_NO_MEMORY;
  DSStatus status = index->Build(nullptr, &desc);
  // A failed build deletes the index before it is ever added to the catalogue.
  if (status != ERR_NONE) {
    delete index;
    return status;
  }
  AddIndex(index);
  changeIndex = index;
  return ERR_NONE;
}
