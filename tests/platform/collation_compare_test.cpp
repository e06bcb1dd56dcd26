// CompareStringA against what Windows' CompareStringA is documented to answer: en-US, de-DE and
// tr-TR (and a few other pages), ASCII and 8-bit text in the locale's ANSI code page, both case
// modes, counted and zero-terminated lengths, and the failures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/strings.h"
#ifndef _WIN32
#include "platform/locale_cache.h"
#endif

namespace {

constexpr LCID kEnUS = 0x0409;
constexpr LCID kDeDE = 0x0407;
constexpr LCID kDePhonebook = 0x10407;
constexpr LCID kTrTR = 0x041F;
constexpr LCID kRuRU = 0x0419;
constexpr LCID kElGR = 0x0408;
constexpr LCID kPlPL = 0x0415;
constexpr LCID kJaJP = 0x0411;
constexpr DWORD kCase = 0;
constexpr DWORD kNoCase = NORM_IGNORECASE;
constexpr int LT = CSTR_LESS_THAN;
constexpr int EQ = CSTR_EQUAL;
constexpr int GT = CSTR_GREATER_THAN;

struct CompareCase {
  const char* what;
  LCID locale;
  DWORD flags;
  const char* s1;
  int cch1;
  const char* s2;
  int cch2;
  int expected;
};

std::ostream& operator<<(std::ostream& out, const CompareCase& c) {
  return out << c.what;
}

// The 8-bit strings are in the locale's ANSI page: cp1252 for en-US and de-DE (E9 é, C9 É, E4 ä,
// C4 Ä, FC ü, DC Ü, DF ß, EF ï), cp1254 for tr-TR (FD ı, DD İ, E7 ç, FE ş), cp1251 for ru-RU (E0 а,
// C0 А, E1 б), cp1253 for el-GR (E1 α, C1 Α), cp1250 for pl-PL (B3 ł, B9 ą), cp932 for ja-JP
// (82 A0 hiragana a, 83 41 katakana a, 82 A2 hiragana i).
const CompareCase kCases[] = {
    // en-US, ASCII.
    {"en: a < B ignoring case", kEnUS, kNoCase, "a", -1, "B", -1, LT},
    {"en: a < B case-sensitive", kEnUS, kCase, "a", -1, "B", -1, LT},
    {"en: a < A, lower case first", kEnUS, kCase, "a", -1, "A", -1, LT},
    {"en: A > a, lower case first", kEnUS, kCase, "A", -1, "a", -1, GT},
    {"en: A < b, case is a lesser difference", kEnUS, kCase, "A", -1, "b", -1, LT},
    {"en: abc = ABC ignoring case", kEnUS, kNoCase, "abc", -1, "ABC", -1, EQ},
    {"en: TITLE = title ignoring case", kEnUS, kNoCase, "TITLE", -1, "title", -1, EQ},
    {"en: abc < abd", kEnUS, kCase, "abc", -1, "abd", -1, LT},
    {"en: abc = abc", kEnUS, kCase, "abc", -1, "abc", -1, EQ},
    {"en: prefix first", kEnUS, kCase, "abc", -1, "abcd", -1, LT},
    {"en: empty strings", kEnUS, kCase, "", -1, "", -1, EQ},
    {"en: empty first", kEnUS, kNoCase, "", -1, "a", -1, LT},
    {"en: digits are not numbers", kEnUS, kCase, "10", -1, "9", -1, LT},
    {"en: symbols before letters", kEnUS, kCase, "a_b", -1, "ab", -1, LT},
    {"en: a long ASCII string", kEnUS, kNoCase, "Customer_Address_Line_Number_One", -1,
     "customer_address_line_number_one", -1, EQ},
    // Hyphen and apostrophe: ignored, then the tie broken by them.
    {"en: co-op > coop", kEnUS, kCase, "co-op", -1, "coop", -1, GT},
    {"en: coop < co-op", kEnUS, kCase, "coop", -1, "co-op", -1, LT},
    {"en: co-op > coop ignoring case", kEnUS, kNoCase, "co-op", -1, "COOP", -1, GT},
    {"en: co-op = CO-OP ignoring case", kEnUS, kNoCase, "co-op", -1, "CO-OP", -1, EQ},
    {"en: co-op < cop, the hyphen is no letter", kEnUS, kCase, "co-op", -1, "cop", -1, LT},
    {"en: co-op < coo-p, earlier hyphen first", kEnUS, kCase, "co-op", -1, "coo-p", -1, LT},
    {"en: can't > cant", kEnUS, kCase, "can't", -1, "cant", -1, GT},
    {"en: can't < can-t, apostrophe first", kEnUS, kCase, "can't", -1, "can-t", -1, LT},
    {"en: co-op < coop in case, case decides first", kEnUS, kCase, "co-op", -1, "Coop", -1, LT},
    // en-US, cp1252.
    {"en: resume with acute accents > resume", kEnUS, kCase, "r\xE9sum\xE9", -1, "resume", -1, GT},
    {"en: resume with acute accents > RESUME ignoring case", kEnUS, kNoCase, "r\xE9sum\xE9", -1,
     "RESUME", -1, GT},
    {"en: accent is a lesser difference than a letter", kEnUS, kCase, "r\xE9sum\xE9", -1, "resumf",
     -1, LT},
    {"en: accented RESUME = accented resume ignoring case", kEnUS, kNoCase, "R\xC9SUM\xC9", -1,
     "r\xE9sum\xE9", -1, EQ},
    {"en: accented resume < accented RESUME case-sensitive", kEnUS, kCase, "r\xE9sum\xE9", -1,
     "R\xC9SUM\xC9", -1, LT},
    {"en: e acute < f", kEnUS, kCase, "\xE9", -1, "f", -1, LT},
    {"en: naive with diaeresis > naive", kEnUS, kNoCase, "na\xEFve", -1, "naive", -1, GT},
    {"en: hyphen tie in accented text", kEnUS, kCase, "\xE9-t\xE9", -1, "\xE9t\xE9", -1, GT},
    // de-DE, cp1252.
    {"de: A umlaut pfel > Apfel", kDeDE, kCase, "\xC4pfel", -1, "Apfel", -1, GT},
    {"de: A umlaut pfel > apfel ignoring case", kDeDE, kNoCase, "\xC4pfel", -1, "apfel", -1, GT},
    {"de: A umlaut pfel < Bar, the umlaut sorts with its letter", kDeDE, kCase, "\xC4pfel", -1,
     "Bar", -1, LT},
    {"de: u umlaut = U umlaut ignoring case", kDeDE, kNoCase, "\xFC", -1, "\xDC", -1, EQ},
    {"de: u umlaut < U umlaut case-sensitive", kDeDE, kCase, "\xFC", -1, "\xDC", -1, LT},
    {"de: Mueller with umlaut > Mufti", kDeDE, kNoCase, "M\xFCller", -1, "Mufti", -1, GT},
    {"de: Strasse with sharp s < Strasz, sharp s sorts as ss", kDeDE, kCase,
     "Stra\xDF"
     "e",
     -1, "Strasz", -1, LT},
    {"de: Strasse with sharp s > Strasr", kDeDE, kCase,
     "Stra\xDF"
     "e",
     -1, "Strasr", -1, GT},
    // Windows' own tables have no difference between ß and ss, not even of case.
    {"de: sharp s = ss", kDeDE, kNoCase, "\xDF", -1, "ss", -1, EQ},
    {"de: sharp s = ss case-sensitive", kDeDE, kCase, "\xDF", -1, "ss", -1, EQ},
    {"de: sharp s < SS case-sensitive", kDeDE, kCase, "\xDF", -1, "SS", -1, LT},
    {"en: ae ligature = AE, thorn = TH", kEnUS, kCase, "\xC6on \xDEorn", -1, "AEon THorn", -1, EQ},
    {"de: ASCII", kDeDE, kNoCase, "Zebra", -1, "apfel", -1, GT},
    // de-DE phone book order (sort identifier 1): ü sorts as ue.
    {"de phonebook: Mueller with umlaut < Mufti", kDePhonebook, kNoCase, "M\xFCller", -1, "Mufti",
     -1, LT},
    // tr-TR, cp1254: dotted and dotless i are different letters, each with its own capital.
    {"tr: I = dotless i ignoring case", kTrTR, kNoCase, "I", -1, "\xFD", -1, EQ},
    {"tr: i = dotted I ignoring case", kTrTR, kNoCase, "i", -1, "\xDD", -1, EQ},
    {"tr: I < i ignoring case", kTrTR, kNoCase, "I", -1, "i", -1, LT},
    {"tr: dotted I > I ignoring case", kTrTR, kNoCase, "\xDD", -1, "I", -1, GT},
    {"tr: TITLE < title ignoring case", kTrTR, kNoCase, "TITLE", -1, "title", -1, LT},
    {"tr: TITLE with dotted I = title ignoring case", kTrTR, kNoCase, "T\xDDTLE", -1, "title", -1,
     EQ},
    {"tr: dotless i < I case-sensitive", kTrTR, kCase, "\xFD", -1, "I", -1, LT},
    {"tr: I < i case-sensitive", kTrTR, kCase, "I", -1, "i", -1, LT},
    {"tr: i < dotted I case-sensitive", kTrTR, kCase, "i", -1, "\xDD", -1, LT},
    {"tr: c cedilla after c", kTrTR, kCase, "c", -1, "\xE7", -1, LT},
    {"tr: c cedilla before d", kTrTR, kCase, "\xE7", -1, "d", -1, LT},
    {"tr: s cedilla ey after sz", kTrTR, kNoCase,
     "\xFE"
     "ey",
     -1, "sz", -1, GT},
    // Other ANSI pages.
    {"ru: cyrillic a = A ignoring case", kRuRU, kNoCase, "\xE0", -1, "\xC0", -1, EQ},
    {"ru: cyrillic a < be", kRuRU, kCase, "\xE0", -1, "\xE1", -1, LT},
    // ICU's Russian order puts Cyrillic before Latin; Windows keeps Latin first in every locale.
    {"ru: Cyrillic before Latin", kRuRU, kCase, "z", -1, "\xE0", -1, GT},
    {"el: alpha = Alpha ignoring case", kElGR, kNoCase, "\xE1", -1, "\xC1", -1, EQ},
    {"pl: l stroke after l", kPlPL, kCase,
     "\xB3"
     "a",
     -1, "lz", -1, GT},
    {"pl: a ogonek before b", kPlPL, kCase, "\xB9", -1, "b", -1, LT},
    {"ja: hiragana < katakana", kJaJP, kCase, "\x82\xA0", -1, "\x83\x41", -1, LT},
    {"ja: kana type is no case", kJaJP, kNoCase, "\x82\xA0", -1, "\x83\x41", -1, EQ},
    {"ja: a < i", kJaJP, kCase, "\x82\xA0", -1, "\x82\xA2", -1, LT},
    {"ja: ASCII before kana", kJaJP, kCase, "z", -1, "\x82\xA0", -1, LT},
    {"invariant: a < B", LOCALE_INVARIANT, kCase, "a", -1, "B", -1, LT},
    {"invariant: co-op > coop", LOCALE_INVARIANT, kCase, "co-op", -1, "coop", -1, GT},
    // Counted lengths: exactly that many bytes of each string.
    {"count: equal prefixes", kEnUS, kCase, "abcdef", 3, "abcxyz", 3, EQ},
    {"count: one more byte", kEnUS, kCase, "abcdef", 4, "abcxyz", 4, LT},
    {"count: against zero-terminated", kEnUS, kCase, "abc", -1, "abcdef", 3, EQ},
    {"count: shorter count first", kEnUS, kCase, "abcdef", 2, "abcdef", 3, LT},
    {"count: zero", kEnUS, kCase, "abc", 0, "xyz", 0, EQ},
    {"count: zero against empty", kEnUS, kNoCase, "abc", 0, "", -1, EQ},
    {"count: any negative count is zero-terminated", kEnUS, kCase, "abc", -5, "abc", -1, EQ},
    {"count: ignoring case", kEnUS, kNoCase, "ABCdef", 3, "abcXYZ", 3, EQ},
    {"count: a zero byte is compared", kEnUS, kCase, "a\0b", 3, "a\0c", 3, LT},
    {"count: cp1252", kEnUS, kCase, "r\xE9sum\xE9", 2, "r\xE9sxxx", 2, EQ},
    {"count: cp1252 accent", kEnUS, kCase, "r\xE9sum\xE9", 2, "resume", 2, GT},
    {"count: hyphen inside the count", kEnUS, kCase, "co-opx", 5, "coopy", 4, GT},
    {"count: hyphen past the count", kEnUS, kCase, "coop-", 4, "coop", 4, EQ},
    {"count: tr", kTrTR, kNoCase, "\xDDstanbul", 1, "iz", 1, EQ},
    {"count: a double-byte character is not split", kJaJP, kCase, "\x82\xA0\x82\xA2", 3, "\x82\xA0",
     2, EQ},
    {"count: the trail byte counts", kJaJP, kCase, "\x82\xA0\x82\xA2", 4, "\x82\xA0", 2, GT},
};

class CompareStringTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareStringTable, AnswersAsWindows) {
#ifdef _WIN32
  // These answers pin our ICU-backed implementation; tests/win32 compares the system's own
  // CompareStringA with it on a generated corpus.
  GTEST_SKIP() << "the table of our implementation";
#endif
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareStringA(c.locale, c.flags, c.s1, c.cch1, c.s2, c.cch2), c.expected);
  // Swapped operands give the opposite answer.
  EXPECT_EQ(CompareStringA(c.locale, c.flags, c.s2, c.cch2, c.s1, c.cch1), 4 - c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareStringTable, ::testing::ValuesIn(kCases));

