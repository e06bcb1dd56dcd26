// The expression compiler: canonical blocks to instruction streams.
//
// Canonical block (all numbers little-endian and unaligned; offsets unsigned 16-bit):
//   header    +0 three words not interpreted, +6 nodeStart, +8 literalStart
//   node      +0 int32 nodeClass, +4 int32 op, then by layout (refs relative to nodeStart for
//             nodes, to literalStart for literals):
//     unary       1, 2, 9, 15          +8 operand                                        10 bytes
//     binary      3-8, 10, 11, 16-19, 30, 37 (nodeClass != 3)  +8 left, +10 right        12
//     comparison  the same with nodeClass 3: +8 caseInsensitive (int16), +10 partialLength,
//                 +12 left, +14 right                                                     16
//     field       13                   +10 literal: zero-terminated name                12
//     constant    14                   +8 type, +10 size, +12 literal: value bytes       14
//     aggregate   22-26                +8 operand                                        10
//     membership  31                   +8 value, +10 list node                           12
//     list        32                   +8 element type, +10 total size, +12 element size,
//                                      +14 count, +16 literal: list bytes                18
//     function    35                   +8 literal: zero-terminated name, +10 first link   12
//     argument    36                   +8 value, +10 next link (0 = last)                12
//   The root is the node at node offset 0.
// Constraint envelope (constraints and defaults): +0 uint32 messageLength, +4 uint32 fieldNumber
// (low 16 bits count), +8 requiredFlag byte, +9 message, then the block.
//
// The block comes from outside: every read is bounded by the block's length; a node or literal
// reference past its end, a name without its zero, a list whose sizes do not fit its bytes, a
// constant too short for its type, nesting deeper than kMaxExprDepth (a loop included) and node
// graphs that would take more visits than the block's size allows (shared subtrees multiplied)
// are refused with ERR_NOT_SUPPORTED, and so is a block whose results would need more than
// kMaxExprBytes of buffers.
#include <string.h>

#include "expr/canexpr.h"
#include "expr/bcdext.h"
#include "expr/instr.h"
#include "expr/qpattern.h"
#include "platform/strings.h"

