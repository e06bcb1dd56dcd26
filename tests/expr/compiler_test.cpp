// Reading canonical blocks and compiling them: the worked example byte for byte, hostile blocks,
// implicit conversions, type tables and sizes, and shortage of memory.
#include <gtest/gtest.h>

#include "expr_support.h"

namespace {

using exprtest::Codes;
using exprtest::Expr;
using exprtest::Layout;

// The filter Qty > 5, Qty an INT32 field: 60 bytes.
const std::vector<uint8_t> kQtyGt5 = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x34, 0x00,                          //
    0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,  //
    0x1C, 0x00,                                                                          //
    0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              //
    0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x04, 0x00,  //
    0x51, 0x74, 0x79, 0x00,                                                              //
    0x05, 0x00, 0x00, 0x00};

// Writes v at at and at + 1 as two little-endian bytes; the caller keeps at + 1 inside the vector,
// since operator[] does not check.
void Put16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(CompilerGolden, WorkedExampleCompilesToOneInstructionAndFilters) {
  Layout layout;
  // The mutation offsets in the hostile test below assume exactly these 60 bytes.
  ASSERT_EQ(kQtyGt5.size(), 60u);
  Expr e;
  ASSERT_EQ(layout.CompileBlock(kQtyGt5, &e), ERR_NONE);
  // An INT32 field meets an INT32 constant, so no conversion is emitted and the comparison alone
  // makes the stream, unlike "Small > 5" below, which converts both sides to float.
  EXPECT_EQ(Codes(e.get()), std::vector<uint16_t>{CMP_I32 + REL_GT});
  const QCanExecElem* gt = e->stream->instructions.items[0];
  EXPECT_EQ(gt->left.offset, layout.Desc("Qty").offset);  // the field on the left
  EXPECT_EQ(gt->right.type, FLDTYPE_INT32);
  // One operand for the field, one for the constant 5.
  EXPECT_EQ(e->stream->operands.count, 2);

  std::vector<unsigned char> r = layout.Record();
  // A fresh record leaves Qty blank and the comparison false; 7 > 5 passes, and 5 fails because
  // the relation is strict.
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);  // Qty blank
  layout.Set<int32_t>(r, "Qty", 7);
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
  layout.Set<int32_t>(r, "Qty", 5);
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);
}

TEST(CompilerGolden, BuilderAndParserProduceTheWorkedExample) {
  tabcore::ExprBuilder b;
  std::vector<uint8_t> block;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Compare(EXPR_OP_GT, b.Field("Qty"), b.Int32(5)), &block, &error));
  // Builder and text parser must both yield these exact bytes, so the golden block ties both
  // producers to the compiler's reader.
  EXPECT_EQ(block, kQtyGt5);
  tabcore::ParseResult parsed = tabcore::ParseExpression("Qty > 5");
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.block, kQtyGt5);
}