TEST(CompareStringA, FailsForUnknownLocalesFlagsAndNullStrings) {
  EXPECT_EQ(CompareStringA(0x1234, 0, "a", -1, "b", -1), 0);
  EXPECT_EQ(CompareStringA(0x1234, NORM_IGNORECASE, "a", -1, "a", -1), 0);
  EXPECT_EQ(CompareStringA(0xFFFFFFFF, 0, "a", -1, "b", -1), 0);
#ifndef _WIN32  // the system supports these flags; ours refuses them
  EXPECT_EQ(CompareStringA(0x0409, 0x00000002, "a", -1, "b", -1), 0);  // NORM_IGNORENONSPACE
  EXPECT_EQ(CompareStringA(0x0409, 0x00001000, "a", -1, "b", -1), 0);  // SORT_STRINGSORT
#endif
  EXPECT_EQ(CompareStringA(0x0409, NORM_IGNORECASE | 0x80000000, "a", -1, "b", -1), 0);
  EXPECT_EQ(CompareStringA(0x0409, 0, nullptr, -1, "b", -1), 0);
  EXPECT_EQ(CompareStringA(0x0409, 0, "a", -1, nullptr, 0), 0);
  // An unknown identifier keeps failing once it is remembered as unknown.
  EXPECT_EQ(CompareStringA(0x1234, 0, "a", -1, "b", -1), 0);
}

