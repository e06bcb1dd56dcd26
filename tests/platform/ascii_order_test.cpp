// The ASCII shortcut of the comparisons against the collators themselves: every answer of
// CompareStringA and CompareStringUtf16 on ASCII text must be the collator's answer (with the
// hyphen tie-break), sign for sign, in locales whose tailorings touch ASCII letters (contractions,
// reordered letters, dotless i) and in both case modes.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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
    {"en-US", 0x0409}, {"de-DE", 0x0407}, {"tr-TR", 0x041F},    {"da-DK", 0x0406},
    {"cs-CZ", 0x0405}, {"lt-LT", 0x0427}, {"es-ES (traditional)", 0x040A},
    {"hu-HU", 0x040E}, {"cy-GB", 0x0452}, {"ja-JP", 0x0411},    {"invariant", 0x007F},
    {"ru-RU", 0x0419}, {"vi-VN", 0x042A},
};

// The collator's own answer, as CSTR_*.
int Reference(const platform::LocaleEntry& entry, DWORD flags, const std::string& a,
              const std::string& b) {
  const UCollator* coll =
      entry.collator[flags != 0 ? platform::kIgnoreCase : platform::kCaseSensitive];
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()),
                                             b.data(), static_cast<int32_t>(b.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  if (result == UCOL_EQUAL)
    result = platform::CompareIgnoredPunctuation(a.data(), a.size(), b.data(), b.size());
  return CSTR_EQUAL + result;
}

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Every string of up to two printable characters, then random strings over an alphabet weighted
// to letters (both cases), digits, hyphen, apostrophe and space, many sharing a prefix with an
// earlier one; a few carry a control character or a zero byte.
std::vector<std::string> Corpus() {
  std::vector<std::string> corpus{""};
  for (int a = 0x20; a < 0x7F; ++a) {
    corpus.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0x20; b < 0x7F; b += 3)
      corpus.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  const std::string alphabet =
      "aabcchhiIlLyYsSzZdDgGnNoOuUeE0123456789--''  .,_@AaBbCcXx~!?ij\t";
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
    if (random() % 50 == 0) s.insert(s.begin() + random() % (s.size() + 1), random() % 2 ? '\0' : '\x01');
    corpus.push_back(s);
  }
  return corpus;
}

TEST(AsciiOrder, AnswersAsTheCollatorInEveryLocaleAndCaseMode) {
  const std::vector<std::string> corpus = Corpus();
  std::mt19937 random(7);
  for (const LocaleCase& locale : kLocales) {
    const platform::LocaleEntry* entry = platform::FindLocale(locale.lcid);
    ASSERT_NE(entry, nullptr) << locale.name;
    for (DWORD flags : {DWORD{0}, DWORD{NORM_IGNORECASE}}) {
      std::vector<std::string> sorted = corpus;
      std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
        return Reference(*entry, flags, a, b) == CSTR_LESS_THAN;
      });
      int mismatches = 0;
      auto check = [&](const std::string& a, const std::string& b) {
        const int expected = Reference(*entry, flags, a, b);
        const int narrow = CompareStringA(locale.lcid, flags, a.data(), static_cast<int>(a.size()),
                                          b.data(), static_cast<int>(b.size()));
        const std::u16string wa = Wide(a), wb = Wide(b);
        const int wide = CompareStringUtf16(locale.lcid, flags, wa.data(), static_cast<int>(wa.size()),
                                            wb.data(), static_cast<int>(wb.size()));
        if ((narrow != expected || wide != expected) && ++mismatches <= 5) {
          ADD_FAILURE() << locale.name << (flags != 0 ? " ignoring case" : " case-sensitive")
                        << ": \"" << a << "\" vs \"" << b << "\" expected " << expected
                        << ", 8-bit " << narrow << ", UTF-16 " << wide;
        }
      };
      // Neighbours in the collator's order (the pairs that are hardest to tell apart), both ways,
      // and random pairs.
      for (size_t i = 1; i < sorted.size(); ++i) {
        check(sorted[i - 1], sorted[i]);
        check(sorted[i], sorted[i - 1]);
      }
      for (size_t k = 0; k < 20 * sorted.size(); ++k)
        check(sorted[random() % sorted.size()], sorted[random() % sorted.size()]);
      EXPECT_EQ(mismatches, 0) << locale.name << " flags " << flags;
    }
  }
}

