// Building canonical expression blocks on the host side.
//
// The library takes filters, constraints, defaults and aggregates as canonical expression blocks
// (a byte block of nodes and literals, with a short envelope for constraints and defaults). This
// header builds them, either node by node with ExprBuilder or from expression text with
// ParseExpression:
//
//   tabcore::ExprBuilder b;
//   auto root = b.Compare(EXPR_OP_GT, b.Field("Qty"), b.Int32(5));
//   std::vector<uint8_t> block;
//   std::string error;
//   b.Finish(root, &block, &error);
//
//   tabcore::ParseResult r = tabcore::ParseExpression("Qty > 5 AND Name LIKE 'A%'");
//   if (!r.ok) puts(r.error.c_str());   // names the position of a syntax error
//
// Text grammar (keywords in any case):
//   expr    := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | compare
//   compare := sum [ (= | <> | != | < | > | <= | >=) sum
//                  | [NOT] LIKE sum | [NOT] IN ( literal {, literal} ) | IS [NOT] (NULL | BLANK) ]
//   sum     := product { (+ | -) product }
//   product := unary { (* | /) unary }
//   unary   := - unary | primary
//   primary := number | 'string' | TRUE | FALSE | DATE 'yyyy-mm-dd' | TIME 'hh:mm:ss[.fff]'
//            | TIMESTAMP 'yyyy-mm-dd hh:mm:ss[.fff]' | name ( [expr {, expr}] ) | name | ( expr )
// SUM, COUNT, MIN, MAX and AVG written in capitals with one operand are the aggregates (for
// AddAggregate); in any other spelling a name followed by ( is a function call.
// A name is letters, digits and underscores, or any text in double quotes or brackets. Whole
// numbers that fit 32 bits are INT32 constants, other numbers FLOAT; '' inside a string is one
// quote. What a block cannot hold is refused with its position, never cut: a string of more than
// 65,534 characters or with a zero byte, a number beyond a float's range, a name of more than 31
// characters, a list of more than 65,535 bytes. Header-only; it needs only the library's date
// and time exports.
//
// A block is checked against the dataset's fields only when the library compiles it (AddFilter,
// LocateWithFilter, AddAggregate, the "KVQ..._X" parameters of AddOptParameter), which copies
// what it keeps: the block may be freed once the call returns. A name no field has, or a BLOB
// field used other than with IS [NOT] BLANK, answers ERR_NOT_SUPPORTED there; operand types no
// operator takes, or an unknown function, ERR_TYPE_MISMATCH. Numbers of different types, and BCD
// values, are compared and computed as doubles.
#ifndef TABCORE_EXPRESSION_H
#define TABCORE_EXPRESSION_H

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tabcore/tabcore.h"

namespace tabcore {


// Assembles one canonical block. Nodes are handles; Finish lays them out with the root at node
// offset 0 and every node before the nodes it refers to, the literals in the same order.
class ExprBuilder {
 public:
  typedef int Node;  // -1 is no node

  // The value of a field of the record, by name (matched without regard to case).
  Node Field(const char* name) {
    NodeDesc d(EXPR_OP_FIELD, 12);
    d.literal = Text(name);
    return Add(d);
  }
  // A constant of any type code with its value bytes as a record holds them. A value of more
  // than kMaxLiteral bytes does not fit a block: Finish then refuses the block.
  Node Constant(uint16_t type, const void* bytes, size_t size) {
    if (!Fits(size, "a constant")) size = 0;
    NodeDesc d(EXPR_OP_CONST, 14);
    d.words[0] = type;
    d.words[1] = static_cast<uint32_t>(size);
    d.literal = std::string(static_cast<const char*>(bytes), size);
    return Add(d);
  }
  // A zero-terminated string constant (the terminator is part of its bytes).
  Node String(const char* s) { return Constant(FLDTYPE_STRING, s, strlen(s) + 1); }
  Node Bool(bool v) { uint16_t x = v ? 1 : 0; return Constant(FLDTYPE_BOOL16, &x, 2); }
  Node Int16(int16_t v) { return Constant(FLDTYPE_INT16, &v, 2); }
  Node Int32(int32_t v) { return Constant(FLDTYPE_INT32, &v, 4); }
  Node Float(double v) { return Constant(FLDTYPE_FLOAT, &v, 8); }
  Node Date(int32_t day) { return Constant(FLDTYPE_DATE, &day, 4); }
  Node Time(int32_t ms) { return Constant(FLDTYPE_TIME, &ms, 4); }
  Node TimeStamp(double ms) { return Constant(FLDTYPE_TIMESTAMP, &ms, 8); }
  Node Bcd(const uint8_t* packed, size_t size) { return Constant(FLDTYPE_BCD, packed, size); }
  Node Bytes(const void* bytes, size_t size) { return Constant(FLDTYPE_BYTES, bytes, size); }

