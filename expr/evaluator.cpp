// The expression evaluator: one pass over the instruction list, one switch per instruction.
//
// Blank rule: before an instruction computes, its result is marked blank when a blank operand
// propagates (expr/compiler.cpp decides which do); it then computes on the stored bytes anyway, so
// AND, OR and NOT see the computed value of a blank comparison. Overflow and division by zero mark
// the result blank; their value bytes hold the low bits of the truncated result (0 for division
// by zero). Evaluation allocates nothing and reports no status.
#include <string.h>

#include "expr/bcdext.h"
#include "expr/canexpr.h"
#include "expr/instr.h"
#include "expr/qpattern.h"
#include "platform/localtime.h"
#include "platform/strings.h"

namespace {

// Timestamps are handled as milliseconds and dates as day counts, so date 2 becomes the timestamp
// 172800000.0, and a day count d added to a timestamp adds d * 86400000.
constexpr double kMsPerDay = 86400000.0;
// Timestamp-to-day conversions multiply by this long double reciprocal instead of dividing.
constexpr long double kDayReciprocal = 1.0L / 86400000.0L;

// Ld and St go through memcpy, so operand bytes at any address and alignment can be read and
// written as T.
template <typename T>
T Ld(const unsigned char* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void St(unsigned char* p, T v) {
  memcpy(p, &v, sizeof v);
}

// Truncation toward zero to 64 bits; NaN and values outside the range give the integer
// indefinite (the lowest value), as the floating-point unit does.
int64_t Trunc64(long double v) {
  // The negated range test also catches NaN, because every comparison with NaN is false; 1e19 also
  // gives INT64_MIN.
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<int64_t>(v);
}
// Each helper keeps the low bits through an unsigned cast. Low32(4294967297) is 1, and
// Low16(40000) is 40000 - 65536 = -25536.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int32_t Wrap32(int64_t v) { return Low32(v); }

template <typename T>
uint16_t Rel(uint16_t rel, T a, T b) {
  switch (rel) {
    case REL_EQ: return a == b;
    case REL_NE: return a != b;
    case REL_GT: return a > b;
    case REL_LT: return a < b;
    case REL_GE: return a >= b;
    default: return a <= b;
  }
}
// Maps a CompareStringA result to 1 or 0. A failed comparison returns 0, which matches no CSTR_
// value, so only REL_NE gives 1 for it.
uint16_t RelOfCompare(uint16_t rel, int r) {
  switch (rel) {
    case REL_EQ: return r == CSTR_EQUAL;
    case REL_NE: return r != CSTR_EQUAL;
    case REL_GT: return r == CSTR_GREATER_THAN;
    case REL_LT: return r == CSTR_LESS_THAN;
    case REL_GE: return r == CSTR_GREATER_THAN || r == CSTR_EQUAL;
    default: return r == CSTR_LESS_THAN || r == CSTR_EQUAL;
  }
}

// strnlen is bounded by the operand size, so a field filled to its size with no zero has length
// size.
size_t StrLen(const QOperand& o) { return strnlen(reinterpret_cast<const char*>(o.Value()), o.size); }
const char* Str(const QOperand& o) { return reinterpret_cast<const char*>(o.Value()); }

// A string counts as true when it equals "TRUE" ignoring case.
uint16_t TruthOf(const QOperand& o) {
  // The whole length is compared, so "TRUE " with a trailing space is not true, while "true" is.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Str(o), static_cast<int>(StrLen(o)),
                        "TRUE", 4) == CSTR_EQUAL;
}

char CaseOne(char c, bool upper) {
  // The character is passed as a pointer value whose high bits are zero. CharUpperA and CharLowerA
  // treat such a value as a single character and return the converted character in the low byte.
  LPSTR one = reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(c)));
  uintptr_t v = reinterpret_cast<uintptr_t>(upper ? CharUpperA(one) : CharLowerA(one));
  return static_cast<char>(v & 0xFF);
}

// Writes n characters of s and, when there is room, the terminating zero.
void PutString(unsigned char* out, uint32_t size, const char* s, size_t n) {
  // When n reaches size, no terminator is written; StrLen's size bound still reads such a result
  // correctly.
  if (n > size) n = size;
  memmove(out, s, n);
  if (n < size) out[n] = 0;
}

