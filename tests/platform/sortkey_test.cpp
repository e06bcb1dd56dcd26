// Sort keys against the comparisons they stand for: over a generated corpus (ASCII, accented
// letters, hyphens and apostrophes, digits, mixed case, empty strings, long equal prefixes) the
// byte order of every pair of keys has the sign CompareStringA (8-bit text) or CompareStringUtf16
// (UTF-16) answers, in en-US, de-DE, tr-TR and ja-JP, in both case modes; and no key is a proper
// prefix of another.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "platform/sortkey.h"
#include "platform/strings.h"
#include "platform/strings_w.h"

#ifndef _WIN32
namespace {

using Key = std::vector<unsigned char>;

constexpr LCID kEnUS = 0x0409;
constexpr LCID kDeDE = 0x0407;
constexpr LCID kTrTR = 0x041F;
constexpr LCID kJaJP = 0x0411;

// Pieces the strings are made of. Accented letters are in the 0xA0..0xFF range, where cp1252,
// cp1254 and Unicode agree (the Turkish page's own letters among them: 0xDD, 0xFD, 0xDE, 0xFE,
// 0xD0, 0xF0), so the UTF-16 corpus is the same text.
const char* const kPieces[] = {"a",    "A",    "b",    "B",  "e",  "E",    "\xE9", "\xC9", "\xEA",
                               "o",    "\xF6", "\xD6", "u",  "\xFC", "ss", "SS",   "\xDF", "ae",
                               "AE",   "\xE6", "\xC6", "th", "\xFE", "\xDE", "i", "I",    "\xFD",
                               "\xDD", "\xF0", "\xD0", "-",  "'",  "--",   "0",    "1",    "9",
                               "10",   " ",    "z",    "Z",  "n",  "\xF1", "c",    "\xE7", "."};

// The corpus: fixed strings that stress the tie-breaks, then random strings of pieces, some of
// them after a long shared prefix.
std::vector<std::string> Corpus(uint32_t seed, size_t randomCount) {
  std::vector<std::string> corpus = {"",      "a",      "A",       "-",     "'",      "--",
                                     "coop",  "co-op",  "co'op",   "Co-op", "co-op'", "-coop",
                                     "coop-", "c-o-op", "co--op",  "co'-op", "co-'op", "Coop",
                                     "abc",   "ab-c",   "a-bc",    "ABC",   "aBc",    "1",
                                     "10",    "9",      "01",      "a1",    "A1",     "1a"};
  std::mt19937 random(seed);
  const size_t pieces = sizeof kPieces / sizeof kPieces[0];
  for (size_t i = 0; i < randomCount; ++i) {
    std::string s = i % 4 == 0 ? "customer_address_" : "";
    const size_t length = random() % 7;
    for (size_t k = 0; k < length; ++k)
      s += kPieces[random() % pieces];
    corpus.push_back(s);
  }
  return corpus;
}

std::u16string Widen(const std::string& s) {
  std::u16string wide;
  for (unsigned char c : s)
    wide.push_back(static_cast<char16_t>(c));
  return wide;
}

// The key made by make(out, capacity), called first with too little room.
template <typename Make>
Key MakeKey(const Make& make) {
  unsigned char small[4];
  const int32_t length = make(small, sizeof small);
  EXPECT_GT(length, 0);
  if (length <= 0) return {};
  Key key(static_cast<size_t>(length));
  EXPECT_EQ(make(key.data(), key.size()), length);
  if (length <= static_cast<int32_t>(sizeof small)) {
    EXPECT_EQ(memcmp(small, key.data(), key.size()), 0);
  }
  return key;
}

int KeyOrder(const Key& a, const Key& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return (a.size() > b.size()) - (a.size() < b.size());
}

bool IsPrefix(const Key& a, const Key& b) {
  return a.size() < b.size() && memcmp(a.data(), b.data(), a.size()) == 0;
}

// Checks every pair: the keys' order against compare(i, j), a CSTR_* answer.
template <typename Compare>
void CheckPairs(const std::vector<Key>& keys, const Compare& compare, const char* what) {
  size_t mismatches = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      const int expected = compare(i, j) - CSTR_EQUAL;
      if (KeyOrder(keys[i], keys[j]) != expected && ++mismatches <= 5)
        ADD_FAILURE() << what << ": pair " << i << ", " << j << " compares " << expected;
      if (IsPrefix(keys[i], keys[j]) && ++mismatches <= 5)
        ADD_FAILURE() << what << ": key " << i << " is a prefix of key " << j;
    }
  }
  EXPECT_EQ(mismatches, 0u) << what;
}

