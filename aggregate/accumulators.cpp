// The accumulators of the aggregate instructions (see accumulators.h), and attaching them to a
// compiled aggregate expression.
#include "aggregate/accumulators.h"

#include <math.h>
#include <string.h>

#include "aggregate/exactsum.h"
#include "expr/bcdext.h"
#include "platform/strings.h"

namespace {

template <typename T>
T Ld(const unsigned char* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

bool IsAggregateOp(int32_t op) { return op >= EXPR_OP_SUM && op <= EXPR_OP_AVG; }

// ---- COUNT

class QAggCount final : public QAggAccumulator {
 public:
  using QAggAccumulator::QAggAccumulator;
  void Reset() override {
    count = 0;
    Show();
  }
  void Add(const unsigned char*) override {
    if (!Operand().Blank()) ++count;
    Show();
  }
  int Subtract(const unsigned char*) override {
    if (!Operand().Blank() && count > 0) --count;
    Show();
    return 0;
  }
  const void* Value() override { return instruction_->buffer; }

 private:
  void Show() {
    const int32_t value = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    Publish(&value);
  }
};

// ---- SUM and AVG

class QAggTotal final : public QAggAccumulator {
 public:
  QAggTotal(QCanExecElem* instruction, bool average) : QAggAccumulator(instruction), average_(average) {
    const uint16_t t = Operand().type;
    kind_ = (t == FLDTYPE_FLOAT || t == FLDTYPE_TIMESTAMP) ? kFloat
            : t == FLDTYPE_BCD                              ? kBcd
                                                            : kInteger;
  }
  void Reset() override {
    count = 0;
    integer_ = 0;
    extended_ = 0;
    exact_.Clear();
    Show();
  }
  void Add(const unsigned char*) override {
    if (!Operand().Blank()) {
      Take(1);
      ++count;
    }
    Show();
  }
  int Subtract(const unsigned char*) override {
    if (!Operand().Blank() && count > 0) {
      Take(-1);
      --count;
    }
    Show();
    return 0;
  }
  const void* Value() override { return count == 0 ? nullptr : instruction_->buffer; }

 private:
  enum Kind { kInteger, kFloat, kBcd };

  void Take(int sign) {
    const unsigned char* v = Operand().Value();
    switch (kind_) {
      case kInteger: {
        const int64_t x = Operand().type == FLDTYPE_INT16 ? Ld<int16_t>(v) : Ld<int32_t>(v);
        integer_ += sign * x;
        break;
      }
      case kFloat: exact_.Take(Ld<double>(v), sign); break;
      case kBcd: extended_ += sign * BcdToExtended(v, Operand().size); break;
    }
  }

  // The total (or the mean) as a long double.
  long double Total() const {
    switch (kind_) {
      case kInteger: return static_cast<long double>(integer_);
      case kFloat: return exact_.Value();
      default: return extended_;
    }
  }

  void Show() {
    if (count == 0) {
      Publish(nullptr);
      return;
    }
    const uint16_t type = instruction_->self.type;
    switch (type) {
      case FLDTYPE_INT32: {  // SUM of INT16
        if (integer_ > INT32_MAX || integer_ < -INT32_MAX) {
          Publish(nullptr);
          return;
        }
        const int32_t v = static_cast<int32_t>(integer_);
        Publish(&v);
        return;
      }
      case FLDTYPE_DATE: {  // AVG of DATE: the mean day, rounded down
        int64_t q = integer_ / static_cast<int64_t>(count);
        if (integer_ % static_cast<int64_t>(count) != 0 && integer_ < 0) --q;
        const int32_t v = static_cast<int32_t>(q);
        Publish(&v);
        return;
      }
      case FLDTYPE_BCD: {  // SUM of BCD
        uint8_t packed[kBcdMaxBytes];
        ExtendedToBcd(extended_, instruction_->self.width, instruction_->self.decimals, packed);
        Publish(packed, sizeof packed);
        return;
      }
      default: {  // FLOAT and TIMESTAMP
        double v = 0;
        if (!average_) {
          v = kind_ == kFloat ? exact_.Value() : static_cast<double>(Total());
        } else if (kind_ == kFloat) {
          v = exact_.Value() / static_cast<double>(count);
        } else {
          v = static_cast<double>(Total() / static_cast<long double>(count));
        }
        Publish(&v);
        return;
      }
    }
  }

  bool average_;
  Kind kind_;
  int64_t integer_ = 0;
  long double extended_ = 0;
  QExactSum exact_;
};

// ---- MIN and MAX

// A treap of the distinct values taking part, each with its count, in a pool of fixed-size nodes
// addressed by number (0 = none); the free nodes form a list through their left links.
class QAggExtreme final : public QAggAccumulator {
 public:
  QAggExtreme(QCanExecElem* instruction, bool maximum)
      : QAggAccumulator(instruction), maximum_(maximum) {
    // Priorities from a seed no host can predict, so that no order of values can build a deep
    // tree; the values shown do not depend on the tree's shape.
    seed_ ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4);
    if (seed_ == 0) seed_ = 2463534242u;
    valueSize_ = Operand().size;
    nodeSize_ = (sizeof(Head) + valueSize_ + 7) / 8 * 8;
  }
  ~QAggExtreme() override { BlockFree(pool_); }

  void Reset() override {
    count = 0;
    root_ = extreme_ = 0;
    // Every node goes back to the free list.
    free_ = 0;
    for (uint32_t n = capacity_; n >= 1; --n) {
      At(n).left = free_;
      free_ = n;
    }
    freeCount_ = capacity_;
    lost_ = false;
    Show();
  }
  void Shrink() override {
    if (root_ != 0) return;
    BlockFree(pool_);
    pool_ = nullptr;
    capacity_ = freeCount_ = free_ = 0;
  }
  DSStatus Reserve(uint32_t n) override {
    if (freeCount_ >= n) return ERR_NONE;
    uint64_t wanted = uint64_t{capacity_} + (n - freeCount_);
    const uint32_t grown = GrownCapacity(capacity_, 16);
    if (grown > wanted) wanted = grown;
    if (wanted >= UINT32_MAX || (wanted + 1) * nodeSize_ > SIZE_MAX / 2) return ERR_NO_MEMORY;
    void* more = BlockGrow(pool_, (size_t{capacity_} + 1) * nodeSize_,
                           static_cast<size_t>(wanted + 1) * nodeSize_);
    if (more == nullptr) return ERR_NO_MEMORY;
    pool_ = static_cast<unsigned char*>(more);
    const uint32_t old = capacity_;
    capacity_ = static_cast<uint32_t>(wanted);
    for (uint32_t node = capacity_; node > old; --node) {
      At(node).left = free_;
      free_ = node;
    }
    freeCount_ += capacity_ - old;
    return ERR_NONE;
  }
  void Add(const unsigned char*) override {
    if (!Operand().Blank() && !lost_) {
      // A record operation reserves a node before it changes anything; should a host callback
      // have spent it meanwhile, the pool grows here, and failing that the value cannot be kept.
      if (freeCount_ == 0 && Reserve(1) != ERR_NONE) {
        lost_ = true;
      } else {
        root_ = Insert(root_, Operand().Value());
        ++count;
        // The node holding the value is the new extreme when it lies beyond the old one.
        if (extreme_ == 0 || (maximum_ ? Compare(ValueOf(placed_), ValueOf(extreme_)) > 0
                                       : Compare(ValueOf(placed_), ValueOf(extreme_)) < 0))
          extreme_ = placed_;
      }
    }
    Show();
  }
  int Subtract(const unsigned char*) override {
    int removed = 0;
    if (!Operand().Blank() && !lost_) {
      root_ = Erase(root_, Operand().Value(), &removed);
      if (removed) --count;
      if (removed == 2) extreme_ = Edge();  // the extreme's last copy left
    }
    Show();
    return removed != 0 ? 1 : 0;
  }
  const void* Value() override { return root_ == 0 || lost_ ? nullptr : instruction_->buffer; }

 private:
  struct Head {
    uint32_t left, right, count, priority;
  };
  Head& At(uint32_t node) { return *reinterpret_cast<Head*>(pool_ + size_t{node} * nodeSize_); }
  unsigned char* ValueOf(uint32_t node) { return pool_ + size_t{node} * nodeSize_ + sizeof(Head); }

  // Below 0, 0 or above 0 as a orders before, with or after b.
  int Compare(const unsigned char* a, const unsigned char* b) const {
    switch (Operand().type) {
      case FLDTYPE_INT16: return Order(Ld<int16_t>(a), Ld<int16_t>(b));
      case FLDTYPE_INT32:
      case FLDTYPE_DATE:
      case FLDTYPE_TIME: return Order(Ld<int32_t>(a), Ld<int32_t>(b));
      case FLDTYPE_BCD:
        return Order(BcdToExtended(a, valueSize_), BcdToExtended(b, valueSize_));
      case FLDTYPE_STRING: {
        const char* x = reinterpret_cast<const char*>(a);
        const char* y = reinterpret_cast<const char*>(b);
        const int r = CompareStringA(instruction_->locale, 0, x, static_cast<int>(strnlen(x, valueSize_)),
                                     y, static_cast<int>(strnlen(y, valueSize_)));
        if (r == CSTR_LESS_THAN) return -1;
        if (r == CSTR_GREATER_THAN) return 1;
        return r == CSTR_EQUAL ? 0 : memcmp(a, b, valueSize_);
      }
      default: {  // FLOAT, TIMESTAMP: NaN after every number
        const double x = Ld<double>(a), y = Ld<double>(b);
        if (isnan(x) || isnan(y)) return isnan(x) - isnan(y);
        return Order(x, y);
      }
    }
  }
  template <typename T>
  static int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }

