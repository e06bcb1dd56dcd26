// DSIDX: an index of a dataset, an ordered array of record numbers.
//
// The dataset's record operations drive every index of its catalogue through the three record
// operations below, in catalogue order, and roll earlier indexes back when a later one refuses.
#ifndef TABCORE_INDEX_DSIDX_H
#define TABCORE_INDEX_DSIDX_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSIDX : public BlockAllocated {
 public:
  DSIDX() = default;
  DSIDX(const DSIDX&) = delete;
  DSIDX& operator=(const DSIDX&) = delete;
  virtual ~DSIDX() = default;

  // Places record rec. A unique index refuses a duplicate key with ERR_KEY_VIOLATION.
  virtual DSStatus AddRecord(uint32_t rec) = 0;
  // Takes record rec out.
  virtual DSStatus RemoveRecord(uint32_t rec) = 0;
  // Replaces record oldRec by newRec, placing newRec by its own key.
  virtual DSStatus ChangeRecord(uint32_t oldRec, uint32_t newRec) = 0;
  // Empties the index and advances its change counter, so that cursors resynchronise.
  virtual void Empty() = 0;

  DSIDX* next = nullptr;  // the following index of the dataset's catalogue
};

#endif  // TABCORE_INDEX_DSIDX_H
