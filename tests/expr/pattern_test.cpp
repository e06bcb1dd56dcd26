// LIKE patterns: the documented cases, the escape character, and agreement with a plain
// recursive matcher over random patterns and texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expr/qpattern.h"
#include "platform/debug.h"

namespace {

// Exercises QPattern's LIKE matching through Like, which compiles a pattern with Create and then
// runs Match on a text, so every test relies on that Create-then-Match order. The tests cover a
// table of pattern and text outcomes, the exact bytes Create produces, the debugger message for an
// unknown operation byte, the computed minimum length, very long inputs, and agreement with
// Reference over random inputs. Match answers an int, which is compared against 1 or 0.
int Like(const std::string& pattern, const std::string& text, char escape = '\\') {
  QPattern p;
  EXPECT_EQ(p.Create(pattern.c_str(), escape), ERR_NONE);
  return p.Match(text.c_str());
}

// Each row gives a pattern, a text and the expected 1 or 0. For example, "%a" against "bananas"
// gives 0 because the last character must be 'a'. A trailing backslash in "ab\\" has nothing to
// escape, so it stays a literal and "ab" alone does not match.
TEST(Pattern, DocumentedCases) {
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  };
  const Case cases[] = {
      {"abc", "abc", 1},    {"abc", "abcd", 0},     {"abc", "ab", 0},       {"abc%", "abcdef", 1},
      {"%def", "abcdef", 1}, {"%def", "abcdefg", 0}, {"a_c", "abc", 1},      {"a_c", "axc", 1},
      {"a_c", "ac", 0},     {"a_c", "abbc", 0},     {"a%c%e", "abcde", 1},  {"a%c%e", "ace", 1},
      {"a%c%e", "abcdf", 0}, {"_%", "x", 1},        {"_%", "", 0},          {"%_", "xyz", 1},
      {"%_", "", 0},        {"", "", 1},            {"", "a", 0},           {"%", "", 1},
      {"%", "anything", 1}, {"\\%", "%", 1},        {"\\%", "x", 0},        {"a%%b", "axyb", 1},
      {"abc", "ABC", 0},    {"%a", "banana", 1},    {"%a", "bananas", 0},   {"a\\_c", "a_c", 1},
      {"a\\_c", "abc", 0},  {"a\\\\c", "a\\c", 1},  {"ab\\", "ab\\", 1},    {"ab\\", "ab", 0},
      {"%abcdefgh%", "xxabcdefghyy", 1}, {"abcdefgh", "abcdefgh", 1}, {"abcdefgh", "abcdefgx", 0},
      {"_%_", "a", 0},      {"_%_", "ab", 1},       {"%ab%ab%", "xabyab", 1}, {"%aab", "aaab", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Like(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// The program of a pattern, byte for byte.
TEST(Pattern, Code) {
  struct Case {
    const char* pattern;
    std::vector<uint8_t> code;
  };
  // Each row compares the whole program from Code() over CodeLength() bytes, so any change in how
  // Create encodes a pattern must update these rows.
  const Case cases[] = {
      {"abc", {1, 7, 'a', 'b', 'c', 252}},
      {"abc%", {7, 'a', 'b', 'c', 252}},
      {"a_c", {1, 5, 'a', 4, 1, 0, 5, 'c', 252}},
      {"%a%b", {2, 'a', 2, 'b', 1, 252}},
      {"%ab", {2, 'a', 1, 5, 'b', 252}},
      {"__%", {252}},
      {"abcdefg", {1, 9, 7, 0, 0, 0, 252}},
      {"x\\%\\_", {1, 7, 'x', '%', '_', 252}},
  };
  for (const Case& c : cases) {
    QPattern p;
    ASSERT_EQ(p.Create(c.pattern, '\\'), ERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(p.Code(), p.Code() + p.CodeLength()), c.code) << c.pattern;
  }
}

// Collects everything Sink receives and is never cleared. The exact-text check below holds only
// while this is the one test that installs Sink.
std::string debugText;
void Sink(const char* text) { debugText += text; }

// An operation byte the matcher does not know ends the match and tells the debugger.
TEST(Pattern, UnknownOperationTellsTheDebugger) {
  QPattern p;
  ASSERT_EQ(p.Create("abc", '\\'), ERR_NONE);
  // Overwrites the first program byte after a successful Create, so Match meets an operation it
  // does not know and must answer 0.
  p.Code()[0] = 3;
  platform::SetDebugSink(Sink);
  EXPECT_EQ(p.Match("abc"), 0);
  // The sink is removed before the check, so no later output reaches Sink.
  platform::SetDebugSink(nullptr);
  EXPECT_EQ(debugText, "ERROR in pattern match pcode\r\n");
}

TEST(Pattern, MinimumLengthCountsLiteralsAndUnderscores) {
  QPattern p;
  ASSERT_EQ(p.Create("a%_\\%_b", '\\'), ERR_NONE);
  // The counted items in "a%_\\%_b" are 'a', '_', the escaped '%', '_' and 'b', which gives 5. The
  // unescaped '%' adds nothing.
  EXPECT_EQ(p.minLength, 5u);
}

// The 70000-character inputs are longer than 65535. On "%a" repeated 20000 times against 30000
// a's, Reference would take exponential time, so those cases are checked against fixed answers
// instead.
TEST(Pattern, LongPatternsAndTextsAreBounded) {
  std::string literal(70000, 'x');
  EXPECT_EQ(Like(literal, literal), 1);
  EXPECT_EQ(Like(literal + "%", literal + "yy"), 1);
  EXPECT_EQ(Like("%" + literal, "y" + literal), 1);
  EXPECT_EQ(Like(std::string(70000, '_'), literal), 1);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "%a";
  EXPECT_EQ(Like(many, std::string(30000, 'a')), 1);
  // The text holds only 'a', so the final literal 'b' can never match.
  EXPECT_EQ(Like(many + "b", std::string(30000, 'a')), 0);
}

// The plain reading of "%" and "_" over literal characters.
bool Reference(const std::string& p, size_t i, const std::string& t, size_t j) {
  // An exhausted pattern matches only an exhausted text.
  if (i == p.size()) return j == t.size();
  // '%' first tries matching nothing, then consumes one text character and stays on the same '%'.
  if (p[i] == '%') return Reference(p, i + 1, t, j) || (j < t.size() && Reference(p, i, t, j + 1));
  if (j == t.size()) return false;
  // '_' or an equal character consumes one character from each side.
  return (p[i] == '_' || p[i] == t[j]) && Reference(p, i + 1, t, j + 1);
}

TEST(Pattern, AgreesWithAPlainMatcher) {
  // The fixed seed makes every run draw the same 20000 cases, so a failure can be reproduced.
  std::mt19937 rng(15);
  // The alphabet has no backslash, so Reference, which knows no escape, reads each pattern the
  // same way Like does. Texts use only 'a' and 'b'.
  const char alphabet[] = "ab%_";
  for (int round = 0; round < 20000; ++round) {
    std::string p, t;
    // Pattern lengths run from 0 to 6 and text lengths from 0 to 7, so empty inputs are included.
    int pl = static_cast<int>(rng() % 7), tl = static_cast<int>(rng() % 8);
    for (int i = 0; i < pl; ++i) p += alphabet[rng() % 4];
    for (int i = 0; i < tl; ++i) t += alphabet[rng() % 2];
    ASSERT_EQ(Like(p, t), Reference(p, 0, t, 0) ? 1 : 0) << "'" << p << "' / '" << t << "'";
  }
}

}  // namespace