  uint32_t NextPriority() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
  }

  uint32_t RotateRight(uint32_t t) {
    const uint32_t l = At(t).left;
    At(t).left = At(l).right;
    At(l).right = t;
    return l;
  }
  uint32_t RotateLeft(uint32_t t) {
    const uint32_t r = At(t).right;
    At(t).right = At(r).left;
    At(r).left = t;
    return r;
  }

  uint32_t Insert(uint32_t t, const unsigned char* value) {
    if (t == 0) {
      const uint32_t node = free_;
      free_ = At(node).left;
      --freeCount_;
      At(node) = Head{0, 0, 1, NextPriority()};
      memcpy(ValueOf(node), value, valueSize_);
      placed_ = node;
      return node;
    }
    const int c = Compare(value, ValueOf(t));
    if (c == 0) {
      ++At(t).count;
      placed_ = t;
    } else if (c < 0) {
      const uint32_t l = Insert(At(t).left, value);
      At(t).left = l;
      if (At(l).priority > At(t).priority) t = RotateRight(t);
    } else {
      const uint32_t r = Insert(At(t).right, value);
      At(t).right = r;
      if (At(r).priority > At(t).priority) t = RotateLeft(t);
    }
    return t;
  }

  uint32_t Merge(uint32_t a, uint32_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    if (At(a).priority > At(b).priority) {
      At(a).right = Merge(At(a).right, b);
      return a;
    }
    At(b).left = Merge(a, At(b).left);
    return b;
  }

  uint32_t Erase(uint32_t t, const unsigned char* value, int* removed) {
    if (t == 0) return 0;  // not held: nothing to take out
    const int c = Compare(value, ValueOf(t));
    if (c < 0) {
      At(t).left = Erase(At(t).left, value, removed);
      return t;
    }
    if (c > 0) {
      At(t).right = Erase(At(t).right, value, removed);
      return t;
    }
    *removed = 1;
    if (--At(t).count > 0) return t;
    if (t == extreme_) *removed = 2;
    const uint32_t rest = Merge(At(t).left, At(t).right);
    At(t).left = free_;
    free_ = t;
    ++freeCount_;
    return rest;
  }

  // The leftmost (MIN) or rightmost (MAX) node; 0 for an empty tree.
  uint32_t Edge() {
    uint32_t node = root_;
    while (node != 0) {
      const uint32_t next = maximum_ ? At(node).right : At(node).left;
      if (next == 0) break;
      node = next;
    }
    return node;
  }

  void Show() {
    if (root_ == 0 || lost_ || extreme_ == 0) {
      Publish(nullptr);
      return;
    }
    Publish(ValueOf(extreme_), valueSize_);
  }

  bool maximum_;
  bool lost_ = false;
  uint32_t valueSize_ = 0;
  size_t nodeSize_ = 0;
  unsigned char* pool_ = nullptr;  // node 0 is never used
  uint32_t capacity_ = 0;
  uint32_t free_ = 0;
  uint32_t freeCount_ = 0;
  uint32_t root_ = 0;
  uint32_t extreme_ = 0;  // the node of the least (MIN) or greatest (MAX) value
  uint32_t placed_ = 0;   // the node the last Insert put its value in
  uint32_t seed_ = 2463534242u;
};

