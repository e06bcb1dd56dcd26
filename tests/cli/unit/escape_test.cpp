// Escaped: what the program prints of text it did not write itself, and the table printer that
// pads columns by the escaped width.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "text.h"

namespace {

TEST(Escaped, ControlsAndBrokenUtf8AreShownEscapedAndTextIsLeftAsItIs) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, (1 + 2) = 3 ~", "plain text, (1 + 2) = 3 ~"},
      {"café, naïve, 日本語, €, 😀, no-break\xc2\xa0space", "café, naïve, 日本語, €, 😀, no-break\xc2\xa0space"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},       // sets the terminal's title
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},              // clears the screen
      {"ok\r\x1b[Kdeleted", "ok\\r\\x1b[Kdeleted"},      // hides what came before on the line
      {"two\nlines\tand a tab", "two\\nlines\\tand a tab"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7f"},
      {"\x9b" "31m", "\\x9b31m"},                        // a lone C1 control byte
      {"\xc2\x9b" "31m", "\\u009b31m"},                  // the same control written in UTF-8
      {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\u0080 \\u009f \xc2\xa0"},
      {"\xc0\xaf", "\\xc0\\xaf"},                        // an overlong slash
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},               // overlong in three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // past U+10FFFF
      {"cut \xe2\x82", "cut \\xe2\\x82"},                // a sequence cut short
      {"\xe2\x82 x", "\\xe2\\x82 x"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"back\\slash", "back\\\\slash"},                  // so that an escape reads one way:
      {"\\x1b", "\\\\x1b"},                              // these four characters are not ESC
  };
  for (const auto& c : cases) EXPECT_EQ(cli::Escaped(c.in), c.out) << c.out;
}

TEST(PrintTable, PadsByTheEscapedWidth) {
  cli::Table table;
  table.headers = {"k\x1b", "v"};
  table.rows = {{"\x1b[2J", "1"}, {"é", "2"}};
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  cli::PrintTable(out, table, 0);
  fclose(out);
  EXPECT_EQ(std::string(text, size),
            " k\\x1b   | v\n"
            "---------+--\n"
            " \\x1b[2J | 1\n"
            " é       | 2\n");
  free(text);
}

}  // namespace
