// The plain-text shortcut of the comparisons against the collators themselves: every answer of
// CompareStringA and CompareStringUtf16 on ASCII and Latin text must be the collator's answer
// (with the hyphen tie-break), sign for sign, in locales whose tailorings touch Latin letters
// (contractions, reordered letters, dotless i, accented letters of their own), in locales of other
// code pages, and in both case modes.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/collation_ties.h"
#include "platform/locale_cache.h"
#include "platform/sortkey.h"
#include "platform/strings.h"
#include "platform/strings_w.h"

namespace {

struct LocaleCase {
  const char* name;
  LCID lcid;
};

const LocaleCase kLocales[] = {
    {"en-US", 0x0409},
    {"de-DE", 0x0407},
    {"de-DE phonebook", 0x10407},
    {"tr-TR", 0x041F},
    {"da-DK", 0x0406},
    {"sv-SE", 0x041D},
    {"cs-CZ", 0x0405},
    {"pl-PL", 0x0415},
    {"lt-LT", 0x0427},
    {"es-ES (traditional)", 0x040A},
    {"fr-FR", 0x040C},
    {"fr-CA", 0x0C0C},
    {"hu-HU", 0x040E},
    {"is-IS", 0x040F},
    {"cy-GB", 0x0452},
    {"ja-JP", 0x0411},
    {"invariant", 0x007F},
    {"ru-RU", 0x0419},
    {"el-GR", 0x0408},
    {"vi-VN", 0x042A},
    {"zh-CN", 0x0804},
    {"ko-KR", 0x0412},
};

// The text with its bytes outside printable ASCII as \\xHH, for messages.
std::string Shown(const std::string& s) {
  std::string shown;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Text as the locale's code page decodes it (whole characters).
std::u16string Decoded(const platform::LocaleEntry& entry, const std::string& s) {
  const size_t n = platform::WholeCharacterLength(*entry.codePage, s.data(), s.size());
  std::u16string units(n + 1, u'\0');
  const int32_t length = platform::DecodeText(*entry.codePage, s.data(), n, &units[0]);
  EXPECT_GE(length, 0);
  units.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return units;
}

// The collator's own answer on the decoded text, as CSTR_*.
int Reference(const platform::LocaleEntry& entry, DWORD flags, const std::u16string& a,
              const std::u16string& b) {
  const UCollator* coll =
      entry.collator[flags != 0 ? platform::kIgnoreCase : platform::kCaseSensitive];
  UCollationResult result = ucol_strcoll(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size()));
  if (result == UCOL_EQUAL)
    result = platform::CompareIgnoredPunctuation(a.data(), a.size(), b.data(), b.size());
  return CSTR_EQUAL + result;
}

// Every string of up to two printable characters, then random strings over an alphabet weighted
// to letters (both cases), digits, hyphen, apostrophe and space, many sharing a prefix with an
// earlier one; a few carry a control character or a zero byte.
std::vector<std::string> Corpus() {
  std::vector<std::string> corpus{""};
  for (int a = 0x20; a < 0x100; ++a) {
    if (a == 0x7F) continue;
    corpus.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0x20 + a % 5; b < 0x100; b += 5)
      corpus.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  const std::string alphabet =
      "aabcchhiIlLyYsSzZdDgGnNoOuUeE0123456789--''  .,_@AaBbCcXx~!?ij\t"
      "\xE9\xC9\xE8\xEA\xEB\xE4\xC4\xF6\xD6\xFC\xDC\xE5\xC5\xF8\xD8\xE6\xDF\xF1\xD1\xE7\xC7"
      "\xE0\xE1\xE2\xE3\xEF\xEE\xFD\xFF\xF0\xFE\x8A\x9A\x8E\x9E\x8C\x9C\xAA\xBA\xB5\xB2\xBC"
      "\xA9\xB0\xB7\xD7\xF7\xA0\x80\x96";
  std::mt19937 random(20261213);
  const size_t start = corpus.size();
  for (int k = 0; k < 3000; ++k) {
    std::string s;
    if (k > 0 && random() % 2 == 0) {
      const std::string& earlier = corpus[start + random() % k];
      s = earlier.substr(0, random() % (earlier.size() + 1));
    }
    const size_t length = random() % 9;
    while (s.size() < length)
      s += alphabet[random() % alphabet.size()];
    if (random() % 50 == 0)
      s.insert(s.begin() + random() % (s.size() + 1), random() % 2 ? '\0' : '\x01');
    corpus.push_back(s);
  }
  return corpus;
}

TEST(PlainOrder, AnswersAsTheCollatorInEveryLocaleAndCaseMode) {
  const std::vector<std::string> corpus = Corpus();
  std::mt19937 random(7);
  for (const LocaleCase& locale : kLocales) {
    const platform::LocaleEntry* entry = platform::FindLocale(locale.lcid);
    ASSERT_NE(entry, nullptr) << locale.name;
    std::vector<std::u16string> decoded;
    for (const std::string& s : corpus)
      decoded.push_back(Decoded(*entry, s));
    for (DWORD flags : {DWORD{0}, DWORD{NORM_IGNORECASE}}) {
      std::vector<size_t> sorted(corpus.size());
      for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = i;
      std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        return Reference(*entry, flags, decoded[a], decoded[b]) == CSTR_LESS_THAN;
      });
      int mismatches = 0;
      auto check = [&](size_t x, size_t y) {
        const std::string& a = corpus[x];
        const std::string& b = corpus[y];
        const int expected = Reference(*entry, flags, decoded[x], decoded[y]);
        const int narrow = CompareStringA(locale.lcid, flags, a.data(), static_cast<int>(a.size()),
                                          b.data(), static_cast<int>(b.size()));
        // The same text as UTF-16, and the 8-bit bytes read as UTF-16 code units (Latin-1).
        const std::u16string la(a.begin(), a.end()), lb(b.begin(), b.end());
        const int wide = CompareStringUtf16(locale.lcid, flags, decoded[x].data(),
                                            static_cast<int>(decoded[x].size()), decoded[y].data(),
                                            static_cast<int>(decoded[y].size()));
        const int latin =
            CompareStringUtf16(locale.lcid, flags, la.data(), static_cast<int>(la.size()),
                               lb.data(), static_cast<int>(lb.size()));
        const int latinExpected = Reference(*entry, flags, la, lb);
        // (On a double-byte page the tie-break of 8-bit text scans bytes, which this reference,
        // reading the decoded text, does not model for broken two-byte characters.)
        const bool modelled = !entry->codePage->doubleByte || (Ascii(a) && Ascii(b));
        if (((modelled && narrow != expected) || wide != expected || latin != latinExpected) &&
            ++mismatches <= 5) {
          ADD_FAILURE() << locale.name << (flags != 0 ? " ignoring case" : " case-sensitive")
                        << ": \"" << Shown(a) << "\" vs \"" << Shown(b) << "\" expected "
                        << expected << ", 8-bit " << narrow << ", UTF-16 " << wide
                        << "; as Latin-1 expected " << latinExpected << ", UTF-16 " << latin;
        }
      };
      // Neighbours in the collator's order (the pairs that are hardest to tell apart), both ways,
      // and random pairs.
      for (size_t i = 1; i < sorted.size(); ++i) {
        check(sorted[i - 1], sorted[i]);
        check(sorted[i], sorted[i - 1]);
      }
      for (size_t k = 0; k < 10 * sorted.size(); ++k)
        check(sorted[random() % sorted.size()], sorted[random() % sorted.size()]);
      EXPECT_EQ(mismatches, 0) << locale.name << " flags " << flags;
    }
  }
}

