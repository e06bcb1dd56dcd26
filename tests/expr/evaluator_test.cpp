// The evaluator: blank rules, overflow, division by zero, strings, dates and functions, as a
// table of filters over records, and the values functions compute.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "expr_support.h"

namespace {

using exprtest::Expr;
using exprtest::Layout;
using Record = std::vector<unsigned char>;

int32_t Date(int y, int m, int d) {
  return LsDateEncode(static_cast<uint16_t>(m), static_cast<uint16_t>(d), static_cast<int16_t>(y));
}
int32_t Time(int h, int m, int ms) {
  int32_t t = 0;
  LsTimeEncode(static_cast<uint16_t>(h), static_cast<uint16_t>(m), static_cast<uint16_t>(ms), &t);
  return t;
}

// Each case parses its text, fills a fresh all-blank record with its setter and expects
// QEvaluateFilter to return exactly 1 when the record passes and 0 when it does not.
TEST(Evaluator, FiltersOverRecords) {
  Layout L;
  struct Case {
    const char* text;
    std::function<void(Record&)> set;
    int passes;
  };
  // Each factory captures L by reference and the value by copy, returning a setter that runs later
  // against that case's own record; string literals outlive the table, so capturing the pointer in
  // name is enough.
  auto qty = [&](int32_t v) { return [&L, v](Record& r) { L.Set<int32_t>(r, "Qty", v); }; };
  auto small = [&](int16_t v) { return [&L, v](Record& r) { L.Set<int16_t>(r, "Small", v); }; };
  auto name = [&](const char* s) { return [&L, s](Record& r) { L.SetString(r, "Name", s); }; };
  // Leaves every field blank, so the blank cases below see only nulls.
  auto none = [](Record&) {};
  // Worked overflow: -2147483647 + -1 gives -2147483648, which is the INT32 blank value, so the
  // comparison fails, while -2147483646 - 1 stays in range and passes; 1073741824 * 2 = 2147483648
  // exceeds INT32 and turns blank, but 1073741823 * 2 = 2147483646 fits.
  const Case cases[] = {
      // blanks: a blank comparison fails, but its computed value reaches AND, OR and NOT
      {"Qty < 5", none, 0},
      {"(Qty < 5) OR (Qty > 100)", none, 1},
      {"NOT (Qty > 5)", none, 1},
      {"(Qty < 5) AND TRUE", none, 1},
      {"Qty IS NULL", none, 1},
      {"Qty IS NOT NULL", none, 0},
      {"Qty IS NULL", qty(0), 0},
      {"Qty + 1 > 0", none, 0},
      // INT32 range: -2147483648 is blank
      {"Qty + -1 < 0", qty(-2147483647), 0},
      {"Qty - 1 < 0", qty(-2147483646), 1},
      {"Qty * 2 > 0", qty(1073741824), 0},
      {"Qty * 2 > 0", qty(1073741823), 1},
      // integer division: truncated; by 0 blank, and a filter on it fails
      {"Small / 2 = 3", small(7), 0},  // INT16 with an INT32 constant: doubles, 3.5
      {"Qty / 0 = 0", qty(7), 0},
      {"NOT (Qty / 0 = 0)", qty(7), 0},  // NOT sees the computed 0 = 0
      {"Qty / 2 = 3", qty(7), 1},
      {"Qty / 2 = -3", qty(-7), 1},
      {"Qty / 1 = 16777216", qty(16777217), 1},  // single precision
      {"Price / 0.0 > 0", [&L](Record& r) { L.Set<double>(r, "Price", 1.0); }, 0},
      {"Price * Qty > 1000", [&L](Record& r) { L.Set<double>(r, "Price", 12.5); L.Set<int32_t>(r, "Qty", 81); }, 1},
      {"Price * Qty > 1000", [&L](Record& r) { L.Set<double>(r, "Price", 12.5); L.Set<int32_t>(r, "Qty", 80); }, 0},
      // strings
      {"Name = 'abc'", name("abc"), 1},
      {"Name = 'ABC'", name("abc"), 0},
      {"Name < 'abd'", name("abc"), 1},
      {"Name >= 'abc'", name("abc"), 1},
      {"Name + 'def' = 'abcdef'", name("abc"), 1},
      {"Name LIKE 'A%'", name("Apple"), 1},
      {"Name LIKE 'A%'", name("apple"), 0},
      {"Name LIKE Code", [&L](Record& r) { L.SetString(r, "Name", "ab"); L.SetString(r, "Code", "a_"); }, 1},
      {"Name NOT LIKE '%x%'", name("abc"), 1},
      {"Code IN ('A', 'B')", [&L](Record& r) { L.SetString(r, "Code", "B"); }, 1},
      {"Code IN ('A', 'B')", [&L](Record& r) { L.SetString(r, "Code", "b"); }, 0},
      {"Qty IN (3, 5, 7)", qty(5), 1},
      {"Qty IN (3, 5, 7)", qty(4), 0},
      {"upper(Name) = 'X1Y'", name("x1y"), 1},
      {"lower(Name) = 'x1y'", name("X1Y"), 1},
      {"trim(Name, 'x') = 'ab'", name("xxabxx"), 1},
      {"trimt(Name, 'x') = 'xxab'", name("xxabxx"), 1},
      {"triml(Name, 'x') = 'abxx'", name("xxabxx"), 1},
      {"trim(Name) = 'a b'", name("  a b "), 1},
      {"trim(Name, 'x') = ''", name("xxxx"), 1},
      {"substring(Name, 3) = 'cdef'", name("abcdef"), 1},
      {"substring(Name, 3, 2) = 'cd'", name("abcdef"), 1},
      {"substring(Name, 0) = ''", name("abcdef"), 1},
      {"substring(Name, 7) = ''", name("abcdef"), 1},
      {"substring(Name, 6, 10) = 'f'", name("abcdef"), 1},
      // booleans against TRUE-strings
      {"Flag = 'true'", [&L](Record& r) { L.Set<uint16_t>(r, "Flag", 1); }, 1},
      {"Flag = 'yes'", [&L](Record& r) { L.Set<uint16_t>(r, "Flag", 1); }, 0},
      {"'TRUE' <> Flag", [&L](Record& r) { L.Set<uint16_t>(r, "Flag", 0); }, 1},
      {"Flag = 'false'", [&L](Record& r) { L.Set<uint16_t>(r, "Flag", 0); }, 1},
      // dates and times
      {"Born = DATE '2000-02-29'", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(2000, 2, 29)); }, 1},
      {"Born + 1.0 = DATE '2000-03-01'", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(2000, 2, 29)); }, 1},
      {"Born - 1 = DATE '2000-02-28'", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(2000, 2, 29)); }, 1},
      {"Born - DATE '2000-01-01' = 59.0", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(2000, 2, 29)); }, 1},
      {"Born < TIMESTAMP '2000-02-29 00:00:01'", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(2000, 2, 29)); }, 1},
      {"Stamp - 1 = TIMESTAMP '2000-02-28 12:00:00'", [&L](Record& r) { double ts; LsTimeStampEncode(Date(2000, 2, 29), Time(12, 0, 0), &ts); L.Set<double>(r, "Stamp", ts); }, 1},
      {"Stamp + 0.5 = TIMESTAMP '2000-03-01 00:00:00'", [&L](Record& r) { double ts; LsTimeStampEncode(Date(2000, 2, 29), Time(12, 0, 0), &ts); L.Set<double>(r, "Stamp", ts); }, 1},
      {"At = Stamp", [&L](Record& r) { double ts; LsTimeStampEncode(Date(2000, 2, 29), Time(12, 0, 0), &ts); L.Set<double>(r, "Stamp", ts); L.Set<int32_t>(r, "At", Time(12, 0, 0)); }, 1},
      {"Year(Born) = 1999 AND Month(Born) = 12 AND Day(Born) = 31", [&L](Record& r) { L.Set<int32_t>(r, "Born", Date(1999, 12, 31)); }, 1},
      {"Hour(At) = 12 AND Min(At) = 34", [&L](Record& r) { L.Set<int32_t>(r, "At", Time(12, 34, 56789)); }, 1},
      {"At + 1.0 > TIME '23:59:59'", [&L](Record& r) { L.Set<int32_t>(r, "At", Time(1, 0, 0)); }, 1},
      {"getdate() > TIMESTAMP '2020-01-01 00:00:00'", none, 1},
      // BCD as doubles
      {"Amount = 12.5", [&L](Record& r) { uint8_t v[] = {10, 2, 0x00, 0x00, 0x00, 0x12, 0x50}; L.Put(r, "Amount", v); }, 1},
      {"Amount < 0", [&L](Record& r) { uint8_t v[] = {10, 0x82, 0x00, 0x00, 0x00, 0x12, 0x50}; L.Put(r, "Amount", v); }, 1},
      // bytes and boolean order
      {"Raw = Raw", [&L](Record& r) { L.Put(r, "Raw", "abcd"); }, 1},
      {"Flag > (Qty = 1)", [&L](Record& r) { L.Set<uint16_t>(r, "Flag", 1); L.Set<int32_t>(r, "Qty", 2); }, 1},
  };
  // MustCompile has already recorded any compile failure, so a null Expr is skipped rather than
  // dereferenced.
  for (const Case& c : cases) {
    Expr e = L.MustCompile(c.text);
    if (!e) continue;
    // A new record per case keeps one case's setters from leaking into the next.
    Record r = L.Record();
    c.set(r);
    EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), c.passes) << c.text;
  }
}