#ifndef _WIN32
TEST(CompareStringA, DefaultIdentifiersAnswerAsTheProcessDefault) {
  const LCID defaultLocale = platform::ProcessDefaultLocale();
  ASSERT_TRUE(IsValidLocale(defaultLocale, LCID_INSTALLED));
  for (const CompareCase& c : kCases) {
    if (c.locale != kEnUS) continue;  // text in an ANSI page the default may not have
    for (LCID alias : {LCID{0}, LCID{LOCALE_USER_DEFAULT}, LCID{LOCALE_SYSTEM_DEFAULT}}) {
      EXPECT_EQ(CompareStringA(alias, c.flags, c.s1, c.cch1, c.s2, c.cch2),
                CompareStringA(defaultLocale, c.flags, c.s1, c.cch1, c.s2, c.cch2))
          << c.what << " with locale " << alias;
    }
  }
}
#endif  // _WIN32

// Text longer than the comparison's stack room goes through the heap and still compares fully.
TEST(CompareStringA, LongText) {
  std::string a(5000, '\xE9');
  std::string b = a;
  EXPECT_EQ(CompareStringA(kEnUS, 0, a.c_str(), -1, b.c_str(), -1), CSTR_EQUAL);
  b.back() = 'e';
  EXPECT_EQ(CompareStringA(kEnUS, 0, a.c_str(), -1, b.c_str(), -1), CSTR_GREATER_THAN);
  b.back() = '\xC9';
  EXPECT_EQ(CompareStringA(kEnUS, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1), CSTR_EQUAL);
  std::string ascii(5000, 'x');
  std::string hyphenated = ascii;
  hyphenated[4000] = '-';
  EXPECT_EQ(CompareStringA(kEnUS, 0, hyphenated.c_str(), -1, ascii.c_str(), 4999),
            CSTR_GREATER_THAN);
}