// DateOf and TimeOf each decode the whole timestamp and keep only one half.
int32_t DateOf(double ts) {
  int32_t date = 0, time = 0;
  LsTimeStampDecode(ts, &date, &time);
  return date;
}
int32_t TimeOf(double ts) {
  int32_t date = 0, time = 0;
  LsTimeStampDecode(ts, &date, &time);
  return time;
}
// Part 0 gives the year, 1 the month, and anything else the day. TimePart orders its parts the
// same way and scales the third value by 0.001, so 1500 gives 1.5.
double DatePart(int32_t date, int part) {
  uint16_t month = 0, day = 0;
  int16_t year = 0;
  LsDateDecode(date, &month, &day, &year);
  return part == 0 ? year : part == 1 ? month : day;
}
double TimePart(int32_t time, int part) {
  uint16_t hour = 0, minute = 0, ms = 0;
  LsTimeDecode(time, &hour, &minute, &ms);
  return part == 0 ? hour : part == 1 ? minute : ms * 0.001;
}

// Expands to the six case labels base + 0 through base + 5; each use supplies its own trailing
// colon.
#define REL_CASES(base) \
  case base + REL_EQ:   \
  case base + REL_NE:   \
  case base + REL_GT:   \
  case base + REL_LT:   \
  case base + REL_GE:   \
  case base + REL_LE

