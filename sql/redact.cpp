// Redaction of connection passwords: the one function every message that names a connection goes
// through (Redact), and what it builds on.
//
// A password can reach a text in several spellings, so the redaction works in two passes:
//  1. Every spelling of the password(s) the connection string holds is replaced wherever it
//     stands in the text, whatever surrounds it: as written, percent-decoded (URL), unquoted and
//     unescaped (keyword string). This catches the database client's own messages, which repeat
//     a malformed string or a piece of it.
//  2. Whatever still has the shape of a password is replaced: the password of any
//     scheme://user:password@host in the text, and the value of any password=... (keyword
//     string or URL query parameter).
//
// The URL rule reads a password as a person wrote it, not as a URL parser would: from the first
// ':' after "scheme://" to the LAST '@' of the string, so that a raw '/', '@', space or newline
// in it is still part of it. (A string whose password the database client reads otherwise is
// refused before the client sees it: see UrlPasswordsAsWritten.)
#include <string.h>

#include <algorithm>

#include "sql/backend_impl.h"

namespace tabsql {

namespace {

constexpr const char* kMask = "***";

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool SameWord(const std::string& text, size_t at, const char* word) {
  const size_t n = strlen(word);
  if (at + n > text.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

// %XX sequences decoded; anything else (a stray '%') kept as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// One keyword=value pair of a libpq keyword string, by libpq's grammar: blanks around '=', a
// value either in single quotes (\' and \\ escaped) or running to the next blank (a backslash
// escapes the next character).
struct Pair {
  std::string keyword;
  size_t valueBegin = 0, valueEnd = 0;  // the value as written, quotes included
  std::string value;                    // unquoted and unescaped
};

// The pairs of a keyword string. A word without '=' is skipped (libpq refuses the string). With
// extend, the value of a password written without quotes takes along the words without '=' that
// follow it, since in a connection string a blank or a newline in it is far likelier than a
// stray word.
std::vector<Pair> KeywordPairs(const std::string& text, bool extend) {
  std::vector<Pair> pairs;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    while (p < n && Space(text[p]))
      ++p;
    if (p >= n) break;
    const size_t keyBegin = p;
    while (p < n && !Space(text[p]) && text[p] != '=')
      ++p;
    Pair pair;
    pair.keyword = text.substr(keyBegin, p - keyBegin);
    while (p < n && Space(text[p]))
      ++p;
    if (p >= n || text[p] != '=') continue;  // a word without '='
    ++p;
    while (p < n && Space(text[p]))
      ++p;
    pair.valueBegin = p;
    if (p < n && text[p] == '\'') {
      ++p;
      while (p < n && text[p] != '\'') {
        if (text[p] == '\\' && p + 1 < n) ++p;
        pair.value += text[p++];
      }
      if (p < n) ++p;  // the closing quote
    } else {
      while (p < n && !Space(text[p])) {
        if (text[p] == '\\' && p + 1 < n) ++p;
        pair.value += text[p++];
      }
      if (extend && SameWord(pair.keyword, 0, "password") && pair.keyword.size() == 8) {
        // Words without '=' after it belong to it.
        for (;;) {
          size_t q = p;
          while (q < n && Space(text[q]))
            ++q;
          size_t end = q;
          while (end < n && !Space(text[end]))
            ++end;
          if (q >= n || text.substr(q, end - q).find('=') != std::string::npos) break;
          pair.value += text.substr(p, end - p);
          p = end;
        }
      }
    }
    pair.valueEnd = p;
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// Where the password of a URL stands: after the first ':' of the user part, up to the last '@'.
bool UrlPasswordSpan(const std::string& url, size_t scheme, size_t* begin, size_t* end) {
  const size_t start = scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string::npos || at < start) return false;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon >= at) return false;
  *begin = colon + 1;
  *end = at;
  return true;
}

// The values of password=... query parameters of a URL (after '?' or '&'), as spans.
void QueryPasswordSpans(const std::string& url, size_t from,
                        std::vector<std::pair<size_t, size_t>>* spans) {
  for (size_t at = url.find('=', from); at != std::string::npos; at = url.find('=', at + 1)) {
    if (at < 8 + 1 || !SameWord(url, at - 8, "password")) continue;
    const char before = url[at - 9];
    if (before != '?' && before != '&') continue;
    size_t end = url.find('&', at + 1);
    if (end == std::string::npos) end = url.size();
    spans->push_back({at + 1, end});
  }
}

void AddSecret(std::vector<std::string>* secrets, const std::string& secret) {
  if (!secret.empty()) secrets->push_back(secret);
}

// Every spelling of every password in a connection string (URL or keyword string, and a URL
// or keyword string nested as the value of a keyword, as libpq's dbname may be).
void CollectSecrets(const std::string& conninfo, int depth, std::vector<std::string>* secrets) {
  if (depth > 4) return;
  const size_t scheme = conninfo.find("://");
  if (scheme != std::string::npos && conninfo.find_first_of(" \t\n=") > scheme) {
    size_t begin = 0, end = 0;
    if (UrlPasswordSpan(conninfo, scheme, &begin, &end)) {
      const std::string raw = conninfo.substr(begin, end - begin);
      AddSecret(secrets, raw);
      AddSecret(secrets, PercentDecode(raw));
    }
    std::vector<std::pair<size_t, size_t>> spans;
    QueryPasswordSpans(conninfo, scheme + 3, &spans);
    for (const auto& [b, e] : spans) {
      AddSecret(secrets, conninfo.substr(b, e - b));
      AddSecret(secrets, PercentDecode(conninfo.substr(b, e - b)));
    }
    return;
  }
  for (const Pair& pair : KeywordPairs(conninfo, true)) {
    if (SameWord(pair.keyword, 0, "password") && pair.keyword.size() == 8) {
      AddSecret(secrets, conninfo.substr(pair.valueBegin, pair.valueEnd - pair.valueBegin));
      AddSecret(secrets, pair.value);
      // Each word of a password with blanks, in case a message repeats one of them.
      size_t p = 0;
      while (p < pair.value.size()) {
        while (p < pair.value.size() && Space(pair.value[p]))
          ++p;
        size_t e = p;
        while (e < pair.value.size() && !Space(pair.value[e]))
          ++e;
        // (A single character is left: hiding every one of it would hide the message.)
        if (e - p >= 2 && e - p < pair.value.size())
          AddSecret(secrets, pair.value.substr(p, e - p));
        p = e;
      }
    } else if (pair.value.find("://") != std::string::npos ||
               pair.value.find('=') != std::string::npos) {
      CollectSecrets(pair.value, depth + 1, secrets);
    }
  }
}

void ReplaceAll(std::string* text, const std::string& what) {
  for (size_t at = text->find(what); at != std::string::npos;
       at = text->find(what, at + strlen(kMask))) {
    text->replace(at, what.size(), kMask);
  }
}

// Pass 2: the password of every scheme://user:password@host in the text. In a text that is not
// the URL itself a URL ends at a blank or a double quote.
void RedactUrlShapes(std::string* text) {
  for (size_t scheme = text->find("://"); scheme != std::string::npos;
       scheme = text->find("://", scheme + 3)) {
    size_t stop = scheme + 3;
    while (stop < text->size() && !Space((*text)[stop]) && (*text)[stop] != '"')
      ++stop;
    std::string token = text->substr(0, stop);
    size_t begin = 0, end = 0;
    if (UrlPasswordSpan(token, scheme, &begin, &end) &&
        !(end - begin == 3 && text->compare(begin, 3, kMask) == 0))
      text->replace(begin, end - begin, kMask);
  }
}

// Pass 2: the value of every password=... that stands where a keyword can stand (the start, after
// a blank, a quote or a parenthesis) or where a URL query parameter can ('?', '&').
void RedactPasswordKeywords(std::string* text) {
  for (size_t at = 0; at + 8 <= text->size(); ++at) {
    if (!SameWord(*text, at, "password")) continue;
    const char before = at == 0 ? ' ' : (*text)[at - 1];
    const bool query = before == '?' || before == '&';
    if (!(query || Space(before) || before == '"' || before == '\'' || before == '(')) continue;
    size_t p = at + 8;
    while (p < text->size() && Space((*text)[p]))
      ++p;
    if (p >= text->size() || (*text)[p] != '=') continue;
    ++p;
    while (!query && p < text->size() && Space((*text)[p]))
      ++p;
    at = p;
    if (text->compare(p, strlen(kMask), kMask) == 0) continue;  // pass 1 hid it
    size_t end = p;
    if (query) {
      while (end < text->size() && (*text)[end] != '&' && !Space((*text)[end]) &&
             (*text)[end] != '"')
        ++end;
    } else {
      // The value as the keyword string grammar reads it from here. (Not extended over the
      // words that follow: in a message they are the message.)
      const std::vector<Pair> pairs = KeywordPairs("password=" + text->substr(p), false);
      end = pairs.empty() ? text->size() : p + pairs[0].valueEnd - 9;
    }
    if (end > p) text->replace(p, end - p, kMask);
  }
}

}  // namespace

std::vector<std::string> ConnectionSecrets(const std::string& conninfo) {
  std::vector<std::string> secrets;
  CollectSecrets(conninfo, 0, &secrets);
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

std::vector<std::string> UrlPasswordsAsWritten(const std::string& conninfo) {
  std::vector<std::string> out;
  const size_t scheme = conninfo.find("://");
  if (scheme != std::string::npos && conninfo.find_first_of(" \t\n=") > scheme) {
    size_t begin = 0, end = 0;
    if (UrlPasswordSpan(conninfo, scheme, &begin, &end))
      out.push_back(PercentDecode(conninfo.substr(begin, end - begin)));
    std::vector<std::pair<size_t, size_t>> spans;
    QueryPasswordSpans(conninfo, scheme + 3, &spans);
    for (const auto& [b, e] : spans)
      out.push_back(PercentDecode(conninfo.substr(b, e - b)));
    return out;
  }
  for (const Pair& pair : KeywordPairs(conninfo, true))
    if (SameWord(pair.keyword, 0, "password") && pair.keyword.size() == 8)
      out.push_back(pair.value);
  return out;
}

std::string Redact(const std::string& text, const std::string& conninfo) {
  std::string out = text;
  for (const std::string& secret : ConnectionSecrets(conninfo))
    ReplaceAll(&out, secret);
  RedactUrlShapes(&out);
  RedactPasswordKeywords(&out);
  return out;
}

std::string RedactUrl(const std::string& url) {
  return Redact(url, url);
}

}  // namespace tabsql