// The short keys of plain ASCII text order it as the comparison does, sign for sign.
TEST(AsciiOrder, PlainTextKeysOrderAsTheComparison) {
  const std::vector<std::string> corpus = Corpus();
  std::mt19937 random(11);
  for (const LocaleCase& locale : kLocales) {
    for (DWORD flags : {DWORD{0}, DWORD{NORM_IGNORECASE}}) {
      SortKeyCollation collation;
      ASSERT_TRUE(OpenSortKeys(locale.lcid, flags, &collation));
      std::vector<std::pair<std::string, std::string>> keyed;  // (text, key)
      for (const std::string& text : corpus) {
        if (!PlainAsciiText(collation, text.data(), text.size())) continue;
        unsigned char key[256];
        const int32_t length = PlainAsciiSortKey(collation, text.data(), text.size(), key, sizeof key);
        ASSERT_GT(length, 0);
        ASSERT_LE(length, 256);
        keyed.emplace_back(text, std::string(reinterpret_cast<char*>(key), static_cast<size_t>(length)));
      }
      if (locale.lcid == 0x0409) {
        EXPECT_GT(keyed.size(), corpus.size() * 9 / 10);
      }
      int mismatches = 0;
      auto check = [&](size_t a, size_t b) {
        const std::string& x = keyed[a].first;
        const std::string& y = keyed[b].first;
        const int c = keyed[a].second.compare(keyed[b].second);
        const int byKeys = CSTR_EQUAL + (c > 0) - (c < 0);
        const int expected = CompareStringA(locale.lcid, flags, x.data(), static_cast<int>(x.size()),
                                            y.data(), static_cast<int>(y.size()));
        if (byKeys != expected && ++mismatches <= 5) {
          ADD_FAILURE() << locale.name << " flags " << flags << ": \"" << x << "\" vs \"" << y
                        << "\" keys " << byKeys << ", comparison " << expected;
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

// The shortcut must actually serve: in en-US every letter and digit is simple, and in locales
// that tailor ASCII letters those letters fall back to the collator.
TEST(AsciiOrder, CoversPlainTextAndLeavesTailoredLettersToTheCollator) {
  const platform::LocaleEntry* english = platform::FindLocale(0x0409);
  ASSERT_NE(english, nullptr);
  for (int mode : {platform::kCaseSensitive, platform::kIgnoreCase}) {
    const platform::AsciiOrder& order = english->ascii[mode];
    ASSERT_TRUE(order.usable);
    for (const char* c = "abcxyzABCXYZ0189 .,"; *c != 0; ++c)
      EXPECT_NE(order.primary[static_cast<unsigned char>(*c)], platform::AsciiOrder::kNotSimple)
          << *c;
    EXPECT_EQ(order.primary[static_cast<unsigned char>('-')], platform::AsciiOrder::kIgnored);
    EXPECT_EQ(order.primary[0], platform::AsciiOrder::kNotSimple);
  }
  EXPECT_EQ(english->ascii[platform::kCaseSensitive].primary['a'],
            english->ascii[platform::kCaseSensitive].primary['A']);
  EXPECT_LT(english->ascii[platform::kCaseSensitive].tertiaryRank['a'],
            english->ascii[platform::kCaseSensitive].tertiaryRank['A']);

  const platform::LocaleEntry* czech = platform::FindLocale(0x0405);  // "ch" is one letter
  const platform::LocaleEntry* turkish = platform::FindLocale(0x041F);  // dotless i
  ASSERT_NE(czech, nullptr);
  ASSERT_NE(turkish, nullptr);
  EXPECT_EQ(czech->ascii[platform::kCaseSensitive].primary['c'], platform::AsciiOrder::kNotSimple);
  EXPECT_EQ(turkish->ascii[platform::kCaseSensitive].primary['I'],
            platform::AsciiOrder::kNotSimple);
  EXPECT_TRUE(turkish->ascii[platform::kCaseSensitive].usable);
  EXPECT_FALSE(platform::FindLocale(0x0411)->ascii[platform::kCaseSensitive].usable);  // quaternary
}

}  // namespace
#endif  // _WIN32
