// The evaluator against a plain interpreter of the same rules: random expression trees over
// every type the layout holds (blanks, edge values, nested operators, conversions, functions),
// built into blocks, compiled, and run over random records; the tree walker decides from the
// tree and the record alone.
#include <ctype.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>

#include "expr_support.h"

namespace {

using exprtest::Expr;
using exprtest::Layout;
using Record = std::vector<unsigned char>;

// Type tags for the generated trees; each value indexes kFldType, kFieldOf and Row::field, so all
// three arrays keep this order, and TCOUNT is the number of tags.
enum T { TB, TI16, TI32, TF, TBCD, TS, TD, TTS, TCOUNT };
const uint16_t kFldType[] = {FLDTYPE_BOOL16, FLDTYPE_INT16, FLDTYPE_INT32, FLDTYPE_FLOAT,
                             FLDTYPE_BCD, FLDTYPE_STRING, FLDTYPE_DATE, FLDTYPE_TIMESTAMP};

// A value in the interpreter. A blank value still carries the numbers or string it holds, because
// AND, OR and NOT read those and ignore the blank flag.
struct V {
  T type = TB;
  bool blank = false;
  // Stays 0 for a blank computed by the interpreter, such as a division by zero.
  int ind = 0;     // a field's blank indicator: 1 blank, 2 unchanged
  int64_t i = 0;   // BOOL16, INT16, INT32, DATE
  double f = 0;    // FLOAT, BCD (as its double), TIMESTAMP
  std::string s;   // STRING
};

// A generated tree node. Its type is what the node yields, which may differ from its operands', as
// in DATE − DATE yielding FLOAT. An NIn node fills both lists with the same count, and Build and
// Eval pick one by the type of its operand.
struct N {
  enum Kind { NField, NConst, NUnary, NBinary, NIn, NFunc };
  N(Kind k, T t) : kind(k), type(t) {}
  Kind kind;
  T type;
  int32_t op = 0;
  std::string name;  // field or function
  V value;           // constant
  std::vector<std::unique_ptr<N>> kids;
  std::vector<int32_t> intList;
  std::vector<std::string> strList;
};
using P = std::unique_ptr<N>;

// The record field read for each type tag; a STRING leaf may also read Code, which RandomRow keeps
// apart in Row::code.
const char* const kFieldOf[] = {"Flag", "Small", "Qty", "Price", "Amount", "Name", "Born", "Stamp"};
const char* const kStrings[] = {"", "a", "ab", "ba", "abc", "cab", "bb"};

// Returns INT64_MIN for anything outside ±2^63 and for NaN, whose comparisons are all false;
// otherwise it truncates toward zero.
int64_t Trunc64(long double v) {
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<int64_t>(v);
}
// Keeps the low 32 or 16 bits as a signed value: Low32(2147483648) is -2147483648, Low16(65536) is
// 0 and Low16(32768) is -32768.
int64_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int64_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Random tree generator driven by a seeded mt19937, so the same seed gives the same trees and
// records.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng(seed) {}
  std::mt19937 rng;
  // Draws from 0 to n−1; n must be positive.
  int R(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  P Leaf(T t) {
    P n(new N(N::NField, t));
    // About one leaf in three becomes a constant, except BCD, whose leaves are always fields
    // because Build has no BCD constant.
    if (R(3) != 0 || t == TBCD) {
      n->name = kFieldOf[t];
      if (t == TS && R(2)) n->name = "Code";
      return n;
    }
    n->kind = N::NConst;
    n->value.type = t;
    static const int64_t ints[] = {0, 1, -1, 2, 7, -7, 100, 32767, -32768, 2147483647, -2147483647, 65536};
    static const double floats[] = {0.0, 0.5, -1.25, 3.0, 1e10, -2.5e-3, 1000.0};
    switch (t) {
      case TB: n->value.i = R(2); break;
      // The same table feeds both integer widths, so 65536 becomes 0 as INT16 but stays 65536 as
      // INT32.
      case TI16: n->value.i = Low16(ints[R(12)]); break;
      case TI32: n->value.i = Low32(ints[R(12)]); break;
      case TF: n->value.f = floats[R(7)]; break;
      case TS: n->value.s = kStrings[R(7)]; break;
      case TD: n->value.i = 730000 + R(1000); break;
      case TTS: n->value.f = (730000.0 + R(1000)) * 86400000.0 + R(86400000); break;
      default: break;
    }
    return n;
  }
  // Takes ownership of the children in order; for binaries the first is the left operand.
  P Make(N::Kind k, T t, int32_t op, std::vector<P> kids) {
    P n(new N(k, t));
    n->op = op;
    for (P& c : kids) n->kids.push_back(std::move(c));
    return n;
  }
  std::vector<P> Two(P a, P b) {
    std::vector<P> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  }
  std::vector<P> One(P a) {
    std::vector<P> v;
    v.push_back(std::move(a));
    return v;
  }
  // A function call node whose name is looked up by the evaluator; its argument count is whatever
  // the caller built.
  P Func(T t, const char* name, std::vector<P> args) {
    P n = Make(N::NFunc, t, EXPR_OP_FUNC, std::move(args));
    n->name = name;
    return n;
  }
  P Float(double f) {
    P n(new N(N::NConst, TF));
    n->value.type = TF;
    n->value.f = f;
    return n;
  }

  // Builds a tree yielding type t. Each level either stops at a leaf, one time in four or when
  // depth is spent, or draws an operator whose operands have depth − 1.
  P Gen_(T t, int depth) {
    if (depth <= 0 || R(4) == 0) return Leaf(t);
    int d = depth - 1;
    switch (t) {
      case TB:
        // EXPR_OP_EQ + R(6) draws one of the six codes that Build and Eval treat as comparisons,
        // because they are at most EXPR_OP_LE.
        switch (R(11)) {
          // TI16 + R(4) yields INT16, INT32, FLOAT or BCD, so numbers of different types are
          // compared.
          case 0: case 1: {
            T a = static_cast<T>(TI16 + R(4)), b = static_cast<T>(TI16 + R(4));
            return Make(N::NBinary, TB, EXPR_OP_EQ + R(6), Two(Gen_(a, d), Gen_(b, d)));
          }
          case 2: return Make(N::NBinary, TB, EXPR_OP_EQ + R(6), Two(Gen_(TS, d), Gen_(TS, d)));
          case 3: {
            T a = R(2) ? TD : TTS, b = R(2) ? TD : TTS;
            return Make(N::NBinary, TB, EXPR_OP_EQ + R(6), Two(Gen_(a, d), Gen_(b, d)));
          }
          case 4: return Make(N::NBinary, TB, R(2) ? EXPR_OP_AND : EXPR_OP_OR, Two(Gen_(TB, d), Gen_(TB, d)));
          case 5: return Make(N::NUnary, TB, EXPR_OP_NOT, One(Gen_(TB, d)));
          // Blankness is tested on an operand of any type, including strings and dates.
          case 6: return Make(N::NUnary, TB, R(2) ? EXPR_OP_IS_BLANK : EXPR_OP_NOT_BLANK,
                              One(Gen_(static_cast<T>(R(TCOUNT)), d)));
          case 7: {
            static const char* const pats[] = {"a%", "%b", "_b%", "%a%", "ab", "", "%", "a_c"};
            P pat(new N(N::NConst, TS));
            pat->value.type = TS;
            pat->value.s = pats[R(8)];
            return Make(N::NBinary, TB, EXPR_OP_LIKE, Two(Gen_(TS, d), std::move(pat)));
          }
          case 8: {
            // Half the time the operand is INT32 and the node reads intList; otherwise it is
            // STRING and reads strList. Integers are drawn from −2 to 6.
            P n = Make(N::NIn, TB, EXPR_OP_IN, One(Gen_(R(2) ? TI32 : TS, d)));
            for (int i = 0, c = 1 + R(3); i < c; ++i) {
              n->intList.push_back(R(9) - 2);
              n->strList.push_back(kStrings[R(7)]);
            }
            return n;
          }
          case 9: {  // a boolean against a TRUE-string
            static const char* const words[] = {"true", "TRUE", "yes", "", "True"};
            P w(new N(N::NConst, TS));
            w->value.type = TS;
            w->value.s = words[R(5)];
            // EQ + R(2) is EQ or NE, with the string on either side, so both of Eval's
            // boolean-versus-string branches are reached.
            return R(2) ? Make(N::NBinary, TB, EXPR_OP_EQ + R(2), Two(Gen_(TB, d), std::move(w)))
                        : Make(N::NBinary, TB, EXPR_OP_EQ + R(2), Two(std::move(w), Gen_(TB, d)));
          }
          default: return Make(N::NBinary, TB, EXPR_OP_EQ + R(6), Two(Gen_(TB, d), Gen_(TB, d)));
        }
      case TI16:
      case TI32:
        // Integer nodes draw ADD, SUB, MUL or DIV over two operands of the node's own width.
        return Make(N::NBinary, t, EXPR_OP_ADD + R(4), Two(Gen_(t, d), Gen_(t, d)));
      case TF:
        switch (R(5)) {
          case 0: {
            T a = static_cast<T>(TI16 + R(4)), b = static_cast<T>(TI16 + R(4));
            // Two operands of one integer type are not allowed under a FLOAT node, so the left
            // becomes FLOAT; two BCD operands stay as drawn.
            if (a == b && a != TBCD) a = TF;
            return Make(N::NBinary, TF, EXPR_OP_ADD + R(4), Two(Gen_(a, d), Gen_(b, d)));
          }
          case 1: {
            static const char* const parts[] = {"Year", "Month", "Day", "Hour", "Min", "Sec"};
            int k = R(6);
            // Time parts of a DATE are possible here and are renamed by FixParts before building.
            return Func(TF, parts[k], One(Gen_(R(2) ? TTS : TD, d)));  // Hour of a DATE: see below
          }
          case 2: return Make(N::NBinary, TF, EXPR_OP_SUB, Two(Gen_(TD, d), Gen_(TD, d)));
          case 3: return Make(N::NBinary, TF, EXPR_OP_SUB, Two(Gen_(TTS, d), Gen_(TTS, d)));
          default: return Make(N::NBinary, TF, EXPR_OP_ADD + R(4), Two(Gen_(TF, d), Gen_(TF, d)));
        }
      case TS:
        switch (R(5)) {
          case 0: return Make(N::NBinary, TS, EXPR_OP_ADD, Two(Gen_(TS, d), Gen_(TS, d)));
          case 1: return Func(TS, R(2) ? "upper" : "lower", One(Gen_(TS, d)));
          case 2: {
            std::vector<P> args = One(Gen_(TS, d));
            if (R(2)) {
              P c(new N(N::NConst, TS));
              c->value.type = TS;
              c->value.s = R(2) ? "a" : "b";
              args.push_back(std::move(c));
            }
            static const char* const trims[] = {"trim", "triml", "trimt"};
            return Func(TS, trims[R(3)], std::move(args));
          }
          default: {
            std::vector<P> args = One(Gen_(TS, d));
            // Start position 0–5 and optional length 0–3, both as FLOAT constants; Eval counts the
            // start from 1, so 0 yields an empty string.
            args.push_back(Float(R(6)));
            if (R(2)) args.push_back(Float(R(4)));
            return Func(TS, "substring", std::move(args));
          }
        }
      case TD:
        // A DATE moves by a FLOAT number of days added or an INT32 number subtracted; a TIMESTAMP
        // may subtract either.
        return R(2) ? Make(N::NBinary, TD, EXPR_OP_ADD, Two(Gen_(TD, d), Gen_(TF, d)))
                    : Make(N::NBinary, TD, EXPR_OP_SUB, Two(Gen_(TD, d), Gen_(TI32, d)));
      case TTS:
        return R(2) ? Make(N::NBinary, TTS, EXPR_OP_ADD, Two(Gen_(TTS, d), Gen_(TF, d)))
                    : Make(N::NBinary, TTS, EXPR_OP_SUB, Two(Gen_(TTS, d), Gen_(R(2) ? TI32 : TF, d)));
      default: return Leaf(t);
    }
  }
};

// Date parts take a DATE or TIMESTAMP, time parts a TIME or TIMESTAMP: the generator gives date
// parts either; a time part of a DATE is swapped for a date part.
void FixParts(N* n) {
  // Children are fixed first; the test checks only the node's first argument, so nested date parts
  // are reached through the recursion.
  for (P& k : n->kids) FixParts(k.get());
  if (n->kind == N::NFunc && (n->name == "Hour" || n->name == "Min" || n->name == "Sec") &&
      n->kids[0]->type == TD)
    n->name = n->name == "Hour" ? "Year" : n->name == "Min" ? "Month" : "Day";
}

// Turns the tree into builder nodes, children before parent, in the same left-to-right order that
// Eval reads.
tabcore::ExprBuilder::Node Build(const N* n, tabcore::ExprBuilder* b) {
  switch (n->kind) {
    case N::NField: return b->Field(n->name.c_str());
    case N::NConst:
      switch (n->type) {
        case TB: return b->Bool(n->value.i != 0);
        case TI16: return b->Int16(static_cast<int16_t>(n->value.i));
        case TI32: return b->Int32(static_cast<int32_t>(n->value.i));
        case TF: return b->Float(n->value.f);
        case TS: return b->String(n->value.s.c_str());
        case TD: return b->Date(static_cast<int32_t>(n->value.i));
        default: return b->TimeStamp(n->value.f);
      }
    case N::NUnary: return b->Unary(n->op, Build(n->kids[0].get(), b));
    case N::NBinary: {
      auto l = Build(n->kids[0].get(), b), r = Build(n->kids[1].get(), b);
      // Codes up to EXPR_OP_LE go to Compare; arithmetic, AND, OR and LIKE go to Binary.
      return n->op <= EXPR_OP_LE ? b->Compare(n->op, l, r) : b->Binary(n->op, l, r);
    }
    case N::NIn: {
      auto v = Build(n->kids[0].get(), b);
      // An integer list has four-byte elements, its count, and a byte size of 4 × count; for 3
      // values that is 12 bytes.
      if (n->kids[0]->type == TI32)
        return b->In(v, b->List(FLDTYPE_INT32, 4, static_cast<uint16_t>(n->intList.size()),
                                n->intList.data(), static_cast<uint16_t>(4 * n->intList.size())));
      return b->In(v, b->StringList(n->strList));
    }
    default: {
      std::vector<tabcore::ExprBuilder::Node> args;
      for (const P& k : n->kids) args.push_back(Build(k.get(), b));
      return b->Function(n->name.c_str(), args);
    }
  }
}

// Prints a tree for failure messages: strings quoted, FLOAT and TIMESTAMP constants followed by f,
// other constants followed by t and the tag number, and inner nodes as a name or op code with
// their children.
std::string Dump(const N* n) {
  std::string s;
  switch (n->kind) {
    case N::NField: return n->name;
    case N::NConst:
      return n->type == TS ? "'" + n->value.s + "'"
             : (n->type == TF || n->type == TTS) ? std::to_string(n->value.f) + "f"
                                                 : std::to_string(n->value.i) + "t" + std::to_string(n->type);
    case N::NIn: s = "IN"; break;
    case N::NFunc: s = n->name; break;
    default: s = "op" + std::to_string(n->op);
  }
  s += "(";
  for (const P& k : n->kids) s += Dump(k.get()) + ",";
  return s + ")";
}

// ---- the plain interpreter

struct Row {
  // Indexed by type tag, one field per tag, plus the separate Code string.
  V field[TCOUNT];
  V code;
};

// Milliseconds since the date origin: a DATE's day count times 86,400,000, or a TIMESTAMP's own
// value, which is already in milliseconds.
double DateMs(const V& v) { return v.type == TD ? static_cast<double>(v.i) * 86400000.0 : v.f; }
double Num(const V& v) { return v.type == TF || v.type == TBCD ? v.f : static_cast<double>(v.i); }
// Only a four-character string spelling "true" in any case counts as true; "yes" and "" are false.
bool TrueString(const std::string& s) {
  if (s.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (toupper(static_cast<unsigned char>(s[i])) != "TRUE"[i]) return false;
  return true;
}
// Backtracking match from pattern index i and text index j: % takes any run, including none, and _
// takes exactly one character. "a_c" matches "abc" but not "ac".
bool Like(const std::string& p, size_t i, const std::string& t, size_t j) {
  if (i == p.size()) return j == t.size();
  if (p[i] == '%') return Like(p, i + 1, t, j) || (j < t.size() && Like(p, i, t, j + 1));
  if (j == t.size()) return false;
  return (p[i] == '_' || p[i] == t[j]) && Like(p, i + 1, t, j + 1);
}
// The collation of letters: by letter first, then lower case before upper case.
int Collate(const std::string& a, const std::string& b) {
  // Strings that differ other than by case order by their lower-case forms, so "abc" comes before
  // "B".
  std::string la, lb;
  for (char c : a) la += static_cast<char>(tolower(c));
  for (char c : b) lb += static_cast<char>(tolower(c));
  if (la != lb) return la < lb ? -1 : 1;
  // Reached only when the lower-case forms are equal, so both strings have the same length; "ab"
  // comes before "Ab" because its first differing character is lower case.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return islower(static_cast<unsigned char>(a[i])) ? -1 : 1;
  return 0;
}
template <typename X>
int64_t Rel(int32_t op, X a, X b) {
  switch (op) {
    case EXPR_OP_EQ: return a == b;
    case EXPR_OP_NE: return a != b;
    case EXPR_OP_GT: return a > b;
    case EXPR_OP_LT: return a < b;
    case EXPR_OP_GE: return a >= b;
    default: return a <= b;
  }
}

// Decides from the tree and the record alone; the test counts a record as passing only when the
// result is not blank and nonzero.
V Eval(const N* n, const Row& row) {
  V out;
  out.type = n->type;
  // A field returns its whole V, including the blank flag, the indicator, and the zero or kept
  // value beneath.
  if (n->kind == N::NField) return n->name == "Code" ? row.code : row.field[n->type];
  if (n->kind == N::NConst) return n->value;
  V a = Eval(n->kids[0].get(), row);
  if (n->kind == N::NUnary) {
    if (n->op == EXPR_OP_IS_BLANK) {
      // Yields the indicator, 1 or 2, for a blank field and 1 for a computed blank; the filter
      // tests only for nonzero, so either passes.
      out.i = a.blank ? (a.ind != 0 ? a.ind : 1) : 0;  // the indicator byte itself
    } else if (n->op == EXPR_OP_NOT_BLANK) {
      // A blank operand makes the result blank as well, so NOT_BLANK of a blank never passes.
      out.i = a.blank ? 0 : 1;
      out.blank = a.blank;
    } else {
      out.i = a.i == 0;
    }
    return out;
  }
  if (n->kind == N::NIn) {
    // Blankness passes through from the operand while the OR of matches is still taken.
    out.blank = a.blank;
    if (a.type == TI32) {
      for (int32_t x : n->intList) out.i |= a.i == x;
    } else {
      for (const std::string& x : n->strList) out.i |= a.s == x;
    }
    return out;
  }
  if (n->kind == N::NFunc) {
    // Only the first two arguments' blank flags feed the result; the substring length is read
    // separately below.
    V b = n->kids.size() > 1 ? Eval(n->kids[1].get(), row) : V();
    out.blank = a.blank || (n->kids.size() > 1 && b.blank);
    const std::string& s = a.s;
    if (n->name == "upper" || n->name == "lower") {
      for (char c : s) out.s += static_cast<char>(n->name == "upper" ? toupper(c) : tolower(c));
    } else if (n->name.compare(0, 4, "trim") == 0) {
      // Trims spaces by default, or the first character of the second argument; an empty second
      // argument gives '\0', which no generated string holds.
      char t = n->kids.size() > 1 ? (b.s.empty() ? '\0' : b.s[0]) : ' ';
      size_t lo = 0, hi = s.size();
      if (n->name != "trimt") while (lo < hi && s[lo] == t) ++lo;
      if (n->name != "triml") while (hi > lo && s[hi - 1] == t) --hi;
      out.s = s.substr(lo, hi - lo);
    } else if (n->name == "substring") {
      // Start is 1-based and truncated. For "abc" with start 2 and length 1 the result is "b"; a
      // start of 0 or beyond the length gives "".
      size_t p = static_cast<size_t>(b.f);
      if (p >= 1 && p <= s.size()) {
        out.s = s.substr(p - 1);
        if (n->kids.size() > 2) out.s = out.s.substr(0, static_cast<size_t>(Eval(n->kids[2].get(), row).f));
      }
    } else {  // date and time parts
      // A DATE is its day count with time 0; a TIMESTAMP is split into day and time before both
      // are decoded.
      int32_t date = static_cast<int32_t>(a.i), time = 0;
      if (a.type == TTS) LsTimeStampDecode(a.f, &date, &time);
      uint16_t mo = 0, dd = 0, h = 0, mi = 0, ms = 0;
      int16_t y = 0;
      LsDateDecode(date, &mo, &dd, &y);
      LsTimeDecode(time, &h, &mi, &ms);
      const std::string& f = n->name;
      // Sec scales the third time output by 0.001; the other parts are returned as decoded.
      out.f = f == "Year" ? y : f == "Month" ? mo : f == "Day" ? dd : f == "Hour" ? h : f == "Min" ? mi : ms * 0.001;
    }
    return out;
  }
  V b = Eval(n->kids[1].get(), row);
  int32_t op = n->op;
  // AND and OR read only the values and never the blank flags, so a blank operand counts through
  // its zero or kept value.
  if (op == EXPR_OP_AND || op == EXPR_OP_OR) {
    out.i = op == EXPR_OP_AND ? (a.i != 0 && b.i != 0) : (a.i != 0 || b.i != 0);
    return out;
  }
  out.blank = a.blank || b.blank;
  if (op == EXPR_OP_LIKE) {
    // The right operand is the pattern and the left the text.
    out.i = Like(b.s, 0, a.s, 0);
    return out;
  }
  // The branch order matters: boolean/string pairs first, then strings by collation, DATE against
  // DATE by day count, any date or timestamp in milliseconds, same-typed integers exactly, and
  // everything else as doubles.
  if (op <= EXPR_OP_LE) {  // comparisons
    if (a.type == TB && b.type == TS) out.i = Rel<int64_t>(op, a.i, TrueString(b.s));
    else if (a.type == TS && b.type == TB) out.i = Rel<int64_t>(op, TrueString(a.s), b.i);
    else if (a.type == TS) out.i = Rel<int>(op, Collate(a.s, b.s), 0);
    else if (a.type == TD && b.type == TD) out.i = Rel<int64_t>(op, a.i, b.i);
    else if (a.type == TD || a.type == TTS) out.i = Rel<double>(op, DateMs(a), DateMs(b));
    else if (a.type == b.type && a.type != TF && a.type != TBCD) out.i = Rel<int64_t>(op, a.i, b.i);
    else out.i = Rel<double>(op, Num(a), Num(b));
    return out;
  }
  // Node type is checked before operand type: a DATE node with a DATE left operand is a shift,
  // while a FLOAT node over two DATEs is a difference, handled further down.
  if (n->type == TS) {
    out.s = a.s + b.s;
    return out;
  }
  if (n->type == TD) {
    // Adding truncates the FLOAT days and keeps their low 32 bits; subtracting negates the INT32
    // days. The sum wraps to 32 bits in both cases.
    int64_t days = op == EXPR_OP_ADD ? Low32(Trunc64(b.f)) : -b.i;
    out.i = Low32(a.i + days);
    return out;
  }
  if (n->type == TTS) {
    // Days are scaled to milliseconds; a fractional FLOAT keeps its fraction.
    double days = b.type == TF ? b.f : static_cast<double>(b.i);
    out.f = op == EXPR_OP_ADD ? a.f + days * 86400000.0 : a.f - days * 86400000.0;
    return out;
  }
  // DATE − DATE is the difference in days, as a FLOAT.
  if (a.type == TD) {
    out.f = static_cast<double>(a.i) - static_cast<double>(b.i);
    return out;
  }
  // TIMESTAMP − TIMESTAMP in days, computed in long double and rounded once to double.
  if (a.type == TTS) {
    out.f = static_cast<double>((static_cast<long double>(a.f) - b.f) * (1.0L / 86400000.0L));
    return out;
  }
  if (n->type == TF) {
    double l = Num(a), r = Num(b);
    // FLOAT division by zero is blank, with a value of 0.
    if (op == EXPR_OP_DIV && r == 0.0) {
      out.blank = true;
      out.f = 0;
    } else {
      out.f = op == EXPR_OP_ADD ? l + r : op == EXPR_OP_SUB ? l - r : op == EXPR_OP_MUL ? l * r : l / r;
    }
    return out;
  }
  // INT16 and INT32 arithmetic
  bool wide = n->type == TI32;
  if (op == EXPR_OP_DIV) {
    if (b.i == 0) {
      out.blank = true;
      return out;
    }
    if (wide) {
      // An INT32 quotient is taken in single precision. volatile makes each step store a float, so
      // the quotient is rounded to float before the range test and truncation.
      volatile float x = static_cast<float>(a.i), y = static_cast<float>(b.i);
      volatile float quotient = x / y;
      float q = quotient;
      out.blank |= q > 2147483648.0f || q < -2147483648.0f;
      out.i = Low32(Trunc64(q));
    } else {
      double q = static_cast<double>(a.i) / static_cast<double>(b.i);
      // Outside the INT16 range the result is blank, but the low 16 bits are still kept: −32768 /
      // −1 is 32768, which is blank with value −32768.
      out.blank |= q > 32767.0 || q < -32768.0;
      out.i = Low16(Trunc64(q));
    }
    return out;
  }
  // The sum, difference or product is formed in double, so it cannot wrap before the range test;
  // 32767 + 1 gives 32768, which is blank as INT16 with value −32768.
  double v = op == EXPR_OP_ADD ? static_cast<double>(a.i) + b.i
             : op == EXPR_OP_SUB ? static_cast<double>(a.i) - b.i : static_cast<double>(a.i) * b.i;
  if (wide) {
    // The INT32 test is symmetric at ±2147483647, so a result of −2147483648 also counts as blank.
    out.blank |= v > 2147483647.0 || v < -2147483647.0;
    out.i = Low32(Trunc64(v));
  } else {
    out.blank |= v > 32767.0 || v < -32768.0;
    out.i = Low16(Trunc64(v));
  }
  return out;
}

// A random record: blank fields (indicator 1 with zeroed bytes, or 2 with a value kept), edge
// values, short strings.
Row RandomRow(Gen& g, const Layout& L, Record* r) {
  // Starts from the layout's empty record; a field left unset keeps whatever that holds.
  Row row;
  *r = L.Record();
  static const int64_t ints[] = {0, 1, -1, 5, -7, 1000, 32767, -32768, 2147483647, -2147483647, 46341};
  for (int t = 0; t < TCOUNT; ++t) {
    V& v = row.field[t];
    v.type = static_cast<T>(t);
    const char* name = kFieldOf[t];
    // One field in six is blank with zero bytes, and one in six gets a value followed by
    // BLANK_UNCHANGED, so a blank still carries a value underneath.
    int mode = g.R(6);  // 0: blank, 1: unchanged with a value, else a value
    if (mode == 0) {
      v.blank = true;  // value bytes are zero: the zero of its type
      v.ind = 1;
      continue;
    }
    switch (t) {
      case TB: v.i = g.R(2); L.Set<uint16_t>(*r, name, static_cast<uint16_t>(v.i)); break;
      case TI16: v.i = Low16(ints[g.R(11)]); L.Set<int16_t>(*r, name, static_cast<int16_t>(v.i)); break;
      case TI32: v.i = Low32(ints[g.R(11)]); L.Set<int32_t>(*r, name, static_cast<int32_t>(v.i)); break;
      // Half the draws are integers from −1000 to 1000, the other half eighths from −125 to 125;
      // both are exact in a double.
      case TF: v.f = g.R(2) ? g.R(2001) - 1000 : (g.R(2001) - 1000) / 8.0; L.Set<double>(*r, name, v.f); break;
      case TBCD: {
        // Cents from −1,000,000 to 1,000,000. The sign goes in bit 0x80 of the second byte, and
        // ten decimal digits are packed two per byte from the third byte onward, least significant
        // digit in the low nibble of the last byte: 1234 cents gives bytes 0x12 and 0x34 at the
        // end.
        int64_t cents = static_cast<int64_t>(g.R(2000001)) - 1000000;
        uint8_t b[7] = {10, 2, 0, 0, 0, 0, 0};
        if (cents < 0) b[1] |= 0x80;
        uint64_t m = static_cast<uint64_t>(cents < 0 ? -cents : cents);
        for (int pos = 9; pos >= 0; --pos, m /= 10)
          b[2 + pos / 2] |= static_cast<uint8_t>((m % 10) << (pos % 2 == 0 ? 4 : 0));
        v.f = static_cast<double>(static_cast<long double>(cents) / 100.0L);
        L.Put(*r, name, b);
        break;
      }
      case TS: v.s = kStrings[g.R(7)]; L.SetString(*r, name, v.s.c_str()); break;
      case TD: v.i = 730000 + g.R(1000); L.Set<int32_t>(*r, name, static_cast<int32_t>(v.i)); break;
      default: v.f = (730000.0 + g.R(1000)) * 86400000.0 + g.R(86400000); L.Set<double>(*r, name, v.f); break;
    }
    // The value is written first and the indicator then marks it blank, so the bytes keep the
    // value.
    if (mode == 1) {
      v.blank = true;
      v.ind = 2;
      L.SetIndicator(*r, name, BLANK_UNCHANGED);
    }
  }
  row.code.type = TS;
  // Code is blank one time in five; otherwise it holds a drawn string of at most three characters.
  if (g.R(5) == 0) {
    row.code.blank = true;
    row.code.ind = 1;
  } else {
    row.code.s = kStrings[g.R(7)];
    if (row.code.s.size() > 3) row.code.s.resize(3);
    L.SetString(*r, "Code", row.code.s.c_str());
  }
  return row;
}

TEST(EvaluatorModel, AgreesWithATreeWalkerOverRandomTreesAndRecords) {
  Layout L;
  // A fixed seed makes every run draw the same trees and records, so a failure reproduces from its
  // round and record number.
  Gen g(20260115);
  int trees = 0, passes = 0;
  for (int round = 0; round < 3000; ++round) {
    // The root is always boolean, with a depth limit of 1 to 5.
    P tree = g.Gen_(TB, 1 + g.R(5));
    FixParts(tree.get());
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    // Every generated tree must pass the builder and then compile against the layout; a refusal
    // stops the test at that round.
    ASSERT_TRUE(b.Finish(Build(tree.get(), &b), &block, &error)) << error;
    Expr e;
    ASSERT_EQ(L.CompileBlock(block, &e), ERR_NONE) << "round " << round;
    ++trees;
    // Eight random records per tree; the expected filter result is 1 only for a non-blank, nonzero
    // result.
    for (int k = 0; k < 8; ++k) {
      Record r;
      Row row = RandomRow(g, L, &r);
      V want = Eval(tree.get(), row);
      int expected = !want.blank && want.i != 0;
      passes += expected;
      ASSERT_EQ(QEvaluateFilter(e.get(), r.data()), expected) << "round " << round << " record " << k << ": " << Dump(tree.get());
    }
  }
  // The draw reaches both answers often.
  EXPECT_GT(passes, trees);
  // On average at least one and at most seven of each tree's eight records pass, so neither answer
  // dominates the draw.
  EXPECT_LT(passes, 7 * trees);
}

}  // namespace