namespace {

// Bytes of result and constant buffers one expression may hold.
constexpr uint64_t kMaxExprBytes = 16u << 20;

uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsNumeric(uint16_t t) {
  return t == FLDTYPE_INT16 || t == FLDTYPE_INT32 || t == FLDTYPE_FLOAT || t == FLDTYPE_BCD;
}
bool IsDateTime(uint16_t t) {
  return t == FLDTYPE_DATE || t == FLDTYPE_TIME || t == FLDTYPE_TIMESTAMP;
}
bool IsBinary(int32_t op) {
  return (op >= EXPR_OP_EQ && op <= EXPR_OP_LE) || op == EXPR_OP_AND || op == EXPR_OP_OR ||
         (op >= EXPR_OP_ADD && op <= EXPR_OP_DIV) || op == EXPR_OP_LIKE || op == EXPR_OP_ASSIGN;
}

// Bytes a value of the type takes, given a declared size n.
uint32_t SizeRule(uint16_t type, uint32_t n) {
  switch (type) {
    case FLDTYPE_STRING: return n + 1;
    case FLDTYPE_DATE: return 4;
    case FLDTYPE_BOOL16: return 2;
    case FLDTYPE_INT16: return 2;
    case FLDTYPE_INT32: return 4;
    case FLDTYPE_FLOAT: return 8;
    case FLDTYPE_BCD: return kBcdMaxBytes;
    case FLDTYPE_TIME: return 4;
    case FLDTYPE_TIMESTAMP: return 8;
    case FLDTYPE_UINT16: return 2;
    case FLDTYPE_UINT32: return 4;
    case FLDTYPE_FLOAT10: return 10;
    case FLDTYPE_VARBYTES: return n + 2;
    default: return n;  // FLDTYPE_BYTES and what no rule names
  }
}

// The least bytes a constant of the type must carry so that instructions read only its own.
uint32_t MinimumSize(uint16_t type) {
  switch (type) {
    case FLDTYPE_BOOL16:
    case FLDTYPE_INT16: return 2;
    case FLDTYPE_DATE:
    case FLDTYPE_INT32:
    case FLDTYPE_TIME: return 4;
    case FLDTYPE_FLOAT:
    case FLDTYPE_TIMESTAMP: return 8;
    default: return 0;
  }
}

// Names compare as the system's single-character upper-casing makes them.
char Upper(char c) {
  uintptr_t v = reinterpret_cast<uintptr_t>(
      CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(c)))));
  return static_cast<char>(v & 0xFF);
}
bool NamesEqual(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

struct Function {
  const char* name;
  uint16_t code;  // for the date parts: the DATE (or TIME) variant; the TIMESTAMP one is +3
};
const Function kFunctions[] = {
    {"getdate", F_GETDATE},  {"trim", F_TRIM},       {"triml", F_TRIML},   {"trimt", F_TRIMT},
    {"upper", F_UPPER},      {"lower", F_LOWER},     {"substring", F_SUBSTR2},
    {"Year", F_YEAR_DATE},   {"Month", F_MONTH_DATE}, {"Day", F_DAY_DATE},
    {"Hour", F_HOUR_TIME},   {"Min", F_MIN_TIME},    {"Sec", F_SEC_TIME},
};

class Compiler {
 public:
  Compiler(QCanExpr* expr, const uint8_t* block, uint32_t length, uint32_t fieldCount,
           const QFieldEntry* fields)
      : expr_(expr), block_(block), length_(length), fieldCount_(fieldCount), fields_(fields) {
    budget_ = length / 4 + 16;
    if (budget_ > 20000) budget_ = 20000;
  }

  DSStatus Run() {
    if (length_ < 10) return ERR_NOT_SUPPORTED;
    nodeStart_ = Rd16(block_ + 6);
    literalStart_ = Rd16(block_ + 8);
    QCanExecElem* root = nullptr;
    DSStatus status = Compile(0, 0, false, true, &root);
    if (status == ERR_NONE) expr_->root = root;
    return status;
  }

 private:
  QCanExecStream* stream() { return expr_->stream; }

  // The node at ref, when size bytes of it lie inside the block.
  const uint8_t* Node(uint32_t ref, uint32_t size) const {
    uint64_t at = uint64_t{nodeStart_} + ref;
    if (at + size > length_) return nullptr;
    return block_ + at;
  }
  const uint8_t* Literal(uint32_t ref, uint32_t size) const {
    uint64_t at = uint64_t{literalStart_} + ref;
    if (at + size > length_) return nullptr;
    return block_ + at;
  }
  // A zero-terminated name at literal ref; null when its zero is not inside the block.
  const char* Name(uint32_t ref, size_t* nameLength) const {
    const uint8_t* p = Literal(ref, 1);
    if (p == nullptr) return nullptr;
    size_t room = length_ - static_cast<size_t>(p - block_);
    const void* zero = memchr(p, 0, room);
    if (zero == nullptr) return nullptr;
    *nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
    return reinterpret_cast<const char*>(p);
  }

  bool Spend(uint64_t bytes) {
    if (bytes > bytesLeft_) return false;
    bytesLeft_ -= bytes;
    return true;
  }

  DSStatus NewElem(QCanExecElem** out) {
    *out = new (std::nothrow) QCanExecElem;
    if (*out == nullptr) return ERR_NO_MEMORY;
    (*out)->locale = expr_->locale;
    return ERR_NONE;
  }
  // Gives elem a zeroed buffer of size + 2 bytes and makes its own reference point there.
  // All buffers of one expression share a byte budget, so that a block cannot make string
  // results grow (concatenation doubles them at each level) into a huge allocation.
  DSStatus GiveBuffer(QCanExecElem* e, uint32_t size, bool hasBlank) {
    if (!Spend(uint64_t{size} + 2)) return ERR_NOT_SUPPORTED;
    e->buffer = static_cast<unsigned char*>(BlockAllocZero(size_t{size} + 2, 1));
    if (e->buffer == nullptr) return ERR_NO_MEMORY;
    e->bufferBase = e->buffer;
    e->self.base = &e->bufferBase;
    e->self.offset = 0;
    e->self.size = size;
    e->self.hasBlank = hasBlank;
    e->self.blankOffset = size;
    return ERR_NONE;
  }

  // Compiles the node at ref. *out is the element whose value the node stands for, or null for
  // a reserved operator (allowed only at the root).
  DSStatus Compile(uint32_t ref, uint32_t depth, bool blobAllowed, bool isRoot,
                   QCanExecElem** out, int32_t* opOut = nullptr) {
    *out = nullptr;
    if (depth > kMaxExprDepth || budget_ == 0) return ERR_NOT_SUPPORTED;
    --budget_;
    const uint8_t* node = Node(ref, 8);
    if (node == nullptr) return ERR_NOT_SUPPORTED;
    int32_t nodeClass = static_cast<int32_t>(Rd32(node));
    int32_t op = static_cast<int32_t>(Rd32(node + 4));
    if (opOut != nullptr) *opOut = op;
    switch (op) {
      case EXPR_OP_FIELD: return CompileField(ref, blobAllowed, out);
      case EXPR_OP_CONST: return CompileConstant(ref, out);
      case EXPR_OP_LIST:
        if (!isRoot) return ERR_NOT_SUPPORTED;  // only as the list of a membership test
        return CompileList(ref, out);
      case EXPR_OP_LIST_ELEM: {
        const uint8_t* n = Node(ref, 12);
        if (n == nullptr) return ERR_NOT_SUPPORTED;
        return Compile(Rd16(n + 8), depth + 1, blobAllowed, false, out);
      }
      case EXPR_OP_IS_BLANK:
      case EXPR_OP_NOT_BLANK:
      case EXPR_OP_NOT:
      case EXPR_OP_SUM:
      case EXPR_OP_COUNT:
      case EXPR_OP_MIN:
      case EXPR_OP_MAX:
      case EXPR_OP_AVG:
        return CompileUnary(ref, op, depth, out);
      case EXPR_OP_IN: return CompileMembership(ref, depth, out);
      case EXPR_OP_FUNC: return CompileFunction(ref, depth, out);
      case 15:
      case 20:
      case 21:
        return ERR_NOT_SUPPORTED;
      default:
        if (IsBinary(op)) return CompileBinary(ref, nodeClass, op, depth, out);
        // Reserved operators produce nothing: at the root the expression is empty; as an
        // operand there would be nothing to operate on.
        return isRoot ? ERR_NONE : ERR_NOT_SUPPORTED;
    }
  }

  DSStatus CompileField(uint32_t ref, bool blobAllowed, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 12);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    size_t nameLength = 0;
    const char* name = Name(Rd16(n + 10), &nameLength);
    if (name == nullptr) return ERR_NOT_SUPPORTED;
    const QFieldEntry* field = nullptr;
    for (uint32_t i = 0; i < fieldCount_ && field == nullptr; ++i) {
      const char* fieldName = fields_[i].name != nullptr ? fields_[i].name : "";
      if (NamesEqual(name, nameLength, fieldName, strnlen(fieldName, DS_NAME_LENGTH)))
        field = &fields_[i];
    }
    if (field == nullptr) return ERR_NOT_SUPPORTED;
    if (field->type == FLDTYPE_BLOB && !blobAllowed) return ERR_NOT_SUPPORTED;
    QCanExecElem* e = nullptr;
    DSStatus status = NewElem(&e);
    if (status != ERR_NONE) return status;
    e->op = EXPR_OP_FIELD;
    e->self.base = expr_->recordSlot;
    e->self.offset = field->offset;
    e->self.blankOffset = field->nullOffset;
    e->self.hasBlank = true;
    e->self.type = field->type;
    e->self.size = field->length;
    e->self.width = field->width;
    e->self.decimals = field->decimals;
    return AddOperand(e, out);
  }

  DSStatus CompileConstant(uint32_t ref, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 14);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    uint16_t type = Rd16(n + 8);
    uint32_t size = Rd16(n + 10);
    const uint8_t* value = Literal(Rd16(n + 12), size);
    if (value == nullptr || size < MinimumSize(type)) return ERR_NOT_SUPPORTED;
    QCanExecElem* e = nullptr;
    DSStatus status = NewElem(&e);
    if (status != ERR_NONE) return status;
    e->op = EXPR_OP_CONST;
    uint32_t elemSize = type == FLDTYPE_STRING ? size + 1 : size;
    status = GiveBuffer(e, elemSize, false);
    if (status != ERR_NONE) {
      delete e;
      return status;
    }
    memcpy(e->buffer, value, size);
    e->self.type = type;
    if (type == FLDTYPE_BCD && size >= 2) {
      e->self.width = value[0];
      e->self.decimals = value[1] & 0x3F;
    }
    return AddOperand(e, out);
  }

  DSStatus CompileList(uint32_t ref, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 18);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    uint16_t type = Rd16(n + 8);
    uint32_t total = Rd16(n + 10);
    uint32_t elemSize = Rd16(n + 12);
    uint32_t count = Rd16(n + 14);
    const uint8_t* bytes = Literal(Rd16(n + 16), total);
    if (bytes == nullptr) return ERR_NOT_SUPPORTED;
    if (type == FLDTYPE_STRING) {
      // count strings, each with its zero, inside the list's bytes
      uint32_t at = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const void* zero = at < total ? memchr(bytes + at, 0, total - at) : nullptr;
        if (zero == nullptr) return ERR_NOT_SUPPORTED;
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes) + 1;
      }
    } else if (uint64_t{elemSize} * count > total || (count != 0 && elemSize == 0)) {
      return ERR_NOT_SUPPORTED;
    }
    QCanExecElem* e = nullptr;
    DSStatus status = NewElem(&e);
    if (status != ERR_NONE) return status;
    e->op = EXPR_OP_LIST;
    status = GiveBuffer(e, total, false);
    if (status != ERR_NONE) {
      delete e;
      return status;
    }
    memcpy(e->buffer, bytes, total);
    e->self.type = type;
    e->listType = type;
    e->listElemSize = elemSize;
    e->listCount = count;
    return AddOperand(e, out);
  }

  DSStatus AddOperand(QCanExecElem* e, QCanExecElem** out) {
    DSStatus status = stream()->operands.Append(e);
    if (status == ERR_NONE) *out = e;
    return status;
  }
  DSStatus AddInstruction(QCanExecElem* e, QCanExecElem** out) {
    DSStatus status = stream()->instructions.Append(e);
    if (status == ERR_NONE) *out = e;
    return status;
  }

  // Gives the instruction its result type and buffer and appends it.
  DSStatus Finish(QCanExecElem* e, uint16_t type, uint32_t size, QCanExecElem** out) {
    e->self.type = type;
    // AND, OR and NOT use their operands' computed values whatever their blank marks; the copy
    // takes only its target type from the right; IS BLANK is never blank.
    uint16_t c = e->code;
    e->propagateLeft = e->left.hasBlank && c != L_AND && c != L_OR && c != L_NOT && c != B_IS_BLANK;
    e->propagateRight = e->right.hasBlank && c != L_AND && c != L_OR && c != A_COPY &&
                        c != B_IS_BLANK;
    DSStatus status = GiveBuffer(e, size, true);
    if (status != ERR_NONE) {
      delete e;
      return status;
    }
    return AddInstruction(e, out);
  }

  // An operand converted to type by an instruction of its own (appended at once); the operand
  // itself when it has that type already, except for BCD.
  DSStatus Convert(QOperand* operand, uint16_t to) {
    uint16_t from = operand->type;
    if (from == to && to != FLDTYPE_BCD) return ERR_NONE;
    uint16_t code = I_NONE;
    bool integral = from == FLDTYPE_INT16 || from == FLDTYPE_INT32;
    switch (to) {
      case FLDTYPE_FLOAT:
        code = from == FLDTYPE_INT16 ? CVT_I16_F : from == FLDTYPE_INT32 ? CVT_I32_F
               : from == FLDTYPE_BCD ? CVT_BCD_F : I_NONE;
        break;
      case FLDTYPE_INT32:
        code = from == FLDTYPE_FLOAT ? CVT_F_I32 : from == FLDTYPE_INT16 ? CVT_I16_I32
               : from == FLDTYPE_BCD ? CVT_BCD_I32 : I_NONE;
        break;
      case FLDTYPE_INT16:
        code = from == FLDTYPE_FLOAT ? CVT_F_I16 : from == FLDTYPE_INT32 ? CVT_I32_I16
               : from == FLDTYPE_BCD ? CVT_BCD_I16 : I_NONE;
        break;
      case FLDTYPE_BCD:
        code = from == FLDTYPE_FLOAT ? CVT_F_BCD : integral ? CVT_INT_BCD
               : from == FLDTYPE_BCD ? CVT_BCD_BCD : I_NONE;
        break;
      case FLDTYPE_TIMESTAMP:
        code = from == FLDTYPE_DATE ? CVT_DATE_TS : from == FLDTYPE_TIME ? CVT_TIME_TS : I_NONE;
        break;
      case FLDTYPE_TIME: code = from == FLDTYPE_TIMESTAMP ? CVT_TS_TIME : I_NONE; break;
      case FLDTYPE_DATE: code = from == FLDTYPE_TIMESTAMP ? CVT_TS_DATE : I_NONE; break;
      default: break;
    }
    if (code == I_NONE) return ERR_TYPE_MISMATCH;
    QCanExecElem* e = nullptr;
    DSStatus status = NewElem(&e);
    if (status != ERR_NONE) return status;
    e->code = code;
    e->left = *operand;
    QCanExecElem* made = nullptr;
    status = Finish(e, to, SizeRule(to, operand->size), &made);
    if (status != ERR_NONE) return status;
    *operand = made->self;
    return ERR_NONE;
  }

  DSStatus CompileUnary(uint32_t ref, int32_t op, uint32_t depth, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 10);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    bool blankTest = op == EXPR_OP_IS_BLANK || op == EXPR_OP_NOT_BLANK;
    QCanExecElem* operand = nullptr;
    DSStatus status = Compile(Rd16(n + 8), depth + 1, blankTest, false, &operand);
    if (status != ERR_NONE) return status;
    QCanExecElem* e = nullptr;
    if ((status = NewElem(&e)) != ERR_NONE) return status;
    e->op = op;
    e->left = operand->self;
    uint16_t t = e->left.type;
    if (blankTest) {
      e->code = op == EXPR_OP_IS_BLANK ? B_IS_BLANK : B_NOT_BLANK;
      return Finish(e, FLDTYPE_BOOL16, 2, out);
    }
    if (op == EXPR_OP_NOT) {
      if (t != FLDTYPE_BOOL16) return Refuse(e, ERR_TYPE_MISMATCH);
      e->code = L_NOT;
      return Finish(e, FLDTYPE_BOOL16, 2, out);
    }
    bool admitted = false;
    switch (op) {
      case EXPR_OP_SUM: admitted = IsNumeric(t); break;
      case EXPR_OP_COUNT:
        admitted = t == FLDTYPE_STRING || t == FLDTYPE_BLOB || t == FLDTYPE_BOOL16 ||
                   IsNumeric(t) || IsDateTime(t) || t == 17 || t == 18;
        break;
      case EXPR_OP_MIN:
      case EXPR_OP_MAX: admitted = t == FLDTYPE_STRING || IsNumeric(t) || IsDateTime(t); break;
      default:  // EXPR_OP_AVG
        admitted = IsNumeric(t) || t == FLDTYPE_DATE || t == FLDTYPE_TIMESTAMP;
        break;
    }
    if (!admitted) return Refuse(e, ERR_TYPE_MISMATCH);
    e->code = I_NONE;  // the value comes from an accumulator (aggregate/accumulators.h)
    uint16_t type = t;
    uint32_t size = t == FLDTYPE_STRING ? e->left.size : SizeRule(t, e->left.size);
    if (op == EXPR_OP_COUNT) {
      type = FLDTYPE_INT32;
    } else if (op == EXPR_OP_SUM && t == FLDTYPE_INT16) {
      type = FLDTYPE_INT32;
    } else if ((op == EXPR_OP_SUM && t == FLDTYPE_INT32) || (op == EXPR_OP_AVG && IsNumeric(t))) {
      type = FLDTYPE_FLOAT;
    } else if (t == FLDTYPE_BCD) {
      // MIN and MAX keep the operand's precision and scale; a sum has room for 10 more digits.
      // An operand without them (a conversion's result) has 32 digits with 15 decimals.
      uint32_t precision = e->left.width, scale = e->left.decimals;
      if (precision == 0) {
        precision = 32;
        scale = 15;
      }
      if (op == EXPR_OP_SUM) precision += 10;
      if (precision > 64) precision = 64;
      e->self.width = precision;
      e->self.decimals = scale > precision ? precision : scale;
    }
    if (type != t) size = SizeRule(type, 0);
    return Finish(e, type, size, out);
  }

  static DSStatus Refuse(QCanExecElem* e, DSStatus status) {
    delete e;
    return status;
  }

  DSStatus CompileBinary(uint32_t ref, int32_t nodeClass, int32_t op, uint32_t depth,
                         QCanExecElem** out) {
    bool comparison = nodeClass == EXPR_NODE_COMPARE;
    const uint8_t* n = Node(ref, comparison ? 16 : 12);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    uint32_t leftRef = Rd16(n + (comparison ? 12 : 8));
    uint32_t rightRef = Rd16(n + (comparison ? 14 : 10));
    QCanExecElem* l = nullptr;
    QCanExecElem* r = nullptr;
    int32_t leftOp = 0;
    DSStatus status = Compile(leftRef, depth + 1, false, false, &l, &leftOp);
    if (status != ERR_NONE) return status;
    if ((status = Compile(rightRef, depth + 1, false, false, &r)) != ERR_NONE) return status;
    QOperand left = l->self, right = r->self;
    // Implicit conversions.
    uint16_t lt = left.type, rt = right.type;
    if (IsNumeric(lt) && IsNumeric(rt) && (lt != rt || lt == FLDTYPE_BCD)) {
      if (op == EXPR_OP_ASSIGN) {
        status = Convert(&left, rt);
      } else {
        status = Convert(&left, FLDTYPE_FLOAT);
        if (status == ERR_NONE) status = Convert(&right, FLDTYPE_FLOAT);
      }
    } else if (IsDateTime(lt) && IsDateTime(rt) && lt != rt) {
      if (op == EXPR_OP_ASSIGN) {
        status = Convert(&left, rt);
      } else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_TIME) {
        status = Convert(&left, FLDTYPE_TIME);
      } else if (lt == FLDTYPE_TIME && rt == FLDTYPE_TIMESTAMP) {
        status = Convert(&right, FLDTYPE_TIME);
      } else if (lt == FLDTYPE_DATE && rt == FLDTYPE_TIMESTAMP) {
        status = Convert(&left, FLDTYPE_TIMESTAMP);
      } else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_DATE) {
        status = Convert(&right, FLDTYPE_TIMESTAMP);
      }
    }
    if (status != ERR_NONE) return status;
    QCanExecElem* e = nullptr;
    if ((status = NewElem(&e)) != ERR_NONE) return status;
    e->op = op;
    e->left = left;
    e->right = right;
    if (comparison) {
      e->caseInsensitive = static_cast<int16_t>(Rd16(n + 8));
      e->partialLength = Rd16(n + 10);
      e->partialLeft = leftOp == EXPR_OP_FIELD;
    }
    uint16_t type = 0;
    uint32_t size = 0;
    if (!TypeBinary(e, &type, &size)) return Refuse(e, ERR_TYPE_MISMATCH);
    if (e->code == P_LIKE) {
      // Room for the longest pattern the right operand can hold, so that matching never
      // allocates; a constant pattern is compiled once, here.
      if (!Spend(uint64_t{right.size} * 4 + 16)) return Refuse(e, ERR_NOT_SUPPORTED);
      e->pattern = new (std::nothrow) QPattern;
      if (e->pattern == nullptr || e->pattern->Reserve(right.size) != ERR_NONE)
        return Refuse(e, ERR_NO_MEMORY);
      if (r->op == EXPR_OP_CONST) {
        e->pattern->Compile(reinterpret_cast<const char*>(right.Value()), right.size, '\\');
        e->patternFixed = true;
      }
    }
    return Finish(e, type, size, out);
  }

  // The binary type table: result type, size and instruction code for the operand types.
  static bool TypeBinary(QCanExecElem* e, uint16_t* type, uint32_t* size) {
    uint16_t lt = e->left.type, rt = e->right.type;
    int32_t op = e->op;
    uint16_t code = I_NONE;
    uint16_t result = 0;
    auto same = [&](uint16_t i16, uint16_t i32, uint16_t f) {
      if (lt != rt) return;
      if (lt == FLDTYPE_INT16) code = i16;
      else if (lt == FLDTYPE_INT32) code = i32;
      else if (lt == FLDTYPE_FLOAT) code = f;
      if (code != I_NONE) result = lt;
    };
    switch (op) {
      case EXPR_OP_ADD:
        if (lt == FLDTYPE_STRING && rt == FLDTYPE_STRING) {
          e->code = ADD_STR;
          *type = FLDTYPE_STRING;
          *size = e->left.size + e->right.size;
          return true;
        }
        if (rt == FLDTYPE_FLOAT && lt == FLDTYPE_DATE) code = ADD_DATE_F, result = lt;
        else if (rt == FLDTYPE_FLOAT && lt == FLDTYPE_TIME) code = ADD_TIME_F, result = lt;
        else if (rt == FLDTYPE_FLOAT && lt == FLDTYPE_TIMESTAMP) code = ADD_TS_F, result = lt;
        else if (lt == FLDTYPE_FLOAT && rt == FLDTYPE_DATE) code = ADD_F_DATE, result = rt;
        else if (lt == FLDTYPE_FLOAT && rt == FLDTYPE_TIME) code = ADD_F_TIME, result = rt;
        else if (lt == FLDTYPE_FLOAT && rt == FLDTYPE_TIMESTAMP) code = ADD_F_TS, result = rt;
        else same(ADD_I16, ADD_I32, ADD_F);
        break;
      case EXPR_OP_SUB:
        if (lt == FLDTYPE_DATE && rt == FLDTYPE_INT16) code = SUB_DATE_I16, result = lt;
        else if (lt == FLDTYPE_DATE && rt == FLDTYPE_INT32) code = SUB_DATE_I32, result = lt;
        else if (lt == FLDTYPE_DATE && rt == FLDTYPE_DATE) code = SUB_DATE_DATE, result = FLDTYPE_FLOAT;
        else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_INT16) code = SUB_TS_I16, result = lt;
        else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_INT32) code = SUB_TS_I32, result = lt;
        else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_FLOAT) code = SUB_TS_F, result = lt;
        else if (lt == FLDTYPE_TIMESTAMP && rt == FLDTYPE_TIMESTAMP) code = SUB_TS_TS, result = FLDTYPE_FLOAT;
        else same(SUB_I16, SUB_I32, SUB_F);
        break;
      case EXPR_OP_MUL: same(MUL_I16, MUL_I32, MUL_F); break;
      case EXPR_OP_DIV: same(DIV_I16, DIV_I32, DIV_F); break;
      case EXPR_OP_AND:
      case EXPR_OP_OR:
        if (lt == FLDTYPE_BOOL16 && rt == FLDTYPE_BOOL16) {
          code = op == EXPR_OP_AND ? L_AND : L_OR;
          result = FLDTYPE_BOOL16;
        }
        break;
      case EXPR_OP_LIKE:
        if ((lt == FLDTYPE_STRING || lt == 17 || lt == 18) && rt == FLDTYPE_STRING) {
          code = P_LIKE;
          result = FLDTYPE_BOOL16;
        }
        break;
      case EXPR_OP_ASSIGN:
        if (lt != rt) return false;
        e->code = A_COPY;
        e->self.width = e->right.width;
        e->self.decimals = e->right.decimals;
        *type = lt;
        *size = e->left.size;
        return true;
      default: {  // comparisons
        uint16_t rel = static_cast<uint16_t>(op - EXPR_OP_EQ);
        static_assert(EXPR_OP_NE - EXPR_OP_EQ == REL_NE && EXPR_OP_GT - EXPR_OP_EQ == REL_GT &&
                          EXPR_OP_LT - EXPR_OP_EQ == REL_LT && EXPR_OP_GE - EXPR_OP_EQ == REL_GE &&
                          EXPR_OP_LE - EXPR_OP_EQ == REL_LE,
                      "relations follow the operator codes");
        bool equality = rel <= REL_NE;
        uint16_t base = I_NONE;
        if (lt == rt) {
          switch (lt) {
            case FLDTYPE_STRING: base = CMP_STR; break;
            case FLDTYPE_DATE:
            case FLDTYPE_TIME:
            case FLDTYPE_INT32: base = CMP_I32; break;
            case FLDTYPE_INT16: base = CMP_I16; break;
            case FLDTYPE_FLOAT:
            case FLDTYPE_TIMESTAMP: base = CMP_F; break;
            case FLDTYPE_BOOL16: base = CMP_BOOL; break;
            case FLDTYPE_BYTES: base = equality ? CMP_BYTES : I_NONE; break;
            default: break;
          }
        } else if (equality && lt == FLDTYPE_BOOL16 && rt == FLDTYPE_STRING) {
          base = CMP_BOOL_STR;
        } else if (equality && lt == FLDTYPE_STRING && rt == FLDTYPE_BOOL16) {
          base = CMP_STR_BOOL;
        }
        if (base != I_NONE) {
          code = static_cast<uint16_t>(base + rel);
          result = FLDTYPE_BOOL16;
        }
        break;
      }
    }
    if (code == I_NONE) return false;
    e->code = code;
    *type = result;
    *size = SizeRule(result, e->left.size);
    return true;
  }

  DSStatus CompileMembership(uint32_t ref, uint32_t depth, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 12);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    QCanExecElem* value = nullptr;
    DSStatus status = Compile(Rd16(n + 8), depth + 1, false, false, &value);
    if (status != ERR_NONE) return status;
    const uint8_t* listNode = Node(Rd16(n + 10), 8);
    if (listNode == nullptr || static_cast<int32_t>(Rd32(listNode + 4)) != EXPR_OP_LIST)
      return ERR_NOT_SUPPORTED;
    if (depth + 1 > kMaxExprDepth || budget_ == 0) return ERR_NOT_SUPPORTED;
    --budget_;
    QCanExecElem* list = nullptr;
    if ((status = CompileList(Rd16(n + 10), &list)) != ERR_NONE) return status;
    QCanExecElem* e = nullptr;
    if ((status = NewElem(&e)) != ERR_NONE) return status;
    e->op = EXPR_OP_IN;
    e->left = value->self;
    e->right = list->self;
    e->listType = list->listType;
    e->listElemSize = list->listElemSize;
    e->listCount = list->listCount;
    // The list holds values of the tested value's type; other elements are compared byte for
    // byte with the value's first element-size bytes, which the value must have.
    if (list->listType != e->left.type) return Refuse(e, ERR_TYPE_MISMATCH);
    if (e->left.type == FLDTYPE_STRING) {
      e->code = IN_STR;
    } else if (e->left.type == FLDTYPE_BCD) {
      e->code = IN_BCD;
    } else {
      if (e->listElemSize > e->left.size) return Refuse(e, ERR_TYPE_MISMATCH);
      e->code = IN_BYTES;
    }
    return Finish(e, FLDTYPE_BOOL16, 2, out);
  }

  DSStatus CompileFunction(uint32_t ref, uint32_t depth, QCanExecElem** out) {
    const uint8_t* n = Node(ref, 12);
    if (n == nullptr) return ERR_NOT_SUPPORTED;
    size_t nameLength = 0;
    const char* name = Name(Rd16(n + 8), &nameLength);
    if (name == nullptr) return ERR_NOT_SUPPORTED;
    // Up to three arguments along the chain; links after the third are not read.
    QOperand args[3];
    uint16_t argCount = 0;
    uint32_t link = Rd16(n + 10);
    DSStatus status = ERR_NONE;
    while (link != 0 && argCount < 3) {
      if (depth + 1 > kMaxExprDepth || budget_ == 0) return ERR_NOT_SUPPORTED;
      --budget_;
      const uint8_t* l = Node(link, 12);
      if (l == nullptr || static_cast<int32_t>(Rd32(l + 4)) != EXPR_OP_LIST_ELEM)
        return ERR_NOT_SUPPORTED;
      QCanExecElem* value = nullptr;
      if ((status = Compile(Rd16(l + 8), depth + 2, false, false, &value)) != ERR_NONE)
        return status;
      args[argCount++] = value->self;
      link = Rd16(l + 10);
    }
    const Function* function = nullptr;
    for (const Function& f : kFunctions)
      if (NamesEqual(name, nameLength, f.name, strlen(f.name))) function = &f;
    if (function == nullptr) return ERR_TYPE_MISMATCH;
    uint16_t code = function->code;
    // Arguments: the string functions take a string first (trim's optional second is a string
    // too); substring's positions are numbers, converted to doubles; a date part reads a date,
    // a time part a time, and any other argument as a timestamp, which needs its 8 bytes.
    // Arguments a function does not use are compiled but ignored.
    bool ok = false;
    uint16_t resultType = FLDTYPE_STRING;
    uint32_t resultSize = argCount > 0 ? args[0].size : 0;
    switch (code) {
      case F_GETDATE:
        ok = true;
        resultType = FLDTYPE_TIMESTAMP;
        resultSize = 8;
        break;
      case F_TRIM:
      case F_TRIML:
      case F_TRIMT:
        ok = argCount >= 1 && args[0].type == FLDTYPE_STRING &&
             (argCount < 2 || args[1].type == FLDTYPE_STRING);
        break;
      case F_UPPER:
      case F_LOWER: ok = argCount >= 1 && args[0].type == FLDTYPE_STRING; break;
      case F_SUBSTR2:
        ok = argCount >= 2 && args[0].type == FLDTYPE_STRING;
        for (uint16_t i = 1; ok && i < argCount; ++i) {
          ok = IsNumeric(args[i].type);
          if (ok && (status = Convert(&args[i], FLDTYPE_FLOAT)) != ERR_NONE) return status;
        }
        if (argCount == 3) code = F_SUBSTR3;
        break;
      default: {
        uint16_t own = code <= F_DAY_DATE ? FLDTYPE_DATE : FLDTYPE_TIME;
        ok = argCount >= 1 && (args[0].type == own || args[0].size >= 8);
        if (ok && args[0].type != own) code = static_cast<uint16_t>(code + 3);
        resultType = FLDTYPE_FLOAT;
        resultSize = 8;
        break;
      }
    }
    if (!ok) return ERR_TYPE_MISMATCH;
    QCanExecElem* e = nullptr;
    if ((status = NewElem(&e)) != ERR_NONE) return status;
    e->op = EXPR_OP_FUNC;
    e->code = code;
    e->argCount = argCount;
    if (argCount > 0) e->left = args[0];
    if (argCount > 1) e->right = args[1];
    if (argCount > 2) e->third = args[2];
    e->funcName = static_cast<char*>(BlockAlloc(nameLength + 1));
    if (e->funcName == nullptr) return Refuse(e, ERR_NO_MEMORY);
    memcpy(e->funcName, name, nameLength + 1);
    return Finish(e, resultType, resultSize, out);
  }

  QCanExpr* expr_;
  const uint8_t* block_;
  uint32_t length_;
  uint32_t fieldCount_;
  const QFieldEntry* fields_;
  uint32_t nodeStart_ = 0, literalStart_ = 0;
  uint32_t budget_;
  uint64_t bytesLeft_ = kMaxExprBytes;
};

