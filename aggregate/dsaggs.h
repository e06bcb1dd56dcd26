// DSAGGS: the aggregates a dataset maintains (AddAggregate, DropAggregate, GetAggregateValue).
//
// Each entry is a canonical expression compiled into a QAggregate whose aggregate instructions
// carry accumulators (aggregate/accumulators.h). Entries keep the order they were added in;
// identifiers start at 1 and are never reused within a list.
//
// The values always match the visible records: an aggregate takes in every visible record when
// it is added, and from then on the dataset tells the list of every record that becomes visible
// or stops being visible, or whose values change in place: inserts, deletions, modifications
// (also of packet appends and reconcile), undo, in-place rewrites, and Reset. A record operation
// first calls Prepare, which makes room for what the change will need, so that the maintenance
// after the change allocates nothing and cannot fail.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_AGGREGATE_DSAGGS_H
#define TABCORE_AGGREGATE_DSAGGS_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSBASE;
class QAggregate;

class DSAGGS : public BlockAllocated {
 public:
  explicit DSAGGS(DSBASE* dataset) : dataset_(dataset) {}
  ~DSAGGS();
  DSAGGS(const DSAGGS&) = delete;
  DSAGGS& operator=(const DSAGGS&) = delete;

  struct Entry {
    uint32_t id;
    unsigned char* block;  // the list's own copy of the expression
    uint32_t length;
    QAggregate* compiled;
    DSFLDDesc desc;  // the result: type, length (the value's bytes), width 1 (BCD: precision)
  };

  // Compiles block, takes in every visible record and adds the entry; its identifier through
  // id, its result descriptor through resultDesc (may be null). ERR_INVALID_PARAMETER,
  // ERR_NOT_SUPPORTED or ERR_TYPE_MISMATCH from the compiler, ERR_NO_MEMORY; on failure nothing
  // is added and no identifier is used up.
  DSStatus Add(const void* block, uint32_t length, DSFLDDesc* resultDesc, uint32_t* id);
  // ERR_OBJECT_NOT_FOUND for an identifier the list does not hold.
  DSStatus Drop(uint32_t id);
  // Copies the value (the descriptor's length in bytes; zeros while it is blank) to value.
  // ERR_OBJECT_NOT_FOUND.
  DSStatus GetValue(uint32_t id, void* value) const;

  // Before a record operation changes anything: room for taking one record out and one in.
  // ERR_NO_MEMORY.
  DSStatus Prepare();
  // After the change (its log entry written): stored record rec became visible (Added) or
  // stopped being visible (Removed), or oldRec was replaced by newRec (Changed). A record
  // rewritten in place is removed with its former values (a record buffer) and added again.
  void Added(uint32_t rec);
  void Removed(uint32_t rec);
  void RemovedBuffer(const unsigned char* record);
  void Changed(uint32_t oldRec, uint32_t newRec);
  // Every aggregate back to no records, their memory for values given back (Reset).
  void ResetValues();
  // Takes in every visible record from scratch (after a packet load made the records).
  // ERR_NO_MEMORY leaves the aggregates reset.
  DSStatus Retake();
  // The fields' blank indicators moved by delta bytes (a field was added): the compiled
  // references to them follow.
  void FieldsMoved(uint32_t delta);

  // Whether stored record rec is one the aggregates count: visible, or in a delta any used one.
  bool Counts(uint32_t rec) const;

  uint32_t Count() const { return count_; }
  const Entry& At(uint32_t i) const { return entries_[i]; }

 private:
  // Runs every entry in mode (1 add, 2 remove) with the stored record rec.
  void Run(int mode, uint32_t rec);
  void RunBuffer(int mode, const unsigned char* record);
  // Reserves room for n more values in every accumulator of the aggregate.
  static DSStatus Reserve(QAggregate* aggregate, uint32_t n);
  // Resets the aggregate and takes in every visible record; room must have been reserved.
  void TakeAll(QAggregate* aggregate);
  // A scratch record of at least the dataset's record size.
  DSStatus EnsureScratch();
  Entry* Find(uint32_t id) const;

  DSBASE* dataset_;
  uint32_t nextId_ = 1;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  Entry* entries_ = nullptr;
  unsigned char* scratch_ = nullptr;
  uint32_t scratchSize_ = 0;
};

#endif  // TABCORE_AGGREGATE_DSAGGS_H
