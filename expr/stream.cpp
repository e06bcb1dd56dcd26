// Element sets, streams and the lifetime of compiled expressions.
#include <string.h>

#include "expr/canexpr.h"
#include "expr/qpattern.h"

namespace {
constexpr uint16_t kSetStep = 10;
}

QCanExecElem::~QCanExecElem() {
  BlockFree(buffer);
  BlockFree(funcName);
  delete pattern;
  delete accumulator;
}

QSet::~QSet() {
  for (uint16_t i = 0; i < count; ++i) delete items[i];
  BlockFree(items);
}

DSStatus QSet::Append(QCanExecElem* elem) {
  // A null slot always follows the last element: the array grows when the new count would
  // reach the capacity.
  if (items == nullptr || count + 1 >= capacity) {
    uint32_t grown = items == nullptr ? capacity : uint32_t{capacity} + kSetStep;
    if (uint32_t{count} + 1 >= grown) grown = uint32_t{count} + 1 + kSetStep;
    if (grown > 0xFFFF) {
      delete elem;
      return ERR_NO_MEMORY;
    }
    void* more = BlockGrow(items, sizeof(QCanExecElem*) * (items == nullptr ? 0 : capacity),
                           sizeof(QCanExecElem*) * grown);
    if (more == nullptr) {
      delete elem;
      return ERR_NO_MEMORY;
    }
    items = static_cast<QCanExecElem**>(more);
    capacity = static_cast<uint16_t>(grown);
  }
  items[count++] = elem;
  return ERR_NONE;
}

// The stream's members go in reverse order: the instructions first, then the operands.
QCanExpr::~QCanExpr() { delete stream; }

extern "C" DSStatus WINAPI QFreeCanFilter(QCanExpr* expression) {
  delete expression;
  return ERR_NONE;
}
