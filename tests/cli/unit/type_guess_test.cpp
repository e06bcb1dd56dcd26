// TypeGuess: the type a CSV column is given, and what each value reads back as once put into a
// field of that type. No value may lose a digit.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common.h"
#include "guess.h"

namespace {

// The values put into a one-field record of that type and read back as text ("refused: " and
// the reason for a value the field does not take).
std::vector<std::string> ReadBack(DSFLDDesc field, const std::vector<std::string>& values) {
  cli::Dataset data;
  strcpy(field.name, "v");
  EXPECT_EQ(data.ds()->Create(1, &field, "t"), ERR_NONE);
  data.RefreshFields();
  cli::Cursor cursor(data);
  std::vector<unsigned char> record(data.RecordSize() + 1, 0);
  std::vector<std::string> out;
  for (const std::string& v : values) {
    cursor->InitRecord(record.data());
    std::string error;
    if (cli::PutText(cursor.get(), data.fields()[0], record.data(), 1, v, &error))
      out.push_back(cli::FormatValue(cursor.get(), data.fields()[0], record.data(), 1));
    else
      out.push_back("refused: " + error);
  }
  return out;
}

TEST(TypeGuess, EveryValueKeepsItsDigits) {
  const std::string digits64(64, '7');
  const std::string digits65(65, '7');
  const struct {
    std::vector<std::string> in;
    std::string type;
    std::vector<std::string> out;  // empty: the values come back as they went in
  } cases[] = {
      // Whole numbers: int32, int64, then BCD up to 64 digits, then text.
      {{"1", "-2"}, "int32", {}},
      {{"3000000000", "-1"}, "int64", {}},
      {{"9223372036854775808"}, "bcd(19,0)", {}},
      {{"12345678901234567890123", "1"}, "bcd(23,0)", {}},
      {{digits64}, "bcd(64,0)", {}},
      {{digits65, "1"}, "string(65)", {}},
      // Decimals sharing their number of decimals: BCD, as before.
      {{"1.50", "-0.25"}, "bcd(3,2)", {}},
      {{"0.1234567890123456789"}, "bcd(20,19)", {}},
      // Other numbers of at most 15 significant digits: float, which gives them back.
      {{"1.5", "2.25"}, "float", {}},
      {{"0.1", "0.25", "-7"}, "float", {}},
      {{"1e3", "-0.5", "2.5E-3"}, "float", {"1000", "-0.5", "0.0025"}},
      {{"123456789012345", "0.5"}, "float", {}},
      {{"0.000000000000000000000000000001", "2.5"}, "float", {"1e-30", "2.5"}},
      {{".5", "1."}, "float", {"0.5", "1"}},
      {{"0", "-0.0", "1.5"}, "float", {"0", "-0", "1.5"}},
      // More digits than a double keeps: BCD holding them all, or text.
      {{"1234567890123456", "0.5"}, "bcd(17,1)", {"1234567890123456.0", "0.5"}},
      {{"0.1234567890123456789", "1.5"}, "bcd(20,19)", {"0.1234567890123456789", "1.5000000000000000000"}},
      {{"12345678901234567890123", "1.5"}, "bcd(24,1)", {"12345678901234567890123.0", "1.5"}},
      {{"1.2345678901234567e3", "1.5"}, "string(20)", {}},
      {{digits64 + ".5", "1.5"}, "string(66)", {}},
      // Beyond a double's range: text.
      {{"1e400", "1"}, "string(5)", {}},
      {{"-1e400"}, "string(6)", {}},
      {{"1e-400"}, "string(6)", {}},
      {{"4.9e-324"}, "string(8)", {}},
      {{"1.79769313486232e308"}, "string(20)", {}},
      // Not numbers: text unless --type says float.
      {{"nan", "1.5"}, "string(3)", {}},
      {{"NaN", "inf", "-Infinity", "+INF", "infinity"}, "string(9)", {}},
      {{"0x1A", "1"}, "string(4)", {}},
      {{"007", "1"}, "string(3)", {}},
      {{" 1", "2"}, "string(2)", {}},
      {{"1e", "2"}, "string(2)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in[0]);
    cli::TypeGuess guess;
    for (const std::string& v : c.in) guess.Add(v);
    DSFLDDesc field;
    memset(&field, 0, sizeof field);
    guess.Decide(&field);
    EXPECT_EQ(cli::TypeName(field), c.type);
    EXPECT_EQ(ReadBack(field, c.in), c.out.empty() ? c.in : c.out);
  }
}

TEST(TypeGuess, GivenFloatTakesNanAndInfinityButNotOverflow) {
  DSFLDDesc field;
  memset(&field, 0, sizeof field);
  field.fieldType = FLDTYPE_FLOAT;
  EXPECT_EQ(ReadBack(field, {"nan", "-inf", "Infinity", "1e300", "1e400", "-1e400"}),
            (std::vector<std::string>{"NaN", "-Infinity", "Infinity", "1e+300", "refused: beyond the range of a float",
                                      "refused: beyond the range of a float"}));
}

}  // namespace