// INT16 arithmetic on two INT16 operands: truncated division, the INT16 range, division by 0.
TEST(Evaluator, Int16Arithmetic) {
  Layout L;
  // want is the expected INT16 result, and only matters when blank is false.
  struct Case {
    int32_t op;
    int16_t small, constant, want;
    bool blank;
  };
  // Worked range: -32768 / -1 = 32768 and 32767 + 1 = 32768 both leave INT16 and turn blank; 181 *
  // 181 = 32761 fits, 182 * 182 = 33124 does not; -32767 - 1 = -32768 is kept as a value here.
  const Case cases[] = {{EXPR_OP_DIV, 7, 2, 3, false},       {EXPR_OP_DIV, -7, 2, -3, false},
                        {EXPR_OP_DIV, 7, 0, 0, true},        {EXPR_OP_DIV, -32768, -1, 0, true},
                        {EXPR_OP_ADD, 32767, 1, 0, true},    {EXPR_OP_SUB, -32767, 1, -32768, false},
                        {EXPR_OP_MUL, 181, 181, 32761, false}, {EXPR_OP_MUL, 182, 182, 0, true}};
  for (const Case& c : cases) {
    // The block is built directly so the constant is an INT16; text such as "Small / 2" yields an
    // INT32 constant and the doubles path instead.
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    ASSERT_TRUE(b.Finish(b.Binary(c.op, b.Field("Small"), b.Int16(c.constant)), &block, &error));
    Expr e;
    ASSERT_EQ(L.CompileBlock(block, &e), ERR_NONE);
    Record r = L.Record();
    L.Set<int16_t>(r, "Small", c.small);
    // The filter result is ignored; only the root's computed value is examined.
    QEvaluateFilter(e.get(), r.data());
    // A null root value means the result is blank.
    const unsigned char* v = QRootValue(e.get());
    EXPECT_EQ(v == nullptr, c.blank) << c.small << " op " << c.op << " " << c.constant;
    if (v != nullptr) {
      int16_t got;
      // memcpy reads the two bytes without assuming the value is aligned for int16_t.
      memcpy(&got, v, 2);
      EXPECT_EQ(got, c.want) << c.small << " op " << c.op << " " << c.constant;
    }
  }
}