// Each mutation of the worked example, or hand-made block, is refused without reading outside it.
TEST(CompilerHostile, MalformedBlocksAreRefused) {
  Layout layout;
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    DSStatus status;
  };
  std::vector<Case> cases;
  // Each mutation copies the worked example and overwrites one 16-bit value at the given offset,
  // so every case differs from a valid block in that value alone; all expect ERR_NOT_SUPPORTED.
  auto mutate = [&](const char* what, size_t at, uint16_t v) {
    std::vector<uint8_t> b = kQtyGt5;
    Put16(&b, at, v);
    cases.push_back({what, b, ERR_NOT_SUPPORTED});
  };
  // Nine bytes stop short of a whole header; the chain builders below start their nodes at byte
  // 10.
  cases.push_back({"shorter than a header", std::vector<uint8_t>(kQtyGt5.begin(), kQtyGt5.begin() + 9),
                   ERR_NOT_SUPPORTED});
  mutate("node area past the end", 6, 60);
  mutate("literal area past the end", 8, 0xFFF0);
  mutate("left operand past the end", 22, 0x1000);
  mutate("right operand ends past the end", 24, 40);
  mutate("name reference past the end", 36, 0x20);
  mutate("constant value past the end", 50, 6);
  mutate("constant too short for INT32", 48, 2);
  // An operand offset of 0 points back at the root node itself, a one-node cycle.
  mutate("root refers to itself", 22, 0);
  mutate("reserved unary operator 15 as root", 14, 15);
  mutate("reserved binary operator 20", 14, 20);
  mutate("reserved binary operator 21", 14, 21);
  mutate("reserved operator as an operand", 30, 12);
  // Put16 zeroes bytes 54 and 55, and the next three lines set bytes 52 to 54 to 'Q', 't' and a
  // zero, so the name reads "Qt", which only begins the field name Qty and must not match it.
  mutate("name that is a prefix of a field name", 54, 0);  // "Q" + zero... see below
  cases.back().block[52] = 'Q';
  cases.back().block[53] = 't';
  cases.back().block[54] = 0;
  // Overwrites the name's first two bytes with 0x5A so it names no field of the layout.
  mutate("unknown field", 52, 0x5A5A);
  {
    std::vector<uint8_t> b = kQtyGt5;
    b.resize(55);  // the name loses its zero with the end of the block
    // Offset 8 is given 52, where the name begins, so the name's bytes run to byte 54, the block's
    // last, with no zero among them.
    Put16(&b, 8, 52);
    cases.push_back({"name without its zero", b, ERR_NOT_SUPPORTED});
  }
  for (const Case& c : cases) {
    Expr e;
    // A refused block must also leave the output expression empty, not half-built.
    EXPECT_EQ(layout.CompileBlock(c.block, &e), c.status) << c.what;
    EXPECT_EQ(e, nullptr) << c.what;
  }
  // Starts as a non-null dummy so the check below proves the call writes nullptr even when it
  // refuses a null block.
  QCanFilter* f = reinterpret_cast<QCanFilter*>(1);
  EXPECT_EQ(QCreateFilterExpr(QEXPR_FILTER, nullptr, 60, layout.FieldCount(), layout.Table(), 0, &f,
                              nullptr, nullptr),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(f, nullptr);
}

// A block whose nodes share subtrees (each AND's two operands are the next AND) is a tree of
// 2^40 nodes: refused by the visit budget, quickly. A loop through two nodes and a chain deeper
// than the limit are refused too; a chain just within the limit compiles.
TEST(CompilerHostile, SharedLoopingAndDeepGraphsAreRefused) {
  Layout layout;
  // Builds n twelve-byte nodes from byte 10 whose two operand offsets both name the next node
  // (offsets count from the node area, so node i + 1 is at 12 * (i + 1)), then a BOOL16 constant
  // whose two value bytes form the literal area; with loop set, the last node points back to node
  // 0.
  auto chain = [](int n, bool shared, bool loop) {
    std::vector<uint8_t> b(10 + 12 * n + 14 + 2, 0);
    Put16(&b, 6, 10);
    Put16(&b, 8, static_cast<uint16_t>(10 + 12 * n + 14));
    for (int i = 0; i < n; ++i) {
      size_t at = 10 + 12 * i;
      b[at + 4] = shared ? EXPR_OP_AND : EXPR_OP_NOT;
      uint16_t next = static_cast<uint16_t>(12 * (i + 1));
      if (loop && i == n - 1) next = 0;
      Put16(&b, at + 8, next);
      Put16(&b, at + 10, next);
    }
    size_t at = 10 + 12 * n;  // a BOOL16 constant ends the chain
    b[at + 4] = EXPR_OP_CONST;
    Put16(&b, at + 8, FLDTYPE_BOOL16);
    Put16(&b, at + 10, 2);
    // The low byte of the constant's value, making it TRUE.
    b[b.size() - 2] = 1;
    return b;
  };
  Expr e;
  EXPECT_EQ(layout.CompileBlock(chain(40, true, false), &e), ERR_NOT_SUPPORTED);
  // Two NOT nodes, the second leading back to the first, so no walk ever reaches the constant.
  EXPECT_EQ(layout.CompileBlock(chain(2, false, true), &e), ERR_NOT_SUPPORTED);
  // 300 nested NOTs are refused while 256 compile, so the depth limit lies between these two
  // chains.
  EXPECT_EQ(layout.CompileBlock(chain(300, false, false), &e), ERR_NOT_SUPPORTED);
  ASSERT_EQ(layout.CompileBlock(chain(256, false, false), &e), ERR_NONE);
  std::vector<unsigned char> r = layout.Record();
  // 256 is even, so the NOTs cancel and the constant TRUE decides.
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);  // NOT applied an even number of times
}