DSStatus CompileInto(QCanExpr* expr, const uint8_t* block, uint32_t length, uint32_t fieldCount,
                     const QFieldEntry* fields, uint32_t locale) {
  expr->locale = locale;
  expr->stream = new (std::nothrow) QCanExecStream;
  if (expr->stream == nullptr) return ERR_NO_MEMORY;
  expr->stream->locale = locale;
  Compiler compiler(expr, block, length, fieldCount, fields);
  return compiler.Run();
}

}  // namespace

void QBuildFieldTable(const DSFLDDesc* descs, uint32_t fieldCount, QFieldEntry* table) {
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const DSFLDDesc& d = descs[i];
    table[i].number = static_cast<uint16_t>(i + 1);
    table[i].name = d.name;
    table[i].type = static_cast<uint16_t>(d.fieldType & 0xFFFF);
    table[i].subType = static_cast<uint16_t>(d.subType & 0xFFFF);
    table[i].width = d.width;
    table[i].decimals = d.decimals;
    table[i].offset = d.offset;
    table[i].length = d.length;
    table[i].nullOffset = d.nullOffset;
  }
}

DSStatus QCreateFilterExpr(uint32_t kind, const void* block, uint32_t length, uint32_t fieldCount,
                           const QFieldEntry* fields, uint32_t locale, QCanFilter** out,
                           uint16_t* fieldNumber, int* required) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (block == nullptr) return ERR_INVALID_PARAMETER;
  if (fieldCount != 0 && fields == nullptr) return ERR_INVALID_PARAMETER;
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  QCanFilter* filter = new (std::nothrow) QCanFilter;
  if (filter == nullptr) return ERR_NO_MEMORY;
  if (kind != QEXPR_FILTER) {
    // The constraint envelope.
    if (length < 9) {
      delete filter;
      return ERR_NOT_SUPPORTED;
    }
    uint32_t messageLength = Rd32(bytes);
    if (messageLength > length - 9) {
      delete filter;
      return ERR_NOT_SUPPORTED;
    }
    size_t text = strnlen(reinterpret_cast<const char*>(bytes + 9), messageLength);
    if (text > sizeof filter->message - 1) text = sizeof filter->message - 1;
    memcpy(filter->message, bytes + 9, text);
    filter->message[text] = '\0';
    filter->fieldNumber = Rd32(bytes + 4) & 0xFFFF;
    if (fieldNumber != nullptr) *fieldNumber = static_cast<uint16_t>(filter->fieldNumber);
    if (required != nullptr) *required = bytes[8] != 0;
    bytes += 9 + messageLength;
    length -= 9 + messageLength;
  }
  DSStatus status = CompileInto(filter, bytes, length, fieldCount, fields, locale);
  if (status != ERR_NONE) {
    delete filter;
    return status;
  }
  *out = filter;
  return ERR_NONE;
}

DSStatus QCreateAggregateExpr(const void* block, uint32_t length, uint32_t fieldCount,
                              const QFieldEntry* fields, uint32_t locale, QAggregate** out) {
  if (out == nullptr) return ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (block == nullptr || (fieldCount != 0 && fields == nullptr)) return ERR_INVALID_PARAMETER;
  QAggregate* aggregate = new (std::nothrow) QAggregate;
  if (aggregate == nullptr) return ERR_NO_MEMORY;
  DSStatus status = CompileInto(aggregate, static_cast<const uint8_t*>(block), length, fieldCount,
                                fields, locale);
  if (status != ERR_NONE) {
    delete aggregate;
    return status;
  }
  aggregate->rootInstruction = aggregate->stream->instructions.Last();
  status = QAttachAccumulators(aggregate);
  if (status != ERR_NONE) {
    delete aggregate;
    return status;
  }
  *out = aggregate;
  return ERR_NONE;
}
