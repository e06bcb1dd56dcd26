// Compiled canonical expressions: QCanExpr and its instruction stream.
//
// A canonical expression block (see expr/compiler.cpp for its grammar) is compiled once against a
// dataset's field layout into a QCanExecStream: operand elements (fields, constants, lists) and a
// flat list of typed instructions in execution order, each with its own result buffer. The
// evaluator (expr/evaluator.cpp) runs the list against record buffers.
//
// Entry points for the owners of expressions (constraint and filter lists, aggregates):
//   QBuildFieldTable     the compile-time field table from a dataset's descriptors
//   QCreateFilterExpr    compile a filter (bare block), constraint or default (enveloped block)
//   QCreateAggregateExpr compile an aggregate expression
//   QEvaluateFilter      run against a record: 1 passes, 0 fails
//   QEvaluateAggregate   run in add / remove / reset mode
//   QRootValue           the value the expression computed last
//   QFreeCanFilter       destroy (exported, tabcore.h)
//
// An expression is not re-entrant: its result buffers are shared by all runs. Callers run it under
// the dataset's lock.
#ifndef TABCORE_EXPR_CANEXPR_H
#define TABCORE_EXPR_CANEXPR_H

#include <stddef.h>
#include <stdint.h>

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class QPattern;

// Node operator codes (EXPR_OP_*) are in the public header.

// Kinds of filter expression.
constexpr uint32_t QEXPR_FILTER = 0;      // bare block
constexpr uint32_t QEXPR_CONSTRAINT = 1;  // block in a constraint envelope
constexpr uint32_t QEXPR_DEFAULT = 2;     // block in a constraint envelope

// Nesting deeper than this, or a node graph that loops, refuses the block.
constexpr uint32_t kMaxExprDepth = 256;

// One field of the compile-time field table. Offsets are kept at 32 bits so that records larger
// than 64 KB are read where their fields really are.
struct QFieldEntry {
  uint16_t number;  // 1-based
  const char* name;
  uint16_t type;  // low 16 bits of the field type
  uint16_t subType;
  uint32_t width;
  uint32_t decimals;
  uint32_t offset;
  uint32_t length;
  uint32_t nullOffset;
};

// Fills table (fieldCount entries) from a dataset's descriptors. The names stay the descriptors'.
void QBuildFieldTable(const DSFLDDesc* descs, uint32_t fieldCount, QFieldEntry* table);

// Accumulator an aggregate instruction may carry. The evaluator calls it in modes 1 to 3.
class QAggregateElem : public BlockAllocated {
 public:
  virtual ~QAggregateElem() = default;
  virtual void Reset() { count = 0; }
  virtual void Add(const unsigned char* /*record*/) {}
  virtual int Subtract(const unsigned char* /*record*/) { return 0; }
  virtual const void* Value() { return nullptr; }
  uint32_t count = 0;
};

// A reference to a value: *base + offset. A value with a blank indicator is blank when the byte
// at *base + blankOffset is nonzero.
struct QOperand {
  unsigned char** base = nullptr;
  uint32_t offset = 0;
  uint32_t blankOffset = 0;
  bool hasBlank = false;
  uint16_t type = 0;
  uint32_t size = 0;
  uint32_t width = 0;
  uint32_t decimals = 0;

  unsigned char* Value() const { return *base + offset; }
  bool Blank() const { return hasBlank && (*base)[blankOffset] != 0; }
  uint8_t Indicator() const { return hasBlank ? (*base)[blankOffset] : 0; }
};

// One element of a stream: an operand (field, constant, list) or an instruction.
class QCanExecElem : public BlockAllocated {
 public:
  QCanExecElem() = default;
  ~QCanExecElem();
  QCanExecElem(const QCanExecElem&) = delete;
  QCanExecElem& operator=(const QCanExecElem&) = delete;

  int32_t op = 0;     // the node operator it came from (0 for conversions)
  uint16_t code = 0;  // instruction code (expr/instr.h); 0 = operand element
  QAggregateElem* accumulator = nullptr;
  QOperand left, right, third;
  uint16_t argCount = 0;
  // Whether a blank left or right operand makes the result blank (set when the code is chosen).
  bool propagateLeft = false, propagateRight = false;

  // Its own value: what instructions that use this element read.
  QOperand self;
  unsigned char* buffer = nullptr;  // result or constant bytes: self.size + 2
  unsigned char* bufferBase = nullptr;  // the base slot self.base points at (= buffer)