// A field marked unchanged (indicator 2) counts as blank; IS BLANK gives the indicator itself.
TEST(Evaluator, UnchangedIndicatorCountsAsBlank) {
  Layout L;
  Record r = L.Record();
  // The value 9 stays in the record; only the indicator byte changes, yet Qty > 5 must still fail.
  L.Set<int32_t>(r, "Qty", 9);
  L.SetIndicator(r, "Qty", BLANK_UNCHANGED);
  Expr e = L.MustCompile("Qty > 5");
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);
  e = L.MustCompile("Qty IS NULL");
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
  // IS NULL yields a uint16 holding the raw indicator, 2 here, not just 1.
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(QRootValue(e.get())), 2);
}

// Equality on the first n characters of the field when the field is on the left, else of the
// right operand; the record's bytes are as they were afterwards.
TEST(Evaluator, PartialLengthEqualityLeavesTheRecordUnchanged) {
  Layout L;
  struct Case {
    bool fieldLeft;
    const char* field;
    const char* constant;
    int passes;
  };
  // With a length of 3, "abcdef" on the left is cut to "abc" and matches; with the field on the
  // right, "abc" against a left "abcdef" fails, while a right "abcdef" cut to "abc" matches the
  // left "abc".
  const Case cases[] = {{true, "abcdef", "abc", 1}, {true, "abxdef", "abc", 0},
                        {false, "abc", "abcdef", 0}, {false, "abcdef", "abc", 1}};
  for (const Case& c : cases) {
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    auto f = b.Field("Name"), k = b.String(c.constant);
    // The trailing 3 is the number of characters compared; only the operand order differs between
    // the two branches.
    ASSERT_TRUE(b.Finish(c.fieldLeft ? b.Compare(EXPR_OP_EQ, f, k, false, 3)
                                     : b.Compare(EXPR_OP_EQ, k, f, false, 3),
                         &block, &error));
    Expr e;
    ASSERT_EQ(L.CompileBlock(block, &e), ERR_NONE);
    Record r = L.Record();
    L.SetString(r, "Name", c.field);
    // The copy is compared byte for byte after evaluation to show that evaluating the comparison
    // writes nothing into the record.
    Record before = r;
    EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), c.passes) << c.field << " " << c.constant;
    EXPECT_EQ(r, before);
  }
}