  // IS BLANK, NOT BLANK, NOT, and the aggregates SUM to AVG.
  Node Unary(int32_t op, Node operand) {
    NodeDesc d(op, 10);
    d.children = {operand};
    return Add(d);
  }
  // Plain binary layout (node class 0): arithmetic, AND, OR, and comparisons without string
  // options.
  Node Binary(int32_t op, Node left, Node right) {
    NodeDesc d(op, 12);
    d.children = {left, right};
    return Add(d);
  }
  // Comparison layout (node class 3): case-insensitive string comparison, and a partial length
  // for string equality and inequality, which compares only that many leading characters of the
  // field operand (the left one when it is a field, else the right).
  Node Compare(int32_t op, Node left, Node right, bool caseInsensitive = false,
               uint16_t partialLength = 0) {
    NodeDesc d(op, 16);
    d.nodeClass = 3;
    d.words[0] = caseInsensitive ? 1 : 0;
    d.words[1] = partialLength;
    d.children = {left, right};
    return Add(d);
  }
  // A list of count values of elemSize bytes each (strings: zero-terminated, one after another).
  // A count or a total of more than kMaxLiteral does not fit a block: Finish then refuses it.
  Node List(uint16_t type, uint16_t elemSize, size_t count, const void* bytes, size_t total) {
    if (!Fits(count, "a list's count") || !Fits(total, "a list")) count = total = 0;
    NodeDesc d(EXPR_OP_LIST, 18);
    d.words[0] = type;
    d.words[1] = static_cast<uint32_t>(total);
    d.words[2] = elemSize;
    d.words[3] = static_cast<uint32_t>(count);
    d.literal = std::string(static_cast<const char*>(bytes), total);
    return Add(d);
  }
  // A list of strings; a string holding a zero byte cannot be one of them (Finish refuses).
  Node StringList(const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& s : items) {
      if (s.find('\0') != std::string::npos) Refuse("a string of a list holds a zero byte");
      bytes.append(s.c_str(), s.size() + 1);
    }
    return List(FLDTYPE_STRING, 0, items.size(), bytes.data(), bytes.size());
  }
  // True when value equals an element of list, whose element type must be value's type.
  Node In(Node value, Node list) {
    NodeDesc d(EXPR_OP_IN, 12);
    d.children = {value, list};
    return Add(d);
  }
  // A built-in function with its arguments, linked in a chain: getdate(), trim, triml and trimt
  // (a string, optionally a string whose first character is trimmed instead of blanks), upper,
  // lower, substring (a string, a 1-based start, optionally a length), Year, Month, Day (a date
  // or timestamp), Hour, Min, Sec (a time or timestamp). Names match without regard to case;
  // arguments past the third are not read.
  Node Function(const char* name, const std::vector<Node>& args) {
    Node next = -1;
    for (size_t i = args.size(); i-- > 0;) {
      NodeDesc link(EXPR_OP_LIST_ELEM, 12);
      link.children = {args[i], next};
      next = Add(link);
    }
    NodeDesc d(EXPR_OP_FUNC, 12);
    d.literal = Text(name);
    d.children = {next};
    return Add(d);
  }

  // Literal values and lists have 16-bit sizes: one of at most this many bytes fits a block.
  static constexpr size_t kMaxLiteral = 0xFFFF;