  // String comparison options.
  int32_t caseInsensitive = 0;
  uint32_t partialLength = 0;
  bool partialLeft = false;
  // Membership lists.
  uint32_t listElemSize = 0, listCount = 0;
  uint16_t listType = 0;
  // Function name (own copy).
  char* funcName = nullptr;
  // LIKE: the pattern, made at compile time with room for the longest right operand; compiled
  // once when the right operand is a constant.
  QPattern* pattern = nullptr;
  bool patternFixed = false;
  // The expression's locale (string comparisons).
  uint32_t locale = 0;
};

// Growable list of element pointers; owns its elements. A null slot always follows the last one.
class QSet : public BlockAllocated {
 public:
  QSet() = default;
  ~QSet();
  QSet(const QSet&) = delete;
  QSet& operator=(const QSet&) = delete;
  // Appends, taking ownership; ERR_NO_MEMORY (the element is then destroyed) when room is short.
  DSStatus Append(QCanExecElem* elem);
  void Reset() { cursor = 0; }
  QCanExecElem* Next() { return cursor < count ? items[cursor++] : nullptr; }
  QCanExecElem* Last() const { return count ? items[count - 1] : nullptr; }

  uint16_t capacity = 5;
  uint16_t count = 0;
  QCanExecElem** items = nullptr;
  uint16_t cursor = 0;
};
class QCanExecElemSet : public QSet {};

class QCanExecStream : public BlockAllocated {
 public:
  QCanExecElemSet operands;
  uint32_t locale = 0;
  QCanExecElemSet instructions;
};

class QCanExpr : public BlockAllocated {
 public:
  QCanExpr() = default;
  virtual ~QCanExpr();
  QCanExpr(const QCanExpr&) = delete;
  QCanExpr& operator=(const QCanExpr&) = delete;

  uint32_t locale = 0;
  uint32_t fieldNumber = 0;
  QCanExecStream* stream = nullptr;
  unsigned char** recordSlot = &currentRecord;
  unsigned char* currentRecord = nullptr;
  // What the expression's root node compiled to: an instruction, an operand element, or none
  // (a reserved operator at the root).
  QCanExecElem* root = nullptr;
};

// Filters, constraints and defaults; keeps the constraint's message.
class QCanFilter : public QCanExpr {
 public:
  char message[128] = {};
};
class QCanCalcField : public QCanExpr {};
// An aggregate: its root instruction is the last of its stream.
class QAggregate : public QCanCalcField {
 public:
  QCanExecElem* rootInstruction = nullptr;
};

// Compiles a filter (kind QEXPR_FILTER, bare block) or a constraint or default (enveloped block).
// For enveloped kinds the message (cut to 127 characters) goes to the filter's buffer, and
// fieldNumber / required (may be null) receive the envelope's field number and required flag.
// Answers ERR_NONE with *out set, ERR_INVALID_PARAMETER for a null block or out, ERR_NOT_SUPPORTED
// for a malformed block or an unsupported operator or field, ERR_TYPE_MISMATCH for operand types
// no instruction takes, ERR_NO_MEMORY. On failure *out is null and nothing is kept.
DSStatus QCreateFilterExpr(uint32_t kind, const void* block, uint32_t length, uint32_t fieldCount,
                           const QFieldEntry* fields, uint32_t locale, QCanFilter** out,
                           uint16_t* fieldNumber, int* required);
// Compiles an aggregate expression (bare block) and attaches an accumulator to each of its
// aggregate instructions; statuses as above. Also ERR_NOT_SUPPORTED when the value would not come
// from the records through aggregates: a bare field or constant at the root, no aggregate at all,
// a field read outside every aggregate, or an aggregate inside another's operand.
DSStatus QCreateAggregateExpr(const void* block, uint32_t length, uint32_t fieldCount,
                              const QFieldEntry* fields, uint32_t locale, QAggregate** out);

// Checks the shape of a compiled aggregate and attaches the accumulators (aggregate/): the
// second half of QCreateAggregateExpr. ERR_NOT_SUPPORTED, ERR_NO_MEMORY.
DSStatus QAttachAccumulators(QAggregate* aggregate);

// Runs the expression against record (mode 0): 1 passes, 0 fails. An expression that compiled to
// nothing passes; otherwise its root value passes when it is a BOOL16, not blank, and nonzero
// (a bare field or constant at the root is judged by its own value).
int QEvaluateFilter(QCanExpr* expr, unsigned char* record);
// Runs in mode 1 (add record), 2 (remove record) or 3 (reset accumulators).
void QEvaluateAggregate(QCanExpr* expr, int mode, unsigned char* record);
// The root's value after the last run, or null when it is blank or the expression compiled to
// nothing. Valid until the next run or the expression's end.
const unsigned char* QRootValue(const QCanExpr* expr);

#endif  // TABCORE_EXPR_CANEXPR_H