// The short keys of plain text order it as the comparison does, sign for sign.
TEST(PlainOrder, PlainTextKeysOrderAsTheComparison) {
  const std::vector<std::string> corpus = Corpus();
  std::mt19937 random(11);
  for (const LocaleCase& locale : kLocales) {
    for (DWORD flags : {DWORD{0}, DWORD{NORM_IGNORECASE}}) {
      SortKeyCollation collation;
      ASSERT_TRUE(OpenSortKeys(locale.lcid, flags, &collation));
      std::vector<std::pair<std::string, std::string>> keyed;  // (text, key)
      for (const std::string& text : corpus) {
        if (!PlainText(collation, text.data(), text.size())) continue;
        unsigned char key[256];
        const int32_t length = PlainSortKey(collation, text.data(), text.size(), key, sizeof key);
        ASSERT_GT(length, 0);
        ASSERT_LE(length, 256);
        keyed.emplace_back(text,
                           std::string(reinterpret_cast<char*>(key), static_cast<size_t>(length)));
      }
      if (locale.lcid == 0x0409) {
        EXPECT_GT(keyed.size(), corpus.size() / 2);
      }
      int mismatches = 0;
      auto check = [&](size_t a, size_t b) {
        const std::string& x = keyed[a].first;
        const std::string& y = keyed[b].first;
        const int c = keyed[a].second.compare(keyed[b].second);
        const int byKeys = CSTR_EQUAL + (c > 0) - (c < 0);
        const int expected =
            CompareStringA(locale.lcid, flags, x.data(), static_cast<int>(x.size()), y.data(),
                           static_cast<int>(y.size()));
        if (byKeys != expected && ++mismatches <= 5) {
          ADD_FAILURE() << locale.name << " flags " << flags << ": \"" << Shown(x) << "\" vs \""
                        << Shown(y) << "\" keys " << byKeys << ", comparison " << expected;
        }
      };
      std::sort(keyed.begin(), keyed.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
      for (size_t i = 1; i < keyed.size(); ++i)
        check(i - 1, i);
      for (size_t k = 0; k < 10 * keyed.size(); ++k)
        check(random() % keyed.size(), random() % keyed.size());
      EXPECT_EQ(mismatches, 0) << locale.name;
    }
  }
}

// The shortcut must actually serve: in en-US every letter and digit and the accented letters of
// Latin-1 are plain, and in locales that tailor letters those letters fall back to the collator.
TEST(PlainOrder, CoversPlainTextAndLeavesTailoredLettersToTheCollator) {
  const platform::LocaleEntry* english = platform::FindLocale(0x0409);
  ASSERT_NE(english, nullptr);
  for (int mode : {platform::kCaseSensitive, platform::kIgnoreCase}) {
    const platform::PlainOrder& order = english->plain[mode];
    ASSERT_TRUE(order.usable);
    for (const char* c = "abcxyzABCXYZ0189 .,\xE9\xC9\xE4\xF1\xE7\xFF"; *c != 0; ++c)
      EXPECT_NE(order.bytes.primary[static_cast<unsigned char>(*c)],
                platform::PlainOrder::kNotPlain)
          << *c;
    EXPECT_EQ(order.bytes.primary[static_cast<unsigned char>('-')], platform::PlainOrder::kIgnored);
    EXPECT_EQ(order.bytes.primary[0], platform::PlainOrder::kNotPlain);
    EXPECT_EQ(order.bytes.primary[0xDF], platform::PlainOrder::kNotPlain);  // sharp s expands
  }
  const platform::PlainOrder& cs = english->plain[platform::kCaseSensitive];
  EXPECT_EQ(cs.bytes.primary['a'], cs.bytes.primary['A']);
  EXPECT_EQ(cs.bytes.primary['e'], cs.bytes.primary[0xE9]);  // e and e-acute differ by the accent
  EXPECT_LT(cs.bytes.secondary['e'], cs.bytes.secondary[0xE9]);
  EXPECT_LT(cs.bytes.tertiary['a'], cs.bytes.tertiary['A']);
  EXPECT_EQ(cs.units.primary[0x0161], cs.units.primary['s']);  // s with caron, Latin Extended-A

  const platform::LocaleEntry* czech = platform::FindLocale(0x0405);    // "ch" is one letter
  const platform::LocaleEntry* turkish = platform::FindLocale(0x041F);  // dotless i
  const platform::LocaleEntry* swedish = platform::FindLocale(0x041D);  // a-ring is a letter
  ASSERT_NE(czech, nullptr);
  ASSERT_NE(turkish, nullptr);
  ASSERT_NE(swedish, nullptr);
  EXPECT_EQ(czech->plain[platform::kCaseSensitive].bytes.primary['c'],
            platform::PlainOrder::kNotPlain);
  EXPECT_EQ(turkish->plain[platform::kCaseSensitive].bytes.primary['I'],
            platform::PlainOrder::kNotPlain);
  EXPECT_EQ(swedish->plain[platform::kCaseSensitive].units.primary[0xE5],
            platform::PlainOrder::kNotPlain);
  EXPECT_TRUE(turkish->plain[platform::kCaseSensitive].usable);
  EXPECT_FALSE(platform::FindLocale(0x0411)->plain[platform::kCaseSensitive].usable);  // quaternary
}

}  // namespace
#endif  // _WIN32