TEST(Evaluator, FunctionValues) {
  Layout L;
  Record r = L.Record();
  // The third argument is milliseconds within the minute, so this is 12:34:56.789, which Sec
  // reports as 56.789.
  L.Set<int32_t>(r, "At", Time(12, 34, 56789));
  L.Set<int32_t>(r, "Born", Date(2024, 7, 15));
  double ts = 0;
  LsTimeStampEncode(Date(2024, 7, 15), Time(12, 34, 56789), &ts);
  L.Set<double>(r, "Stamp", ts);
  L.Set<double>(r, "Price", ts);  // a FLOAT is read as the timestamp it holds
  struct Case {
    const char* text;
    double value;
  };
  // Worked difference: 12 h 34 min 56.789 s is 43200000 + 2040000 + 56789 = 45296789 ms, divided
  // by 86400000 ms per day to give the fraction of a day; Hour(At, Born, Qty) shows that the extra
  // arguments leave the result unchanged.
  const Case cases[] = {{"Sec(At)", 56.789},   {"Sec(Stamp)", 56.789}, {"Min(At)", 34},
                        {"Hour(Stamp)", 12},   {"Year(Born)", 2024},   {"Month(Stamp)", 7},
                        {"Day(Born)", 15},     {"Stamp - TIMESTAMP '2024-07-15 00:00:00'", 45296789 / 86400000.0},
                        {"Year(Price)", 2024}, {"Month(Price)", 7},    {"Day(Price)", 15},
                        {"Hour(Price)", 12},   {"Min(Price)", 34},     {"Sec(Price)", 56.789},
                        {"Hour(At, Born, Qty)", 12}};
  for (const Case& c : cases) {
    Expr e = L.MustCompile(c.text);
    QEvaluateFilter(e.get(), r.data());
    const unsigned char* v = QRootValue(e.get());
    ASSERT_NE(v, nullptr) << c.text;
    // Every function result checked here is an 8-byte double, whatever the argument type.
    EXPECT_EQ(e->root->self.size, 8u);
    double d;
    memcpy(&d, v, 8);
    EXPECT_DOUBLE_EQ(d, c.value) << c.text;
  }
  // String results stay within the argument's size.
  // String results stay within the argument's size; arguments a function does not use change
  // nothing.
  L.SetString(r, "Code", "abc");
  L.SetString(r, "Name", "xxaBxx");
  // trim(Name, 'x', Code) gives "aB", with Code unused; trimt strips only trailing 'x' from
  // "xxaBxx", leaving "xxaB", and its third argument 'a' has no effect.
  const std::pair<const char*, const char*> strings[] = {
      {"upper(Code)", "ABC"},          {"upper(Code, Name)", "ABC"},
      {"lower(Name, Code, Name)", "xxabxx"}, {"trim(Name, 'x', Code)", "aB"},
      {"trimt(Name, 'x', 'a')", "xxaB"}};
  for (const auto& c : strings) {
    Expr e = L.MustCompile(c.first);
    QEvaluateFilter(e.get(), r.data());
    const unsigned char* v = QRootValue(e.get());
    ASSERT_NE(v, nullptr) << c.first;
    // The result is read as a NUL-terminated string starting at the root value.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v)), c.second) << c.first;
  }
}

// Assignment converts the first operand to the type of the second: defaults use it.
TEST(Evaluator, AssignConvertsToTheTargetType) {
  Layout L;
  Record r = L.Record();
  L.Set<double>(r, "Price", -7.9);
  tabcore::ExprBuilder b;
  std::vector<uint8_t> block;
  std::string error;
  // Assigning Price to Qty converts -7.9 to INT32, truncating toward zero to -7.
  ASSERT_TRUE(b.Finish(b.Binary(EXPR_OP_ASSIGN, b.Field("Price"), b.Field("Qty")), &block, &error));
  Expr e;
  ASSERT_EQ(L.CompileBlock(block, &e), ERR_NONE);
  QEvaluateFilter(e.get(), r.data());  // Qty, the target, is blank: the copy is not
  const unsigned char* v = QRootValue(e.get());
  ASSERT_NE(v, nullptr);
  int32_t i;
  memcpy(&i, v, 4);
  EXPECT_EQ(i, -7);
  ASSERT_TRUE(b.Finish(b.Binary(EXPR_OP_ASSIGN, b.Float(12.345), b.Field("Amount")), &block, &error));
  ASSERT_EQ(L.CompileBlock(block, &e), ERR_NONE);
  QEvaluateFilter(e.get(), r.data());
  v = QRootValue(e.get());
  ASSERT_NE(v, nullptr);
  const uint8_t want[] = {32, 15, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0, 0};
  EXPECT_EQ(0, memcmp(v, want, sizeof want));  // 32 digits, 15 decimals
  // The result keeps 2 decimals from Amount's descriptor even though the stored bytes report 15.
  EXPECT_EQ(e->root->self.decimals, 2u);         // the target's
}

}  // namespace