// Concatenations whose results add up past the expression's byte budget are refused: each ADD
// of the chain repeats one constant of 60000 characters that every node shares.
TEST(CompilerHostile, ResultBuffersAreBounded) {
  Layout layout;
  // Node i's left operand is node i + 1 and its right the shared string constant; the last node
  // takes the constant on both sides, so chain(n) concatenates n + 1 copies. For n = 100 the block
  // is 1224 + 60000 bytes, so every offset still fits 16 bits.
  auto chain = [](int n) {
    size_t constAt = 10 + 12 * static_cast<size_t>(n);
    std::vector<uint8_t> b(constAt + 14, 0);
    Put16(&b, 6, 10);
    Put16(&b, 8, static_cast<uint16_t>(constAt + 14));
    for (int i = 0; i < n; ++i) {
      size_t at = 10 + 12 * static_cast<size_t>(i);
      b[at + 4] = EXPR_OP_ADD;
      Put16(&b, at + 8, static_cast<uint16_t>(i + 1 < n ? 12 * (i + 1) : 12 * n));
      Put16(&b, at + 10, static_cast<uint16_t>(12 * n));
    }
    b[constAt + 4] = EXPR_OP_CONST;
    Put16(&b, constAt + 8, FLDTYPE_STRING);
    Put16(&b, constAt + 10, 60000);
    // The constant's 60000 bytes of 'x' are the whole literal area, appended after the constant
    // node.
    b.resize(b.size() + 60000, 'x');
    return b;
  };
  Expr e;
  EXPECT_EQ(layout.CompileBlock(chain(10), &e), ERR_NONE);
  // Each copy counts 60000 + 1 bytes, so eleven copies give 11 * 60001 = 660011 bytes, within the
  // budget.
  EXPECT_EQ(e->root->self.size, 11u * 60001u);
  // A hundred ADDs would need 101 * 60001 = 6060101 bytes, past the budget.
  EXPECT_EQ(layout.CompileBlock(chain(100), &e), ERR_NOT_SUPPORTED);
}

TEST(CompilerHostile, ListsMustFitTheirBytes) {
  Layout layout;
  // Builds Field IN List with count values of elemSize bytes each, taken from bytes, and returns
  // the compiler's status for the block.
  auto inList = [&](uint16_t type, uint16_t elemSize, uint16_t count, std::vector<uint8_t> bytes,
                    const char* field) {
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    b.Finish(b.In(b.Field(field), b.List(type, elemSize, count, bytes.data(),
                                         static_cast<uint16_t>(bytes.size()))),
             &block, &error);
    Expr e;
    return layout.CompileBlock(block, &e);
  };
  EXPECT_EQ(inList(FLDTYPE_INT32, 4, 2, {1, 0, 0, 0, 2, 0, 0, 0}, "Qty"), ERR_NONE);
  // Three INT32 values need 12 bytes, but only 8 are given.
  EXPECT_EQ(inList(FLDTYPE_INT32, 4, 3, {1, 0, 0, 0, 2, 0, 0, 0}, "Qty"), ERR_NOT_SUPPORTED);
  // 0x8000 values of 0x8000 bytes each would need 2^30 bytes, against the four given.
  EXPECT_EQ(inList(FLDTYPE_INT32, 0x8000, 0x8000, {1, 0, 0, 0}, "Qty"), ERR_NOT_SUPPORTED);
  // With element size 0 the values are zero-terminated strings, so two values need two zeros; the
  // next case lacks the second.
  EXPECT_EQ(inList(FLDTYPE_STRING, 0, 2, {'a', 0, 'b', 0}, "Name"), ERR_NONE);
  EXPECT_EQ(inList(FLDTYPE_STRING, 0, 2, {'a', 0, 'b'}, "Name"), ERR_NOT_SUPPORTED);
  // The list holds values of the tested value's type and size.
  EXPECT_EQ(inList(FLDTYPE_INT16, 2, 1, {1, 0}, "Qty"), ERR_TYPE_MISMATCH);
  EXPECT_EQ(inList(FLDTYPE_INT32, 8, 1, {1, 0, 0, 0, 0, 0, 0, 0}, "Qty"), ERR_TYPE_MISMATCH);
}