// 8-bit text: SortKeyA against CompareStringA.
struct EightBit {
  static int32_t Make(const SortKeyCollation& c, const std::string& s, unsigned char* out,
                      size_t room) {
    return SortKeyA(c, s.data(), s.size(), out, room);
  }
  static int Compare(LCID locale, DWORD flags, const std::string& a, const std::string& b) {
    return CompareStringA(locale, flags, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size()));
  }
};

// UTF-16 text: SortKeyUtf16 against CompareStringUtf16.
struct Utf16 {
  static int32_t Make(const SortKeyCollation& c, const std::u16string& s, unsigned char* out,
                      size_t room) {
    return SortKeyUtf16(c, s.data(), s.size(), out, room);
  }
  static int Compare(LCID locale, DWORD flags, const std::u16string& a, const std::u16string& b) {
    return CompareStringUtf16(locale, flags, a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()));
  }
};

// Makes the key of every string of the corpus in the collation and checks every pair.
template <typename Kind, typename Text>
void CheckCorpus(const std::vector<Text>& corpus, LCID locale, DWORD flags) {
  const std::string what = "locale " + std::to_string(locale) + " flags " + std::to_string(flags);
  SortKeyCollation collation;
  ASSERT_TRUE(OpenSortKeys(locale, flags, &collation)) << what;
  std::vector<Key> keys;
  for (const Text& s : corpus)
    keys.push_back(MakeKey([&](unsigned char* out, size_t room) {
      return Kind::Make(collation, s, out, room);
    }));
  CheckPairs(
      keys,
      [&](size_t i, size_t j) { return Kind::Compare(locale, flags, corpus[i], corpus[j]); },
      what.c_str());
}

const LCID kLocales[] = {kEnUS, kDeDE, kTrTR};
const DWORD kModes[] = {0, NORM_IGNORECASE};

TEST(SortKeys, EightBitKeysOrderAsCompareStringA) {
  const std::vector<std::string> corpus = Corpus(1, 260);
  for (LCID locale : kLocales)
    for (DWORD flags : kModes)
      CheckCorpus<EightBit>(corpus, locale, flags);
}

TEST(SortKeys, Utf16KeysOrderAsCompareStringUtf16) {
  std::vector<std::u16string> corpus;
  for (const std::string& s : Corpus(2, 200))
    corpus.push_back(Widen(s));
  // Text beyond the 8-bit pages: Turkish dotless and dotted i, a combining accent beside its
  // precomposed letter, a surrogate pair, an unpaired surrogate, kana.
  for (const char16_t* s : {u"\u0131", u"\u0130", u"i\u0307", u"e\u0301t\u00E9", u"\u00E9t\u00E9",
                            u"\U0001F600", u"a\xD800", u"\u30A2", u"\u30A2-\u30A4", u"\uFF71"})
    corpus.push_back(s);
  for (LCID locale : kLocales)
    for (DWORD flags : kModes)
      CheckCorpus<Utf16>(corpus, locale, flags);
}

TEST(SortKeys, DoubleBytePageAndLongText) {
  // Shift-JIS (the Japanese page, whose case-sensitive collator has a quaternary level): kana,
  // half-width kana, a lead byte cut off at the end; and text longer than the inline buffer with
  // hyphens far apart.
  std::vector<std::string> corpus = {"",         "a",        "A",           "\x83\x41",
                                     "\x83\x41-", "\xB1",     "\x83\x41\x83", "\x82\xA0",
                                     "a\x83\x41", "\x83\x43", "ab",           "a-b"};
  std::string longText(300, 'x');
  corpus.push_back(longText);
  longText[260] = '-';
  corpus.push_back(longText);
  longText[270] = '\'';
  corpus.push_back(longText);
  longText[5] = '-';
  corpus.push_back(longText);
  for (DWORD flags : kModes)
    CheckCorpus<EightBit>(corpus, kJaJP, flags);
}

TEST(SortKeys, RefusesWhatTheComparisonRefuses) {
  SortKeyCollation collation;
  EXPECT_FALSE(OpenSortKeys(0x0C00 + 0x7FF, 0, &collation));  // no such locale
  EXPECT_FALSE(OpenSortKeys(kEnUS, 0x2, &collation));           // a flag beside NORM_IGNORECASE
  EXPECT_TRUE(OpenSortKeys(0, NORM_IGNORECASE, &collation));    // the process default
}

}  // namespace
#endif  // _WIN32
