// LIKE patterns on arbitrary bytes: the first byte is the escape character, the rest is the
// pattern and the text, split at the first zero byte. Short inputs are also matched by a plain
// dynamic-programming reading of "%", "_" and the escape character, and the two must agree.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "expr/qpattern.h"

namespace {

// Pattern tokens: 0 a literal, 1 "_", 2 "%".
struct Token {
  int kind;
  char c;
};

bool Plain(const std::string& pattern, char escape, const std::string& text) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%') tokens.push_back({2, 0});
    else if (c == '_') tokens.push_back({1, 0});
    else if (c == escape && i + 1 < pattern.size()) tokens.push_back({0, pattern[++i]});
    else tokens.push_back({0, c});
  }
  size_t n = tokens.size(), m = text.size();
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      const Token& t = tokens[i];
      if (t.kind == 2) ok[i][j] = ok[i + 1][j] || (j < m && ok[i][j + 1]);
      else ok[i][j] = j < m && (t.kind == 1 || t.c == text[j]) && ok[i + 1][j + 1];
    }
  }
  return ok[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  char escape = static_cast<char>(data[0]);
  const char* rest = reinterpret_cast<const char*>(data + 1);
  size_t restSize = size - 1;
  const void* zero = memchr(rest, 0, restSize);
  size_t patternLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - rest) : restSize;
  // Pattern and text in buffers of exactly their sizes, without a terminating zero.
  std::vector<char> pattern(rest, rest + patternLength);
  std::vector<char> text;
  if (zero != nullptr) text.assign(rest + patternLength + 1, rest + restSize);
  QPattern p;
  if (p.Compile(pattern.empty() ? nullptr : pattern.data(), pattern.size(), escape) != ERR_NONE)
    return 0;
  size_t textLength = strnlen(text.empty() ? "" : text.data(), text.size());
  int match = p.Match(text.empty() ? nullptr : text.data(), text.size());
  // Matching stops at a zero byte: compare on the text before it, with escape 0 meaning none.
  if (escape != 0 && pattern.size() <= 40 && textLength <= 40) {
    std::string t(text.empty() ? "" : text.data(), textLength);
    if (match != (Plain(std::string(pattern.begin(), pattern.end()), escape, t) ? 1 : 0)) abort();
  }
  return 0;
}