TEST(CompilerTypes, ConversionsAndInstructions) {
  Layout layout;
  struct Case {
    const char* text;
    std::vector<uint16_t> codes;
  };
  // Each list holds the instructions in stream order, so an operand's conversion appears before
  // the instruction that consumes it.
  const Case cases[] = {
      {"Small > 5", {CVT_I16_F, CVT_I32_F, CMP_F + REL_GT}},
      {"Amount = Amount", {CVT_BCD_F, CVT_BCD_F, CMP_F + REL_EQ}},
      {"Born < Stamp", {CVT_DATE_TS, CMP_F + REL_LT}},
      {"Stamp >= Born", {CVT_DATE_TS, CMP_F + REL_GE}},
      {"At = Stamp", {CVT_TS_TIME, CMP_I32 + REL_EQ}},
      {"Price * Qty > 1000", {CVT_I32_F, MUL_F, CVT_I32_F, CMP_F + REL_GT}},
      {"Qty / 2 = 3", {DIV_I32, CMP_I32 + REL_EQ}},
      {"Born - Born > 1.5", {SUB_DATE_DATE, CMP_F + REL_GT}},
      {"Born + 1.0 > Born", {ADD_DATE_F, CMP_I32 + REL_GT}},
      {"Stamp - 2 < Stamp", {SUB_TS_I32, CMP_F + REL_LT}},
      {"Flag = 'true'", {CMP_BOOL_STR + REL_EQ}},
      {"Flag < Flag", {CMP_BOOL + REL_LT}},
      {"Raw = Raw", {CMP_BYTES + REL_EQ}},
      {"Memo IS NULL", {B_IS_BLANK}},
      {"Memo IS NOT NULL", {B_NOT_BLANK}},
      {"SUBSTRING(Name, 2) = 'x'", {CVT_I32_F, F_SUBSTR2, CMP_STR + REL_EQ}},
      {"Substring(Name, 2.0, 1.0) = 'x'", {F_SUBSTR3, CMP_STR + REL_EQ}},
      {"YEAR(Born) = 2000", {F_YEAR_DATE, CVT_I32_F, CMP_F + REL_EQ}},
      {"sec(Stamp) > 1", {F_SEC_TS, CVT_I32_F, CMP_F + REL_GT}},
      {"getdate() > Stamp", {F_GETDATE, CMP_F + REL_GT}},
      // a date or time part of anything else reads it as a timestamp
      {"Year(Price) = 2000", {F_YEAR_TS, CVT_I32_F, CMP_F + REL_EQ}},
      {"Min(Price) = 1", {F_MIN_TS, CVT_I32_F, CMP_F + REL_EQ}},
      {"Day(Name) = 1", {F_DAY_TS, CVT_I32_F, CMP_F + REL_EQ}},
      // arguments a function does not use are compiled and ignored
      {"upper(Code, Qty) = 'A'", {F_UPPER, CMP_STR + REL_EQ}},
      {"lower(Code, Name, Born) = 'a'", {F_LOWER, CMP_STR + REL_EQ}},
      {"trim(Name, 'x', Qty) = 'a'", {F_TRIM, CMP_STR + REL_EQ}},
      {"Hour(At, Qty) = 1", {F_HOUR_TIME, CVT_I32_F, CMP_F + REL_EQ}},
      {"getdate(Qty) > Stamp", {F_GETDATE, CMP_F + REL_GT}},
      {"Name LIKE 'A%' AND NOT Flag", {P_LIKE, L_NOT, L_AND}},
      {"Code IN ('A', 'B')", {IN_STR}},
  };
  for (const Case& c : cases) {
    Expr e = layout.MustCompile(c.text);
    // Codes are compared only when an expression came back, so a text that fails to compile never
    // passes null to Codes.
    if (e) {
      EXPECT_EQ(Codes(e.get()), c.codes) << c.text;
    }
  }
}