  // The block with root at node offset 0. false (with a message) when the node or literal area
  // outgrows the 16-bit offsets, a value or list given to this builder did not fit, or a handle
  // is not a node of this builder.
  bool Finish(Node root, std::vector<uint8_t>* block, std::string* error) const {
    if (!refused_.empty()) {
      if (error != nullptr) *error = refused_;
      return false;
    }
    std::vector<Node> order;
    std::map<Node, uint32_t> offsets;
    uint32_t nodeBytes = 0;
    if (!Layout(root, &order, &offsets, &nodeBytes, error, 0)) return false;
    std::vector<uint8_t> out(10 + nodeBytes, 0);
    std::string literals;
    std::map<Node, uint32_t> literalAt;
    for (Node n : order) {
      const NodeDesc& d = nodes_[n];
      if (d.op == EXPR_OP_FIELD || d.op == EXPR_OP_CONST || d.op == EXPR_OP_LIST || d.op == EXPR_OP_FUNC) {
        literalAt[n] = static_cast<uint32_t>(literals.size());
        literals += d.literal;
      }
    }
    if (10 + nodeBytes > 0xFFFF || literals.size() > 0xFFFF) {
      if (error != nullptr) *error = "expression too large for a canonical block";
      return false;
    }
    Put16(&out, 6, 10);
    Put16(&out, 8, 10 + nodeBytes);
    for (Node n : order) {
      const NodeDesc& d = nodes_[n];
      size_t at = 10 + offsets[n];
      Put32(&out, at, static_cast<uint32_t>(d.nodeClass));
      Put32(&out, at + 4, static_cast<uint32_t>(d.op));
      auto ref = [&](Node child) { return child < 0 ? 0u : offsets[child]; };
      switch (d.op) {
        case EXPR_OP_FIELD: Put16(&out, at + 10, literalAt[n]); break;
        case EXPR_OP_CONST:
          Put16(&out, at + 8, d.words[0]);
          Put16(&out, at + 10, d.words[1]);
          Put16(&out, at + 12, literalAt[n]);
          break;
        case EXPR_OP_LIST:
          for (int i = 0; i < 4; ++i) Put16(&out, at + 8 + 2 * i, d.words[i]);
          Put16(&out, at + 16, literalAt[n]);
          break;
        case EXPR_OP_FUNC:
          Put16(&out, at + 8, literalAt[n]);
          Put16(&out, at + 10, ref(d.children[0]));
          break;
        default:
          if (d.size == 16) {
            Put16(&out, at + 8, d.words[0]);
            Put16(&out, at + 10, d.words[1]);
            Put16(&out, at + 12, ref(d.children[0]));
            Put16(&out, at + 14, ref(d.children[1]));
          } else {
            for (size_t i = 0; i < d.children.size(); ++i)
              Put16(&out, at + 8 + 2 * i, ref(d.children[i]));
          }
          break;
      }
    }
    out.insert(out.end(), literals.begin(), literals.end());
    *block = out;
    return true;
  }

  // A constraint envelope around block: message (at most 127 characters are kept by the
  // library), the 1-based field number (0 = the record) and the required flag.
  static std::vector<uint8_t> Envelope(const char* message, uint32_t fieldNumber, bool required,
                                       const std::vector<uint8_t>& block) {
    uint32_t length = message != nullptr && *message ? static_cast<uint32_t>(strlen(message) + 1) : 0;
    std::vector<uint8_t> out;
    out.reserve(9 + length + block.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(fieldNumber >> (8 * i)));
    out.push_back(required ? 1 : 0);
    for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(message[i]));
    out.insert(out.end(), block.begin(), block.end());
    return out;
  }

 private:
  struct NodeDesc {
    NodeDesc(int32_t o, uint32_t s) : op(o), size(s) {}
    int32_t nodeClass = 0;
    int32_t op;
    uint32_t size;
    uint32_t words[4] = {0, 0, 0, 0};
    std::vector<Node> children;
    std::string literal;
  };

  static std::string Text(const char* s) { return std::string(s, strlen(s) + 1); }
  // Keeps the first reason a value given to the builder cannot be laid out.
  void Refuse(const std::string& why) {
    if (refused_.empty()) refused_ = why;
  }
  bool Fits(size_t size, const char* what) {
    if (size <= kMaxLiteral) return true;
    Refuse(std::string(what) + " of " + std::to_string(size) + " bytes is larger than the " +
           std::to_string(kMaxLiteral) + " a canonical block can hold");
    return false;
  }
  Node Add(const NodeDesc& d) {
    nodes_.push_back(d);
    return static_cast<Node>(nodes_.size() - 1);
  }
  bool Layout(Node n, std::vector<Node>* order, std::map<Node, uint32_t>* offsets,
              uint32_t* bytes, std::string* error, int depth) const {
    if (n < 0 || static_cast<size_t>(n) >= nodes_.size()) {
      if (error != nullptr) *error = "not a node of this builder";
      return false;
    }
    if (depth > 256) {
      if (error != nullptr) *error = "expression nested more than 256 deep";
      return false;
    }
    if (offsets->count(n) != 0) return true;
    (*offsets)[n] = *bytes;
    *bytes += nodes_[n].size;
    order->push_back(n);
    for (Node c : nodes_[n].children)
      if (c >= 0 && !Layout(c, order, offsets, bytes, error, depth + 1)) return false;
    return true;
  }
  static void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<NodeDesc> nodes_;
  std::string refused_;
};