// Writes the result into e->buffer, followed by the blank byte at buffer[size]. L and R are null
// when the operand has no base.
void Compute(QCanExecElem* e) {
  unsigned char* out = e->buffer;
  uint32_t size = e->self.size;
  // Run has already preset this byte; the cases below only ever set it to true and never clear it.
  unsigned char& blank = out[size];
  const QOperand& lo = e->left;
  const QOperand& ro = e->right;
  const unsigned char* L = lo.base != nullptr ? lo.Value() : nullptr;
  const unsigned char* R = ro.base != nullptr ? ro.Value() : nullptr;
  switch (e->code) {
    // ---- conversions
    case CVT_I16_F: St<double>(out, Ld<int16_t>(L)); break;
    case CVT_I32_F: St<double>(out, Ld<int32_t>(L)); break;
    case CVT_BCD_F: St<double>(out, static_cast<double>(BcdToExtended(L, lo.size))); break;
    // No blank is marked here. For example, 3e9 truncates to 3000000000, and its low 32 bits are
    // -1294967296.
    case CVT_F_I32: St<int32_t>(out, Low32(Trunc64(Ld<double>(L)))); break;
    case CVT_F_I16: St<int16_t>(out, Low16(Trunc64(Ld<double>(L)))); break;
    case CVT_F_BCD: ExtendedToBcd(Ld<double>(L), 0, 0, out); break;
    case CVT_DATE_TS: St<double>(out, Ld<int32_t>(L) * kMsPerDay); break;
    // Gives the milliseconds past the whole days. For ts = 176400000, days is 2 and the result is
    // 176400000 - 172800000 = 3600000.
    case CVT_TS_TIME: {
      long double ts = Ld<double>(L);
      int64_t days = Trunc64(ts * kDayReciprocal);
      St<int32_t>(out, Low32(Trunc64(ts - static_cast<long double>(days) * 86400000.0L)));
      break;
    }
    case CVT_TS_DATE: St<int32_t>(out, DateOf(Ld<double>(L))); break;
    case CVT_I16_I32: St<int32_t>(out, Ld<int16_t>(L)); break;
    case CVT_I32_I16: St<int16_t>(out, Low16(Ld<int32_t>(L))); break;
    // The source width follows the left operand's type: 16 bits for FLDTYPE_INT16 and 32 bits
    // otherwise.
    case CVT_INT_BCD:
      ExtendedToBcd(lo.type == FLDTYPE_INT16 ? Ld<int16_t>(L) : Ld<int32_t>(L), 0, 0, out);
      break;
    case CVT_BCD_I16: St<int16_t>(out, Low16(Trunc64(BcdToExtended(L, lo.size)))); break;
    case CVT_BCD_I32: St<int32_t>(out, Low32(Trunc64(BcdToExtended(L, lo.size)))); break;
    case CVT_BCD_BCD: ExtendedToBcd(BcdToExtended(L, lo.size), 0, 0, out); break;
    // The time's milliseconds become the timestamp unchanged, as if the date were 0.
    case CVT_TIME_TS: St<double>(out, Ld<int32_t>(L)); break;

    // ---- arithmetic
    case ADD_STR: {
      // One byte is held back for the terminator. The left string is clipped first and the right
      // one gets what remains: with size 6, "abc" + "defg" gives "abcde".
      size_t room = size - 1;
      size_t a = StrLen(lo);
      if (a > room) a = room;
      size_t b = StrLen(ro);
      if (b > room - a) b = room - a;
      memmove(out, L, a);
      memmove(out + a, R, b);
      out[a + b] = 0;
      break;
    }
    case ADD_I16:
    case SUB_I16:
    case MUL_I16: {
      // The double holds every 16-bit sum, difference and product exactly. For example, 200 * 200
      // = 40000 is marked blank and stores -25536.
      double l = Ld<int16_t>(L), r = Ld<int16_t>(R);
      double v = e->code == ADD_I16 ? l + r : e->code == SUB_I16 ? l - r : l * r;
      if (v > 32767.0 || v < -32768.0) blank = true;
      St<int16_t>(out, Low16(Trunc64(v)));
      break;
    }
    case ADD_I32:
    case SUB_I32:
    case MUL_I32: {
      // Sums and differences are exact in double. A product too large to be exact also lies
      // outside the checked range, so it is marked blank anyway.
      double l = Ld<int32_t>(L), r = Ld<int32_t>(R);
      double v = e->code == ADD_I32 ? l + r : e->code == SUB_I32 ? l - r : l * r;
      if (v > 2147483647.0 || v < -2147483647.0) blank = true;
      St<int32_t>(out, Low32(Trunc64(v)));
      break;
    }
    case DIV_I16: {
      int16_t r = Ld<int16_t>(R);
      if (r == 0) {
        blank = true;
        St<int16_t>(out, 0);
        break;
      }
      // Truncation is toward zero, so 7 / -2 = -3.5 stores -3. -32768 / -1 = 32768 is marked blank
      // and stores -32768.
      double v = static_cast<double>(Ld<int16_t>(L)) / r;
      if (v > 32767.0 || v < -32768.0) blank = true;
      St<int16_t>(out, Low16(Trunc64(v)));
      break;
    }
    case DIV_I32: {
      int32_t r = Ld<int32_t>(R);
      if (r == 0) {
        blank = true;
        St<int32_t>(out, 0);
        break;
      }
      // The quotient in single precision, as the instruction has always computed it; stored
      // through memory so that no wider register precision survives on x87.
      volatile float a = static_cast<float>(Ld<int32_t>(L)), b = static_cast<float>(r);
      // float keeps 24 significant bits, so large operands round before the division: 16777217 / 1
      // gives 16777216.
      volatile float quotient = a / b;
      float q = quotient;
      if (q > 2147483648.0f || q < -2147483648.0f) blank = true;
      St<int32_t>(out, Low32(Trunc64(q)));
      break;
    }
    // Floating addition, subtraction and multiplication never mark blank here; infinities and NaN
    // are stored as computed.
    case ADD_F: St<double>(out, Ld<double>(L) + Ld<double>(R)); break;
    case SUB_F: St<double>(out, Ld<double>(L) - Ld<double>(R)); break;
    case MUL_F: St<double>(out, Ld<double>(L) * Ld<double>(R)); break;
    case DIV_F: {
      double r = Ld<double>(R);
      // -0.0 compares equal to 0.0, so it also gives a blank 0.
      if (r == 0.0) {
        blank = true;
        St<double>(out, 0.0);
      } else {
        St<double>(out, Ld<double>(L) / r);
      }
      break;
    }
    // The day count is truncated toward zero (2.9 adds 2 days), and the sum wraps to 32 bits
    // without marking blank.
    case ADD_DATE_F: St<int32_t>(out, Wrap32(int64_t{Ld<int32_t>(L)} + Low32(Trunc64(Ld<double>(R))))); break;
    case ADD_F_DATE: St<int32_t>(out, Wrap32(int64_t{Ld<int32_t>(R)} + Low32(Trunc64(Ld<double>(L))))); break;
    // Days are scaled to milliseconds, so 1.5 days adds 129600000.
    case ADD_TS_F: St<double>(out, Ld<double>(L) + Ld<double>(R) * kMsPerDay); break;
    case ADD_F_TS: St<double>(out, Ld<double>(R) + Ld<double>(L) * kMsPerDay); break;
    // The sum is not reduced to one day: time 3600000 plus 1 day gives 90000000.
    case ADD_TIME_F: St<int32_t>(out, Low32(Trunc64(Ld<int32_t>(L) + Ld<double>(R) * kMsPerDay))); break;
    case ADD_F_TIME: St<int32_t>(out, Low32(Trunc64(Ld<int32_t>(R) + Ld<double>(L) * kMsPerDay))); break;
    case SUB_DATE_DATE:
      // The result is in days as a double, so dates 10 and 3 give 7.0.
      St<double>(out, static_cast<double>(Ld<int32_t>(L)) - static_cast<double>(Ld<int32_t>(R)));
      break;
    case SUB_TS_TS: {
      // The millisecond difference becomes days, so 129600000 gives 1.5.
      long double d = static_cast<long double>(Ld<double>(L)) - Ld<double>(R);
      St<double>(out, static_cast<double>(d * kDayReciprocal));
      break;
    }
    // Integer day counts are subtracted in 64 bits, and the result wraps to 32 bits without
    // marking blank.
    case SUB_DATE_I16: St<int32_t>(out, Wrap32(int64_t{Ld<int32_t>(L)} - Ld<int16_t>(R))); break;
    case SUB_DATE_I32: St<int32_t>(out, Wrap32(int64_t{Ld<int32_t>(L)} - Ld<int32_t>(R))); break;
    case SUB_TS_I16: St<double>(out, Ld<double>(L) - Ld<int16_t>(R) * kMsPerDay); break;
    case SUB_TS_I32: St<double>(out, Ld<double>(L) - Ld<int32_t>(R) * kMsPerDay); break;
    case SUB_TS_F: St<double>(out, Ld<double>(L) - Ld<double>(R) * kMsPerDay); break;

    // ---- comparisons
    REL_CASES(CMP_STR) : {
      // The relation is the code's offset from the run base, in QRel order.
      uint16_t rel = static_cast<uint16_t>(e->code - CMP_STR);
      size_t a = StrLen(lo), b = StrLen(ro);
      // A partial length compares only the first characters of the designated operand, as if
      // it were cut there; the operand's bytes are not touched.
      if (e->partialLength != 0 && rel <= REL_NE) {
        if (e->partialLeft && a > e->partialLength) a = e->partialLength;
        if (!e->partialLeft && b > e->partialLength) b = e->partialLength;
      }
      // Unlike CMP_BYTES, this comparison follows e->locale and may ignore case.
      int r = CompareStringA(e->locale, e->caseInsensitive ? NORM_IGNORECASE : 0, Str(lo),
                             static_cast<int>(a), Str(ro), static_cast<int>(b));
      St<uint16_t>(out, RelOfCompare(rel, r));
      break;
    }
    REL_CASES(CMP_I32) :
      St<uint16_t>(out, Rel<int32_t>(static_cast<uint16_t>(e->code - CMP_I32), Ld<int32_t>(L), Ld<int32_t>(R)));
      break;
    REL_CASES(CMP_I16) :
      St<uint16_t>(out, Rel<int16_t>(static_cast<uint16_t>(e->code - CMP_I16), Ld<int16_t>(L), Ld<int16_t>(R)));
      break;
    REL_CASES(CMP_F) :
      St<uint16_t>(out, Rel<double>(static_cast<uint16_t>(e->code - CMP_F), Ld<double>(L), Ld<double>(R)));
      break;
    // The raw 16-bit values are compared, so two nonzero truth values that differ are unequal.
    REL_CASES(CMP_BOOL) :
      St<uint16_t>(out, Rel<int16_t>(static_cast<uint16_t>(e->code - CMP_BOOL), Ld<int16_t>(L), Ld<int16_t>(R)));
      break;
    // TruthOf gives 0 or 1, so only a stored bool of exactly 1 equals a "TRUE" string.
    case CMP_BOOL_STR + REL_EQ:
    case CMP_BOOL_STR + REL_NE:
      St<uint16_t>(out, Rel<uint16_t>(static_cast<uint16_t>(e->code - CMP_BOOL_STR), Ld<uint16_t>(L), TruthOf(ro)));
      break;
    case CMP_STR_BOOL + REL_EQ:
    case CMP_STR_BOOL + REL_NE:
      St<uint16_t>(out, Rel<uint16_t>(static_cast<uint16_t>(e->code - CMP_STR_BOOL), TruthOf(lo), Ld<uint16_t>(R)));
      break;
    case CMP_BYTES + REL_EQ:
    case CMP_BYTES + REL_NE: {
      // Operands of different sizes are unequal without any bytes being read.
      bool equal = lo.size == ro.size && memcmp(L, R, lo.size) == 0;
      // The result is EQ's match flag compared with equal, so NE yields the negation.
      St<uint16_t>(out, (e->code == CMP_BYTES + REL_EQ) == equal);
      break;
    }

    // ---- logic, patterns, membership, blanks, copy
    case L_AND: St<uint16_t>(out, Ld<uint16_t>(L) != 0 && Ld<uint16_t>(R) != 0); break;
    case L_OR: St<uint16_t>(out, Ld<uint16_t>(L) != 0 || Ld<uint16_t>(R) != 0); break;
    case L_NOT: St<uint16_t>(out, Ld<uint16_t>(L) == 0); break;
    case P_LIKE:
      // Unless the pattern is fixed, it is recompiled from the right operand on every evaluation.
      if (!e->patternFixed) e->pattern->Compile(Str(ro), ro.size, '\\');
      // Match stops at a zero byte inside lo.size.
      St<uint16_t>(out, static_cast<uint16_t>(e->pattern->Match(Str(lo), lo.size)));
      break;
    case IN_STR: {
      uint16_t found = 0;
      // The right operand holds listCount zero-terminated strings back to back. The loop stops at
      // the first one that compares equal under e->locale, with case kept.
      const char* element = Str(ro);
      int a = static_cast<int>(StrLen(lo));
      for (uint32_t i = 0; i < e->listCount && !found; ++i) {
        size_t n = strlen(element);  // every element's zero lies inside the list (compiler)
        found = CompareStringA(e->locale, 0, Str(lo), a, element, static_cast<int>(n)) == CSTR_EQUAL;
        element += n + 1;
      }
      St<uint16_t>(out, found);
      break;
    }
    case IN_BCD: {
      uint16_t found = 0;
      long double v = BcdToExtended(L, lo.size);
      for (uint32_t i = 0; i < e->listCount && !found; ++i)
        found = BcdToExtended(R + size_t{i} * e->listElemSize, e->listElemSize) == v;
      St<uint16_t>(out, found);
      break;
    }
    case IN_BYTES: {
      uint16_t found = 0;
      for (uint32_t i = 0; i < e->listCount && !found; ++i)
        found = memcmp(R + size_t{i} * e->listElemSize, L, e->listElemSize) == 0;
      St<uint16_t>(out, found);
      break;
    }
    case B_IS_BLANK: St<uint16_t>(out, lo.Indicator()); break;
    case B_NOT_BLANK: St<uint16_t>(out, lo.Indicator() == 0); break;
    // The number of bytes copied is the result's size, not the left operand's.
    case A_COPY: memmove(out, L, size); break;

    // ---- functions
    case F_TRIM:
    case F_TRIML:
    case F_TRIMT: {
      // The trim character is the first character of the second argument, or a space by default.
      // An empty second argument gives 0, which never occurs within StrLen's range. With 'x',
      // "xxabxx" becomes "ab" under TRIM, "abxx" under TRIML and "xxab" under TRIMT.
      char trim = e->argCount >= 2 ? Str(ro)[0] : ' ';
      const char* s = Str(lo);
      size_t begin = 0, end = StrLen(lo);
      if (e->code != F_TRIMT)
        while (begin < end && s[begin] == trim) ++begin;
      if (e->code != F_TRIML)
        while (end > begin && s[end - 1] == trim) --end;
      PutString(out, size, s + begin, end - begin);
      break;
    }
    case F_UPPER: {
      const char* s = Str(lo);
      size_t i = 0;
      // Copying stops at the source's zero or at size, and the zero is written only when there is
      // room.
      for (; i < size && s[i] != 0; ++i) out[i] = static_cast<unsigned char>(CaseOne(s[i], true));
      if (i < size) out[i] = 0;
      break;
    }
    case F_LOWER: {
      const char* s = Str(lo);
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(CaseOne(s[i], false));
      break;
    }
    case F_SUBSTR2:
    case F_SUBSTR3: {
      size_t length = StrLen(lo);
      // Start is 1-based and cast to 16 bits, so -1 becomes 65535 and, like 0 or a start past the
      // end, gives an empty result.
      size_t start = static_cast<uint16_t>(Trunc64(Ld<double>(R)));
      size_t count = 0;
      if (start != 0 && start <= length) {
        // For "hello" with start 2, count is 5 - 1 = 4; under F_SUBSTR3 with a third argument of 3
        // it drops to 3, giving "ell".
        count = length - (start - 1);
        if (e->code == F_SUBSTR3) {
          size_t most = static_cast<uint16_t>(Trunc64(Ld<double>(e->third.Value())));
          if (count > most) count = most;
        }
      }
      // When count is 0, only the terminator is written, provided size is not 0.
      PutString(out, size, Str(lo) + (count != 0 ? start - 1 : 0), count);
      break;
    }
    // Each date and time part is stored as a double.
    case F_YEAR_DATE: St<double>(out, DatePart(Ld<int32_t>(L), 0)); break;
    case F_MONTH_DATE: St<double>(out, DatePart(Ld<int32_t>(L), 1)); break;
    case F_DAY_DATE: St<double>(out, DatePart(Ld<int32_t>(L), 2)); break;
    case F_YEAR_TS: St<double>(out, DatePart(DateOf(Ld<double>(L)), 0)); break;
    case F_MONTH_TS: St<double>(out, DatePart(DateOf(Ld<double>(L)), 1)); break;
    case F_DAY_TS: St<double>(out, DatePart(DateOf(Ld<double>(L)), 2)); break;
    case F_HOUR_TIME: St<double>(out, TimePart(Ld<int32_t>(L), 0)); break;
    case F_MIN_TIME: St<double>(out, TimePart(Ld<int32_t>(L), 1)); break;
    case F_SEC_TIME: St<double>(out, TimePart(Ld<int32_t>(L), 2)); break;
    case F_HOUR_TS: St<double>(out, TimePart(TimeOf(Ld<double>(L)), 0)); break;
    case F_MIN_TS: St<double>(out, TimePart(TimeOf(Ld<double>(L)), 1)); break;
    case F_SEC_TS: St<double>(out, TimePart(TimeOf(Ld<double>(L)), 2)); break;
    case F_GETDATE: {
      SYSTEMTIME now;
      GetLocalTime(&now);
      int32_t date = LsDateEncode(now.wMonth, now.wDay, static_cast<int16_t>(now.wYear));
      int32_t time = 0;
      // The sub-second milliseconds of the clock are dropped: only whole seconds times 1000 are
      // encoded.
      LsTimeEncode(now.wHour, now.wMinute, static_cast<uint16_t>(now.wSecond * 1000), &time);
      double ts = 0;
      LsTimeStampEncode(date, time, &ts);
      St<double>(out, ts);
      break;
    }
    default:  // I_NONE: aggregates outside their modes compute nothing
      break;
  }
}