TEST(CompilerTypes, ResultSizes) {
  Layout layout;
  Expr e = layout.MustCompile("Name + 'abcd'");  // field of 21 bytes, constant of 5 + 1
  ASSERT_TRUE(e);
  EXPECT_EQ(e->root->self.type, FLDTYPE_STRING);
  EXPECT_EQ(e->root->self.size, 21u + 6u);
  e = layout.MustCompile("trim(Name)");
  // Trimming keeps its argument's size of 21.
  EXPECT_EQ(e->root->self.size, 21u);
  e = layout.MustCompile("Year(Stamp)");
  // Year gives an 8-byte FLOAT, which is why the table above pairs F_YEAR_DATE with CVT_I32_F on
  // the integer constant.
  EXPECT_EQ(e->root->self.type, FLDTYPE_FLOAT);
  EXPECT_EQ(e->root->self.size, 8u);
}

TEST(CompilerTypes, RefusedCombinations) {
  Layout layout;
  struct Case {
    const char* text;
    DSStatus status;
  };
  const Case cases[] = {
      {"Name > 5", ERR_TYPE_MISMATCH},         {"Flag AND Qty", ERR_TYPE_MISMATCH},
      {"NOT Qty", ERR_TYPE_MISMATCH},          {"Born = At", ERR_TYPE_MISMATCH},
      {"Raw < Raw", ERR_TYPE_MISMATCH},        {"nosuch(Name) = 'a'", ERR_TYPE_MISMATCH},
      {"upper(Qty) = 'a'", ERR_TYPE_MISMATCH}, {"trim(Name, Qty) = 'a'", ERR_TYPE_MISMATCH},
      {"substring(Name) = 'a'", ERR_TYPE_MISMATCH}, {"substring(Name, 'a') = 'a'", ERR_TYPE_MISMATCH},
      // a date or time part of an operand too short to be read as a timestamp
      {"Year(At) = 1", ERR_TYPE_MISMATCH},     {"Hour(Born) = 1", ERR_TYPE_MISMATCH},
      {"Month(Qty) = 1", ERR_TYPE_MISMATCH},   {"Sec(Small) = 1", ERR_TYPE_MISMATCH},
      {"Day(Code) = 1", ERR_TYPE_MISMATCH},    {"Min(Flag) = 1", ERR_TYPE_MISMATCH},
      {"Year(Amount) = 1", ERR_TYPE_MISMATCH},  // a BCD of 7 bytes
      {"Memo = 'x'", ERR_NOT_SUPPORTED},       {"Qt > 5", ERR_NOT_SUPPORTED},
      {"Quantity > 5", ERR_NOT_SUPPORTED},     {"NOT (Memo IS NULL) AND Memo > 1", ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    Expr e;
    EXPECT_EQ(layout.Compile(c.text, &e), c.status) << c.text;
    // A refused text must also leave the output empty.
    EXPECT_EQ(e, nullptr) << c.text;
  }
}

TEST(CompilerNames, FieldsAndFunctionsIgnoreCase) {
  Layout layout;
  std::vector<unsigned char> r = layout.Record();
  layout.Set<int32_t>(r, "Qty", 9);
  // Both spellings resolve to Qty, and with Qty = 9 both halves hold.
  Expr e = layout.MustCompile("QTY > 5 AND qty < 10");
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
}

// A function reads at most three links of its argument chain: a fourth naming no field is not
// read, so it does not refuse the block.
TEST(CompilerNames, FourthArgumentLinkIsNotRead) {
  Layout layout;
  tabcore::ExprBuilder b;
  std::vector<uint8_t> block;
  std::string error;
  // Four links: the field Name, start 2, length 2, and a field Nope the layout lacks.
  auto call = b.Function("substring", {b.Field("Name"), b.Float(2), b.Float(2), b.Field("Nope")});
  ASSERT_TRUE(b.Finish(b.Compare(EXPR_OP_EQ, call, b.String("bc")), &block, &error));
  Expr e;
  ASSERT_EQ(layout.CompileBlock(block, &e), ERR_NONE);
  std::vector<unsigned char> r = layout.Record();
  layout.SetString(r, "Name", "abcdef");
  // substring("abcdef", 2, 2) counts from 1 and gives "bc", so the filter passes and the fourth
  // link had no effect.
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
}

// Node class 3 carries the case option; the plain layout compares with case.
TEST(CompilerNames, ComparisonLayoutCarriesCaseOption) {
  Layout layout;
  std::vector<unsigned char> r = layout.Record();
  layout.SetString(r, "Name", "ABC");
  for (int layoutClass = 0; layoutClass < 2; ++layoutClass) {
    tabcore::ExprBuilder b;
    std::vector<uint8_t> block;
    std::string error;
    // Class 1, built by Compare with its case option set, matches "ABC" to "abc"; the plain Binary
    // layout compares with case and fails, so the expected result equals layoutClass.
    auto root = layoutClass ? b.Compare(EXPR_OP_EQ, b.Field("Name"), b.String("abc"), true)
                            : b.Binary(EXPR_OP_EQ, b.Field("Name"), b.String("abc"));
    ASSERT_TRUE(b.Finish(root, &block, &error));
    Expr e;
    ASSERT_EQ(layout.CompileBlock(block, &e), ERR_NONE);
    EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), layoutClass) << layoutClass;
  }
}