// Sorting needs a total order: every triple of a small alphabet of tricky strings is transitive.
TEST(CompareStringA, OrderIsTransitive) {
  const char* const words[] = {
      "coop",         "co-op",  "Co-op",        "CO-OP", "co'op", "-coop", "coop-", "cop", "Coop",
      "r\xE9sum\xE9", "resume", "R\xC9SUM\xC9", "a",     "A",     "",      "-",     "'",   "b"};
  for (DWORD flags : {kCase, kNoCase}) {
    auto less = [flags](const char* x, const char* y) {
      return CompareStringA(kEnUS, flags, x, -1, y, -1) == CSTR_LESS_THAN;
    };
    auto equal = [flags](const char* x, const char* y) {
      return CompareStringA(kEnUS, flags, x, -1, y, -1) == CSTR_EQUAL;
    };
    for (const char* x : words) {
      EXPECT_TRUE(equal(x, x)) << x;
      for (const char* y : words) {
        for (const char* z : words) {
          if (less(x, y) && less(y, z)) {
            EXPECT_TRUE(less(x, z)) << x << " " << y << " " << z;
          }
          if (equal(x, y) && equal(y, z)) {
            EXPECT_TRUE(equal(x, z)) << x << " " << y << " " << z;
          }
        }
      }
    }
  }
}

}  // namespace
