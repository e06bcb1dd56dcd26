// DSIDXCHG: the change index "CHANGEINDEX", the records that carry a change since the last
// acceptance, in the order they came to carry it. A cursor on it shows the pending changes.
//
// It is a keyless DSIDX in the dataset's catalogue, driven by the same three record operations
// as every index, but what it lists follows from a record's status byte at the moment of the
// call (the dataset sets the status before it drives the indexes): an inserted, deleted or
// replaced record, or the latest version of a modification. A version that was modified and then
// replaced again (status with both RECSTAT_MODIFIED and RECSTAT_SUPERSEDED) is an intermediate
// step and is not listed, and neither is an unused slot nor a record with status 0. Each record
// is listed at most once, and records join at the end.
//
// While suspendCount is above 0, or while the dataset logs no changes, the record operations
// change nothing. When a later index of the catalogue refuses a change and the dataset rolls the
// change back, the change index returns to exactly the entries it had before the change.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_INDEX_DSIDXCHG_H
#define TABCORE_INDEX_DSIDXCHG_H

#include "index/dsidx.h"

class DSIDXCHG : public DSIDX {
 public:
  // An empty change index of dataset: kind IDXKIND_CHANGES, no key fields.
  explicit DSIDXCHG(DSBASE* dataset);
  ~DSIDXCHG() override;

  // Rebuilds from the change log, oldest entry first (source is not used; desc, when given,
  // describes the index anew): each record an entry names joins when its status says it is
  // listed. Resets suspendCount. ERR_NO_MEMORY, or SetDesc's failure.
  DSStatus Build(DSIDX* source, const DSIDXDesc* desc) override;
  // Bring rec (and for ChangeRecord first oldRec, then newRec) in line with its status. They
  // fail only for shortage of memory, and then change nothing.
  DSStatus AddRecord(uint32_t rec) override;
  DSStatus RemoveRecord(uint32_t rec) override;
  DSStatus ChangeRecord(uint32_t oldRec, uint32_t newRec) override;
  void Empty() override;

  // Whether a record with this status byte is listed.
  static bool Lists(uint8_t status);
  // Whether rec has an entry.
  bool IsListed(uint32_t rec) const { return rec < listedCapacity_ && listed_[rec] != 0; }

  uint32_t suspendCount = 0;

 private:
  enum class Call { kNone, kAdd, kRemove, kChange };
  // What one record's update did: nothing (rec 0), appended rec, or removed it from removedAt.
  struct Action {
    uint32_t rec = 0;
    uint32_t removedAt = 0;
    bool added = false;
  };
  // The last record operation, so that the dataset's rollback of it can be recognised.
  struct LastCall {
    Call call = Call::kNone;
    uint32_t a = 0;
    uint32_t b = 0;
    uint8_t statusA = 0;
    uint8_t statusB = 0;
    Action actions[2];
  };

  // Build without settling the places.
  DSStatus Refill(const DSIDXDesc* newDesc);
  DSStatus Apply(Call call, uint32_t a, uint32_t b);
  // Whether call is the rollback of the last call: its inverse, on the same records, whose status
  // bytes have not changed since.
  bool UndoesLastCall(Call call, uint32_t a, uint32_t b) const;
  DSStatus Sync(uint32_t rec, Action* action);
  void Revert(const Action& action);
  uint8_t StatusOf(uint32_t rec) const;
  DSStatus ReserveListed(uint32_t rec);

  uint8_t* listed_ = nullptr;  // indexed by record number: 1 when the record has an entry
  uint32_t listedCapacity_ = 0;
  LastCall last_;
};

// Raises the dataset's change-index suspension for its lifetime, so that the change index
// ignores records being re-placed in the indexes by an in-place rewrite.
class ChangeIndexSuspension {
 public:
  explicit ChangeIndexSuspension(DSBASE& dataset);
  ~ChangeIndexSuspension();
  ChangeIndexSuspension(const ChangeIndexSuspension&) = delete;
  ChangeIndexSuspension& operator=(const ChangeIndexSuspension&) = delete;

 private:
  DSBASE& dataset_;
  DSIDX* index_;
};

#endif  // TABCORE_INDEX_DSIDXCHG_H