// A reserved operator at the root compiles to nothing, which passes every record; a bare BOOL16
// field or constant at the root is judged by its value; a bare field of another type fails.
TEST(CompilerRoots, EmptyAndBareRoots) {
  Layout layout;
  std::vector<uint8_t> block = kQtyGt5;
  // Overwrites the root's operator with 0, a reserved one.
  Put16(&block, 14, 0);  // op 0 at the root
  Expr e;
  ASSERT_EQ(layout.CompileBlock(block, &e), ERR_NONE);
  EXPECT_EQ(e->stream->instructions.count, 0);
  std::vector<unsigned char> r = layout.Record();
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
  // With no instructions there is no root value either.
  EXPECT_EQ(QRootValue(e.get()), nullptr);

  e = layout.MustCompile("Flag");
  // A blank BOOL16 field fails like false.
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);  // blank
  layout.Set<uint16_t>(r, "Flag", 1);
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
  layout.Set<uint16_t>(r, "Flag", 0);
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);
  e = layout.MustCompile("TRUE");
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1);
  layout.Set<int32_t>(r, "Qty", 1);
  e = layout.MustCompile("Qty");
  // Qty holds 1, yet a bare INT32 root still fails: only BOOL16 roots are judged by their value.
  EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 0);
}

TEST(CompilerEnvelope, MessageFieldAndRequiredFlag) {
  Layout layout;
  tabcore::ParseResult p = tabcore::ParseExpression("Qty > 0");
  std::string longMessage(200, 'm');
  struct Case {
    std::string message;
    uint32_t field;
    bool required;
    std::string kept;
  };
  // The second case's field 0x10002 comes back as its low 16 bits, 2; the third case's
  // 200-character message is kept to its first 127.
  const Case cases[] = {{"Qty must be positive", 1, true, "Qty must be positive"},
                        {"", 0x10002, false, ""},
                        {longMessage, 3, true, std::string(127, 'm')}};
  for (const Case& c : cases) {
    std::vector<uint8_t> env =
        tabcore::ExprBuilder::Envelope(c.message.c_str(), c.field, c.required, p.block);
    QCanFilter* f = nullptr;
    uint16_t field = 0;
    // -1 shows the call wrote the flag, as either expected value is 0 or 1.
    int required = -1;
    ASSERT_EQ(QCreateFilterExpr(QEXPR_CONSTRAINT, env.data(), static_cast<uint32_t>(env.size()),
                                layout.FieldCount(), layout.Table(), 0, &f, &field, &required),
              ERR_NONE);
    EXPECT_EQ(field, c.field & 0xFFFF);
    EXPECT_EQ(required, c.required ? 1 : 0);
    EXPECT_EQ(std::string(f->message), c.kept);
    QFreeCanFilter(f);
  }
  // A message length beyond the block is refused.
  std::vector<uint8_t> env = tabcore::ExprBuilder::Envelope("x", 1, false, p.block);
  env[0] = 0xFF;
  QCanFilter* f = nullptr;
  EXPECT_EQ(QCreateFilterExpr(QEXPR_DEFAULT, env.data(), static_cast<uint32_t>(env.size()),
                              layout.FieldCount(), layout.Table(), 0, &f, nullptr, nullptr),
            ERR_NOT_SUPPORTED);
}