// What an operand depends on: the current record outside any aggregate, or an aggregate.
constexpr uint8_t kOnRecord = 1;
constexpr uint8_t kOnAggregate = 2;

}  // namespace

void QAggAccumulator::Publish(const void* value, uint32_t n) {
  unsigned char* out = instruction_->buffer;
  const uint32_t size = instruction_->self.size;
  if (out == nullptr) return;
  if (value == nullptr) {
    memset(out, 0, size);
    out[size] = 1;
    return;
  }
  if (n > size) n = size;
  memcpy(out, value, n);
  memset(out + n, 0, size - n);
  out[size] = 0;
}

DSStatus QAttachAccumulators(QAggregate* aggregate) {
  QCanExecElemSet& list = aggregate->stream->instructions;
  const uint16_t count = list.count;
  // The value must come from the records through aggregates: a bare field or constant, an
  // expression without aggregates, or one reading the current record outside them would show
  // whichever record was taken in or out last.
  if (aggregate->root == nullptr || count == 0 || aggregate->root != list.items[count - 1])
    return ERR_NOT_SUPPORTED;
  uint8_t* depends = static_cast<uint8_t*>(BlockAllocZero(count, 1));
  if (depends == nullptr) return ERR_NO_MEMORY;
  auto dependsOn = [&](const QOperand& q, uint16_t before) -> uint8_t {
    if (q.base == nullptr) return 0;
    if (q.base == aggregate->recordSlot) return kOnRecord;
    for (uint16_t j = 0; j < before; ++j)
      if (q.base == &list.items[j]->bufferBase) return depends[j];
    return 0;  // a constant or list
  };
  DSStatus status = ERR_NONE;
  for (uint16_t i = 0; i < count && status == ERR_NONE; ++i) {
    QCanExecElem* e = list.items[i];
    uint8_t d = static_cast<uint8_t>(dependsOn(e->left, i) | dependsOn(e->right, i) |
                                     dependsOn(e->third, i));
    if (IsAggregateOp(e->op)) {
      if ((d & kOnAggregate) != 0) status = ERR_NOT_SUPPORTED;  // an aggregate of aggregates
      d = kOnAggregate;
    }
    depends[i] = d;
  }
  if (status == ERR_NONE && depends[count - 1] != kOnAggregate) status = ERR_NOT_SUPPORTED;
  BlockFree(depends);

  for (uint16_t i = 0; i < count && status == ERR_NONE; ++i) {
    QCanExecElem* e = list.items[i];
    if (!IsAggregateOp(e->op) || e->buffer == nullptr) continue;
    QAggAccumulator* accumulator = nullptr;
    switch (e->op) {
      case EXPR_OP_COUNT: accumulator = new (std::nothrow) QAggCount(e); break;
      case EXPR_OP_SUM: accumulator = new (std::nothrow) QAggTotal(e, false); break;
      case EXPR_OP_AVG: accumulator = new (std::nothrow) QAggTotal(e, true); break;
      case EXPR_OP_MIN: accumulator = new (std::nothrow) QAggExtreme(e, false); break;
      default: accumulator = new (std::nothrow) QAggExtreme(e, true); break;
    }
    if (accumulator == nullptr) {
      status = ERR_NO_MEMORY;
      break;
    }
    e->accumulator = accumulator;
    accumulator->Reset();
  }
  return status;
}