struct ParseResult {
  bool ok = false;
  std::vector<uint8_t> block;
  std::string error;    // "syntax error at position N: ..." (N counts from 1)
  size_t position = 0;  // 0-based offset of the error in the text
};

namespace detail {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  ParseResult Run() {
    ParseResult r;
    ExprBuilder::Node root = Or(0);
    if (ok_) {
      Space();
      if (p_ < s_.size()) Fail("unexpected text");
    }
    if (ok_) {
      std::string error;
      if (!b_.Finish(root, &r.block, &error)) {
        ok_ = false;
        error_ = error;
      }
    }
    r.ok = ok_;
    r.error = error_;
    r.position = errorAt_;
    return r;
  }

 private:
  typedef ExprBuilder::Node Node;
  static constexpr int kMaxDepth = 1000;  // grammar levels: about 125 nested parentheses

  void Fail(const std::string& what) {
    if (!ok_) return;
    ok_ = false;
    errorAt_ = p_;
    error_ = "syntax error at position " + std::to_string(p_ + 1) + ": " + what;
  }
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  static bool Word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // Consumes the keyword kw (any case) when it stands next as a whole word.
  bool Keyword(const char* kw) {
    Space();
    size_t n = strlen(kw);
    if (p_ + n > s_.size()) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[p_ + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kw[i]) return false;
    }
    if (p_ + n < s_.size() && Word(s_[p_ + n])) return false;
    p_ += n;
    return true;
  }
  bool Symbol(const char* sym) {
    Space();
    size_t n = strlen(sym);
    if (s_.compare(p_, n, sym) != 0) return false;
    p_ += n;
    return true;
  }
  void Expect(const char* sym) {
    if (!Symbol(sym)) Fail(std::string("expected '") + sym + "'");
  }
  bool Deep(int depth) {
    if (depth <= kMaxDepth) return false;
    Fail("expression nested too deeply");
    return true;
  }

  Node Or(int depth) {
    if (Deep(depth)) return -1;
    Node left = And(depth + 1);
    while (ok_ && Keyword("OR")) left = b_.Binary(EXPR_OP_OR, left, And(depth + 1));
    return left;
  }
  Node And(int depth) {
    Node left = Not(depth + 1);
    while (ok_ && Keyword("AND")) left = b_.Binary(EXPR_OP_AND, left, Not(depth + 1));
    return left;
  }
  Node Not(int depth) {
    if (Deep(depth)) return -1;
    if (Keyword("NOT")) return b_.Unary(EXPR_OP_NOT, Not(depth + 1));
    return Comparison(depth + 1);
  }
  Node Comparison(int depth) {
    Node left = Sum(depth + 1);
    if (!ok_) return left;
    static const struct { const char* sym; int32_t op; } kRel[] = {
        {"<>", EXPR_OP_NE}, {"!=", EXPR_OP_NE}, {"<=", EXPR_OP_LE}, {">=", EXPR_OP_GE},
        {"=", EXPR_OP_EQ},  {"<", EXPR_OP_LT},  {">", EXPR_OP_GT}};
    for (const auto& r : kRel)
      if (Symbol(r.sym)) return b_.Compare(r.op, left, Sum(depth + 1));
    size_t mark = p_;
    bool negate = Keyword("NOT");
    Node result = -1;
    if (Keyword("LIKE")) {
      result = b_.Compare(EXPR_OP_LIKE, left, Sum(depth + 1));
    } else if (Keyword("IN")) {
      result = InList(left);
    } else if (negate) {
      p_ = mark;
      Fail("expected LIKE or IN after NOT");
      return -1;
    } else if (Keyword("IS")) {
      bool isNot = Keyword("NOT");
      if (!Keyword("NULL") && !Keyword("BLANK")) Fail("expected NULL");
      return b_.Unary(isNot ? EXPR_OP_NOT_BLANK : EXPR_OP_IS_BLANK, left);
    } else {
      return left;
    }
    return negate ? b_.Unary(EXPR_OP_NOT, result) : result;
  }
  // ( literal, ... ) of one type: strings, whole numbers, or other numbers.
  Node InList(Node value) {
    Expect("(");
    std::string bytes;
    uint16_t type = 0, count = 0, elemSize = 0;
    do {
      Space();
      size_t at = p_;
      uint16_t t = 0;
      std::string v;
      if (p_ < s_.size() && s_[p_] == '\'') {
        t = FLDTYPE_STRING;
        v = Quoted();
        v.push_back('\0');
      } else {
        double d = 0;
        bool whole = false;
        if (!Number(&d, &whole)) {
          Fail("expected a literal in the list");
          return -1;
        }
        if (whole) {
          int32_t i = static_cast<int32_t>(d);
          t = FLDTYPE_INT32;
          v.assign(reinterpret_cast<const char*>(&i), 4);
        } else {
          t = FLDTYPE_FLOAT;
          v.assign(reinterpret_cast<const char*>(&d), 8);
        }
      }
      if (!ok_) return -1;
      if (type != 0 && t != type) {
        p_ = at;
        Fail("list values of different types");
        return -1;
      }
      type = t;
      elemSize = t == FLDTYPE_STRING ? 0 : static_cast<uint16_t>(v.size());
      bytes += v;
      ++count;
    } while (Symbol(","));
    Expect(")");
    if (!ok_) return -1;
    if (bytes.size() > 0xFFFF) {
      Fail("list too long");
      return -1;
    }
    return b_.In(value, b_.List(type, elemSize, count, bytes.data(), static_cast<uint16_t>(bytes.size())));
  }
  Node Sum(int depth) {
    Node left = Product(depth + 1);
    for (;;) {
      if (!ok_) return left;
      if (Symbol("+")) left = b_.Binary(EXPR_OP_ADD, left, Product(depth + 1));
      else if (Symbol("-")) left = b_.Binary(EXPR_OP_SUB, left, Product(depth + 1));
      else return left;
    }
  }
  Node Product(int depth) {
    Node left = Unary(depth + 1);
    for (;;) {
      if (!ok_) return left;
      if (Symbol("*")) left = b_.Binary(EXPR_OP_MUL, left, Unary(depth + 1));
      else if (Symbol("/")) left = b_.Binary(EXPR_OP_DIV, left, Unary(depth + 1));
      else return left;
    }
  }
  Node Unary(int depth) {
    if (Deep(depth)) return -1;
    Space();
    if (p_ < s_.size() && s_[p_] == '-') {
      size_t mark = p_++;
      Space();
      double d = 0;
      bool whole = false;
      if (p_ < s_.size() && (isdigit(s_[p_]) || s_[p_] == '.') && Number(&d, &whole))
        return whole ? b_.Int32(static_cast<int32_t>(-d)) : b_.Float(-d);
      p_ = mark + 1;
      return b_.Binary(EXPR_OP_MUL, Unary(depth + 1), b_.Int32(-1));
    }
    return Primary(depth + 1);
  }
  static bool isdigit(char c) { return c >= '0' && c <= '9'; }
  // A number; whole when it has no point or exponent and fits 32 bits.
  bool Number(double* value, bool* whole) {
    Space();
    size_t start = p_;
    while (p_ < s_.size() && isdigit(s_[p_])) ++p_;
    bool fraction = false;
    if (p_ < s_.size() && s_[p_] == '.') {
      fraction = true;
      ++p_;
      while (p_ < s_.size() && isdigit(s_[p_])) ++p_;
    }
    if (p_ == start || (p_ == start + 1 && fraction)) {
      p_ = start;
      return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      size_t mark = p_++;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ < s_.size() && isdigit(s_[p_])) {
        fraction = true;
        while (p_ < s_.size() && isdigit(s_[p_])) ++p_;
      } else {
        p_ = mark;
      }
    }
    *value = strtod(s_.substr(start, p_ - start).c_str(), nullptr);
    if (*value == HUGE_VAL) {
      p_ = start;
      Fail("a number too large for a float");
      return false;
    }
    *whole = !fraction && *value <= 2147483647.0;
    return true;
  }
  // A quoted string at p_; '' stands for one quote. A string is refused, never cut, when it
  // holds a zero byte or is longer than a block's literal can be (with its terminator).
  std::string Quoted() {
    const size_t start = p_;
    std::string v;
    ++p_;
    for (;;) {
      if (p_ >= s_.size()) {
        Fail("unterminated string");
        return v;
      }
      char c = s_[p_++];
      if (c == '\'') {
        if (p_ < s_.size() && s_[p_] == '\'') {
          v.push_back('\'');
          ++p_;
          continue;
        }
        break;
      }
      if (c == '\0') {
        --p_;
        Fail("a string cannot hold a zero byte");
        return v;
      }
      v.push_back(c);
    }
    if (v.size() + 1 > ExprBuilder::kMaxLiteral) {
      p_ = start;
      Fail("a string of " + std::to_string(v.size()) + " characters is longer than the " +
           std::to_string(ExprBuilder::kMaxLiteral - 1) + " a block can hold");
    }
    return v;
  }
  // Reads up to n digits as a number; false when there are none.
  bool Digits(const std::string& t, size_t* i, size_t n, int* out) {
    size_t start = *i;
    *out = 0;
    while (*i < t.size() && *i - start < n && isdigit(t[*i])) *out = *out * 10 + (t[(*i)++] - '0');
    return *i > start;
  }
  bool ParseDate(const std::string& t, size_t* i, int32_t* date) {
    int y = 0, m = 0, d = 0;
    if (!Digits(t, i, 5, &y) || *i >= t.size() || t[(*i)++] != '-' || !Digits(t, i, 2, &m) ||
        *i >= t.size() || t[(*i)++] != '-' || !Digits(t, i, 2, &d))
      return false;
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1 || y > 32767) return false;
    *date = LsDateEncode(static_cast<uint16_t>(m), static_cast<uint16_t>(d), static_cast<int16_t>(y));
    return true;
  }
  bool ParseTime(const std::string& t, size_t* i, int32_t* time) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!Digits(t, i, 2, &h) || *i >= t.size() || t[(*i)++] != ':' || !Digits(t, i, 2, &m) ||
        *i >= t.size() || t[(*i)++] != ':' || !Digits(t, i, 2, &sec))
      return false;
    if (*i < t.size() && t[*i] == '.') {
      ++*i;
      size_t start = *i;
      if (!Digits(t, i, 3, &ms)) return false;
      for (size_t k = *i - start; k < 3; ++k) ms *= 10;
    }
    if (sec > 59) return false;
    return LsTimeEncode(static_cast<uint16_t>(h), static_cast<uint16_t>(m),
                        static_cast<uint16_t>(sec * 1000 + ms), time) == ERR_NONE;
  }
  Node DateTimeLiteral(int kind) {  // 0 DATE, 1 TIME, 2 TIMESTAMP
    Space();
    size_t at = p_;
    if (p_ >= s_.size() || s_[p_] != '\'') {
      Fail("expected a quoted date or time");
      return -1;
    }
    std::string t = Quoted();
    if (!ok_) return -1;
    size_t i = 0;
    int32_t date = 0, time = 0;
    bool good = true;
    if (kind != 1) good = ParseDate(t, &i, &date);
    if (good && kind == 2) good = i < t.size() && t[i++] == ' ';
    if (good && kind != 0) good = ParseTime(t, &i, &time);
    if (!good || i != t.size()) {
      p_ = at;
      Fail(kind == 0 ? "expected 'yyyy-mm-dd'" : kind == 1 ? "expected 'hh:mm:ss'"
                                                         : "expected 'yyyy-mm-dd hh:mm:ss'");
      return -1;
    }
    if (kind == 0) return b_.Date(date);
    if (kind == 1) return b_.Time(time);
    double ts = 0;
    LsTimeStampEncode(date, time, &ts);
    return b_.TimeStamp(ts);
  }
  Node Primary(int depth) {
    Space();
    if (p_ >= s_.size()) {
      Fail("expected an operand");
      return -1;
    }
    char c = s_[p_];
    if (c == '(') {
      ++p_;
      Node inner = Or(depth + 1);
      Expect(")");
      return inner;
    }
    if (c == '\'') {
      std::string v = Quoted();
      return ok_ ? b_.String(v.c_str()) : -1;
    }
    if (isdigit(c) || c == '.') {
      double d = 0;
      bool whole = false;
      if (!Number(&d, &whole)) {
        Fail("expected a number");
        return -1;
      }
      return whole ? b_.Int32(static_cast<int32_t>(d)) : b_.Float(d);
    }
    if (Keyword("TRUE")) return b_.Bool(true);
    if (Keyword("FALSE")) return b_.Bool(false);
    // DATE, TIME and TIMESTAMP start a literal only before a quote; otherwise they are names.
    static const char* const kDateTime[] = {"DATE", "TIME", "TIMESTAMP"};
    for (int kind = 2; kind >= 0; --kind) {
      size_t mark = p_;
      if (Keyword(kDateTime[kind])) {
        Space();
        if (p_ < s_.size() && s_[p_] == '\'') return DateTimeLiteral(kind);
        p_ = mark;
      }
    }
    std::string name;
    const size_t nameAt = p_;
    if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      size_t end = s_.find(close, p_ + 1);
      if (end == std::string::npos) {
        Fail("unterminated name");
        return -1;
      }
      name = s_.substr(p_ + 1, end - p_ - 1);
      p_ = end + 1;
    } else if (Word(c)) {
      size_t start = p_;
      while (p_ < s_.size() && Word(s_[p_])) ++p_;
      name = s_.substr(start, p_ - start);
    } else {
      Fail("expected an operand");
      return -1;
    }
    if (name.empty() || name.size() >= DS_NAME_LENGTH || name.find('\0') != std::string::npos) {
      p_ = nameAt;
      Fail("a name has 1 to 31 characters");
      return -1;
    }
    if (Symbol("(")) {
      std::vector<Node> args;
      if (!Symbol(")")) {
        do args.push_back(Or(depth + 1));
        while (ok_ && Symbol(","));
        Expect(")");
      }
      if (!ok_) return -1;
      // The aggregates, in capitals and with one operand; any other spelling is a function call,
      // so that Min(t) stays the minutes of a time.
      static const struct { const char* name; int32_t op; } kAggregates[] = {
          {"SUM", EXPR_OP_SUM}, {"COUNT", EXPR_OP_COUNT}, {"MIN", EXPR_OP_MIN},
          {"MAX", EXPR_OP_MAX}, {"AVG", EXPR_OP_AVG}};
      for (const auto& a : kAggregates)
        if (args.size() == 1 && name == a.name) return b_.Unary(a.op, args[0]);
      return b_.Function(name.c_str(), args);
    }
    return b_.Field(name.c_str());
  }

  std::string s_;
  size_t p_ = 0;
  bool ok_ = true;
  std::string error_;
  size_t errorAt_ = 0;
  ExprBuilder b_;
};

}  // namespace detail

// Parses expression text into a canonical block (see the grammar above).
inline ParseResult ParseExpression(const std::string& text) { return detail::Parser(text).Run(); }

}  // namespace tabcore

#endif  // TABCORE_EXPRESSION_H