TEST(CompilerAggregates, RootInstructionAndType) {
  Layout layout;
  tabcore::ExprBuilder b;
  std::vector<uint8_t> block;
  std::string error;
  ASSERT_TRUE(b.Finish(b.Unary(EXPR_OP_SUM, b.Field("Small")), &block, &error));
  QAggregate* a = nullptr;
  ASSERT_EQ(QCreateAggregateExpr(block.data(), static_cast<uint32_t>(block.size()),
                                 layout.FieldCount(), layout.Table(), 0, &a),
            ERR_NONE);
  ASSERT_NE(a->rootInstruction, nullptr);
  EXPECT_EQ(a->rootInstruction->self.type, FLDTYPE_INT32);  // a sum of INT16 values is wider
  EXPECT_EQ(a->rootInstruction->code, I_NONE);
  std::vector<unsigned char> r = layout.Record();
  EXPECT_NE(a->rootInstruction->accumulator, nullptr);
  // One evaluation on a blank record, run with the accumulator in place; no result is checked.
  QEvaluateAggregate(a, 1, r.data());
  QFreeCanFilter(a);
  // The same builder and block are reused for a SUM over the string field Name, which is refused.
  ASSERT_TRUE(b.Finish(b.Unary(EXPR_OP_SUM, b.Field("Name")), &block, &error));
  EXPECT_EQ(QCreateAggregateExpr(block.data(), static_cast<uint32_t>(block.size()),
                                 layout.FieldCount(), layout.Table(), 0, &a),
            ERR_TYPE_MISMATCH);
}

// Every allocation of a compilation can fail: the answer is ERR_NO_MEMORY and nothing leaks.
TEST(CompilerMemory, EveryAllocationFailureAnswersNoMemory) {
  Layout layout;
  tabcore::ParseResult p = tabcore::ParseExpression(
      "Small > 5 AND Name LIKE 'A%' OR upper(Code) IN ('X','Y') AND substring(Name, 1, 2) = 'ab'");
  ASSERT_TRUE(p.ok);
  // The baseline is read after parsing, so only blocks the compilation takes are counted.
  int64_t live = BlockFaultInjector::LiveBlocks();
  bool succeeded = false;
  // Failing the k-th allocation walks the failure through each allocation in turn; once k passes
  // the compilation's last allocation nothing fires, the compile succeeds and the loop stops, so
  // 199 tries must reach every allocation.
  for (uint64_t k = 1; k < 200 && !succeeded; ++k) {
    BlockFaultInjector::Arm(k);
    Expr e;
    DSStatus s = layout.CompileBlock(p.block, &e);
    bool fired = BlockFaultInjector::Fired();
    BlockFaultInjector::Disarm();
    if (fired) {
      EXPECT_EQ(s, ERR_NO_MEMORY) << k;
      EXPECT_EQ(e, nullptr);
    } else {
      EXPECT_EQ(s, ERR_NONE);
      succeeded = true;
    }
    // The expression is freed before counting, so a successful compile must also give back every
    // block.
    e.reset();
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << k;
  }
  // Fails if 199 failure points were not enough to reach a clean compile.
  EXPECT_TRUE(succeeded);
}

}  // namespace