void Run(QCanExpr* expr, int mode, unsigned char* record) {
  // currentRecord is stored even when the null checks then leave nothing evaluated.
  expr->currentRecord = record;
  if (expr->stream == nullptr || record == nullptr) return;
  QCanExecElemSet& list = expr->stream->instructions;
  // One pass in list order, so an element only sees another element's result if that element comes
  // earlier in the list.
  for (uint16_t i = 0; i < list.count; ++i) {
    QCanExecElem* e = list.items[i];
    // In mode 0 every element computes. In any other mode, elements with an accumulator are only
    // reset (3), added to (1) or subtracted from (any other value), while the rest still compute.
    if (mode != 0 && e->accumulator != nullptr) {
      if (mode == 3) e->accumulator->Reset();
      else if (mode == 1) e->accumulator->Add(record);
      else e->accumulator->Subtract(record);
      continue;
    }
    // Presets the blank byte from the propagating operands, so Compute only has to add overflow
    // and division-by-zero blanks.
    e->buffer[e->self.size] =
        (e->propagateLeft && e->left.Blank()) || (e->propagateRight && e->right.Blank());
    Compute(e);
  }
}

}  // namespace

int QEvaluateFilter(QCanExpr* expr, unsigned char* record) {
  // A null expression or record rejects the record.
  if (expr == nullptr || record == nullptr) return 0;
  Run(expr, 0, record);
  const QCanExecElem* root = expr->root;
  // With no root, every record passes.
  if (root == nullptr) return 1;
  const QOperand& v = root->self;
  // Only a non-blank BOOL16 root with a nonzero value gives 1.
  return v.type == FLDTYPE_BOOL16 && !v.Blank() && Ld<uint16_t>(v.Value()) != 0;
}

void QEvaluateAggregate(QCanExpr* expr, int mode, unsigned char* record) {
  // The mode goes to Run unchanged, so mode 0 computes the stream just as a filter does.
  if (expr != nullptr) Run(expr, mode, record);
}

const unsigned char* QRootValue(const QCanExpr* expr) {
  if (expr == nullptr || expr->root == nullptr) return nullptr;
  const QOperand& v = expr->root->self;
  // Gives null when the root's base pointer is null or the root is blank; otherwise it gives a
  // pointer to the value bytes.
  if (*v.base == nullptr || v.Blank()) return nullptr;
  return v.Value();
}
