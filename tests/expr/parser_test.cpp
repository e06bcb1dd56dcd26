// Expression text to canonical blocks: precedence, literals, and errors that name their position.
#include <gtest/gtest.h>

#include "expr_support.h"

namespace {

using exprtest::Expr;
using exprtest::Layout;
using tabcore::ExprBuilder;
using tabcore::ParseExpression;

// Finishes the builder, reports any error as a test failure, and returns the block for a
// byte-for-byte comparison with the parser's output.
std::vector<uint8_t> Built(ExprBuilder& b, ExprBuilder::Node root) {
  std::vector<uint8_t> block;
  std::string error;
  EXPECT_TRUE(b.Finish(root, &block, &error)) << error;
  return block;
}

// Each case builds the intended tree by hand; equal blocks mean the parser chose the same grouping
// and node order.
TEST(Parser, PrecedenceAndParentheses) {
  {
    ExprBuilder b;
    auto f = [&](const char* n) { return b.Compare(EXPR_OP_GT, b.Field(n), b.Int32(1)); };
    auto root = b.Binary(EXPR_OP_OR, f("a"), b.Binary(EXPR_OP_AND, f("b"), b.Unary(EXPR_OP_NOT, f("c"))));
    // Keywords match in any case; OR binds loosest, then AND, and NOT applies to the comparison
    // that follows it.
    EXPECT_EQ(ParseExpression("a > 1 or b > 1 AND NOT c > 1").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Compare(EXPR_OP_GE,
                          b.Binary(EXPR_OP_SUB, b.Field("a"),
                                   b.Binary(EXPR_OP_MUL, b.Field("b"), b.Float(1.2))),
                          b.Int32(-100));
    // −100 is read as a negative INT32 constant rather than negation, and 1.2 as a FLOAT; * binds
    // before −, and − before >=.
    EXPECT_EQ(ParseExpression("a - b * 1.2 >= -100").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Binary(EXPR_OP_MUL, b.Binary(EXPR_OP_ADD, b.Field("a"), b.Field("b")), b.Field("c"));
    // Square brackets quote a field name, and parentheses override precedence.
    EXPECT_EQ(ParseExpression("(a + b) * [c]").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Unary(EXPR_OP_NOT, b.In(b.Field("Code"), b.StringList({"A", "it's"})));
    // NOT IN becomes NOT over an IN node, and a doubled quote inside a literal stands for one
    // quote.
    EXPECT_EQ(ParseExpression("Code NOT IN ('A', 'it''s')").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Unary(EXPR_OP_NOT_BLANK, b.Field("Total"));
    // IS NOT NULL becomes NOT_BLANK of the field.
    EXPECT_EQ(ParseExpression("Total is not null").block, Built(b, root));
  }
}

// SUM, COUNT, MIN, MAX and AVG in capitals with one operand are aggregates; other spellings stay
// function calls, so that Min(t) is still the minutes of a time.
TEST(Parser, Aggregates) {
  {
    ExprBuilder b;
    auto root = b.Binary(EXPR_OP_DIV,
                         b.Unary(EXPR_OP_SUM, b.Binary(EXPR_OP_MUL, b.Field("Price"), b.Field("Qty"))),
                         b.Unary(EXPR_OP_COUNT, b.Field("Qty")));
    EXPECT_EQ(ParseExpression("SUM(Price * Qty) / COUNT(Qty)").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Binary(EXPR_OP_ADD, b.Unary(EXPR_OP_MIN, b.Field("a")),
                         b.Binary(EXPR_OP_ADD, b.Unary(EXPR_OP_MAX, b.Field("a")),
                                  b.Unary(EXPR_OP_AVG, b.Field("a"))));
    // The parentheses give the right-nested ADD that the hand-built tree holds.
    EXPECT_EQ(ParseExpression("MIN(a) + (MAX(a) + AVG(a))").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Function("Min", {b.Field("t")});
    // A mixed-case name stays a function call even when its capitalised form is an aggregate.
    EXPECT_EQ(ParseExpression("Min(t)").block, Built(b, root));
  }
  {
    ExprBuilder b;
    auto root = b.Function("SUM", {b.Field("a"), b.Field("b")});
    // A capitalised aggregate name with two operands is also left as a function call.
    EXPECT_EQ(ParseExpression("SUM(a, b)").block, Built(b, root));
  }
}

// The texts hosts write compile against the layout and mean what they say.
TEST(Parser, HostTextsFilterRecords) {
  // Qty, Name, Price, Code and Born are set; Stamp is never set, which "Stamp IS NULL" relies on.
  Layout L;
  std::vector<unsigned char> r = L.Record();
  L.Set<int32_t>(r, "Qty", 6);
  L.SetString(r, "Name", "Alpha");
  L.Set<double>(r, "Price", 90.0);
  L.SetString(r, "Code", "B");
  // Month, day and year, which matches DATE '2024-03-01' in the texts below.
  L.Set<int32_t>(r, "Born", LsDateEncode(3, 1, 2024));
  // Every text must pass this record: Price × 1.2 is 108, and 'Alpha' differs from 'alpha' under
  // the case-aware collation.
  const char* passing[] = {
      "Qty > 5 AND Name LIKE 'A%'", "upper(Name) = 'ALPHA'", "Price * 1.2 >= 100",
      "Code IN ('A','B')", "Born = DATE '2024-03-01'", "Born > DATE '2024-02-29' AND Born < DATE '2024-03-02'",
      "Stamp IS NULL", "\"Qty\" = 6", "NOT (Qty = 5)", "Qty IN (1, 6)", "Name <> 'alpha'",
  };
  for (const char* text : passing) {
    Expr e = L.MustCompile(text);
    EXPECT_EQ(QEvaluateFilter(e.get(), r.data()), 1) << text;
  }
}

TEST(Parser, ErrorsNameTheirPosition) {
  using namespace std::string_literals;  // texts that hold a zero byte
  struct Case {
    std::string text;
    size_t position;
    const char* message;
  };
  // The position is 0-based while the message counts from 1, so position 6 is reported as position
  // 7.
  const Case cases[] = {
      {"Qty > ", 6, "syntax error at position 7: expected an operand"},
      {"Qty > 5 AND", 11, "syntax error at position 12: expected an operand"},
      {"(Qty > 5", 8, "syntax error at position 9: expected ')'"},
      {"Name = 'abc", 11, "syntax error at position 12: unterminated string"},
      {"Qty > 5 5", 8, "syntax error at position 9: unexpected text"},
      {"Qty NOT 5", 4, "syntax error at position 5: expected LIKE or IN after NOT"},
      {"Born = DATE '2024-13-01'", 12, "syntax error at position 13: expected 'yyyy-mm-dd'"},
      {"Code IN ('A', 1)", 14, "syntax error at position 15: list values of different types"},
      {"Qty IS 5", 7, "syntax error at position 8: expected NULL"},
      {"# > 1", 0, "syntax error at position 1: expected an operand"},
      {"Qty > 1e999", 6, "syntax error at position 7: a number too large for a float"},
      {"Name = 'a\0b'"s, 9, "syntax error at position 10: a string cannot hold a zero byte"},
      {"\"Na\0me\" = 1"s, 0, "syntax error at position 1: a name has 1 to 31 characters"},
      {"Code IN (1, 1e400)", 12, "syntax error at position 13: a number too large for a float"},
  };
  for (const Case& c : cases) {
    tabcore::ParseResult r = ParseExpression(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.position, c.position) << c.text;
    EXPECT_EQ(r.error, c.message) << c.text;
  }
  // A string literal is refused, never cut, when its bytes and terminator outgrow a block's
  // 16-bit literal size; one that just fits keeps every character.
  const std::string longest(ExprBuilder::kMaxLiteral - 1, 'w');
  tabcore::ParseResult fits = ParseExpression("'" + longest + "'");
  ASSERT_TRUE(fits.ok) << fits.error;
  // The literal's characters sit just before the block's final byte, so taking that span shows
  // that none was dropped.
  EXPECT_EQ(std::string(fits.block.end() - static_cast<long>(longest.size()) - 1, fits.block.end() - 1), longest);
  // From kMaxLiteral characters upward, the text is refused at index 7, the opening quote, and the
  // message gives the full length.
  for (size_t length : {ExprBuilder::kMaxLiteral, size_t{65536}, size_t{131072}}) {
    tabcore::ParseResult cut = ParseExpression("Name > '" + std::string(length, 'w') + "'");
    EXPECT_FALSE(cut.ok) << length;
    EXPECT_EQ(cut.position, 7u) << length;
    EXPECT_NE(cut.error.find("a string of " + std::to_string(length) + " characters"), std::string::npos) << cut.error;
  }
  // The builder refuses the same values given to it directly, and lists whose count or bytes
  // do not fit, rather than keep their low 16 bits.
  const std::string big(70000, 'x');
  const std::vector<std::string> many(70000, "");
  // A long string, a long byte constant and a list of 70,000 empty strings: each exceeds a 16-bit
  // size or count and must fail in Finish.
  for (int kind = 0; kind < 3; ++kind) {
    ExprBuilder b;
    ExprBuilder::Node v = kind == 0   ? b.String(big.c_str())
                          : kind == 1 ? b.Bytes(big.data(), big.size())
                                      : b.StringList(many);
    ExprBuilder::Node root = kind == 2 ? b.In(b.Field("Name"), v) : b.Compare(EXPR_OP_EQ, b.Field("Name"), v);
    std::vector<uint8_t> block;
    std::string error;
    EXPECT_FALSE(b.Finish(root, &block, &error)) << kind;
    EXPECT_NE(error.find("a canonical block can hold"), std::string::npos) << error;
  }
  ExprBuilder zero;
  std::vector<uint8_t> block;
  std::string error;
  // A zero byte inside one of a list's strings is refused by name.
  EXPECT_FALSE(zero.Finish(zero.In(zero.Field("Name"), zero.StringList({"a", "b\0c"s})), &block, &error));
  EXPECT_EQ(error, "a string of a list holds a zero byte");
  // Nesting is bounded: no deep recursion on hostile text.
  tabcore::ParseResult deep = ParseExpression(std::string(100000, '(') + "1");
  EXPECT_FALSE(deep.ok);
  EXPECT_NE(deep.error.find("nested too deeply"), std::string::npos);
}

}  // namespace
