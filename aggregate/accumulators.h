// The accumulators behind the aggregate instructions (SUM, COUNT, MIN, MAX, AVG).
//
// The compiler attaches one to every aggregate instruction of an aggregate expression
// (QAttachAccumulators, declared in expr/canexpr.h). In the evaluator's modes it stands in for
// the instruction: reset (mode 3) empties it, add (mode 1) takes in the value of the
// instruction's operand for the current record, subtract (mode 2) takes it out again, and each of
// them writes the aggregate's value, with its blank byte, into the instruction's result buffer,
// where the instructions after it (and GetAggregateValue) read it.
//
// Blank operand values take no part. COUNT counts the values that are not blank and is never
// blank; SUM, MIN, MAX and AVG are blank while no value takes part. Result types (chosen by the
// compiler):
//   COUNT                 INT32
//   SUM of INT16          INT32, kept in 64 bits; blank when the total leaves the INT32 range
//   SUM of INT32          FLOAT, kept in 64 bits (exact up to 2^53)
//   SUM of FLOAT          FLOAT, kept exactly (QExactSum), rounded once when read
//   SUM of BCD            BCD of the operand's scale with 10 more digits, kept in extended
//                         precision
//   AVG of INT16, INT32, FLOAT, BCD   FLOAT: the exact total over the count
//   AVG of DATE           DATE: the mean day number, rounded down
//   AVG of TIMESTAMP      TIMESTAMP
//   MIN, MAX              the operand's type and size
// MIN and MAX keep every value taking part in an ordered multiset (a treap of distinct values
// with their counts), so that they stay right when the extreme value leaves, at O(log n) per
// change and no pass over the records. The multiset's nodes come from a pool that a record
// operation fills (Reserve) before it changes anything; add then never allocates.
#ifndef TABCORE_AGGREGATE_ACCUMULATORS_H
#define TABCORE_AGGREGATE_ACCUMULATORS_H

#include "expr/canexpr.h"

class QAggAccumulator : public QAggregateElem {
 public:
  explicit QAggAccumulator(QCanExecElem* instruction) : instruction_(instruction) {}
  // Room for n more distinct values to be added without allocating. ERR_NO_MEMORY.
  virtual DSStatus Reserve(uint32_t /*n*/) { return ERR_NONE; }
  // Gives back the memory of the values held (after a reset).
  virtual void Shrink() {}

 protected:
  // Writes value (the result's size in bytes, or null for a blank) to the result buffer.
  void Publish(const void* value, uint32_t n = 0xFFFFFFFFu);
  const QOperand& Operand() const { return instruction_->left; }

  QCanExecElem* instruction_;
};

#endif  // TABCORE_AGGREGATE_ACCUMULATORS_H
